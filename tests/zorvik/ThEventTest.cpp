// Events: the sticky signal, one signal per waiter, time-outs, the callback,
// the reports for bad events, and the platform event's wait on two events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "TestSupport.h"
#include "zorvik/Millisecs.h"
#include "zorvik/ThEvent.h"

namespace {

class ThEventTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ThEventCreate(&m_event, 0, false), kNoError); }
  void TearDown() override { ThEventDestroy(m_event); }

  PlatformEventMSWin* Platform() const { return static_cast<PlatformEventMSWin*>(m_event->platformEvent); }
  // Spins until `n` threads are inside a wait on the event.
  // Counted waiters may still be on their way to the platform's wait, where a
  // signal would find them awake and they would take it without being woken;
  // a short pause lets them fall asleep, so that the signal's answer (whether
  // it woke somebody) is the one the test expects on a loaded machine too.
  void AwaitWaiters(int32_t n) const {
    while (Platform()->Waiters() != n) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  ThEvent* m_event = nullptr;
};

TEST_F(ThEventTest, SignalBeforeWaitIsKeptForOneWaitOnly) {
  EXPECT_EQ(ThEventSignal(m_event), 0);  // nobody waits
  EXPECT_EQ(ThEventWait(m_event), kNoError);
  EXPECT_EQ(ThEventTimedWait(m_event, 0), kTimedOut);
}

TEST_F(ThEventTest, TwoSignalsBeforeAnyWaitCountAsOne) {
  EXPECT_EQ(ThEventSignal(m_event), 0);
  EXPECT_EQ(ThEventSignal(m_event), 0);
  EXPECT_EQ(ThEventTimedWait(m_event, 0), kNoError);
  EXPECT_EQ(ThEventTimedWait(m_event, 0), kTimedOut);
}

TEST_F(ThEventTest, TimedWaitRunsItsTimeOutWhenNobodySignals) {
  uint32_t start = MillisecsNow();
  EXPECT_EQ(ThEventTimedWait(m_event, 50), kTimedOut);
  // The tick count may be a tick coarser than the wait itself.
  EXPECT_GE(MillisecsDiff(MillisecsNow(), start), 45);
  EXPECT_EQ(Platform()->Waiters(), 0);
}

TEST_F(ThEventTest, SignalWakesABlockedWaiterAndSaysSo) {
  std::atomic<ZvErr> result{-1};
  std::thread waiter([&] { result = ThEventWait(m_event); });
  AwaitWaiters(1);
  EXPECT_EQ(ThEventSignal(m_event), 1);
  waiter.join();
  EXPECT_EQ(result.load(), kNoError);
  EXPECT_EQ(ThEventTimedWait(m_event, 0), kTimedOut);  // the signal was taken
}

TEST_F(ThEventTest, OneSignalReleasesOneOfTwoWaiters) {
  std::atomic<int> released{0};
  auto wait = [&] {
    EXPECT_EQ(ThEventWait(m_event), kNoError);
    ++released;
  };
  std::thread a(wait), b(wait);
  AwaitWaiters(2);
  EXPECT_EQ(ThEventSignal(m_event), 1);
  while (released.load() != 1) std::this_thread::yield();
  EXPECT_EQ(Platform()->Waiters(), 1);  // the other is still waiting
  EXPECT_EQ(ThEventSignal(m_event), 1);
  a.join();
  b.join();
  EXPECT_EQ(released.load(), 2);
}

TEST_F(ThEventTest, SignalDuringATimedWaitEndsItEarly) {
  std::atomic<ZvErr> result{-1};
  std::thread waiter([&] { result = ThEventTimedWait(m_event, 60000); });
  AwaitWaiters(1);
  ThEventSignal(m_event);
  waiter.join();
  EXPECT_EQ(result.load(), kNoError);
}

TEST(ThEventCreate, InitiallySignalledEventIsTakenByTheFirstWait) {
  ThEvent* event = nullptr;
  ASSERT_EQ(ThEventCreate(&event, 0, true), kNoError);
  EXPECT_EQ(event->verifier, kThEventVerifier);
  EXPECT_EQ(qxtest::Hex(&event->verifier, 4), qxtest::Hex(qxtest::Bytes("45 76 6e 74")));  // "Evnt"
  EXPECT_EQ(event->callback, nullptr);
  EXPECT_EQ(ThEventTimedWait(event, 0), kNoError);
  EXPECT_EQ(ThEventTimedWait(event, 0), kTimedOut);
  ThEventDestroy(event);
}

int gCallbackRuns = 0;

TEST(ThEventCreate, CallbackRunsBeforeEverySignal) {
  gCallbackRuns = 0;
  ThEvent* event = nullptr;
  ASSERT_EQ(ThEventCreateWithCallback(&event, 0, false, [] { ++gCallbackRuns; }), kNoError);
  ThEventSignal(event);
  ThEventSignal(event);
  EXPECT_EQ(gCallbackRuns, 2);
  ThEventDestroy(event);
}

TEST(ThEventNull, NullEventsAreAnsweredWithoutEffect) {
  qxtest::ReportCapture capture;
  EXPECT_EQ(ThEventSignal(nullptr), 0);
  EXPECT_EQ(ThEventTimedWait(nullptr, 0), 1);
  EXPECT_EQ(ThEventWait(nullptr), 1);
  EXPECT_TRUE(capture.From("ThEvent.cpp").empty());

  ThEventDestroy(nullptr);
  auto reports = capture.WithId(0xfe1597ac);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].level, kDbgError);
  EXPECT_EQ(reports[0].text, "Bad ThEvent in ThEventDestroy()");
}

TEST(ThEventNull, DestroyLeavesARecordWithAWrongVerifierAlone) {
  qxtest::ReportCapture capture;
  // On the stack: freeing it would crash the test.
  ThEvent notAnEvent{0x12345678, nullptr, nullptr};
  ThEventDestroy(&notAnEvent);
  EXPECT_EQ(notAnEvent.verifier, 0x12345678u);
  EXPECT_TRUE(capture.From("ThEvent.cpp").empty());
}

TEST(ThEventDeathTest, SignalOfAWrongVerifierEndsTheProcess) {
  ThEvent notAnEvent{0, nullptr, nullptr};
  EXPECT_EXIT(ThEventSignal(&notAnEvent), ::testing::ExitedWithCode(1), "ERR b0232e26: .*Bad verifier in event\\.");
}

TEST(ThEventDeathTest, WaitOnAWrongVerifierEndsTheProcess) {
  ThEvent notAnEvent{0x4576746e, nullptr, nullptr};  // "ntvE": the bytes reversed
  EXPECT_EXIT(ThEventTimedWait(&notAnEvent, 0), ::testing::ExitedWithCode(1), "ERR ba6193: ");
}

// --- The platform event's wait on itself or another -------------------------

class PlatformEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_a = static_cast<PlatformEventMSWin*>(CreatePlatformEvent(false));
    m_b = static_cast<PlatformEventMSWin*>(CreatePlatformEvent(false));
    ASSERT_TRUE(m_a && m_b);
  }
  void TearDown() override {
    EXPECT_EQ(DestroyPlatformEvent(m_a), kNoError);
    EXPECT_EQ(DestroyPlatformEvent(m_b), kNoError);
  }
  PlatformEventMSWin* m_a = nullptr;
  PlatformEventMSWin* m_b = nullptr;
};

TEST_F(PlatformEventTest, TryConsumeTakesTheSignalOnce) {
  EXPECT_EQ(m_a->TryConsume(), 0);
  EXPECT_EQ(m_a->Signal(), 0);
  EXPECT_EQ(m_a->TryConsume(), 1);
  EXPECT_EQ(m_a->TryConsume(), 0);
}

TEST_F(PlatformEventTest, WaitEitherTellsWhichEventWasSignalled) {
  struct Case {
    const char* name;
    bool signalThis, signalOther, pump;
    int32_t result;
    bool otherSignalled;
  } cases[] = {
      {"this", true, false, false, 0, false},
      {"other", false, true, false, 0, true},
      {"both: this wins", true, true, false, 0, false},
      {"neither", false, false, false, 1, false},
      {"neither, pumping (no input ever arrives)", false, false, true, 1, false},
      {"other, pumping", false, true, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.signalThis) m_a->Signal();
    if (c.signalOther) m_b->Signal();
    bool message = true, other = !c.otherSignalled;
    EXPECT_EQ(m_a->WaitEither(m_b, c.pump, 0, &message, &other), c.result);
    EXPECT_FALSE(message);
    EXPECT_EQ(other, c.otherSignalled);
    EXPECT_EQ(m_a->Waiters(), 0);
    EXPECT_EQ(m_b->Waiters(), 0);
    m_a->TryConsume();  // leave both unsignalled for the next row
    m_b->TryConsume();
  }
}

TEST_F(PlatformEventTest, WaitEitherWakesForTheOtherEventFromAnotherThread) {
  std::atomic<int32_t> result{-1};
  bool message = true, other = false;
  std::thread waiter([&] { result = m_a->WaitEither(m_b, false, -1, &message, &other); });
  while (m_b->Waiters() != 1) std::this_thread::yield();
  // Counted as a waiter is not yet asleep: a waiter still on its way to the
  // platform's wait may take the signal itself, and the signaller then finds
  // nobody left to wake (0). Either way the waiter gets the signal.
  const int32_t woke = m_b->Signal();
  EXPECT_TRUE(woke == 0 || woke == 1) << woke;
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_TRUE(other);
  EXPECT_FALSE(message);
}

TEST_F(PlatformEventTest, WaitEitherWithoutAnOtherEventWaitsOnThisOne) {
  bool message = true, other = true;
  EXPECT_EQ(m_a->WaitEither(nullptr, false, 0, &message, &other), 1);
  EXPECT_FALSE(message);
  EXPECT_FALSE(other);
  m_a->Signal();
  EXPECT_EQ(m_a->WaitEither(nullptr, false, -1, nullptr, nullptr), 0);
}

TEST_F(PlatformEventTest, WaitManyIsNotSupportedAndStatisticsAreZero) {
  PlatformEvent* events[2] = {m_a, m_b};
  EXPECT_EQ(m_a->WaitMany(events, 2, 0), 2);
  HiResClock clock;
  clock.SetToNow();
  int32_t count = 7;
  m_a->GetStatistics(&count, &clock, nullptr, nullptr, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(clock.High(), 0);
  EXPECT_EQ(clock.Low(), 0u);
}

TEST(PlatformEventCreate, DestroyOfNullIsNoError) { EXPECT_EQ(DestroyPlatformEvent(nullptr), kNoError); }

}  // namespace
