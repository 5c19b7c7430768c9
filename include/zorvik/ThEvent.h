// Events of the core library: a platform event with a sticky signal bit, a
// waiter count and an optional callback run before each signal.
//
// A signal given while nobody waits is remembered in the sticky bit and taken
// by the next wait; repeated signals collapse into one; one signal releases
// at most one waiter.
#pragma once

#include <cstdint>

#include "zorvik/HiResClock.h"
#include "zorvik/PlatformSync.h"
#include "zorvik/ServiceRegistry.h"

// --- Platform events --------------------------------------------------------

class PlatformEvent : public ZVHeapObject {
 public:
  virtual ~PlatformEvent() = default;
  // 0, or 2 when the underlying event cannot be made.
  virtual ZvErr Init(bool initiallySignalled) = 0;
  // 0, or 42 when the underlying event cannot be closed.
  virtual ZvErr Close() = 0;
  // Remembers the signal; 1 when a waiter was woken, 0 when nobody waits.
  virtual int32_t Signal() = 0;
  // Takes a remembered signal: 1 when there was one, else 0.
  virtual int32_t TryConsume() = 0;
  // 0 signalled, 1 timed out, 2 failed. A negative time-out waits forever.
  virtual int32_t Wait(int32_t timeoutMs) = 0;
  // Waiting on a set of events is not supported here: always 2.
  virtual int32_t WaitMany(PlatformEvent** events, int32_t count, int32_t timeoutMs) = 0;
  // Waits for this event or `other` (may be null), optionally also for input
  // in the thread's message queue. 0 with `otherSignalled` set when the other
  // event's signal was taken, 0 with `messageArrived` set for input, else as Wait.
  virtual int32_t WaitEither(PlatformEvent* other, bool pumpMessages, int32_t timeoutMs, bool* messageArrived,
                             bool* otherSignalled) = 0;
  // No statistics are kept: the count and every given clock become 0.
  virtual void GetStatistics(int32_t* count, HiResClock* c1, HiResClock* c2, HiResClock* c3, HiResClock* c4) = 0;
};

class PlatformEventMSWin : public PlatformEvent {
 public:
  PlatformEventMSWin() : m_waiters(0), m_state(1), m_handle(nullptr) {}
  ~PlatformEventMSWin() override;
  ZvErr Init(bool initiallySignalled) override;
  ZvErr Close() override;
  int32_t Signal() override;
  int32_t TryConsume() override;
  int32_t Wait(int32_t timeoutMs) override;
  int32_t WaitMany(PlatformEvent** events, int32_t count, int32_t timeoutMs) override;
  int32_t WaitEither(PlatformEvent* other, bool pumpMessages, int32_t timeoutMs, bool* messageArrived,
                     bool* otherSignalled) override;
  void GetStatistics(int32_t* count, HiResClock* c1, HiResClock* c2, HiResClock* c3, HiResClock* c4) override;

  // Threads inside a wait (for tests and diagnosis).
  int32_t Waiters() const { return __atomic_load_n(&m_waiters, __ATOMIC_SEQ_CST); }

 private:
  volatile int32_t m_waiters;
  volatile int16_t m_state;  // bit 0 set: not signalled
  qxplatform::HANDLE m_handle;  // auto-reset event
};

// A new initialised event, or null when it cannot be made.
PlatformEvent* CreatePlatformEvent(bool initiallySignalled);
// 0 for null, else the result of closing it; the object is deleted either way.
ZvErr DestroyPlatformEvent(PlatformEvent* event);

// --- ThEvent -------------------------------------------------------------------

using ThEventCallback = void (*)();

struct ThEvent {
  uint32_t verifier;  // "Evnt" while valid
  PlatformEvent* platformEvent;
  ThEventCallback callback;  // run before each signal, or null
};

inline constexpr uint32_t kThEventVerifier = 0x746e7645;

ZvErr ThEventCreate(ThEvent** out, int32_t ignored, bool initiallySignalled);
// Sets *out to null first; 2 when memory runs out or the platform event
// cannot be made (nothing stays allocated).
ZvErr ThEventCreateWithCallback(ThEvent** out, int32_t ignored, bool initiallySignalled, ThEventCallback callback);
void ThEventDestroy(ThEvent* event);
// 1 when a waiter was woken, else 0 (also for null).
int32_t ThEventSignal(ThEvent* event);
// 0 signalled; 123 timed out; 1 for null or failure. A negative time-out waits forever.
ZvErr ThEventWait(ThEvent* event);
ZvErr ThEventTimedWait(ThEvent* event, int32_t timeoutMs);

class ThEvent_Service : public RefcountedServiceObject_T<ThEvent_Service> {
 public:
  const char* Name() const override { return "ThEvent"; }
};

ThEvent_Service* ThEventService();
