// Synchronisation services of the platform layer on pthreads and futexes:
// auto-reset events with single and multiple waits, thread-local storage,
// slim reader/writer locks, the process-wide memory barrier, the performance
// counter and the processor's 8-byte compare-exchange.
//
// Events: one process-wide lock guards every event and every waiting thread.
// A waiting thread hangs one link into the waiter queue of each event it waits
// on and sleeps on a condition of its own. Setting an event with a waiter
// queued hands the signal straight to the first waiter (which leaves every
// queue at once), so one set releases exactly one wait and a signal can never
// be taken twice; with no waiter the event stays set for the next wait.
#include "zorvik/PlatformSync.h"

#include <errno.h>
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "zorvik/Platform.h"

namespace qxplatform {

namespace {

constexpr uint32_t kEventMagic = 0x45564e54;  // "EVNT" as a big-endian word
constexpr uint32_t kDeadMagic = 0xDEADE7E7;

struct EventObject;
struct Waiter;

struct WaitLink {
  Waiter* waiter;
  EventObject* event;
  uint32_t index;  // position of the event in the waiter's handle list
  WaitLink* prev;
  WaitLink* next;
};

struct EventObject {
  uint32_t magic;
  bool signalled;
  WaitLink* head;  // waiters, longest waiting first
  WaitLink* tail;
};

struct Waiter {
  pthread_cond_t wake;
  int32_t taken;  // index of the event whose signal was handed over, or -1
  uint32_t count;
  WaitLink links[MAXIMUM_WAIT_OBJECTS];
};

pthread_mutex_t gEventLock = PTHREAD_MUTEX_INITIALIZER;

class EventLockHolder {
 public:
  EventLockHolder() { pthread_mutex_lock(&gEventLock); }
  ~EventLockHolder() { pthread_mutex_unlock(&gEventLock); }
  EventLockHolder(const EventLockHolder&) = delete;
  EventLockHolder& operator=(const EventLockHolder&) = delete;
};

// Time-outs run on the monotonic clock, so changing the wall clock moves none.
const pthread_condattr_t* MonotonicCondAttr() {
  static pthread_condattr_t attr;
  static const bool ready = [] {
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    return true;
  }();
  (void)ready;
  return &attr;
}

EventObject* AsEvent(HANDLE h) {
  auto* ev = static_cast<EventObject*>(h);
  return ev && ev->magic == kEventMagic ? ev : nullptr;
}

void Unlink(WaitLink* link) {
  EventObject* ev = link->event;
  if (link->prev) link->prev->next = link->next;
  else ev->head = link->next;
  if (link->next) link->next->prev = link->prev;
  else ev->tail = link->prev;
  link->prev = link->next = nullptr;
}

void UnlinkAll(Waiter* w) {
  for (uint32_t i = 0; i < w->count; ++i) Unlink(&w->links[i]);
}

DWORD WaitAny(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !objects || waitAll) return WAIT_FAILED;

  struct timespec deadline = {};
  if (milliseconds != INFINITE && milliseconds != 0) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000u);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000u) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }

  EventObject* events[MAXIMUM_WAIT_OBJECTS];
  Waiter waiter;
  {
    EventLockHolder hold;
    for (DWORD i = 0; i < count; ++i) {
      events[i] = AsEvent(objects[i]);
      if (!events[i]) return WAIT_FAILED;
      for (DWORD j = 0; j < i; ++j)
        if (events[j] == events[i]) return WAIT_FAILED;
    }
    for (DWORD i = 0; i < count; ++i) {
      if (events[i]->signalled) {
        events[i]->signalled = false;
        return WAIT_OBJECT_0 + i;
      }
    }
    if (milliseconds == 0) return WAIT_TIMEOUT;

    pthread_cond_init(&waiter.wake, MonotonicCondAttr());
    waiter.taken = -1;
    waiter.count = count;
    for (DWORD i = 0; i < count; ++i) {
      WaitLink* link = &waiter.links[i];
      EventObject* ev = events[i];
      link->waiter = &waiter;
      link->event = ev;
      link->index = i;
      link->next = nullptr;
      link->prev = ev->tail;
      if (ev->tail) ev->tail->next = link;
      else ev->head = link;
      ev->tail = link;
    }
    while (waiter.taken < 0) {
      int rc = milliseconds == INFINITE ? pthread_cond_wait(&waiter.wake, &gEventLock)
                                        : pthread_cond_timedwait(&waiter.wake, &gEventLock, &deadline);
      if (rc == ETIMEDOUT && waiter.taken < 0) {
        UnlinkAll(&waiter);
        break;
      }
    }
  }
  // Nobody refers to the waiter any more: a setter hands over and unlinks
  // under the lock, and a timed-out waiter unlinked itself.
  pthread_cond_destroy(&waiter.wake);
  return waiter.taken >= 0 ? WAIT_OBJECT_0 + static_cast<DWORD>(waiter.taken) : WAIT_TIMEOUT;
}

}  // namespace

HANDLE CreateEventA(void* /*securityAttributes*/, BOOL manualReset, BOOL initialState, const char* name) {
  if (manualReset || name) return nullptr;
  auto* ev = new (std::nothrow) EventObject;
  if (!ev) return nullptr;
  ev->magic = kEventMagic;
  ev->signalled = initialState != 0;
  ev->head = ev->tail = nullptr;
  return ev;
}

BOOL SetEvent(HANDLE event) {
  EventLockHolder hold;
  EventObject* ev = AsEvent(event);
  if (!ev) return 0;
  if (WaitLink* first = ev->head) {
    Waiter* w = first->waiter;
    w->taken = static_cast<int32_t>(first->index);
    UnlinkAll(w);
    pthread_cond_signal(&w->wake);
  } else {
    ev->signalled = true;
  }
  return 1;
}

BOOL CloseEventHandle(HANDLE object) {
  EventObject* ev;
  {
    EventLockHolder hold;
    ev = AsEvent(object);
    // Freeing an event a thread still waits on would leave that thread
    // sleeping on freed memory; refuse instead.
    if (!ev || ev->head) return 0;
    ev->magic = kDeadMagic;
  }
  delete ev;
  return 1;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) { return WaitAny(1, &object, 0, milliseconds); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds) {
  return WaitAny(count, objects, waitAll, milliseconds);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds,
                                DWORD /*wakeMask*/) {
  return WaitAny(count, objects, waitAll, milliseconds);
}

// --- Thread-local storage ---------------------------------------------------

DWORD TlsAlloc() {
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) != 0) return TLS_OUT_OF_INDEXES;
  static_assert(sizeof(pthread_key_t) <= sizeof(DWORD), "a key fits a slot index");
  if (static_cast<DWORD>(key) == TLS_OUT_OF_INDEXES) {
    pthread_key_delete(key);
    return TLS_OUT_OF_INDEXES;
  }
  return static_cast<DWORD>(key);
}

void* TlsGetValue(DWORD index) { return pthread_getspecific(static_cast<pthread_key_t>(index)); }

BOOL TlsSetValue(DWORD index, void* value) {
  return pthread_setspecific(static_cast<pthread_key_t>(index), value) == 0;
}

BOOL TlsFree(DWORD index) {
  if (index == TLS_OUT_OF_INDEXES) return 0;
  return pthread_key_delete(static_cast<pthread_key_t>(index)) == 0;
}

// --- Slim reader/writer locks ----------------------------------------------
//
// One 32-bit word holds the lock: the readers inside (bits 0..19), a writer
// inside (bit 20), readers asleep (bit 21), a writer woken and not yet back
// (bit 22) and the number of writers waiting for the lock (bits 23..31). A
// second word is what waiting writers sleep on. A release that leaves the
// lock free while a writer waits wakes one writer, unless one woken earlier
// has not yet come back to try: so a stream of releases costs one wake, not a
// wake each. Every waiting writer gives that mark back when it gets in or
// goes back to sleep, so the mark never outlives the writers that could
// answer it. Readers do not enter while a writer waits, so a steady stream
// of readers cannot starve a writer, as it cannot on the Windows lock; the
// last waiting writer to get in lets the sleeping readers through when it
// leaves. An uncontended acquire and release are one compare-exchange each,
// and a contended one spins for a short while before it sleeps (and again
// after each wake), so a short hold is waited out without a system call.

namespace {

struct RwLockWords {
  uint32_t state;  // first: the inline exclusive pair works on it
  uint32_t writerWake;  // bumped by every release that wakes a writer
};
static_assert(sizeof(RwLockWords) <= sizeof(SRWLOCK), "the lock fits its storage");

constexpr uint32_t kReaderMask = (1u << 20) - 1;
constexpr uint32_t kWriterInside = kSRWLockWriterInside;
constexpr uint32_t kReadersAsleep = 1u << 21;
constexpr uint32_t kWriterWoken = 1u << 22;
constexpr uint32_t kWaitingWriter = 1u << 23;  // one waiting writer
constexpr uint32_t kWaitingWriters = ~0u << 23;
constexpr int kLockSpins = 100;

RwLockWords* AsRwLock(SRWLOCK* lock) { return reinterpret_cast<RwLockWords*>(lock->opaque); }

void FutexWait(uint32_t* word, uint32_t expected) {
  syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}
void FutexWake(uint32_t* word, int count) { syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0); }

uint32_t LoadState(RwLockWords* l) { return __atomic_load_n(&l->state, __ATOMIC_SEQ_CST); }
bool ChangeState(RwLockWords* l, uint32_t* expected, uint32_t desired) {
  return __atomic_compare_exchange_n(&l->state, expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

bool ReaderMayEnter(uint32_t s) { return (s & (kWriterInside | kWaitingWriters)) == 0 && (s & kReaderMask) != kReaderMask; }
bool IsFree(uint32_t s) { return (s & (kReaderMask | kWriterInside)) == 0; }

void WakeOneWriter(RwLockWords* l) {
  __atomic_add_fetch(&l->writerWake, 1, __ATOMIC_SEQ_CST);
  FutexWake(&l->writerWake, 1);
}

// After a reader's release that left `s`: wakes a waiting writer when the
// lock is free, one waits and none is on its way already.
void PassToWaitingWriter(RwLockWords* l, uint32_t s) {
  while (IsFree(s) && (s & kWaitingWriters) && !(s & kWriterWoken)) {
    if (ChangeState(l, &s, s | kWriterWoken)) {
      WakeOneWriter(l);
      return;
    }
  }
}

void AcquireSharedContended(RwLockWords* l) {
  int spins = 0;
  for (uint32_t s = LoadState(l);; s = LoadState(l)) {
    if (ReaderMayEnter(s)) {
      if (ChangeState(l, &s, s + 1)) return;
      continue;
    }
    if (spins < kLockSpins) {
      ++spins;
      YieldProcessor();
      continue;
    }
    if ((s & (kWriterInside | kWaitingWriters)) == 0) {
      // A million readers inside: nobody would wake a sleeper.
      sched_yield();
      continue;
    }
    if (!(s & kReadersAsleep) && !ChangeState(l, &s, s | kReadersAsleep)) continue;
    FutexWait(&l->state, s | kReadersAsleep);
    spins = 0;
  }
}

void AcquireExclusiveContended(RwLockWords* l) {
  bool counted = false;  // this writer is among the waiting ones
  int spins = 0;
  for (uint32_t s = LoadState(l);; s = LoadState(l)) {
    if (IsFree(s)) {
      const uint32_t next = counted ? ((s | kWriterInside) - kWaitingWriter) & ~kWriterWoken : s | kWriterInside;
      if (ChangeState(l, &s, next)) return;
      continue;
    }
    if (spins < kLockSpins) {
      ++spins;
      YieldProcessor();
      continue;
    }
    if (!counted) {
      if ((s & kWaitingWriters) == kWaitingWriters) {
        sched_yield();  // the count is full; wait without a place in it
        continue;
      }
      counted = ChangeState(l, &s, s + kWaitingWriter);
      continue;
    }
    if (s & kWriterWoken) {
      ChangeState(l, &s, s & ~kWriterWoken);  // back to sleep: the next release wakes again
      continue;
    }
    // Read the wake word before the state: a release after this look at the
    // state bumps the word, and the sleep then returns at once. A mark set
    // since the look above (its wake came before the word was read, and
    // another writer got in meanwhile) is answered first: asleep under it,
    // this writer would wait for a wake that no release sends while it stands.
    const uint32_t wake = __atomic_load_n(&l->writerWake, __ATOMIC_SEQ_CST);
    const uint32_t now = LoadState(l);
    if (IsFree(now) || (now & kWriterWoken)) continue;
    FutexWait(&l->writerWake, wake);
    spins = 0;
  }
}

}  // namespace

void InitializeSRWLock(SRWLOCK* lock) {
  RwLockWords* l = AsRwLock(lock);
  __atomic_store_n(&l->state, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&l->writerWake, 0, __ATOMIC_RELAXED);
}

void AcquireSRWLockShared(SRWLOCK* lock) {
  RwLockWords* l = AsRwLock(lock);
  uint32_t s = __atomic_load_n(&l->state, __ATOMIC_RELAXED);
  if (ReaderMayEnter(s) && ChangeState(l, &s, s + 1)) return;
  AcquireSharedContended(l);
}

void ReleaseSRWLockShared(SRWLOCK* lock) {
  RwLockWords* l = AsRwLock(lock);
  const uint32_t s = __atomic_sub_fetch(&l->state, 1, __ATOMIC_SEQ_CST);
  if ((s & kReaderMask) == 0 && (s & kWaitingWriters)) PassToWaitingWriter(l, s);
}

void AcquireSRWLockExclusiveContended(SRWLOCK* lock) { AcquireExclusiveContended(AsRwLock(lock)); }

void ReleaseSRWLockExclusiveContended(SRWLOCK* lock) {
  RwLockWords* l = AsRwLock(lock);
  uint32_t s = LoadState(l);
  // Somebody waits. A waiting writer goes first; the sleeping readers are let
  // through only when no writer waits any more.
  uint32_t next;
  do {
    next = s & ~kWriterInside;
    if (next & kWaitingWriters) next |= kWriterWoken;
    else next &= ~kReadersAsleep;
  } while (!ChangeState(l, &s, next));
  if (next & kWaitingWriters) {
    if (!(s & kWriterWoken)) WakeOneWriter(l);
  } else if (s & kReadersAsleep) {
    FutexWake(&l->state, INT32_MAX);
  }
}

void DeleteSRWLock(SRWLOCK*) {}

// --- Process-wide memory barrier ---------------------------------------------

namespace {
// The expedited barrier interrupts only the processors running a thread of
// this process; it must be registered for once.
bool RegisterProcessBarrier() {
  return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}
}  // namespace

bool ProcessWriteBuffersCanBeFlushed() {
  static const bool registered = RegisterProcessBarrier();
  return registered;
}

void FlushProcessWriteBuffers() {
  if (!ProcessWriteBuffersCanBeFlushed() || syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0)
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

// --- Performance counter ------------------------------------------------------

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return 0;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  count->QuadPart = static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
  return 1;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return 0;
  frequency->QuadPart = 1000000000LL;
  return 1;
}

// --- Processor ------------------------------------------------------------------

namespace {
#if defined(__i386__) || defined(__x86_64__)
void Cpuid(uint32_t leaf, uint32_t regs[4]) {
#if defined(__i386__)
  // EBX holds the global offset table in position-independent 32-bit code:
  // keep it in another register across the instruction.
  __asm__ volatile("movl %%ebx, %1\n\tcpuid\n\txchgl %%ebx, %1"
                   : "=a"(regs[0]), "=&r"(regs[1]), "=c"(regs[2]), "=d"(regs[3])
                   : "0"(leaf), "2"(0u));
#else
  __asm__ volatile("cpuid" : "=a"(regs[0]), "=b"(regs[1]), "=c"(regs[2]), "=d"(regs[3]) : "0"(leaf), "2"(0u));
#endif
}

bool HasCpuid() {
#if defined(__i386__)
  // The instruction exists when the ID bit (21) of EFLAGS can be changed.
  uint32_t before, after;
  __asm__ volatile(
      "pushfl\n\t"
      "popl %0\n\t"
      "movl %0, %1\n\t"
      "xorl $0x200000, %1\n\t"
      "pushl %1\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "popl %1\n\t"
      "pushl %0\n\t"
      "popfl"
      : "=&r"(before), "=&r"(after)
      :
      : "cc");
  return ((before ^ after) & 0x200000u) != 0;
#else
  return true;
#endif
}
#endif
}  // namespace

bool ProcessorHasCompareExchange8() {
#if defined(__i386__) || defined(__x86_64__)
  if (!HasCpuid()) return false;
  uint32_t regs[4];
  Cpuid(0, regs);
  if (regs[0] < 1) return false;
  Cpuid(1, regs);
  return (regs[3] & (1u << 8)) != 0;  // EDX bit 8: CMPXCHG8B
#else
  return false;
#endif
}

}  // namespace qxplatform
