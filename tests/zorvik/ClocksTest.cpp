// The millisecond and high-resolution clocks.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "zorvik/HiResClock.h"
#include "zorvik/Millisecs.h"
#include "zorvik/PlatformSync.h"

namespace {

// Each difference is read back as a signed 32-bit count, so a later value just past the wrap stays
// small and positive: 5 minus 0xFFFFFFFB, taken modulo 2^32, is 10. Swapping the arguments gives
// the negative, here -600.
TEST(Millisecs, DiffWrapsAt32Bits) {
  struct Case {
    uint32_t later, earlier;
    int32_t diff;
  } cases[] = {
      {1000, 400, 600},
      {5, 0xFFFFFFFBu, 10},  // across the wrap of the count
      {400, 1000, -600},     // the arguments the wrong way round
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.later);
    EXPECT_EQ(MillisecsDiff(c.later, c.earlier), c.diff);
  }
}

TEST(Millisecs, NowFollowsTheTickCount) {
  uint32_t before = MillisecsNow();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The bound is 15 rather than the 20 slept, so a tick count that advances in coarse steps still
  // passes.
  EXPECT_GE(MillisecsDiff(MillisecsNow(), before), 15);
}

TEST(HiResClock, NewClockReadsZeroSeconds) {
  HiResClock clock;
  EXPECT_EQ(clock.High(), 0);
  EXPECT_EQ(clock.Low(), 0u);
  EXPECT_EQ(clock.ToSeconds(), 0.0);
}

TEST(HiResClock, SetToNowSplitsTheCounterIntoHighAndLowWords) {
  LARGE_INTEGER frequency;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_DOUBLE_EQ(HiResClock::Period(), 1.0 / static_cast<double>(frequency.QuadPart));

  LARGE_INTEGER before, after;
  HiResClock clock;
  QueryPerformanceCounter(&before);
  clock.SetToNow();
  QueryPerformanceCounter(&after);
  // High is shifted up 32 bits and ORed with Low to rebuild the raw counter. That value must lie
  // between the two direct readings taken around SetToNow.
  int64_t ticks = (static_cast<int64_t>(clock.High()) << 32) | clock.Low();
  EXPECT_GE(ticks, before.QuadPart);
  EXPECT_LE(ticks, after.QuadPart);
  EXPECT_DOUBLE_EQ(clock.ToSeconds(), static_cast<double>(ticks) * HiResClock::Period());
}

TEST(HiResClock, DifferenceOfTwoReadingsIsTheElapsedTime) {
  HiResClock start, end;
  start.SetToNow();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  end.SetToNow();
  double elapsed = end.ToSeconds() - start.ToSeconds();
  // The lower bound sits a millisecond under the sleep. The upper bound only rejects a reading
  // that is badly wrong.
  EXPECT_GE(elapsed, 0.019);
  EXPECT_LT(elapsed, 60.0);
}

}  // namespace
