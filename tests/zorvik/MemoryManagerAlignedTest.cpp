// Aligned handles and the live-handle query of the memory manager, through the
// shared build's routines that the array code and the data checks call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/PlatformHeap.h"

namespace {

using qxtest::ReportCapture;

constexpr uint32_t kPlacementRefusedId = 0x6a1e0b17;

// The i >> 8 term keeps blocks 256 apart from repeating, because 13 * 256 is a multiple of 256.
// With seed 5, byte 0 is 5 and byte 256 is 6, so data moved by 256 bytes is caught.
uint8_t Pattern(uint32_t i, uint8_t seed) { return static_cast<uint8_t>(seed + i * 13 + (i >> 8)); }

// Each byte is written through *h, the handle's data pointer after the last resize.
void Fill(UHandle h, uint32_t from, uint32_t to, uint8_t seed) {
  for (uint32_t i = from; i < to; ++i) (*h)[i] = Pattern(i, seed);
}

// The first byte below `size` that lost its pattern, or -1.
int64_t FirstDamage(UHandle h, uint32_t size, uint8_t seed) {
  for (uint32_t i = 0; i < size; ++i)
    if ((*h)[i] != Pattern(i, seed)) return i;
  return -1;
}

int64_t FirstNonZero(UHandle h, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i)
    if ((*h)[i] != 0) return i;
  return -1;
}

bool OnBoundary(UHandle h, uint32_t alignment, uint32_t offset) {
  // True when the byte at index `offset` of the data sits on the boundary. For alignment 64 and
  // offset 8, the data starts 8 bytes before a multiple of 64.
  return (reinterpret_cast<uintptr_t>(*h) + offset) % alignment == 0;
}

// Sizes that cross every size class of the memory manager, growing and
// shrinking, with an empty handle in between.
const std::vector<uint32_t> kSizeWalk = {40, 44, 1000, 1020, 20000, 100, 0, 2000000, 65536, 12, 4100};

TEST(AlignedHandles, DataStaysOnTheBoundaryAndSurvivesEveryResize) {
  struct Case {
    uint32_t alignment, offset;
  } cases[] = {{4, 0}, {8, 0}, {8, 4}, {16, 12}, {64, 8}, {64, 36}, {256, 4}, {1024, 0}, {4096, 8}, {4096, 4092},
               // an offset beyond the alignment counts by its remainder
               {64, 64 + 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE("alignment " + std::to_string(c.alignment) + ", offset " + std::to_string(c.offset));
    uint32_t size = kSizeWalk[0];
    // Created cleared: every byte must read 0 before the first Fill.
    UHandle h = DSNewAlignedHClr(size, c.alignment, c.offset);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(OnBoundary(h, c.alignment, c.offset));
    EXPECT_EQ(DSGetHandleSize(h), size);
    EXPECT_EQ(FirstNonZero(h, 0, size), -1);
    Fill(h, 0, size, 5);
    for (size_t step = 1; step < kSizeWalk.size(); ++step) {
      uint32_t next = kSizeWalk[step];
      SCOPED_TRACE("resize " + std::to_string(size) + " -> " + std::to_string(next));
      ASSERT_EQ(DSSetAlignedHandleSize(h, next, c.alignment, c.offset), kNoError);
      EXPECT_EQ(DSGetHandleSize(h), next);
      EXPECT_TRUE(OnBoundary(h, c.alignment, c.offset));
      // Only the first min(old, new) bytes must survive. After the resize to 0 nothing survives,
      // and the growth to 2000000 is checked as all cleared.
      EXPECT_EQ(FirstDamage(h, std::min(size, next), 5), -1);
      EXPECT_EQ(FirstNonZero(h, std::min(size, next), next), -1);  // the grown part is cleared
      // Only the new part is filled, so the next step checks every byte of the current size.
      Fill(h, std::min(size, next), next, 5);
      size = next;
    }
    EXPECT_NE(IsDSHandle(h), 0);
    EXPECT_EQ(DSDisposeHandle(h), kNoError);
  }
}

TEST(AlignedHandles, PlainResizesKeepTheBoundaryAnAlignedResizeGaveTheHandle) {
  // The array code shrinks with the plain resize and grows with the aligned one.
  UHandle h = DSNewHandle(24);
  ASSERT_NE(h, nullptr);
  Fill(h, 0, 24, 9);
  // An aligned resize of a plain handle moves its data onto the 1024/12 boundary and keeps all 24
  // bytes.
  ASSERT_EQ(DSSetAlignedHandleSize(h, 5000, 1024, 12), kNoError);
  EXPECT_TRUE(OnBoundary(h, 1024, 12));
  EXPECT_EQ(FirstDamage(h, 24, 9), -1);
  Fill(h, 24, 5000, 9);
  // Plain resizes that grow to 70000 and shrink to 16 must keep the boundary the aligned resize
  // set.
  for (uint32_t next : {3000u, 5000u, 70000u, 16u, 24u}) {
    SCOPED_TRACE(next);
    uint32_t before = DSGetHandleSize(h);
    ASSERT_EQ(DSSetHandleSize(h, next), kNoError);
    EXPECT_TRUE(OnBoundary(h, 1024, 12));
    EXPECT_EQ(FirstDamage(h, std::min(before, next), 9), -1);
    Fill(h, std::min(before, next), next, 9);
  }
  // Another boundary replaces the first.
  ASSERT_EQ(DSSetAlignedHandleSize(h, 24, 4096, 0), kNoError);
  EXPECT_TRUE(OnBoundary(h, 4096, 0));
  EXPECT_EQ(FirstDamage(h, 24, 9), -1);
  EXPECT_EQ(DSDisposeHandle(h), kNoError);
}

TEST(AlignedHandles, TheCopyOfAnAlignedHandleIsAnOrdinaryCopy) {
  UHandle src = DSNewAlignedHClr(300, 256, 4);
  ASSERT_NE(src, nullptr);
  Fill(src, 0, 300, 1);
  UHandle copy = nullptr;
  ASSERT_EQ(DSCopyHandle(&copy, src), kNoError);
  // Only size and bytes are checked. The copy and the source are disposed one after the other, and
  // each must succeed on its own.
  EXPECT_EQ(DSGetHandleSize(copy), 300u);
  EXPECT_EQ(FirstDamage(copy, 300, 1), -1);
  EXPECT_EQ(DSDisposeHandle(copy), kNoError);
  EXPECT_EQ(DSDisposeHandle(src), kNoError);
}

TEST(AlignedHandles, UnmeetableBoundariesAreReportedAndRefused) {
  struct Case {
    uint32_t alignment, offset;
  } refused[] = {{0, 0}, {22, 0}, {3, 0}, {8192, 0}, {0x80000000u, 0}, {8, 2}, {64, 6}, {2, 1}};
  UHandle h = DSNewHandle(8);
  ASSERT_NE(h, nullptr);
  for (const Case& c : refused) {
    SCOPED_TRACE("alignment " + std::to_string(c.alignment) + ", offset " + std::to_string(c.offset));
    ReportCapture capture;
    EXPECT_EQ(DSNewAlignedHClr(16, c.alignment, c.offset), nullptr);
    EXPECT_EQ(DSSetAlignedHandleSize(h, 16, c.alignment, c.offset), kBadArgument);
    auto reports = capture.WithId(kPlacementRefusedId);
    // The capture is new for each case, so the refused creation and the refused resize give
    // exactly two reports with this id.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].level, kDbgError);
    EXPECT_EQ(DSGetHandleSize(h), 8u);  // the refused resize left it alone
  }
  // Alignments below 4 are met by every handle's data.
  for (uint32_t alignment : {1u, 2u}) {
    // Offset 3 with alignment 1 and offset 2 with alignment 2 are accepted here, unlike the
    // refused pair (2, 1).
    UHandle small = DSNewAlignedHClr(5, alignment, alignment == 1 ? 3 : 2);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(*small) % 4, 0u);
    EXPECT_EQ(DSDisposeHandle(small), kNoError);
  }
  // A null handle is refused as a bad argument rather than treated as empty.
  EXPECT_EQ(DSSetAlignedHandleSize(nullptr, 8, 8, 0), kBadArgument);
  EXPECT_EQ(DSDisposeHandle(h), kNoError);
}

TEST(AlignedHandles, ASizeBeyondThirtyTwoBitsFailsWithTwo) {
  UHandle h = DSNewAlignedHClr(8, 4096, 0);
  ASSERT_NE(h, nullptr);
  (*h)[0] = 42;
  ReportCapture capture;
  // 0xFFFFF000 is 4096 below 2^32, and the test name says the size needed here passes 32 bits.
  // Creation gives null, and the resize answers kOutOfMemory with the memory-error report.
  EXPECT_EQ(DSNewAlignedHClr(0xFFFFF000u, 4096, 0), nullptr);
  EXPECT_EQ(DSSetAlignedHandleSize(h, 0xFFFFF000u, 4096, 0), kOutOfMemory);
  EXPECT_TRUE(capture.Has(0x62e90a23, "Memory error 2 in DSSetAlignedHandleSize"));
  // The failed resize leaves both the size and the data as they were.
  EXPECT_EQ(DSGetHandleSize(h), 8u);
  EXPECT_EQ((*h)[0], 42);
  EXPECT_EQ(DSDisposeHandle(h), kNoError);
}

// --- The live-handle query ----------------------------------------------------------

TEST(HandleQuery, OnlyLiveHandlesOfTheMemoryManagerPass) {
  UHandle live = DSNewHandle(16);
  UHandle aligned = DSNewAlignedHClr(16, 64, 4);
  UHandle freed = DSNewHandle(16);
  ASSERT_TRUE(live && aligned && freed);
  ASSERT_EQ(DSDisposeHandle(freed), kNoError);
  // A pointer to real handle data that the memory manager never handed out.
  UPtr foreignMaster = *live;
  // `live` points at its master pointer, so adding one byte or half a pointer gives addresses
  // inside that master pointer that no handle uses.
  auto* misaligned = reinterpret_cast<UHandle>(reinterpret_cast<uint8_t*>(live) + 1);
  auto* inBetween = reinterpret_cast<UHandle>(reinterpret_cast<uint8_t*>(live) + sizeof(void*) / 2);
  std::vector<uint8_t> heapBytes(64, 0);
  // A master pointer of zeroed heap bytes that the memory manager never allocated.
  UPtr heapMaster = heapBytes.data();

  struct Case {
    const char* what;
    UHandle h;
    bool live;
  } cases[] = {
      {"live handle", live, true},
      {"aligned handle", aligned, true},
      {"freed handle", freed, false},
      {"null", nullptr, false},
      {"foreign master pointer to handle data", &foreignMaster, false},
      {"foreign master pointer to heap bytes", &heapMaster, false},
      {"address one byte into a master pointer", misaligned, false},
      {"address half a pointer into a master pointer", inBetween, false},
  };
  ReportCapture capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The three queries must agree: MMIsHandle as a bool, IsDSHandle as nonzero, and DSCheckHandle
    // as kNoError or kNotAMemoryBlock.
    EXPECT_EQ(MMIsHandle(c.h), c.live);
    EXPECT_EQ(IsDSHandle(c.h) != 0, c.live);
    EXPECT_EQ(DSCheckHandle(c.h), c.live ? kNoError : kNotAMemoryBlock);
  }
  EXPECT_TRUE(capture.From("MemoryManager.cpp").empty());  // a question is answered, not reported
  EXPECT_EQ(DSDisposeHandle(live), kNoError);
  EXPECT_EQ(DSDisposeHandle(aligned), kNoError);
  // Once disposed, the same address no longer counts as a live handle.
  EXPECT_EQ(IsDSHandle(live), 0);
}

// --- Guard words ----------------------------------------------------------------------
// The switches are read once per process, while the core loads: the scenario
// runs in a new process started with them set.

#define REQUIRE(cond) \
  if (!(cond)) return std::string(#cond) + " (line " + std::to_string(__LINE__) + ")"

// Runs in the child process. It returns an empty string on success, or the failed condition with
// its line.
std::string GuardedAlignedHandlesKeepTheirGuards() {
  for (uint32_t alignment : {8u, 64u, 4096u}) {
    UHandle h = DSNewAlignedHClr(30, alignment, 4);
    REQUIRE(h);
    uint32_t size = 30;
    for (uint32_t next : kSizeWalk) {
      REQUIRE(DSSetAlignedHandleSize(h, next, alignment, 4) == kNoError);
      REQUIRE(OnBoundary(h, alignment, 4));
      // After each aligned resize the guard bytes must still check, and the handle must still
      // count as live.
      REQUIRE(DSCheckHandleGuardBytes(h));
      REQUIRE(IsDSHandle(h));
      size = next;
    }
    REQUIRE(DSSetHandleSize(h, 77) == kNoError);
    REQUIRE(OnBoundary(h, alignment, 4));
    REQUIRE(DSCheckHandleGuardBytes(h));
    // Byte 77 is the first byte past the data. XOR with 0xFF changes it, and a second XOR restores
    // it.
    size = 77;
    (*h)[size] ^= 0xFF;  // one byte past the data
    {
      ReportCapture capture;
      REQUIRE(IsDSHandle(h) == 0);
      REQUIRE(DSDisposeHandle(h) == kNotAMemoryBlock);
      // Damaged guard bytes make both the query and the disposal fail, with at least one report
      // carrying this id.
      REQUIRE(capture.WithId(0xae240faa).size() >= 1);
    }
    (*h)[size] ^= 0xFF;
    // Once the byte is restored, the same handle disposes normally.
    REQUIRE(DSDisposeHandle(h) == kNoError);
  }
  return "";
}

TEST(AlignedHandlesDeathTest, GuardWordsFollowTheDataThroughEveryResize) {
  // QXGuardBytes=check is set only in the new process, whose scenario result this test checks.
  qxtest::RunInFreshProcess({{"QXGuardBytes", "check"}}, GuardedAlignedHandlesKeepTheirGuards);
}

}  // namespace
