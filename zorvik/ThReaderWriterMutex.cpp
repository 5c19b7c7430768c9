// Reader/writer locks of the core library over the platform's slim
// reader/writer lock.
#include "zorvik/ThReaderWriterMutex.h"

#include "zorvik/DebugStream.h"
#include "zorvik/PlatformSync.h"
#include "zorvik/ZVMemory.h"

// The object holds only the platform lock. Create makes it with new and Destroy ends it with
// delete, so a mutex from Create is given back only through Destroy.
struct ThReaderWriterMutex : ZVHeapObject {
  SRWLOCK lock;
};

namespace {
// True for a usable lock; a null one is reported as the named function's.
bool CheckLock(ThReaderWriterMutex* mutex, uint32_t id, const char* function, int32_t line) {
  // A null mutex is reported under the caller's id, name and line, and the false result makes the
  // caller skip its lock call. An acquire on null therefore returns without holding anything, and
  // a release on null releases nothing.
  if (mutex) return true;
  DebugStream ds(__FILE__, line, kDbgError, id);
  ds << "NULL mutex in " << function;
  ds.Process();
  return false;
}
}  // namespace

ZvErr ThReaderWriterMutexCreate(ThReaderWriterMutex** out) {
  if (!out) {
    DbgReport(__FILE__, __LINE__, kDbgError, 0xfd8255b4, "Unexpected NULL pointer in ThReaderWriterMutexCreate");
    return kBadArgument;
  }
  auto* mutex = new ThReaderWriterMutex;
  // The lock must be initialised before the object is handed out, because any acquire may come
  // first.
  InitializeSRWLock(&mutex->lock);
  *out = mutex;
  return kNoError;
}

void ThReaderWriterMutexDestroy(ThReaderWriterMutex* mutex) {
  if (!mutex) {
    DbgReport(__FILE__, __LINE__, kDbgError, 0xb6fdc3f9, "NULL mutex in ThReaderWriterMutexDestroy");
    return;
  }
  DeleteSRWLock(&mutex->lock);
  delete mutex;
}

void ThReaderWriterMutexAcquireReadLock(ThReaderWriterMutex* mutex) {
  // Many threads may hold the shared side at once. A writer waits until all of them have released.
  if (CheckLock(mutex, 0x6dbf3c8b, "ThReaderWriterMutexAcquireReadLock", __LINE__)) AcquireSRWLockShared(&mutex->lock);
}

void ThReaderWriterMutexReleaseReadLock(ThReaderWriterMutex* mutex) {
  if (CheckLock(mutex, 0x9b18a73e, "ThReaderWriterMutexReleaseReadLock", __LINE__)) ReleaseSRWLockShared(&mutex->lock);
}

void ThReaderWriterMutexAcquireWriteLock(ThReaderWriterMutex* mutex) {
  // Exclusive: the call waits until no reader or writer holds the lock.
  if (CheckLock(mutex, 0xfdb0ba3f, "ThReaderWriterMutexAcquireWriteLock", __LINE__))
    AcquireSRWLockExclusive(&mutex->lock);
}

void ThReaderWriterMutexReleaseWriteLock(ThReaderWriterMutex* mutex) {
  if (CheckLock(mutex, 0xb6c2049a, "ThReaderWriterMutexReleaseWriteLock", __LINE__))
    ReleaseSRWLockExclusive(&mutex->lock);
}
