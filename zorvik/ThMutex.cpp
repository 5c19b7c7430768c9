// Mutexes of the core library: creation, destruction and the contended lock.
// Locking and unlocking are the inline sequences of the header: an
// uncontended lock is one locked operation, and only contention reaches the
// event.
#include "zorvik/ThMutex.h"

#include "zorvik/DebugStream.h"
#include "zorvik/ThEvent.h"
#include "zorvik/ZVMemory.h"

ZvErr ThMutexCreate(ThMutex** out, const char* /*name*/) {
  if (!out) {
    DbgReport(__FILE__, __LINE__, kDbgError, 0x5a1e0c37, "NULL out-pointer in ThMutexCreate");
    return kBadArgument;
  }
  auto* mutex = static_cast<ThMutex*>(ZVMalloc(sizeof(ThMutex)));
  if (!mutex) return kOutOfMemory;
  mutex->counter = -1;
  mutex->verifier = 0;
  mutex->event = nullptr;
  ZvErr err = ThEventCreate(&mutex->event, 0, false);
  if (err != kNoError) {
    ZVFree(mutex);
    *out = nullptr;
    return err;
  }
  mutex->verifier = kThMutexVerifier;
  *out = mutex;
  return kNoError;
}

void ThMutexDestroy(ThMutex* mutex) {
  if (!mutex) return;
  if (mutex->verifier != kThMutexVerifier) {
    DbgReport(__FILE__, __LINE__, kDbgError, 0x78ac1f43, "bad mutex verifier in ThMutexDestroy");
    return;
  }
  mutex->verifier = 0;
  ThEventDestroy(mutex->event);
  ZVFree(mutex);
}

namespace {
// A few microseconds of pause instructions: longer than most holds of the
// core's mutexes, shorter than a sleep and a wake.
constexpr int32_t kThMutexSpins = 256;
}  // namespace

void ThMutexLockContended(ThMutex* m) {
  // A holder that leaves within the spin hands the mutex over without either
  // thread sleeping: the counter goes back to -1 and is taken again here.
  for (int32_t i = 0; i < kThMutexSpins; ++i) {
    YieldProcessor();
    if (__atomic_load_n(&m->counter, __ATOMIC_RELAXED) == -1 && InterlockedCompareExchange(&m->counter, 0, -1) == -1)
      return;
  }
  if (InterlockedIncrement(&m->counter) - 1 != -1) ThEventWait(m->event);
}

void ThMutex_Service::AddDependencies(IServiceDependencyList* list) {
  list->AddDependency(ThEventService());
}

ThMutex_Service* ThMutexService() { return ThMutex_Service::Instance(); }
