// Mutexes: exclusion under contention, the counter's states, the scoped
// locker and destruction of a bad record.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "zorvik/ThMutex.h"

namespace {

class ThMutexTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ThMutexCreate(&m_mutex, "test"), kNoError); }
  void TearDown() override { ThMutexDestroy(m_mutex); }
  int32_t Counter() const { return __atomic_load_n(&m_mutex->counter, __ATOMIC_SEQ_CST); }

  ThMutex* m_mutex = nullptr;
};

TEST_F(ThMutexTest, NewMutexIsFreeAndVerified) {
  EXPECT_EQ(Counter(), -1);
  EXPECT_EQ(qxtest::Hex(&m_mutex->verifier, 4), qxtest::Hex(qxtest::Bytes("4d 75 74 78")));  // "Mutx"
  ASSERT_NE(m_mutex->event, nullptr);
  EXPECT_EQ(m_mutex->event->verifier, kThEventVerifier);
}

TEST_F(ThMutexTest, ContendingThreadsLoseNoIncrement) {
  // A million increments natively; fewer on the 32-bit target, which runs
  // under an emulator.
  const int kThreads = 8;
  const int kPerThread = sizeof(void*) == 4 ? 20000 : 125000;
  int64_t total = 0;  // guarded by the mutex only
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        ThMutexLocker lock(&m_mutex);
        total = total + 1;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(total, int64_t{kThreads} * kPerThread);
  EXPECT_EQ(Counter(), -1);
}

TEST_F(ThMutexTest, SecondThreadWaitsUntilTheFirstUnlocks) {
  ThMutexLock(m_mutex);
  EXPECT_EQ(Counter(), 0);  // held, nobody waiting

  std::atomic<bool> entered{false};
  std::thread second([&] {
    ThMutexLock(m_mutex);
    entered = true;
    ThMutexUnlock(m_mutex);
  });
  while (Counter() != 1) std::this_thread::yield();  // held, one waiting
  EXPECT_FALSE(entered.load());

  ThMutexUnlock(m_mutex);
  second.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(Counter(), -1);
}

TEST_F(ThMutexTest, LockerOfANullMutexDoesNothing) {
  ThMutex* none = nullptr;
  { ThMutexLocker lock(&none); }
  { ThMutexLocker lock(nullptr); }
  {
    ThMutexLocker lock(&m_mutex);
    EXPECT_EQ(Counter(), 0);
  }
  EXPECT_EQ(Counter(), -1);
}

TEST(ThMutexDestroy, WrongVerifierIsReportedAndNothingIsFreed) {
  qxtest::ReportCapture capture;
  // On the stack: freeing it would crash the test.
  ThMutex notAMutex{-1, nullptr, 0x4d757478};  // "xtuM": the bytes reversed
  ThMutexDestroy(&notAMutex);
  auto reports = capture.WithId(0x78ac1f43);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].level, kDbgError);
  EXPECT_EQ(reports[0].text, "bad mutex verifier in ThMutexDestroy");

  capture.Clear();
  ThMutexDestroy(nullptr);
  EXPECT_TRUE(capture.From("ThMutex.cpp").empty());
}

}  // namespace
