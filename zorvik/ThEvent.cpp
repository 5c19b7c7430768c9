// Events of the core library and the platform event beneath them.
//
// Signal and wait meet in bit 0 of the state word: a signal clears it and only
// touches the platform's event when a thread is inside a wait; a waiter takes
// the bit before it ever blocks and after every wake. So a signal given before
// the wait is not lost, one signal releases at most one consumer, and a wake
// meant for another waiter (or left over in the platform's event) only costs
// another pass.
#include "zorvik/ThEvent.h"

#include <initializer_list>
#include <new>

#include "zorvik/DebugStream.h"
#include "zorvik/Millisecs.h"
#include "zorvik/Platform.h"
#include "zorvik/ZVMemory.h"

namespace {

constexpr int32_t kWaitSignalled = 0;
constexpr int32_t kWaitTimedOut = 1;
constexpr int32_t kWaitFailed = 2;
constexpr int32_t kWaitWokeWithTimeLeft = 3;
constexpr int32_t kWaitSpins = 64;

// The time-out bookkeeping after a wake: the time left of `*ms` since `start`.
// Gives kWaitWokeWithTimeLeft while time is left, else kWaitTimedOut.
int32_t ChargeElapsed(int32_t* ms, uint32_t start) {
  int32_t elapsed = MillisecsDiff(MillisecsNow(), start);
  int32_t remaining = elapsed >= 0 ? *ms - elapsed : 0;
  *ms = remaining > 0 ? remaining : 0;
  return remaining > 0 ? kWaitWokeWithTimeLeft : kWaitTimedOut;
}

}  // namespace

// --- PlatformEventMSWin ----------------------------------------------------

PlatformEventMSWin::~PlatformEventMSWin() { Close(); }

ZvErr PlatformEventMSWin::Init(bool initiallySignalled) {
  m_state = initiallySignalled ? 0 : 1;
  m_handle = CreateEventA(nullptr, 0, initiallySignalled ? 1 : 0, nullptr);
  m_waiters = 0;
  return m_handle ? kNoError : kOutOfMemory;
}

ZvErr PlatformEventMSWin::Close() {
  if (!m_handle) return kNoError;
  BOOL ok = CloseEventHandle(m_handle);
  m_handle = nullptr;
  return ok ? kNoError : kGenericFailure;
}

int32_t PlatformEventMSWin::Signal() {
  InterlockedAnd16(&m_state, static_cast<int16_t>(~1));
  if (InterlockedCompareExchange(&m_waiters, 0, 0) == 0) return 0;
  SetEvent(m_handle);
  return 1;
}

int32_t PlatformEventMSWin::TryConsume() { return (InterlockedOr16(&m_state, 1) & 1) == 0 ? 1 : 0; }

int32_t PlatformEventMSWin::Wait(int32_t timeoutMs) {
  // A signal that comes within a microsecond or so is taken without sleeping.
  // The spinning thread does not count as a waiter yet, so its signaller does
  // not touch the platform's event either: a mutex handed over between two
  // running threads costs neither a sleep nor a wake.
  if (timeoutMs != 0) {
    for (int32_t i = 0; i < kWaitSpins; ++i) {
      if (!(__atomic_load_n(&m_state, __ATOMIC_RELAXED) & 1) && TryConsume()) return kWaitSignalled;
      YieldProcessor();
    }
  }
  InterlockedIncrement(&m_waiters);
  int32_t result = kWaitSignalled;
  int32_t ms = timeoutMs;
  for (;;) {
    if (TryConsume()) {
      result = kWaitSignalled;
      break;
    }
    if (result == kWaitTimedOut) break;
    result = kWaitFailed;
    DWORD platformTimeout = ms < 0 ? INFINITE : static_cast<DWORD>(ms);
    uint32_t start = MillisecsNow();
    DWORD r = WaitForSingleObject(m_handle, platformTimeout);
    if (r == WAIT_OBJECT_0) {
      if (ms >= 0) result = ChargeElapsed(&ms, start);
    } else if (r == WAIT_TIMEOUT) {
      result = kWaitTimedOut;  // a signal that came meanwhile still wins next pass
    } else {
      result = kWaitFailed;
      break;
    }
  }
  InterlockedDecrement(&m_waiters);
  return result;
}

int32_t PlatformEventMSWin::WaitMany(PlatformEvent** /*events*/, int32_t /*count*/, int32_t /*timeoutMs*/) {
  return kWaitFailed;
}

int32_t PlatformEventMSWin::WaitEither(PlatformEvent* otherEvent, bool pumpMessages, int32_t timeoutMs,
                                       bool* messageArrived, bool* otherSignalled) {
  if (messageArrived) *messageArrived = false;
  if (otherSignalled) *otherSignalled = false;
  // Only one kind of platform event exists here.
  auto* other = static_cast<PlatformEventMSWin*>(otherEvent);

  InterlockedIncrement(&m_waiters);
  if (other) InterlockedIncrement(&other->m_waiters);
  HANDLE handles[2] = {m_handle, other ? other->m_handle : nullptr};
  DWORD count = other ? 2 : 1;
  int32_t result = kWaitSignalled;
  int32_t ms = timeoutMs;
  for (;;) {
    if (TryConsume()) {
      result = kWaitSignalled;
      break;
    }
    if (other && other->TryConsume()) {
      if (otherSignalled) *otherSignalled = true;
      result = kWaitSignalled;
      break;
    }
    if (result == kWaitTimedOut) break;
    result = kWaitFailed;
    DWORD platformTimeout = ms < 0 ? INFINITE : static_cast<DWORD>(ms);
    uint32_t start = MillisecsNow();
    DWORD r = pumpMessages ? MsgWaitForMultipleObjects(count, handles, 0, platformTimeout, QS_ALLINPUT)
                           : WaitForMultipleObjects(count, handles, 0, platformTimeout);
    if (r == WAIT_TIMEOUT) {
      result = kWaitTimedOut;
      break;
    }
    if (r == WAIT_OBJECT_0 + count) {
      if (messageArrived) *messageArrived = true;
      result = kWaitSignalled;
      break;
    }
    if (r == WAIT_FAILED) {
      result = kWaitFailed;
      break;
    }
    if (r > WAIT_OBJECT_0 + count) continue;
    if (ms >= 0) result = ChargeElapsed(&ms, start);
  }
  if (other) InterlockedDecrement(&other->m_waiters);
  InterlockedDecrement(&m_waiters);
  return result;
}

void PlatformEventMSWin::GetStatistics(int32_t* count, HiResClock* c1, HiResClock* c2, HiResClock* c3,
                                       HiResClock* c4) {
  if (count) *count = 0;
  for (HiResClock* c : {c1, c2, c3, c4})
    if (c) *c = HiResClock();
}

PlatformEvent* CreatePlatformEvent(bool initiallySignalled) {
  auto* event = new (std::nothrow) PlatformEventMSWin;
  if (!event) return nullptr;
  if (event->Init(initiallySignalled) != kNoError) {
    delete event;
    return nullptr;
  }
  return event;
}

ZvErr DestroyPlatformEvent(PlatformEvent* event) {
  if (!event) return kNoError;
  ZvErr err = event->Close();
  delete event;
  return err;
}

// --- ThEvent -------------------------------------------------------------------

ZvErr ThEventCreate(ThEvent** out, int32_t ignored, bool initiallySignalled) {
  return ThEventCreateWithCallback(out, ignored, initiallySignalled, nullptr);
}

ZvErr ThEventCreateWithCallback(ThEvent** out, int32_t /*ignored*/, bool initiallySignalled,
                                ThEventCallback callback) {
  if (!out) {
    DbgReport(__FILE__, __LINE__, kDbgError, 0x3be0a1c5, "NULL out-pointer in ThEventCreate");
    return kBadArgument;
  }
  *out = nullptr;
  auto* event = static_cast<ThEvent*>(ZVMalloc(sizeof(ThEvent)));
  if (!event) return kOutOfMemory;
  event->verifier = 0;
  event->callback = callback;
  event->platformEvent = CreatePlatformEvent(initiallySignalled);
  if (!event->platformEvent) {
    ZVFree(event);
    return kOutOfMemory;
  }
  event->verifier = kThEventVerifier;
  *out = event;
  return kNoError;
}

void ThEventDestroy(ThEvent* event) {
  if (!event) {
    DbgReport(__FILE__, __LINE__, kDbgError, 0xfe1597ac, "Bad ThEvent in ThEventDestroy()");
    return;
  }
  if (event->verifier != kThEventVerifier) return;
  ZvErr err = DestroyPlatformEvent(event->platformEvent);
  if (err != kNoError) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, 0xece53844);
    ds << "DestroyPlatformEvent failed with ZvErr " << err << ".";
    ds.Process();
  }
  event->verifier = 0;
  ZVFree(event);
}

int32_t ThEventSignal(ThEvent* event) {
  if (!event) return 0;
  if (event->verifier != kThEventVerifier) {
    DbgReport(__FILE__, __LINE__, kDbgFatal, 0xb0232e26, "Bad verifier in event.");
    return 0;
  }
  if (event->callback) event->callback();
  return event->platformEvent->Signal();
}

ZvErr ThEventWait(ThEvent* event) { return ThEventTimedWait(event, -1); }

ZvErr ThEventTimedWait(ThEvent* event, int32_t timeoutMs) {
  if (!event) return kBadArgument;
  if (event->verifier != kThEventVerifier) {
    DbgReport(__FILE__, __LINE__, kDbgFatal, 0xba6193, "");
    return kBadArgument;
  }
  switch (event->platformEvent->Wait(timeoutMs)) {
    case kWaitSignalled:
      return kNoError;
    case kWaitTimedOut:
      return kTimedOut;
    case kWaitFailed:
      DbgReport(__FILE__, __LINE__, kDbgFatal, 0xb7e9075a, "Wait on event failed");
      return kBadArgument;
    default:
      return kBadArgument;
  }
}

ThEvent_Service* ThEventService() { return ThEvent_Service::Instance(); }
