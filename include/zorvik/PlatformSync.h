// Synchronisation services of the platform layer: auto-reset events and the
// waits on them, thread-local storage, slim reader/writer locks, the
// process-wide memory barrier, the performance counter, thread priority
// levels and the processor's 8-byte compare-exchange.
//
// The declarations are our own and keep the names, values and results of the
// services the core library was written against, so that its code reads the
// same on every platform.
#pragma once

#include <cstdint>

#include "zorvik/PlatformNamespace.h"

namespace qxplatform {

using HANDLE = void*;
using DWORD = uint32_t;
using BOOL = int32_t;

// --- Events and waits -----------------------------------------------------

inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 0x102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
inline constexpr DWORD QS_ALLINPUT = 0x4FF;

// Creates an unnamed auto-reset event: a set event stays set until exactly one
// wait takes it, and setting a set event changes nothing. Manual-reset and
// named events are not provided here; asking for one gives null. The security
// attributes are ignored.
HANDLE CreateEventA(void* securityAttributes, BOOL manualReset, BOOL initialState, const char* name);
// Releases one waiting thread (the longest waiting), or, with none waiting,
// leaves the event set. FALSE for a handle that is not an event.
BOOL SetEvent(HANDLE event);
// Destroys the event. No thread may be waiting on it. FALSE for a handle
// that is not an open event. (The one CloseHandle of Windows closes every kind
// of object; here each kind has its own closing call, so that file and event
// handles need not share a representation.)
BOOL CloseEventHandle(HANDLE event);

// Waits until the event is set, taking its signal, or until the time-out in
// milliseconds runs out: 0 only polls, INFINITE never times out. Returns
// WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
// Waits for any one of 1..MAXIMUM_WAIT_OBJECTS distinct events and returns
// WAIT_OBJECT_0 + the index of the one whose signal it took (the lowest index
// when several are set). Waiting for all of them is not provided (WAIT_FAILED),
// nor are repeated handles.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds);
// As WaitForMultipleObjects; WAIT_OBJECT_0 + count would announce input in the
// thread's message queue. Threads here have no message queue, so no input ever
// arrives and the wake mask is not looked at.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask);

// --- Thread-local storage ---------------------------------------------------

inline constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFFu;

// A new slot holding null in every thread, or TLS_OUT_OF_INDEXES.
DWORD TlsAlloc();
// The calling thread's value of the slot (null when never set).
void* TlsGetValue(DWORD index);
BOOL TlsSetValue(DWORD index, void* value);
BOOL TlsFree(DWORD index);

// --- Slim reader/writer locks ----------------------------------------------

// Many readers or one writer; neither recursive nor upgradable. Must be
// initialised before use and must not be moved while in use. A writer never
// starves: readers do not enter while one waits.
struct SRWLOCK {
  alignas(8) unsigned char opaque[64];
};

void InitializeSRWLock(SRWLOCK* lock);
void AcquireSRWLockShared(SRWLOCK* lock);
void ReleaseSRWLockShared(SRWLOCK* lock);
// The parts of the exclusive pair that run when another thread holds or
// waits for the lock.
void AcquireSRWLockExclusiveContended(SRWLOCK* lock);
void ReleaseSRWLockExclusiveContended(SRWLOCK* lock);
// The exclusive pair is inline: taking a free lock and giving back one that
// nobody waits for are one compare-exchange each on the lock's first word.
inline constexpr uint32_t kSRWLockWriterInside = 1u << 20;
inline void AcquireSRWLockExclusive(SRWLOCK* lock) {
  uint32_t free = 0;
  if (!__atomic_compare_exchange_n(reinterpret_cast<uint32_t*>(lock->opaque), &free, kSRWLockWriterInside, false,
                                   __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
    AcquireSRWLockExclusiveContended(lock);
}
inline void ReleaseSRWLockExclusive(SRWLOCK* lock) {
  uint32_t held = kSRWLockWriterInside;
  if (!__atomic_compare_exchange_n(reinterpret_cast<uint32_t*>(lock->opaque), &held, 0, false, __ATOMIC_SEQ_CST,
                                   __ATOMIC_SEQ_CST))
    ReleaseSRWLockExclusiveContended(lock);
}
// Gives back what the lock holds on this platform (the lock of this layer
// holds nothing beyond its words); the Windows lock needs no such step, so
// code that must also run there calls it only where it frees the memory of
// the lock.
void DeleteSRWLock(SRWLOCK* lock);

// --- Process-wide memory barrier ---------------------------------------------
// Two threads that must each see the other's store before their own load
// normally both need a full barrier. When one side runs very often and the
// other seldom, the seldom side can pay for both: the flush makes every
// running thread of the process pass a full barrier before it returns.

// True when the flush is offered; the answer never changes within a process.
// Without it the frequent side needs a barrier of its own.
bool ProcessWriteBuffersCanBeFlushed();
// Flushes (as above); a full barrier of the caller only, when not offered.
void FlushProcessWriteBuffers();

// --- Performance counter ------------------------------------------------------

struct LARGE_INTEGER {
  int64_t QuadPart;
};

// A monotonic tick count and its ticks per second; both always succeed.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// --- Thread priorities ----------------------------------------------------------

inline constexpr int32_t THREAD_PRIORITY_IDLE = -15;
inline constexpr int32_t THREAD_PRIORITY_LOWEST = -2;
inline constexpr int32_t THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int32_t THREAD_PRIORITY_NORMAL = 0;
inline constexpr int32_t THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int32_t THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int32_t THREAD_PRIORITY_TIME_CRITICAL = 15;

// --- Locked operations on 16-bit words ----------------------------------------
// Full barriers like the 32-bit ones of Platform.h; each returns the old value.

inline int16_t InterlockedOr16(volatile int16_t* v, int16_t bits) {
  return __atomic_fetch_or(v, bits, __ATOMIC_SEQ_CST);
}
inline int16_t InterlockedAnd16(volatile int16_t* v, int16_t bits) {
  return __atomic_fetch_and(v, bits, __ATOMIC_SEQ_CST);
}

// --- Processor ------------------------------------------------------------------

// True when the processor executes the 8-byte compare-exchange (CMPXCHG8B),
// asked of the processor itself; false when it cannot be asked.
bool ProcessorHasCompareExchange8();

}  // namespace qxplatform
