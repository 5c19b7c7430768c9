// The process-level services of the platform layer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "zorvik/Platform.h"

namespace {

TEST(PlatformCoreTest, TickCountCountsFromBoot) {
  double uptime = 0;
  FILE* f = std::fopen("/proc/uptime", "r");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fscanf(f, "%lf", &uptime), 1);
  std::fclose(f);
  const uint32_t boot = static_cast<uint32_t>(static_cast<uint64_t>(uptime * 1000.0));
  const uint32_t tick = GetTickCount();
  // Both count from boot, but the tick count leaves out the time the machine
  // was suspended (a virtual machine restored from a snapshot was, for long):
  // it is never ahead of the boot clock by more than the boot clock's coarser
  // steps, however far behind it may be.
  EXPECT_GT(static_cast<int32_t>(boot - tick), -1000) << tick << " vs " << boot;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(static_cast<int32_t>(GetTickCount() - tick), 15);
}

TEST(PlatformCoreTest, NoDebuggerIsAttachedToTheTests) { EXPECT_FALSE(IsDebuggerPresent()); }

// Two draws of 32 bytes: a source that failed, or one that repeats itself,
// would leave them equal.
TEST(PlatformCoreTest, RandomBytesDifferFromDrawToDraw) {
  unsigned char a[32] = {};
  unsigned char b[32] = {};
  ASSERT_TRUE(RtlGenRandom(a, sizeof a));
  ASSERT_TRUE(RtlGenRandom(b, sizeof b));
  EXPECT_NE(std::string(a, a + sizeof a), std::string(b, b + sizeof b));
  EXPECT_TRUE(RtlGenRandom(nullptr, 0));
  EXPECT_FALSE(RtlGenRandom(nullptr, 4));
}

TEST(PlatformCoreTest, LockedOperationsReturnWhatWindowsReturns) {
  volatile int32_t v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9) << "no exchange on mismatch";
  EXPECT_EQ(v, 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 10), 1);
  EXPECT_EQ(v, 11);
}

TEST(PlatformCoreTest, AbsentModuleIsNotAnError) {
  EXPECT_EQ(LoadLibraryA("Hevrand.dll"), nullptr);
  EXPECT_EQ(GetModuleHandleA("vyCPULib.dll"), nullptr);
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
}

TEST(PlatformCoreTest, DebuggerOutputConvertsTheCodePageAndEndsTheLine) {
  ::testing::internal::CaptureStderr();
  OutputDebugStringA("price \x80 5");
  const char16_t wide[] = {u'a', 0xD83D, 0xDE00, u'b', 0};
  OutputDebugStringW(wide);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "price \xE2\x82\xAC 5\na\xF0\x9F\x98\x80" "b\n");
}

}  // namespace
