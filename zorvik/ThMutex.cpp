// Mutexes of the core library: creation and destruction. Locking and
// unlocking are the inline sequences of the header: an uncontended lock is one
// locked increment, and only contention reaches the event.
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

void ThMutex_Service::AddDependencies(IServiceDependencyList* list) {
  list->AddDependency(ThEventService());
}

ThMutex_Service* ThMutexService() { return ThMutex_Service::Instance(); }
