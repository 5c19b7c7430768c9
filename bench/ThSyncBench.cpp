// The core's lock and event against what a user would otherwise pick:
// std::mutex for the lock (and for the platform's reader/writer lock taken
// for writing), uncontended and contended by several threads, and
// a std::mutex with a std::condition_variable for signal/wait, both on one
// thread (the signal is already there when the wait looks) and as a round
// trip between two threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "zorvik/PlatformSync.h"
#include "zorvik/ThEvent.h"
#include "zorvik/ThMutex.h"

namespace {

void BM_ThMutexLockUnlock(benchmark::State& state) {
  ThMutex* mutex = nullptr;
  ThMutexCreate(&mutex, "bench");
  for (auto _ : state) {
    ThMutexLock(mutex);
    ThMutexUnlock(mutex);
  }
  ThMutexDestroy(mutex);
}
BENCHMARK(BM_ThMutexLockUnlock);

void BM_StdMutexLockUnlock(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    mutex.unlock();
  }
}
BENCHMARK(BM_StdMutexLockUnlock);

// The mutex's platform event, counting the signals that woke a sleeping
// waiter: each is a sleep and a wake of a thread that wanted the mutex.
class CountingEvent : public PlatformEventMSWin {
 public:
  int32_t Signal() override {
    const int32_t woke = PlatformEventMSWin::Signal();
    if (woke) m_wakes.fetch_add(1, std::memory_order_relaxed);
    return woke;
  }
  int64_t Wakes() const { return m_wakes.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> m_wakes{0};
};

// Several threads take turns on one mutex around a short critical section
// (one shared increment). The counter "wakes" is the share of lock/unlock
// pairs whose handoff slept and woke a thread.
ThMutex* g_contended = nullptr;
CountingEvent* g_contendedEvent = nullptr;
int64_t g_contendedTotal = 0;

void BM_ThMutexContended(benchmark::State& state) {
  if (state.thread_index() == 0) {
    ThMutexCreate(&g_contended, "bench");
    DestroyPlatformEvent(g_contended->event->platformEvent);
    g_contendedEvent = new CountingEvent;
    g_contendedEvent->Init(false);
    g_contended->event->platformEvent = g_contendedEvent;
  }
  for (auto _ : state) {
    ThMutexLock(g_contended);
    g_contendedTotal = g_contendedTotal + 1;
    ThMutexUnlock(g_contended);
  }
  if (state.thread_index() == 0) {
    state.counters["wakes"] = benchmark::Counter(static_cast<double>(g_contendedEvent->Wakes()),
                                                 benchmark::Counter::kAvgIterations);
    ThMutexDestroy(g_contended);
  }
}
BENCHMARK(BM_ThMutexContended)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

std::mutex g_stdContended;

void BM_StdMutexContended(benchmark::State& state) {
  for (auto _ : state) {
    g_stdContended.lock();
    g_contendedTotal = g_contendedTotal + 1;
    g_stdContended.unlock();
  }
}
BENCHMARK(BM_StdMutexContended)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// The platform's slim reader/writer lock, taken and given back for writing by
// one thread: the pair the memory manager's locks run for every handle.
void BM_SRWLockExclusiveUncontended(benchmark::State& state) {
  SRWLOCK lock;
  InitializeSRWLock(&lock);
  for (auto _ : state) {
    AcquireSRWLockExclusive(&lock);
    ReleaseSRWLockExclusive(&lock);
  }
  DeleteSRWLock(&lock);
}
BENCHMARK(BM_SRWLockExclusiveUncontended);

// Signal, then wait: the wait finds the signal and never blocks.
void BM_ThEventSignalThenWait(benchmark::State& state) {
  ThEvent* event = nullptr;
  ThEventCreate(&event, 0, false);
  for (auto _ : state) {
    ThEventSignal(event);
    ThEventWait(event);
  }
  ThEventDestroy(event);
}
BENCHMARK(BM_ThEventSignalThenWait);

// The same with the usual flag under a mutex and a condition variable.
void BM_CondVarSignalThenWait(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable cv;
  bool signalled = false;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      signalled = true;
    }
    cv.notify_one();
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return signalled; });
    signalled = false;
  }
}
BENCHMARK(BM_CondVarSignalThenWait);

// One round trip: this thread signals the partner and waits for its answer.
void BM_ThEventPingPong(benchmark::State& state) {
  ThEvent* ping = nullptr;
  ThEvent* pong = nullptr;
  ThEventCreate(&ping, 0, false);
  ThEventCreate(&pong, 0, false);
  volatile int32_t stop = 0;
  std::thread partner([&] {
    for (;;) {
      ThEventWait(ping);
      if (__atomic_load_n(&stop, __ATOMIC_ACQUIRE)) break;
      ThEventSignal(pong);
    }
  });
  for (auto _ : state) {
    ThEventSignal(ping);
    ThEventWait(pong);
  }
  __atomic_store_n(&stop, 1, __ATOMIC_RELEASE);
  ThEventSignal(ping);
  partner.join();
  ThEventDestroy(ping);
  ThEventDestroy(pong);
}
BENCHMARK(BM_ThEventPingPong)->UseRealTime();

void BM_CondVarPingPong(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable cv;
  int turn = 0;  // 0: this thread, 1: the partner, 2: the partner stops
  std::thread partner([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      cv.wait(lock, [&] { return turn != 0; });
      if (turn == 2) break;
      turn = 0;
      cv.notify_all();
    }
  });
  for (auto _ : state) {
    std::unique_lock<std::mutex> lock(mutex);
    turn = 1;
    cv.notify_all();
    cv.wait(lock, [&] { return turn == 0; });
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    turn = 2;
  }
  cv.notify_all();
  partner.join();
}
BENCHMARK(BM_CondVarPingPong)->UseRealTime();

}  // namespace
