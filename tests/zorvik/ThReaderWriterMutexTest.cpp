// Reader/writer locks: readers share, a writer excludes, null locks are reported.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "TestSupport.h"
#include "zorvik/ThReaderWriterMutex.h"

namespace {

// Each test gets a fresh lock from ThReaderWriterMutexCreate. A failed creation stops the test
// before its body runs, and TearDown destroys the lock whatever the body did.
class ThReaderWriterMutexTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ThReaderWriterMutexCreate(&m_lock), kNoError); }
  void TearDown() override { ThReaderWriterMutexDestroy(m_lock); }
  ThReaderWriterMutex* m_lock = nullptr;
};

// The main thread keeps its read lock while a second thread takes and returns its own read lock.
// The join can only return if both read locks are held at once, because the main thread releases
// its lock only after the join.
TEST_F(ThReaderWriterMutexTest, ReadersShareTheLock) {
  ThReaderWriterMutexAcquireReadLock(m_lock);
  std::atomic<bool> readerIn{false};
  std::thread reader([&] {
    ThReaderWriterMutexAcquireReadLock(m_lock);
    readerIn = true;
    ThReaderWriterMutexReleaseReadLock(m_lock);
  });
  reader.join();  // would hang if readers excluded each other
  EXPECT_TRUE(readerIn.load());
  ThReaderWriterMutexReleaseReadLock(m_lock);
}

// The 20 ms sleep gives the writer time to reach its lock while the main thread still holds a read
// lock. Only the read release that follows lets the writer in and the join finish.
TEST_F(ThReaderWriterMutexTest, WriterWaitsForTheReaderAndExcludesOthers) {
  ThReaderWriterMutexAcquireReadLock(m_lock);
  std::atomic<bool> writerIn{false};
  std::thread writer([&] {
    ThReaderWriterMutexAcquireWriteLock(m_lock);
    writerIn = true;
    ThReaderWriterMutexReleaseWriteLock(m_lock);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(writerIn.load());
  ThReaderWriterMutexReleaseReadLock(m_lock);
  writer.join();
  EXPECT_TRUE(writerIn.load());
}

// Three threads each alternate a write-locked increment with a read-locked look. If two writers
// overlapped, an update would be lost and the total would fall short, for example 149999 instead
// of 150000 on a 64-bit build.
TEST_F(ThReaderWriterMutexTest, WritersLoseNoUpdate) {
  // There are fewer rounds when pointers are 4 bytes, so the expected total is 15000 there and
  // 150000 otherwise.
  const int kPerThread = sizeof(void*) == 4 ? 5000 : 50000;
  int64_t total = 0;
  auto work = [&] {
    for (int i = 0; i < kPerThread; ++i) {
      ThReaderWriterMutexAcquireWriteLock(m_lock);
      total = total + 1;
      ThReaderWriterMutexReleaseWriteLock(m_lock);
      ThReaderWriterMutexAcquireReadLock(m_lock);
      // Each thread has already added at least one before its first read, so a total of 0 could
      // only come from a read that the locks did not order after that write.
      EXPECT_GT(total, 0);
      ThReaderWriterMutexReleaseReadLock(m_lock);
    }
  };
  std::thread a(work), b(work), c(work);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(total, 3 * kPerThread);
}

// Each row calls one entry point with a null lock and expects exactly one error report from
// ThReaderWriterMutex.cpp, carrying the row's id and text. The Create row must also return 1.
TEST(ThReaderWriterMutexNull, NullLocksAreReportedByFunction) {
  // Captureless lambdas convert to this plain function pointer, so the rows can sit in an ordinary
  // array.
  struct Case {
    void (*call)();
    uint32_t id;
    const char* text;
  } cases[] = {
      {[] { EXPECT_EQ(ThReaderWriterMutexCreate(nullptr), 1); }, 0xfd8255b4,
       "Unexpected NULL pointer in ThReaderWriterMutexCreate"},
      {[] { ThReaderWriterMutexDestroy(nullptr); }, 0xb6fdc3f9, "NULL mutex in ThReaderWriterMutexDestroy"},
      {[] { ThReaderWriterMutexAcquireReadLock(nullptr); }, 0x6dbf3c8b,
       "NULL mutex in ThReaderWriterMutexAcquireReadLock"},
      {[] { ThReaderWriterMutexReleaseReadLock(nullptr); }, 0x9b18a73e,
       "NULL mutex in ThReaderWriterMutexReleaseReadLock"},
      {[] { ThReaderWriterMutexAcquireWriteLock(nullptr); }, 0xfdb0ba3f,
       "NULL mutex in ThReaderWriterMutexAcquireWriteLock"},
      {[] { ThReaderWriterMutexReleaseWriteLock(nullptr); }, 0xb6c2049a,
       "NULL mutex in ThReaderWriterMutexReleaseWriteLock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The capture is new for each row, so the count of one excludes the reports of earlier rows.
    qxtest::ReportCapture capture;
    c.call();
    auto reports = capture.From("ThReaderWriterMutex.cpp");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].id, c.id);
    EXPECT_EQ(reports[0].level, kDbgError);
    EXPECT_EQ(reports[0].text, c.text);
  }
}

}  // namespace
