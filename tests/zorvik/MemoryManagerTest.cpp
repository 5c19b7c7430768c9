// Handles, pointer blocks, guard words, handle checks, the buffer cache and the
// leak report of the memory manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/PlatformHeap.h"
#include "zorvik/SharedStrings.h"
#include "zorvik/ZVMemory.h"

namespace {

using qxtest::ReportCapture;

constexpr uint32_t kMemoryErrorId = 0x62e90a23;

void Fill(UHandle h, uint32_t size, uint8_t seed) {
  for (uint32_t i = 0; i < size; ++i) (*h)[i] = static_cast<uint8_t>(seed + i * 7);
}

// The first index whose byte differs from the pattern, or -1.
int64_t FirstDamage(UHandle h, uint32_t size, uint8_t seed) {
  for (uint32_t i = 0; i < size; ++i)
    if ((*h)[i] != static_cast<uint8_t>(seed + i * 7)) return i;
  return -1;
}

// Restores the settings in force when the test began.
class SettingsScope {
 public:
  SettingsScope() : m_saved(MemoryManagerCurrentSettings()) {}
  ~SettingsScope() { MemoryManagerApplySettings(m_saved); }

 private:
  MemoryManagerSettings m_saved;
};

TEST(MemoryManagerHandles, NewHandlesHaveTheirSizeAndClearedOnesAreZero) {
  UHandle empty = DSNewHandle(0);
  ASSERT_NE(empty, nullptr);
  ASSERT_NE(*empty, nullptr);
  EXPECT_EQ(DSGetHandleSize(empty), 0u);

  UHandle cleared = DSNewHClr(3000);
  ASSERT_NE(cleared, nullptr);
  EXPECT_EQ(DSGetHandleSize(cleared), 3000u);
  std::vector<uint8_t> zeros(3000, 0);
  EXPECT_EQ(std::memcmp(*cleared, zeros.data(), zeros.size()), 0);

  EXPECT_EQ(DSDisposeHandle(empty), kNoError);
  EXPECT_EQ(DSDisposeHandle(cleared), kNoError);
  EXPECT_EQ(DSDisposeHandle(nullptr), kNoError);
}

// Where the data sits follows from its size class: the data ends on the class's
// alignment inside the granule grid, whatever the heap gave.
TEST(MemoryManagerHandles, DataIsPlacedByItsSizeClass) {
  struct Case {
    uint32_t size;
    uint32_t granularity;
    uint32_t alignment;
  } cases[] = {{12, 8, 4}, {16, 8, 8}, {2004, 64, 4}, {100000, 64, 8}, {99990, 64, 0}, {2000000, 4096, 8},
               {2000004, 4096, 4}, {2000001, 4096, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    UHandle h = DSNewHandle(c.size);
    ASSERT_NE(h, nullptr);
    uintptr_t data = reinterpret_cast<uintptr_t>(*h);
    EXPECT_EQ((data + c.alignment) % c.granularity, 0u);
    EXPECT_EQ(DSDisposeHandle(h), kNoError);
  }
}

// One handle walks through resizes; each row says whether the data may stay.
TEST(MemoryManagerHandles, ResizesKeepTheBlockWhereTheSizeClassAllows) {
  struct Step {
    uint32_t size;
    bool sameAddress;
  } steps[] = {
      {99936, true},   // one granule becomes spare
      {100000, true},  // and is taken back
      {99992, true},   // the same heap block size
      {99990, false},  // another alignment: a new block
      {100000, false},
      {1000, false},   // granularity 8
      {2000, false},   // granularity 64
      {1996, false},   // alignment 4
      {2004, true},    // same heap block size
  };
  UHandle h = DSNewHandle(100000);
  ASSERT_NE(h, nullptr);
  uint32_t size = 100000;
  Fill(h, size, 3);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.size);
    uint8_t* before = *h;
    ASSERT_EQ(DSSetHandleSize(h, s.size), kNoError);
    EXPECT_EQ(DSGetHandleSize(h), s.size);
    if (s.sameAddress) EXPECT_EQ(*h, before);
    else EXPECT_NE(*h, before);
    uint32_t kept = std::min(size, s.size);
    EXPECT_EQ(FirstDamage(h, kept, 3), -1);
    size = s.size;
    Fill(h, size, 3);
  }
  EXPECT_EQ(DSDisposeHandle(h), kNoError);
}

TEST(MemoryManagerHandles, DataSurvivesGrowthAcrossEveryClassAndClearedGrowthIsZero) {
  const uint32_t sizes[] = {0, 1, 7, 12, 1023, 1024, 5000, 70001, 1048575, 1048576, 3000000, 40, 0, 9};
  UHandle plain = DSNewHandle(0);
  UHandle clear = nullptr;
  ASSERT_NE(plain, nullptr);
  uint32_t size = 0;
  for (uint32_t next : sizes) {
    SCOPED_TRACE(next);
    ASSERT_EQ(DSSetHandleSize(plain, next), kNoError);
    ASSERT_EQ(DSSetHSzOrNewHClr(&clear, next), kNoError);
    ASSERT_NE(clear, nullptr);
    uint32_t kept = std::min(size, next);
    EXPECT_EQ(FirstDamage(plain, kept, 11), -1);
    EXPECT_EQ(FirstDamage(clear, kept, 5), -1);
    for (uint32_t i = kept; i < next; ++i) {
      if ((*clear)[i] != 0) {
        ADD_FAILURE() << "byte " << i << " of the grown part is not cleared";
        break;
      }
    }
    size = next;
    Fill(plain, size, 11);
    Fill(clear, size, 5);
  }
  EXPECT_EQ(DSDisposeHandle(plain), kNoError);
  EXPECT_EQ(DSDisposeHandle(clear), kNoError);
}

TEST(MemoryManagerHandles, SizesBeyondThirtyTwoBitsFailWithTwo) {
  EXPECT_EQ(DSNewHandle(UINT32_MAX), nullptr);
  UHandle h = DSNewHandle(10);
  ASSERT_NE(h, nullptr);
  Fill(h, 10, 1);
  ReportCapture capture;
  EXPECT_EQ(DSSetHandleSize(h, UINT32_MAX - 8), kOutOfMemory);
  EXPECT_TRUE(capture.Has(kMemoryErrorId, "Memory error 2 in DSSetHandleSize"));
  EXPECT_EQ(DSGetHandleSize(h), 10u);
  EXPECT_EQ(FirstDamage(h, 10, 1), -1);
  EXPECT_EQ(DSDisposeHandle(h), kNoError);
}

TEST(MemoryManagerHandles, OutOfMemoryIsToldTheSize) {
  if (sizeof(void*) != 4) GTEST_SKIP() << "a 64-bit heap may grant nearly 4 GB";
  static size_t told = 0;
  OutOfMemoryProcPtr previous = OutOfMemoryProc;
  OutOfMemoryProc = [](size_t size) { told = size; };
  EXPECT_EQ(DSNewHandle(0xfff00000u), nullptr);
  OutOfMemoryProc = previous;
  EXPECT_EQ(told, 0xfff00000u);
}

TEST(MemoryManagerHandleChecks, DisposedAndForeignHandlesAreRefusedWithThree) {
  UHandle h = DSNewHandle(16);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(DSDisposeHandle(h), kNoError);

  ReportCapture capture;
  EXPECT_EQ(DSDisposeHandle(h), kNotAMemoryBlock);
  auto reports = capture.From("MemoryManager.cpp");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].level, 0);
  EXPECT_EQ(reports[0].text.rfind("Deallocated or possibly invalid pointer passed to CheckHandleInZone: 0x", 0), 0u);
  EXPECT_EQ(reports[1].level, 2);
  EXPECT_EQ(reports[1].id, kMemoryErrorId);
  EXPECT_EQ(reports[1].text, "Memory error 3 in DSDisposeHandle");

  // A pointer variable outside every master pointer block, and an address
  // inside a block that is not on a master pointer boundary.
  uint8_t byte = 0;
  uint8_t* foreign = &byte;
  EXPECT_EQ(DSDisposeHandle(&foreign), kNotAMemoryBlock);
  UHandle live = DSNewHandle(8);
  ASSERT_NE(live, nullptr);
  auto misaligned = reinterpret_cast<UHandle>(reinterpret_cast<uint8_t*>(live) + 2);
  EXPECT_EQ(DSDisposeHandle(misaligned), kNotAMemoryBlock);
  EXPECT_EQ(DSDisposeHandle(live), kNoError);
}

TEST(MemoryManagerHandleChecksDeathTest, ReadingTheSizeOfADisposedHandleIsFatal) {
  UHandle h = DSNewHandle(4);
  ASSERT_EQ(DSDisposeHandle(h), kNoError);
  EXPECT_DEATH(DSGetHandleSize(h), "f50efd7b");
  EXPECT_DEATH(DSSetHandleSize(h, 8), "37c03d");
  EXPECT_DEATH(DSSetHSzOrNewHClr(&h, 8), "976e549c");
}

TEST(MemoryManagerCopy, CopyingAHandleOntoItselfChangesNothing) {
  UHandle h = DSNewHandle(24);
  ASSERT_NE(h, nullptr);
  Fill(h, 24, 9);
  uint8_t* data = *h;
  UHandle dest = h;
  ReportCapture capture;
  EXPECT_EQ(DSCopyHandle(&dest, h), kNoError);
  auto reports = capture.From("MemoryManager.cpp");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].level, 2);
  EXPECT_EQ(reports[0].id, 0xee49a6a0u);
  EXPECT_EQ(reports[0].text, "Should call DSHandToHand. This is a no-op");
  EXPECT_EQ(dest, h);
  EXPECT_EQ(*h, data);
  EXPECT_EQ(DSGetHandleSize(h), 24u);
  EXPECT_EQ(FirstDamage(h, 24, 9), -1);
  EXPECT_EQ(DSDisposeHandle(h), kNoError);
}

TEST(MemoryManagerCopy, CopyCreatesOrResizesTheDestinationAndANullSourceDisposesIt) {
  UHandle src = DSNewHandle(5000);
  ASSERT_NE(src, nullptr);
  Fill(src, 5000, 2);
  UHandle dest = nullptr;
  ASSERT_EQ(DSCopyHandle(&dest, src), kNoError);
  ASSERT_NE(dest, nullptr);
  EXPECT_NE(dest, src);
  EXPECT_EQ(DSGetHandleSize(dest), 5000u);
  EXPECT_EQ(FirstDamage(dest, 5000, 2), -1);

  ASSERT_EQ(DSSetHandleSize(src, 10), kNoError);
  ASSERT_EQ(DSCopyHandle(&dest, src), kNoError);
  EXPECT_EQ(DSGetHandleSize(dest), 10u);
  EXPECT_EQ(FirstDamage(dest, 10, 2), -1);

  UHandle kept = dest;
  EXPECT_EQ(DSCopyHandle(&dest, nullptr), kNoError);
  EXPECT_EQ(dest, nullptr);
  ReportCapture capture;
  EXPECT_EQ(DSDisposeHandle(kept), kNotAMemoryBlock);  // already gone
  EXPECT_EQ(DSDisposeHandle(src), kNoError);
  EXPECT_EQ(DSCopyHandle(nullptr, src), kBadArgument);
}

TEST(MemoryManagerPointers, PointerBlocksAndTheirNullDisposal) {
  UPtr p = DSNewPtr(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(DSDisposePtr(p), kNoError);
  p = DSNewPtr(100);
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xab, 100);
  EXPECT_EQ(DSDisposePtr(p), kNoError);
  ReportCapture capture;
  EXPECT_EQ(DSDisposePtr(nullptr), kBadArgument);
  EXPECT_TRUE(capture.From("MemoryManager.cpp").empty());
}

// --- Allocation-failure injection -------------------------------------------------------

// Turns the injection off at the end of a test, failed or not.
struct InjectionScope {
  ~InjectionScope() { MMFailNthAllocation(0); }
};

TEST(MemoryManagerFailureInjection, EachKindOfAllocationFailsAsARealShortageDoes) {
  InjectionScope scope;
  UHandle small = DSNewHandle(8);
  UHandle aligned = MMNewAlignedHandle(8, 64, 0, false);
  ASSERT_TRUE(small && aligned);
  Fill(small, 8, 3);
  // Each answers true when the allocation failed, and frees what it got.
  struct Case {
    const char* what;
    bool (*fails)(UHandle small, UHandle aligned);
  } cases[] = {
      {"DSNewHandle", [](UHandle, UHandle) { UHandle h = DSNewHandle(4); DSDisposeHandle(h); return !h; }},
      {"DSNewHClr", [](UHandle, UHandle) { UHandle h = DSNewHClr(4); DSDisposeHandle(h); return !h; }},
      {"MMNewAlignedHandle",
       [](UHandle, UHandle) { UHandle h = MMNewAlignedHandle(4, 16, 0, true); DSDisposeHandle(h); return !h; }},
      {"DSNewPtr", [](UHandle, UHandle) { UPtr p = DSNewPtr(4); if (p) DSDisposePtr(p); return !p; }},
      {"DSNewPClr", [](UHandle, UHandle) { UPtr p = DSNewPClr(4); if (p) DSDisposePtr(p); return !p; }},
      {"growing a handle",
       [](UHandle small, UHandle) {
         const ZvErr err = DSSetHandleSize(small, 5000);
         return err == kOutOfMemory && DSGetHandleSize(small) == 8 && FirstDamage(small, 8, 3) == -1;
       }},
      {"growing an aligned handle",
       [](UHandle, UHandle aligned) { return MMSetAlignedHandleSize(aligned, 5000, 64, 0, false) == kOutOfMemory; }},
      {"ZVMalloc", [](UHandle, UHandle) { void* p = ZVMalloc(4); ZVFree(p); return !p; }},
      {"ZVOperatorNew",
       [](UHandle, UHandle) {
         try {
           ZVOperatorDelete(ZVOperatorNew(4));
         } catch (const std::bad_alloc&) {
           return true;
         }
         return false;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MMFailNthAllocation(1);
    EXPECT_TRUE(c.fails(small, aligned));
    // The next one, and any once the injection is off, succeeds.
    EXPECT_FALSE(c.fails(small, aligned));
    MMFailNthAllocation(0);
    EXPECT_FALSE(c.fails(small, aligned));
    EXPECT_EQ(MMCountedAllocations(), 0u);
    ASSERT_EQ(DSSetHandleSize(small, 8), kNoError);
    ASSERT_EQ(MMSetAlignedHandleSize(aligned, 8, 64, 0, false), kNoError);
  }
  EXPECT_EQ(DSDisposeHandle(small), kNoError);
  EXPECT_EQ(DSDisposeHandle(aligned), kNoError);
}

TEST(MemoryManagerFailureInjection, OnlyTheNthFailsAndShrinkingOrDisposingIsNotCounted) {
  InjectionScope scope;
  // The memory manager's own first-use setup is done before counting starts.
  DSDisposeHandle(DSNewHandle(0));
  const uint32_t live = MMLiveHandleCount();
  MMFailNthAllocation(3);
  UHandle first = DSNewHandle(100);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(MMLiveHandleCount(), live + 1);
  EXPECT_EQ(DSSetHandleSize(first, 10), kNoError);
  UPtr second = DSNewPtr(10);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(MMCountedAllocations(), 2u);
  EXPECT_EQ(DSSetHandleSize(first, 200), kOutOfMemory);
  EXPECT_EQ(DSGetHandleSize(first), 10u);
  EXPECT_EQ(DSSetHandleSize(first, 200), kNoError);
  EXPECT_EQ(DSDisposePtr(second), kNoError);
  EXPECT_EQ(DSDisposeHandle(first), kNoError);
  EXPECT_EQ(MMLiveHandleCount(), live);
  // A handle that could not be made is none.
  MMFailNthAllocation(1);
  EXPECT_EQ(DSNewHandle(100), nullptr);
  EXPECT_EQ(MMLiveHandleCount(), live);
}

TEST(MemoryManagerSettings, NeverShrinkBuffersOnlyChangesTheSizeWithinTheCapacity) {
  SettingsScope scope;
  MemoryManagerSettings s = MemoryManagerCurrentSettings();
  s.neverShrinkBuffers = true;
  MemoryManagerApplySettings(s);
  UHandle h = DSNewHandle(4000);
  ASSERT_NE(h, nullptr);
  Fill(h, 4000, 4);
  uint8_t* data = *h;
  ASSERT_EQ(DSSetHandleSize(h, 1000), kNoError);
  EXPECT_EQ(DSGetHandleSize(h), 1000u);
  EXPECT_EQ(*h, data);
  ASSERT_EQ(DSSetHSzOrNewHClr(&h, 4000), kNoError);
  EXPECT_EQ(*h, data);
  EXPECT_EQ(FirstDamage(h, 1000, 4), -1);
  EXPECT_EQ((*h)[1000], 0);
  EXPECT_EQ((*h)[3999], 0);
  EXPECT_EQ(DSDisposeHandle(h), kNoError);
}

TEST(MemoryManagerCheck, MemCheckIsQuietOnSoundBookkeepingAndReportsTheHeap) {
  UHandle h = DSNewHandle(10);
  ReportCapture capture;
  MemCheck(false);
  EXPECT_TRUE(capture.From("MemoryManager.cpp").empty());
  MemCheck(true);
  auto reports = capture.From("MemoryManager.cpp");
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].text.rfind("Free: totFreeSize ", 0), 0u);
  EXPECT_NE(reports[0].text.find(", maxFreeSize 0"), std::string::npos);
  EXPECT_EQ(reports[1].text.rfind("Allocated to QX: totAllocSize ", 0), 0u);
  EXPECT_EQ(reports[2].text.rfind("Total: totPhysSize ", 0), 0u);
  EXPECT_EQ(DSDisposeHandle(h), kNoError);
}

// --- The buffer cache --------------------------------------------------------------

class MemoryManagerBufferCache : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MemoryManagerService()->Acquire(), kNoError); }
  void TearDown() override { MemoryManagerService()->Release(); }
};

TEST_F(MemoryManagerBufferCache, ADisposedBufferServesTheNextGrowthToItsSize) {
  UHandle a = DSNewHandle(20000);
  ASSERT_NE(a, nullptr);
  uint8_t* cached = *a;
  ASSERT_EQ(MMDisposeHandle(a, true), kNoError);

  UHandle b = DSNewHandle(100);
  Fill(b, 100, 6);
  ASSERT_EQ(MMSetHandleSize(b, 20000, false, true), kNoError);
  EXPECT_EQ(*b, cached);
  EXPECT_EQ(FirstDamage(b, 100, 6), -1);
  EXPECT_EQ(DSGetHandleSize(b), 20000u);

  // Small buffers never enter the cache.
  UHandle small = DSNewHandle(1000);
  ASSERT_EQ(MMDisposeHandle(small, true), kNoError);
  EXPECT_EQ(DSDisposeHandle(b), kNoError);
}

TEST_F(MemoryManagerBufferCache, ABiggerBufferServesOnlyWithinTheResizeFactor) {
  UHandle a = DSNewHandle(30000);
  uint8_t* cached = *a;
  ASSERT_EQ(MMDisposeHandle(a, true), kNoError);

  UHandle b = DSNewHandle(10);
  ASSERT_EQ(MMSetHandleSize(b, 19000, false, true), kNoError);  // 19000 x 1.5 < 30000
  EXPECT_NE(*b, cached);
  UHandle c = DSNewHandle(10);
  Fill(c, 10, 8);
  ASSERT_EQ(MMSetHandleSize(c, 20000, false, true), kNoError);  // 20000 x 1.5 = 30000
  EXPECT_EQ(DSGetHandleSize(c), 20000u);
  EXPECT_EQ(FirstDamage(c, 10, 8), -1);
  EXPECT_EQ(*c, cached);  // the same class puts the data at the same place
  EXPECT_EQ(DSDisposeHandle(b), kNoError);
  EXPECT_EQ(DSDisposeHandle(c), kNoError);
}

// --- Stop ---------------------------------------------------------------------------

TEST(MemoryManagerStop, StoppingReportsEveryHandleStillAllocated) {
  ASSERT_EQ(MemoryManagerService()->Acquire(), kNoError);
  UHandle ten = DSNewHandle(10);
  UHandle twenty = DSNewHClr(20);
  UHandle gone = DSNewHandle(30);
  ASSERT_TRUE(ten && twenty && gone);
  ASSERT_EQ(DSDisposeHandle(gone), kNoError);

  ReportCapture capture;
  EXPECT_EQ(MemoryManagerService()->Release(), kNoError);
  std::vector<std::string> leaks;
  std::string last;
  for (const auto& r : capture.From("MemoryManager.cpp")) {
    if (r.text.rfind("handle ", 0) == 0) leaks.push_back(r.text);
    if (r.text.rfind("Recovered ", 0) == 0) last = r.text;
  }
  auto text = [](UHandle h, int size) {
    char address[32];
    std::snprintf(address, sizeof address, "0x%08lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h)));
    return std::string("handle ") + address + ", size " + std::to_string(size) + " still allocated.";
  };
  EXPECT_EQ(leaks.size(), 2u);
  EXPECT_NE(std::find(leaks.begin(), leaks.end(), text(ten, 10)), leaks.end());
  EXPECT_NE(std::find(leaks.begin(), leaks.end(), text(twenty, 20)), leaks.end());
  EXPECT_EQ(last, "Recovered 2 Handles for 30 bytes.");
  EXPECT_EQ(capture.From("MemoryManager.cpp").back().text, last);
  EXPECT_EQ(OutOfMemoryProc, nullptr);
}

TEST(MemoryManagerStop, WithThePoolABucketKeepsNoMoreThanTheThresholdAllows) {
  ASSERT_EQ(MemoryManagerService()->Acquire(), kNoError);
  SettingsScope scope;
  MemoryManagerSettings s = MemoryManagerCurrentSettings();
  s.useMasterPointerPool = true;
  s.masterPointerPoolBucketThreshold = 0;
  MemoryManagerApplySettings(s);
  UHandle hs[3];
  for (UHandle& h : hs) ASSERT_NE(h = DSNewHandle(8), nullptr);
  for (UHandle h : hs) ASSERT_EQ(DSDisposeHandle(h), kNoError);
  // The kept one is served again to this thread, and returns to the bucket.
  UHandle again = DSNewHandle(8);
  EXPECT_EQ(again, hs[0]);
  ASSERT_EQ(DSDisposeHandle(again), kNoError);

  ReportCapture capture;
  MemCheck(false);
  EXPECT_TRUE(capture.From("MemoryManager.cpp").empty());
  EXPECT_EQ(MemoryManagerService()->Release(), kNoError);
  int32_t buckets = 0, total = 0;
  for (const auto& r : capture.From("MemoryManager.cpp")) {
    const std::string prefix = "Pointer count for bucket ";
    if (r.text.rfind(prefix, 0) != 0) continue;
    ++buckets;
    total += std::atoi(r.text.substr(r.text.find(" is: ") + 5).c_str());
  }
  EXPECT_GE(buckets, 2);
  EXPECT_EQ(total, 1);
}

TEST(MemoryManagerThreads, FourThreadsAllocateResizeAndDisposeWithThePool) {
  ASSERT_EQ(MemoryManagerService()->Acquire(), kNoError);
  SettingsScope scope;
  MemoryManagerSettings s = MemoryManagerCurrentSettings();
  s.useMasterPointerPool = true;
  s.masterPointerPoolBucketThreshold = 50;
  MemoryManagerApplySettings(s);
  std::vector<int64_t> damage(4, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &damage] {
      std::vector<UHandle> held;
      for (int i = 0; i < 3000; ++i) {
        uint32_t size = static_cast<uint32_t>((i * 37 + t * 11) % 3000);
        UHandle h = DSNewHandle(size);
        if (!h) continue;
        Fill(h, size, static_cast<uint8_t>(t));
        held.push_back(h);
        if (i % 3 == 0) {
          UHandle r = held[static_cast<size_t>(i) % held.size()];
          uint32_t old = DSGetHandleSize(r);
          DSSetHandleSize(r, old + 500);
          if (FirstDamage(r, old, static_cast<uint8_t>(t)) >= 0) damage[static_cast<size_t>(t)] = i;
          Fill(r, old + 500, static_cast<uint8_t>(t));
        }
        if (held.size() > 200) {
          DSDisposeHandle(held.front());
          held.erase(held.begin());
        }
      }
      for (UHandle h : held) {
        if (FirstDamage(h, DSGetHandleSize(h), static_cast<uint8_t>(t)) >= 0) damage[static_cast<size_t>(t)] = 1;
        DSDisposeHandle(h);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int64_t d : damage) EXPECT_EQ(d, -1);
  ReportCapture capture;
  MemCheck(false);
  EXPECT_TRUE(capture.From("MemoryManager.cpp").empty());
  MemoryManagerService()->Release();
  EXPECT_EQ(capture.From("MemoryManager.cpp").back().text, "Recovered 0 Handles for 0 bytes.");
}

// --- Environment switches -------------------------------------------------------------
// The switches are read once per process, while the core loads (its static
// objects already allocate), so each scenario runs in a new process started
// with the environment set.

void RunWithEnvironment(std::vector<std::pair<const char*, const char*>> env, qxtest::Scenario scenario) {
  qxtest::RunInFreshProcess(env, scenario);
}

#define REQUIRE(cond) \
  if (!(cond)) return std::string(#cond) + " (line " + std::to_string(__LINE__) + ")"

std::string OverrunHandleIsRefusedTwice() {
  UHandle h = DSNewHandle(10);
  REQUIRE(h);
  (*h)[10] = 0;  // one byte past the data
  ReportCapture capture;
  REQUIRE(DSDisposeHandle(h) == kNotAMemoryBlock);
  auto reports = capture.From("MemoryManager.cpp");
  REQUIRE(reports.size() == 2);
  REQUIRE(reports[0].id == 0xae240faa && reports[0].level == 3);
  REQUIRE(reports[0].text.rfind("Memory corruption detected:  buffer overrun at pointer 0x", 0) == 0);
  REQUIRE(reports[1].text == "Memory error 3 in DSDisposeHandle");
  REQUIRE(DSDisposeHandle(h) == kNotAMemoryBlock);  // still allocated, still damaged
  (*h)[10] = 'Q';                                    // repaired: now it goes
  REQUIRE(DSDisposeHandle(h) == kNoError);
  return "";
}

TEST(MemoryManagerGuardsDeathTest, CheckModeRefusesToDisposeAnOverrunHandle) {
  RunWithEnvironment({{"QXGuardBytes", "check"}}, OverrunHandleIsRefusedTwice);
}

std::string GuardedBlocksReportEachKindOfDamage() {
  struct Case {
    int offset;  // from the data; negative: before it
    uint8_t value;
    int offset2;
    uint32_t id;
    const char* text;
  } cases[] = {
      {-1, 'X', 0, 0x8b7837a7, "Memory corruption detected:  buffer underrun at pointer 0x"},
      {12, 'X', 0, 0xae240faa, "Memory corruption detected:  buffer overrun at pointer 0x"},
      {-4, '3', 0, 0x8b7837a7, "Memory corruption detected:  buffer underrun at pointer 0x"},  // versions differ
      {-4, '3', 15, 0x73f37a67, "Memory misuse detected:  buffer at 0x"},
  };
  for (const Case& c : cases) {
    UPtr p = DSNewPtr(11);
    REQUIRE(p);
    p[c.offset] = c.value;
    if (c.offset2) p[c.offset2] = c.value;
    ReportCapture capture;
    REQUIRE(DSDisposePtr(p) == kNotAMemoryBlock);
    auto reports = capture.From("MemoryManager.cpp");
    REQUIRE(reports.size() == 2);
    REQUIRE(reports[0].id == c.id);
    REQUIRE(reports[0].text.rfind(c.text, 0) == 0);
    REQUIRE(reports[1].text == "Memory error 3 in DSDisposePtr");
    std::memcpy(p - 8, "QEX14MEM", 8);  // repaired, it can go
    std::memcpy(p + 11, "QEX14MEM", 8);
    REQUIRE(DSDisposePtr(p) == kNoError);
  }
  UPtr p = DSNewPtr(11);
  p[-4] = '1';
  p[-5] = '0';
  p[15] = '1';
  p[14] = '0';
  ReportCapture capture;
  REQUIRE(DSDisposePtr(p) == kNotAMemoryBlock);
  REQUIRE(capture.From("MemoryManager.cpp")[0].text.find(" was passed from Qexon version 01") != std::string::npos);
  std::memcpy(p - 8, "QEX14MEM", 8);
  std::memcpy(p + 11, "QEX14MEM", 8);
  REQUIRE(DSDisposePtr(p) == kNoError);
  return "";
}

TEST(MemoryManagerGuardsDeathTest, CheckModeNamesUnderrunOverrunAndForeignVersions) {
  RunWithEnvironment({{"QXGuardBytes", "check"}}, GuardedBlocksReportEachKindOfDamage);
}

std::string HandlesGuardedPointersAndMallocPlain() {
  UHandle h = DSNewHandle(13);
  REQUIRE(h);
  REQUIRE(std::memcmp(*h - 8, "QEX14MEM", 8) == 0);
  REQUIRE(std::memcmp(*h + 13, "QEX14MEM", 8) == 0);
  REQUIRE(DSCheckHandleGuardBytes(h));
  REQUIRE(DSSetHandleSize(h, 3000) == kNoError);
  REQUIRE(std::memcmp(*h + 3000, "QEX14MEM", 8) == 0);
  (*h)[3000] = 0;
  ReportCapture capture;
  REQUIRE(!DSCheckHandleGuardBytes(h));
  REQUIRE(capture.WithId(0xae240faa).size() == 1);
  // Alloc mode does not check on disposal.
  REQUIRE(DSDisposeHandle(h) == kNoError);
  ZVMallocLayout layout = ZVGetMallocLayout();
  REQUIRE(!layout.plainLayout && layout.mode == 0);
  UPtr p = DSNewPtr(11);
  REQUIRE(DSDisposePtr(p) == kNoError);
  return "";
}

TEST(MemoryManagerGuardsDeathTest, EachKindTakesItsOwnSwitchOverTheGeneralOne) {
  RunWithEnvironment({{"QXGuardBytes", "off"}, {"QXGuardBytes_Handle", "alloc"}},
                     HandlesGuardedPointersAndMallocPlain);
}

std::string MallocOverrunIsReportedAndFreed() {
  ZVMallocLayout layout = ZVGetMallocLayout();
  REQUIRE(!layout.plainLayout && layout.mode == 7);
  auto* block = static_cast<uint8_t*>(ZVMalloc(5));
  block[5] = 0;
  ReportCapture capture;
  ZVFree(block);
  REQUIRE(capture.WithId(0xae240faa).size() == 1);
  return "";
}

TEST(MemoryManagerGuardsDeathTest, MallocBlocksAreCheckedInTheirOwnMode) {
  RunWithEnvironment({{"QXGuardBytes_NewDelete", "check"}, {"QXGuardBytes", "alloc"}},
                     MallocOverrunIsReportedAndFreed);
}

std::string ResizeCheckSkipsTheZoneOnDisposal() {
  uint8_t byte = 0;
  UPtr odd = &byte + ((reinterpret_cast<uintptr_t>(&byte) & 1) ? 0 : 1);
  UPtr zero = nullptr;
  ReportCapture capture;
  REQUIRE(DSDisposeHandle(&odd) == kNotAMemoryBlock);
  REQUIRE(capture.From("MemoryManager.cpp").size() == 2);
  REQUIRE(capture.From("MemoryManager.cpp")[0].text.rfind("Deallocated or possibly invalid pointer", 0) == 0);
  capture.Clear();
  REQUIRE(DSDisposeHandle(&zero) == kNotAMemoryBlock);
  REQUIRE(capture.From("MemoryManager.cpp").size() == 1);  // only the memory error
  return "";
}

TEST(MemoryManagerGuardsDeathTest, ResizeLevelChecksOnlyTheMasterPointerContentOnDisposal) {
  RunWithEnvironment({{"QXHandleCheck", "resize"}}, ResizeCheckSkipsTheZoneOnDisposal);
}

std::string ResizeCheckStillChecksTheZone() {
  uint8_t bytes[16] = {};
  UPtr fake = bytes;
  EXPECT_DEATH(DSSetHandleSize(&fake, 4), "37c03d");
  return "";
}

TEST(MemoryManagerGuardsDeathTest, ResizeLevelStillChecksTheZoneWhenResizing) {
  RunWithEnvironment({{"QXHandleCheck", "resize"}}, ResizeCheckStillChecksTheZone);
}

// The size read in place from a handle's header is the size the checked
// road answers, for every layout of the block, and a long string's count is
// still bounded by it.
std::string RecordedSizeIsTheCheckedSize() {
  std::vector<UHandle> handles;
  for (uint32_t n : {0u, 1u, 15u, 1000u, 100000u}) handles.push_back(DSNewHandle(n));
  handles.push_back(MMNewAlignedHandle(40, 64, 4, false));
  UHandle grown = DSNewHandle(3);
  REQUIRE(grown && DSSetHandleSize(grown, 5000) == kNoError && DSSetHandleSize(grown, 7) == kNoError);
  handles.push_back(grown);
  for (UHandle h : handles) {
    REQUIRE(h);
    REQUIRE(MMRecordedHandleSize(h) == DSGetHandleSize(h));
  }
  // A count of 9 in a handle of 4 + 3 bytes compares as its 3 bytes.
  UHandle longer = DSNewHandle(7);
  UHandle shorter = DSNewHandle(7);
  REQUIRE(longer && shorter);
  const int32_t counts[2] = {9, 3};
  std::memcpy(*longer, &counts[0], 4);
  std::memcpy(*shorter, &counts[1], 4);
  std::memcpy(*longer + 4, "abc", 3);
  std::memcpy(*shorter + 4, "abc", 3);
  REQUIRE(LHStrCmp(reinterpret_cast<LStrHandle>(longer), reinterpret_cast<LStrHandle>(shorter)) == 0);
  handles.push_back(longer);
  handles.push_back(shorter);
  for (UHandle h : handles) DSDisposeHandle(h);
  return "";
}

TEST(MemoryManagerHandles, RecordedSizeIsTheCheckedSize) {
  const std::string failure = RecordedSizeIsTheCheckedSize();
  EXPECT_EQ(failure, "");
}

TEST(MemoryManagerGuardsDeathTest, RecordedSizeIsTheCheckedSizeInTheGuardedLayout) {
  RunWithEnvironment({{"QXGuardBytes_Handle", "check"}}, RecordedSizeIsTheCheckedSize);
}

// A disposed handle of the finest size class (data under 1024 bytes) leaves
// its block to the thread's next new handle of the same heap size. After
// resizes that keep a block (down into a spare granule and back up), every
// new handle of every such size must still find its data whole in the block
// it gets: the address sanitizer build tells a block too small, and the
// guarded layout's words must stay intact.
std::string KeptBlocksHoldEveryNewHandleWhole() {
  constexpr uint32_t kMost = 1023;
  for (int round = 0; round < 2; ++round) {
    std::vector<UHandle> handles;
    for (uint32_t n = 0; n <= kMost; n += (n < 300 ? 1 : 7)) {
      UHandle h = DSNewHandle(n < 1011 ? n + 13 : n);
      REQUIRE(h);
      REQUIRE(DSSetHandleSize(h, n / 2) == kNoError);
      REQUIRE(DSSetHandleSize(h, n) == kNoError);
      handles.push_back(h);
    }
    for (UHandle h : handles) REQUIRE(DSDisposeHandle(h) == kNoError);
    handles.clear();
    for (uint32_t n = kMost + 1; n-- > 0;) {
      UHandle h = DSNewHandle(n);
      REQUIRE(h);
      REQUIRE(DSGetHandleSize(h) == n);
      std::memset(*h, 0xA5, n);
      REQUIRE(DSCheckHandleGuardBytes(h));
      handles.push_back(h);
    }
    for (UHandle h : handles) REQUIRE(DSDisposeHandle(h) == kNoError);
  }
  return "";
}

TEST(MemoryManagerHandles, KeptBlocksHoldEveryNewHandleWhole) {
  EXPECT_EQ(KeptBlocksHoldEveryNewHandleWhole(), "");
  // A thread that ends with blocks kept frees them (the sanitizer build's
  // leak check would tell).
  std::string failure;
  std::thread other([&failure] { failure = KeptBlocksHoldEveryNewHandleWhole(); });
  other.join();
  EXPECT_EQ(failure, "");
}

TEST(MemoryManagerGuardsDeathTest, KeptBlocksHoldEveryNewHandleWholeInTheGuardedLayout) {
  RunWithEnvironment({{"QXGuardBytes", "check"}}, KeptBlocksHoldEveryNewHandleWhole);
}

// The header and placement of a handle's data: the size and capacity words,
// the zero word, whether the block has a prefix and where it starts, and the
// data's place modulo 8. The start itself differs from block to block.
std::string ShapeOf(UHandle h) {
  const uint8_t* data = *h;
  const uint8_t* header = data - gMMHandleSizeOffset;
  uint32_t words[2];
  std::memcpy(words, header, sizeof words);
  uint8_t* start;
  std::memcpy(&start, header + 16 - sizeof start, sizeof start);
  uint32_t middle = 0;
  if (sizeof start == 4) std::memcpy(&middle, header + 8, 4);
  return std::to_string(words[0]) + "/" + std::to_string(words[1]) + "/" + std::to_string(middle) + "/" +
         (start ? std::to_string(data - start) : std::string("none")) + "/" +
         std::to_string(reinterpret_cast<uintptr_t>(data) % 8);
}

// A block a thread kept and gave to a new handle is laid out exactly as a new
// heap block of the same size would be.
std::string KeptBlocksAreLaidOutAsNewHeapBlocks() {
  for (uint32_t n = 0; n < 1024; n += (n < 64 ? 1 : 13)) {
    // At most four blocks of a size are kept: the fifth handle's comes from the heap.
    UHandle made[5];
    for (UHandle& h : made) {
      h = DSNewHandle(n);
      REQUIRE(h);
    }
    const std::string fromHeap = ShapeOf(made[4]);
    for (int i = 4; i >= 0; --i) REQUIRE(DSDisposeHandle(made[i]) == kNoError);
    UHandle again = DSNewHandle(n);
    REQUIRE(again);
    const std::string fromKept = ShapeOf(again);
    REQUIRE(DSCheckHandleGuardBytes(again));
    REQUIRE(DSDisposeHandle(again) == kNoError);
    if (fromKept != fromHeap) return std::to_string(n) + ": " + fromKept + " != " + fromHeap;
  }
  return "";
}

TEST(MemoryManagerHandles, KeptBlocksAreLaidOutAsNewHeapBlocks) { EXPECT_EQ(KeptBlocksAreLaidOutAsNewHeapBlocks(), ""); }

TEST(MemoryManagerGuardsDeathTest, KeptBlocksAreLaidOutAsNewHeapBlocksInTheGuardedLayout) {
  RunWithEnvironment({{"QXGuardBytes", "check"}}, KeptBlocksAreLaidOutAsNewHeapBlocks);
}

// Handles cross threads: one made here is resized and disposed by another
// thread, which keeps the block and hands it to its own next handle of that
// size; a handle that thread made and resized comes back here to be resized
// and disposed. Every datum stays whole on the way, and the other thread's
// kept blocks go with it when it ends.
TEST(MemoryManagerHandles, HandlesMadeOnOneThreadAreResizedAndDisposedOnAnother) {
  constexpr uint32_t kSizes[] = {16, 20, 100, 1000, 1020};
  std::vector<UHandle> mine;
  for (uint32_t n : kSizes) {
    UHandle h = DSNewHandle(n);
    ASSERT_NE(h, nullptr);
    Fill(h, n, static_cast<uint8_t>(n));
    mine.push_back(h);
  }
  std::vector<UHandle> theirs;
  std::string failure;
  std::thread other([&] {
    failure = [&]() -> std::string {
      for (size_t i = 0; i < mine.size(); ++i) {
        const uint32_t n = kSizes[i];
        REQUIRE(DSSetHandleSize(mine[i], n + 24) == kNoError);
        REQUIRE(FirstDamage(mine[i], n, static_cast<uint8_t>(n)) == -1);
        REQUIRE(DSSetHandleSize(mine[i], n) == kNoError);
        REQUIRE(DSDisposeHandle(mine[i]) == kNoError);
        UHandle h = DSNewHandle(n);
        REQUIRE(h);
        Fill(h, n, static_cast<uint8_t>(n + 1));
        REQUIRE(DSSetHandleSize(h, n / 2) == kNoError);
        theirs.push_back(h);
      }
      return "";
    }();
  });
  other.join();
  ASSERT_EQ(failure, "");
  ASSERT_EQ(theirs.size(), mine.size());
  for (size_t i = 0; i < theirs.size(); ++i) {
    const uint32_t n = kSizes[i];
    EXPECT_EQ(FirstDamage(theirs[i], n / 2, static_cast<uint8_t>(n + 1)), -1) << n;
    EXPECT_EQ(DSSetHandleSize(theirs[i], n * 2), kNoError);
    EXPECT_EQ(FirstDamage(theirs[i], n / 2, static_cast<uint8_t>(n + 1)), -1) << n;
    EXPECT_EQ(DSDisposeHandle(theirs[i]), kNoError);
  }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// A disposed handle's block that the thread keeps is still out of bounds for
// the address sanitizer until a new handle takes it.
TEST(MemoryManagerHandlesDeathTest, DataOfADisposedHandleStaysPoisonedWhileItsBlockIsKept) {
  UHandle h = DSNewHandle(40);
  ASSERT_NE(h, nullptr);
  volatile uint8_t* data = *h;
  ASSERT_EQ(DSDisposeHandle(h), kNoError);
  EXPECT_DEATH(data[20] = 1, "use-after-poison");
}
#endif
#endif

// A resize to the size a handle has, through DSSetHandleSizeOrNewHandle (the
// road of a string read again at its length), against the same resize of a
// twin handle through DSSetHandleSize: the same status, the data left where
// it was or moved alike, the same size, the bytes kept, and no report; for
// every size class, an aligned block, a block of a bigger class than its
// size, and a handle made on another thread. A disposed handle and an
// address outside the zone that looks like a block of that size stay fatal.
std::string ResizingToTheSameSizeMatchesTheGeneralRoad() {
  auto make = [](uint32_t kind, uint32_t n) -> UHandle {
    if (kind == 1) return MMNewAlignedHandle(n, 64, 4, false);
    UHandle h = DSNewHandle(kind == 2 ? 3 : n);
    if (h && kind == 2 && (DSSetHandleSize(h, 5000) != kNoError || DSSetHandleSize(h, n) != kNoError)) return nullptr;
    return h;
  };
  for (uint32_t kind : {0u, 1u, 2u}) {
    for (uint32_t n : {0u, 4u, 5u, 12u, 16u, 100u, 1020u, 1024u, 1028u, 5000u}) {
      UHandle quick = make(kind, n);
      UHandle general = make(kind, n);
      REQUIRE(quick && general);
      Fill(quick, n, static_cast<uint8_t>(n));
      Fill(general, n, static_cast<uint8_t>(n));
      uint8_t* const quickData = *quick;
      uint8_t* const generalData = *general;
      UHandle resized = quick;
      ReportCapture capture;
      const ZvErr quickErr = DSSetHandleSizeOrNewHandle(&resized, n);
      const ZvErr generalErr = DSSetHandleSize(general, n);
      REQUIRE(capture.From("MemoryManager.cpp").empty());
      REQUIRE(quickErr == kNoError && generalErr == kNoError);
      REQUIRE(resized == quick);
      REQUIRE((*quick == quickData) == (*general == generalData));
      REQUIRE(DSGetHandleSize(quick) == n && DSGetHandleSize(general) == n);
      REQUIRE(FirstDamage(quick, n, static_cast<uint8_t>(n)) == -1);
      REQUIRE(DSCheckHandleGuardBytes(quick));
      REQUIRE(DSDisposeHandle(quick) == kNoError && DSDisposeHandle(general) == kNoError);
    }
  }
  UHandle theirs = nullptr;
  std::thread([&] { theirs = DSNewHandle(20); }).join();
  REQUIRE(theirs);
  Fill(theirs, 20, 9);
  uint8_t* const theirData = *theirs;
  UHandle same = theirs;
  REQUIRE(DSSetHandleSizeOrNewHandle(&same, 20) == kNoError && same == theirs && *theirs == theirData);
  REQUIRE(FirstDamage(theirs, 20, 9) == -1);
  REQUIRE(DSDisposeHandle(theirs) == kNoError);

  UHandle freed = DSNewHandle(16);
  REQUIRE(freed && DSDisposeHandle(freed) == kNoError);
  EXPECT_DEATH(DSSetHandleSizeOrNewHandle(&freed, 16), "37c03d");
  // A block of 16 bytes as the plain layout lays one out, outside the zone.
  alignas(16) uint8_t fake[64] = {};
  const uint32_t sixteen = 16;
  std::memcpy(fake + 16, &sixteen, sizeof sixteen);
  std::memcpy(fake + 20, &sixteen, sizeof sixteen);
  UPtr data = fake + 32;
  UHandle foreign = &data;
  EXPECT_DEATH(DSSetHandleSizeOrNewHandle(&foreign, 16), "37c03d");
  return "";
}

TEST(MemoryManagerHandlesDeathTest, ResizingToTheSameSizeMatchesTheGeneralRoad) {
  EXPECT_EQ(ResizingToTheSameSizeMatchesTheGeneralRoad(), "");
}

TEST(MemoryManagerGuardsDeathTest, ResizingToTheSameSizeMatchesTheGeneralRoadInTheGuardedLayout) {
  RunWithEnvironment({{"QXGuardBytes_Handle", "alloc"}}, ResizingToTheSameSizeMatchesTheGeneralRoad);
}

TEST(MemoryManagerGuardsDeathTest, ResizingToTheSameSizeMatchesTheGeneralRoadWithGuardChecks) {
  RunWithEnvironment({{"QXGuardBytes_Handle", "check"}}, ResizingToTheSameSizeMatchesTheGeneralRoad);
}

TEST(MemoryManagerGuardsDeathTest, ResizingToTheSameSizeMatchesTheGeneralRoadAtTheResizeLevel) {
  RunWithEnvironment({{"QXHandleCheck", "resize"}}, ResizingToTheSameSizeMatchesTheGeneralRoad);
}

// A resize of a finest-class handle to another size whose heap block is the
// one it has (a string read again at a new length) through
// DSSetHandleSizeOrNewHandle, against the same resize of a twin through
// DSSetHandleSize: the same status and reports, the data kept in place or
// moved alike, the same header and placement, the bytes kept and the guards
// whole; for sizes in and out of the block, of the other alignment, and of
// the coarser classes; with buffers never shrunk, and with a failure injected
// on the growth.
std::string ResizingWithinTheBlockMatchesTheGeneralRoad() {
  struct Case {
    uint32_t from;
    uint32_t to;
  };
  const Case cases[] = {{17, 22}, {22, 17}, {17, 23}, {16, 14}, {16, 17}, {0, 3}, {3, 0},  {12, 13}, {13, 12},
                        {20, 28}, {28, 20}, {100, 97}, {97, 103}, {1017, 1023}, {1023, 1017}, {1016, 1024},
                        {1020, 1021}, {40, 400}, {400, 40}, {2000, 2010}};
  for (int setting = 0; setting < 3; ++setting) {
    SettingsScope scope;
    InjectionScope injection;
    MemoryManagerSettings settings = MemoryManagerCurrentSettings();
    settings.neverShrinkBuffers = setting == 1;
    MemoryManagerApplySettings(settings);
    for (const Case& c : cases) {
      const std::string which =
          std::to_string(setting) + ": " + std::to_string(c.from) + " to " + std::to_string(c.to) + ": ";
      UHandle quick = DSNewHandle(c.from);
      UHandle general = DSNewHandle(c.from);
      REQUIRE(quick && general);
      Fill(quick, c.from, 5);
      Fill(general, c.from, 5);
      uint8_t* const quickData = *quick;
      uint8_t* const generalData = *general;
      UHandle resized = quick;
      ReportCapture capture;
      if (setting == 2) MMFailNthAllocation(1);
      const ZvErr quickErr = DSSetHandleSizeOrNewHandle(&resized, c.to);
      const auto quickReports = capture.From("MemoryManager.cpp");
      capture.Clear();
      if (setting == 2) MMFailNthAllocation(1);
      const ZvErr generalErr = DSSetHandleSize(general, c.to);
      const auto generalReports = capture.From("MemoryManager.cpp");
      MMFailNthAllocation(0);
      if (quickErr != generalErr) return which + "status " + std::to_string(quickErr) + " != " + std::to_string(generalErr);
      if (quickReports.size() != generalReports.size()) return which + "reports differ";
      for (size_t i = 0; i < quickReports.size(); ++i)
        if (quickReports[i].id != generalReports[i].id || quickReports[i].text != generalReports[i].text)
          return which + quickReports[i].text + " != " + generalReports[i].text;
      REQUIRE(resized == quick);
      if ((*quick == quickData) != (*general == generalData)) return which + "moved differently";
      // Coarser classes and new blocks place the data by the heap block's
      // address: the shape of a finest-class block kept must be the same.
      if (c.from < 1024 && c.to < 1024 && *quick == quickData && ShapeOf(quick) != ShapeOf(general))
        return which + ShapeOf(quick) + " != " + ShapeOf(general);
      REQUIRE(DSGetHandleSize(quick) == DSGetHandleSize(general));
      const uint32_t kept = std::min(c.from, DSGetHandleSize(quick));
      REQUIRE(FirstDamage(quick, kept, 5) == -1);
      REQUIRE(DSCheckHandleGuardBytes(quick) && DSCheckHandleGuardBytes(general));
      REQUIRE(DSDisposeHandle(quick) == kNoError && DSDisposeHandle(general) == kNoError);
    }
  }
  // A freed handle stays fatal on the way to another size.
  UHandle freed = DSNewHandle(17);
  REQUIRE(freed && DSDisposeHandle(freed) == kNoError);
  EXPECT_DEATH(DSSetHandleSizeOrNewHandle(&freed, 22), "37c03d");
  return "";
}

TEST(MemoryManagerHandlesDeathTest, ResizingWithinTheBlockMatchesTheGeneralRoad) {
  EXPECT_EQ(ResizingWithinTheBlockMatchesTheGeneralRoad(), "");
}

TEST(MemoryManagerGuardsDeathTest, ResizingWithinTheBlockMatchesTheGeneralRoadInTheGuardedLayout) {
  RunWithEnvironment({{"QXGuardBytes_Handle", "alloc"}}, ResizingWithinTheBlockMatchesTheGeneralRoad);
}

TEST(MemoryManagerGuardsDeathTest, ResizingWithinTheBlockMatchesTheGeneralRoadWithGuardChecks) {
  RunWithEnvironment({{"QXGuardBytes_Handle", "check"}}, ResizingWithinTheBlockMatchesTheGeneralRoad);
}

TEST(MemoryManagerGuardsDeathTest, ResizingWithinTheBlockMatchesTheGeneralRoadAtTheResizeLevel) {
  RunWithEnvironment({{"QXHandleCheck", "resize"}}, ResizingWithinTheBlockMatchesTheGeneralRoad);
}

// The checked size through its quick road (the master-pointer pool off)
// against the general road (the pool on, whose checks look elsewhere first):
// the same size for handles of every class, an aligned one, one resized into
// a block of a bigger class and one made on another thread; a disposed handle,
// an address outside the zone and one inside a block off a master pointer's
// boundary stay fatal on both.
std::string CheckedSizeMatchesTheGeneralRoad() {
  std::vector<std::pair<UHandle, uint32_t>> handles;
  for (uint32_t n : {0u, 4u, 5u, 12u, 100u, 1023u, 1024u, 5000u, 2000000u})
    handles.emplace_back(DSNewHandle(n), n);
  handles.emplace_back(MMNewAlignedHandle(36, 64, 4, false), 36);
  UHandle grown = DSNewHandle(3);
  REQUIRE(grown && DSSetHandleSize(grown, 5000) == kNoError && DSSetHandleSize(grown, 20) == kNoError);
  handles.emplace_back(grown, 20);
  UHandle theirs = nullptr;
  std::thread([&] { theirs = DSNewHandle(28); }).join();
  handles.emplace_back(theirs, 28);
  UHandle freed = DSNewHandle(16);
  REQUIRE(freed && DSDisposeHandle(freed) == kNoError);
  uint8_t byte = 0;
  uint8_t* foreignData = &byte;
  UHandle foreign = &foreignData;
  for (bool pool : {false, true}) {
    SettingsScope scope;
    MemoryManagerSettings settings = MemoryManagerCurrentSettings();
    settings.useMasterPointerPool = pool;
    MemoryManagerApplySettings(settings);
    {
      ReportCapture capture;
      for (const auto& [h, n] : handles) {
        REQUIRE(h);
        if (DSGetHandleSize(h) != n) return std::to_string(n) + (pool ? " with the pool" : "");
      }
      REQUIRE(capture.From("MemoryManager.cpp").empty());
    }
    EXPECT_DEATH(DSGetHandleSize(freed), "f50efd7b");
    EXPECT_DEATH(DSGetHandleSize(foreign), "f50efd7b");
    auto misaligned = reinterpret_cast<UHandle>(reinterpret_cast<uint8_t*>(handles[0].first) + 2);
    EXPECT_DEATH(DSGetHandleSize(misaligned), "f50efd7b");
  }
  for (const auto& entry : handles) REQUIRE(DSDisposeHandle(entry.first) == kNoError);
  return "";
}

TEST(MemoryManagerHandlesDeathTest, CheckedSizeMatchesTheGeneralRoad) { EXPECT_EQ(CheckedSizeMatchesTheGeneralRoad(), ""); }

TEST(MemoryManagerGuardsDeathTest, CheckedSizeMatchesTheGeneralRoadInTheGuardedLayout) {
  RunWithEnvironment({{"QXGuardBytes_Handle", "alloc"}}, CheckedSizeMatchesTheGeneralRoad);
}

TEST(MemoryManagerGuardsDeathTest, CheckedSizeMatchesTheGeneralRoadWithGuardChecks) {
  RunWithEnvironment({{"QXGuardBytes_Handle", "check"}}, CheckedSizeMatchesTheGeneralRoad);
}

// The quick roads of new and disposed handles step aside for what they do
// not do: a failure injected on a new handle of a size the thread keeps a
// block of, a thread's first dispose (which starts its keeping), and the
// master-pointer pool; each time the handle's block is the kept one or the
// heap's as the general road decides.
TEST(MemoryManagerHandles, QuickRoadsOfNewAndDisposedHandlesStepAside) {
  InjectionScope injection;
  UHandle kept = DSNewHandle(24);
  ASSERT_NE(kept, nullptr);
  uint8_t* const block = *kept;
  ASSERT_EQ(DSDisposeHandle(kept), kNoError);
  MMFailNthAllocation(1);
  EXPECT_EQ(DSNewHandle(24), nullptr);
  EXPECT_EQ(MMCountedAllocations(), 1u);
  MMFailNthAllocation(0);
  UHandle again = DSNewHandle(24);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(*again, block);  // the kept block waited for it
  EXPECT_EQ(DSDisposeHandle(again), kNoError);

  std::string failure;
  std::thread([&failure] {
    UHandle first = DSNewHandle(40);
    if (!first) return void(failure = "no handle");
    uint8_t* const data = *first;
    if (DSDisposeHandle(first) != kNoError) return void(failure = "first dispose");
    UHandle next = DSNewHandle(40);
    if (!next || *next != data) failure = "the thread's first disposed block was not kept";
    DSDisposeHandle(next);
  }).join();
  EXPECT_EQ(failure, "");

  SettingsScope scope;
  MemoryManagerSettings settings = MemoryManagerCurrentSettings();
  settings.useMasterPointerPool = true;
  MemoryManagerApplySettings(settings);
  const uint32_t live = MMLiveHandleCount();
  UHandle pooled = DSNewHandle(24);
  ASSERT_NE(pooled, nullptr);
  EXPECT_EQ(MMLiveHandleCount(), live + 1);
  EXPECT_EQ(DSGetHandleSize(pooled), 24u);
  EXPECT_EQ(DSDisposeHandle(pooled), kNoError);
  EXPECT_EQ(MMLiveHandleCount(), live);
}

}  // namespace
