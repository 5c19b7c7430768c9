// Reader/writer locks of the core library: many readers or one writer, not
// recursive, and no upgrade from reading to writing.
#pragma once

#include "zorvik/ZvErr.h"

struct ThReaderWriterMutex;  // a slim reader/writer lock on the core heap

// 1 (with a report) for a null out-pointer. When memory runs out the
// std::bad_alloc of the allocation reaches the caller.
ZvErr ThReaderWriterMutexCreate(ThReaderWriterMutex** out);
void ThReaderWriterMutexDestroy(ThReaderWriterMutex* mutex);
// A null lock is reported and the call does nothing else.
void ThReaderWriterMutexAcquireReadLock(ThReaderWriterMutex* mutex);
void ThReaderWriterMutexReleaseReadLock(ThReaderWriterMutex* mutex);
void ThReaderWriterMutexAcquireWriteLock(ThReaderWriterMutex* mutex);
void ThReaderWriterMutexReleaseWriteLock(ThReaderWriterMutex* mutex);
