// The stack guard: a recursion too deep for the thread's stack ends in 125
// and the thread goes on.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "TestSupport.h"
#include "zorvik/PlatformStack.h"
#include "zorvik/StackOverflowFilter.h"

namespace {

using qxtest::ReportCapture;

struct Depth {
  int32_t levels;
  int32_t reached;
};

// One level of a recursive copy, with a frame of about 4 KiB.
int32_t Recurse(Depth* d, int32_t level) {
  ZVCheckStack(8 * 1024);
  volatile char frame[4096];
  frame[0] = static_cast<char>(level);
  d->reached = level;
  if (level >= d->levels) return frame[0];
  return Recurse(d, level + 1) + frame[0] - frame[0];
}

ZvErr RunCopy(void* arg) {
  Recurse(static_cast<Depth*>(arg), 0);
  return kNoError;
}

// The same recursion with levels that pass statuses up.
ZvErr RecurseWithStatus(Depth* d, int32_t level) {
  if (const ZvErr exhausted = ZVCheckStackStatus(8 * 1024)) return exhausted;
  volatile char frame[4096];
  frame[0] = static_cast<char>(level);
  d->reached = level;
  if (level >= d->levels) return kNoError;
  const ZvErr status = RecurseWithStatus(d, level + 1);
  frame[1] = frame[0];
  return status;
}

}  // namespace

TEST(StackGuard, FilterSelectsOnlyTheStackOverflow) {
  EXPECT_EQ(stack_overflow_exception_filter(0xC00000FD), kExceptionExecuteHandler);
  EXPECT_EQ(stack_overflow_exception_filter(0xC0000005), kExceptionContinueSearch);
  EXPECT_EQ(stack_overflow_exception_filter(0), kExceptionContinueSearch);
}

TEST(StackGuard, ShallowRecursionRunsAndTooDeepOneGives125) {
  EXPECT_TRUE(StackHasRoom(1024));
  EXPECT_FALSE(StackHasRoom(StackBytesLeft()));
  Depth shallow{50, 0};
  EXPECT_EQ(ZVRunStackGuarded(&RunCopy, &shallow), kNoError);
  EXPECT_EQ(shallow.reached, 50);

  // Far deeper than any stack: stopped by the check, not by a fault.
  Depth deep{100000000, 0};
  EXPECT_EQ(ZVRunStackGuarded(&RunCopy, &deep), kStackExhausted);
  EXPECT_GT(deep.reached, 50);
  // The thread goes on and can recurse again.
  Depth again{50, 0};
  EXPECT_EQ(ZVRunStackGuarded(&RunCopy, &again), kNoError);
}

TEST(StackGuard, EachThreadUsesItsOwnStack) {
  ZvErr result = kNoError;
  int32_t reached = 0;
  std::thread t([&] {
    Depth deep{100000000, 0};
    result = ZVRunStackGuarded(&RunCopy, &deep);
    reached = deep.reached;
  });
  t.join();
  EXPECT_EQ(result, kStackExhausted);
  EXPECT_GT(reached, 50);
}

TEST(StackGuard, AThreadWithASmallStackGets125FromBothFormsOfTheCheck) {
  struct Run {
    ZvErr thrown = -1;
    ZvErr answered = -1;
    int32_t reachedThrown = 0;
    int32_t reachedAnswered = 0;
  } run;
  ReportCapture reports;
  ASSERT_TRUE(RunOnThreadWithStack(
      256 * 1024,
      [](void* p) {
        Run* r = static_cast<Run*>(p);
        Depth deep{100000000, 0};
        r->thrown = ZVRunStackGuarded(&RunCopy, &deep);
        r->reachedThrown = deep.reached;
        Depth again{100000000, 0};
        r->answered = RecurseWithStatus(&again, 0);
        r->reachedAnswered = again.reached;
      },
      &run));
  EXPECT_EQ(run.thrown, kStackExhausted);
  EXPECT_EQ(run.answered, kStackExhausted);
  // Some levels ran before the check stopped them inside the thread's own
  // stack (bounds taken from any other stack would have let the recursion
  // run into the end of this one).
  EXPECT_GT(run.reachedThrown, 5);
  EXPECT_GT(run.reachedAnswered, 5);
  EXPECT_EQ(reports.WithId(kIdStackExhausted).size(), 2u);
  for (const auto& r : reports.WithId(kIdStackExhausted)) EXPECT_EQ(r.text, "guarded operation ran out of stack");
}

TEST(StackGuard, OtherExceptionsPass) {
  auto thrower = [](void*) -> ZvErr { throw std::runtime_error("other"); };
  EXPECT_THROW(ZVRunStackGuarded(thrower, nullptr), std::runtime_error);
}
