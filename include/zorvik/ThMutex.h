// The core library's lock: an atomic counter (-1 free, 0 held, n held with n
// waiters) and an event to wait on when contended. Not recursive.
#pragma once

#include <cstdint>

#include "zorvik/Platform.h"
#include "zorvik/ServiceRegistry.h"
#include "zorvik/ThEvent.h"

struct ThMutex {
  volatile int32_t counter;
  ThEvent* event;
  uint32_t verifier;  // "Mutx"
};

inline constexpr uint32_t kThMutexVerifier = 0x7874754d;

// The name is not stored. 2 when memory runs out (the out-pointer unchanged).
ZvErr ThMutexCreate(ThMutex** out, const char* name);
void ThMutexDestroy(ThMutex* mutex);

// The contended part of the lock: a short spin for the counter to come free,
// then the locked increment and, when the mutex is still held, the wait on
// its event.
void ThMutexLockContended(ThMutex* m);

// The inline lock and unlock sequences every user runs. Taking a free mutex
// (-1 to 0) is one compare-exchange.
inline void ThMutexLock(ThMutex* m) {
  if (m && qxplatform::InterlockedCompareExchange(&m->counter, 0, -1) != -1) ThMutexLockContended(m);
}
inline void ThMutexUnlock(ThMutex* m) {
  if (m && qxplatform::InterlockedDecrement(&m->counter) + 1 != 0) ThEventSignal(m->event);
}

// Holds the lock of the mutex a ThMutex* variable points at for its scope; a
// null mutex makes both steps do nothing.
class ThMutexLocker {
 public:
  explicit ThMutexLocker(ThMutex** mutex) : m_mutex(mutex) { ThMutexLock(m_mutex ? *m_mutex : nullptr); }
  ~ThMutexLocker() { ThMutexUnlock(m_mutex ? *m_mutex : nullptr); }
  ThMutexLocker(const ThMutexLocker&) = delete;
  ThMutexLocker& operator=(const ThMutexLocker&) = delete;

 private:
  ThMutex** m_mutex;
};

class ThMutex_Service : public RefcountedServiceObject_T<ThMutex_Service> {
 public:
  const char* Name() const override { return "ThMutex"; }
  void AddDependencies(IServiceDependencyList* list) override;
};

ThMutex_Service* ThMutexService();
