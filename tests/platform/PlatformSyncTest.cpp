// The platform layer's events, waits, thread-local storage, slim
// reader/writer locks and performance counter behave as the services they
// stand for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "zorvik/PlatformSync.h"

namespace {

class PlatformEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    for (HANDLE& h : m_events) {
      h = CreateEventA(nullptr, 0, 0, nullptr);
      ASSERT_NE(h, nullptr);
    }
  }
  void TearDown() override {
    for (HANDLE h : m_events) EXPECT_TRUE(CloseEventHandle(h));
  }
  HANDLE m_events[3] = {};
};

TEST_F(PlatformEvents, ASetEventStaysSetUntilOneWaitTakesIt) {
  HANDLE e = m_events[0];
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(e));
  EXPECT_TRUE(SetEvent(e));  // repeated sets collapse to one
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
}

TEST_F(PlatformEvents, WaitWithATimeOutTimesOut) { EXPECT_EQ(WaitForSingleObject(m_events[0], 30), WAIT_TIMEOUT); }

TEST(PlatformEventCreate, InitiallySetAndUnsupportedKinds) {
  HANDLE set = CreateEventA(nullptr, 0, 1, nullptr);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(WaitForSingleObject(set, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(set, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseEventHandle(set));
  EXPECT_EQ(CreateEventA(nullptr, 1, 0, nullptr), nullptr);    // manual reset
  EXPECT_EQ(CreateEventA(nullptr, 0, 0, "named"), nullptr);    // named
}

TEST_F(PlatformEvents, OneSetReleasesExactlyOneOfSeveralWaiters) {
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      EXPECT_EQ(WaitForSingleObject(m_events[0], INFINITE), WAIT_OBJECT_0);
      ++released;
    });
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(SetEvent(m_events[0]));
    while (released.load() < i) std::this_thread::yield();
    EXPECT_EQ(released.load(), i);
  }
  for (std::thread& t : waiters) t.join();
  // Every set went to a waiter: none is left over.
  EXPECT_EQ(WaitForSingleObject(m_events[0], 0), WAIT_TIMEOUT);
}

TEST_F(PlatformEvents, WaitForManyTakesTheLowestSetEvent) {
  SetEvent(m_events[2]);
  SetEvent(m_events[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, m_events, 0, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, m_events, 0, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, m_events, 0, 0), WAIT_TIMEOUT);
  EXPECT_EQ(MsgWaitForMultipleObjects(3, m_events, 0, 0, QS_ALLINPUT), WAIT_TIMEOUT);
}

TEST_F(PlatformEvents, WaitForManyWakesForTheEventSetLater) {
  std::atomic<DWORD> result{0xDEAD};
  std::thread waiter([&] { result = WaitForMultipleObjects(3, m_events, 0, INFINITE); });
  // The set is handed to the waiter once it queues, or kept until it looks.
  EXPECT_TRUE(SetEvent(m_events[2]));
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0 + 2);
  for (HANDLE h : m_events) EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
}

TEST_F(PlatformEvents, BadWaitsFail) {
  HANDLE twice[2] = {m_events[0], m_events[0]};
  HANDLE withNull[2] = {m_events[0], nullptr};
  HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
  for (HANDLE& h : many) h = m_events[0];
  struct Case {
    const char* name;
    DWORD count;
    const HANDLE* handles;
    BOOL waitAll;
  } cases[] = {
      {"no handles", 0, m_events, 0},
      {"null array", 1, nullptr, 0},
      {"too many", MAXIMUM_WAIT_OBJECTS + 1, many, 0},
      {"repeated handle", 2, twice, 0},
      {"null handle", 2, withNull, 0},
      {"wait for all", 2, m_events, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.waitAll, 0), WAIT_FAILED);
  }
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_FALSE(CloseEventHandle(nullptr));
}

TEST(PlatformTls, EachThreadSeesItsOwnValue) {
  DWORD index = TlsAlloc();
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  EXPECT_EQ(TlsGetValue(index), nullptr);
  int mine = 1, theirs = 2;
  EXPECT_TRUE(TlsSetValue(index, &mine));
  std::thread other([&] {
    EXPECT_EQ(TlsGetValue(index), nullptr);
    EXPECT_TRUE(TlsSetValue(index, &theirs));
    EXPECT_EQ(TlsGetValue(index), &theirs);
  });
  other.join();
  EXPECT_EQ(TlsGetValue(index), &mine);
  EXPECT_TRUE(TlsFree(index));
  EXPECT_FALSE(TlsFree(TLS_OUT_OF_INDEXES));
}

TEST(PlatformSlimLock, AWriterGetsInThoughReadersKeepComing) {
  // Four readers take turns so that the lock is never free of readers; a
  // writer that waits must still get in, as on the Windows lock. (A lock that
  // let readers pass a waiting writer would keep it out until the readers
  // stop, after half a minute.)
  SRWLOCK lock;
  InitializeSRWLock(&lock);
  std::atomic<bool> writerIn{false};
  std::atomic<bool> stop{false};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop.load() && !writerIn.load() && std::chrono::steady_clock::now() < deadline) {
        AcquireSRWLockShared(&lock);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ReleaseSRWLockShared(&lock);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  AcquireSRWLockExclusive(&lock);
  writerIn = true;
  ReleaseSRWLockExclusive(&lock);
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_TRUE(writerIn.load());
  EXPECT_LT(std::chrono::steady_clock::now(), deadline);
  DeleteSRWLock(&lock);
}

TEST(PlatformSlimLock, ReadersNeverSeeAWriteHalfDone) {
  // Writers change two words that must always be equal; readers check them.
  // Short holds and long ones (a sleep) make both kinds spin and sleep.
  SRWLOCK lock;
  InitializeSRWLock(&lock);
  int64_t first = 0, second = 0;  // guarded by the lock only
  std::atomic<int> torn{0};
  const int kRounds = sizeof(void*) == 4 ? 300 : 3000;
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        AcquireSRWLockExclusive(&lock);
        first = first + 1;
        if (i % 500 == w) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        second = second + 1;
        ReleaseSRWLockExclusive(&lock);
      }
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        AcquireSRWLockShared(&lock);
        if (first != second) ++torn;
        ReleaseSRWLockShared(&lock);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(first, 3 * kRounds);
  EXPECT_EQ(second, 3 * kRounds);
  DeleteSRWLock(&lock);
}

TEST(PlatformPerformanceCounter, CountsForwardAtItsFrequency) {
  LARGE_INTEGER frequency, first, second;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_GT(frequency.QuadPart, 0);
  ASSERT_TRUE(QueryPerformanceCounter(&first));
  ASSERT_TRUE(QueryPerformanceCounter(&second));
  EXPECT_GE(second.QuadPart, first.QuadPart);
  EXPECT_FALSE(QueryPerformanceCounter(nullptr));
}

TEST(PlatformProcessor, EveryTargetProcessorHasTheEightByteCompareExchange) {
  EXPECT_TRUE(ProcessorHasCompareExchange8());
}

}  // namespace
