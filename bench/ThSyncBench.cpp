// The core's lock and event against what a user would otherwise pick:
// std::mutex for the uncontended lock, and a std::mutex with a
// std::condition_variable for signal/wait, both on one thread (the signal is
// already there when the wait looks) and as a round trip between two threads.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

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
