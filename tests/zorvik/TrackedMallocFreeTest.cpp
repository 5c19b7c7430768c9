// The core's allocation functions, block utilities and placement deletors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zorvik/BinDataWriter.h"
#include "zorvik/Endianizer.h"
#include "zorvik/ZVMemory.h"

namespace {

// Eight zero-byte requests must each give a non-null pointer not already in the set. So a size of
// 0 still yields a distinct block that can be freed on its own.
TEST(TrackedMallocTest, OperatorNewOfZeroGivesDistinctBlocks) {
  std::set<void*> blocks;
  for (int i = 0; i < 8; ++i) {
    void* p = ZVOperatorNew(0);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(blocks.insert(p).second);
  }
  for (void* p : blocks) ZVOperatorDelete(p);
}

TEST(TrackedMallocTest, OutOfMemoryThrowsOrReturnsNull) {
  const size_t huge = static_cast<size_t>(-1) - 4096;  // more than any address space holds
  EXPECT_EQ(ZVMalloc(huge), nullptr);
  EXPECT_EQ(ZVOperatorNew(huge, std::nothrow), nullptr);
  // The plain form must throw std::bad_alloc with the text "bad allocation". Reaching FAIL means
  // nothing was thrown, while the malloc and nothrow forms above return null instead.
  try {
    ZVOperatorNew(huge);
    FAIL() << "no exception";
  } catch (const std::bad_alloc& e) {
    EXPECT_STREQ(e.what(), "bad allocation");
  }
  EXPECT_THROW(ZVOperatorNewArray(huge), std::bad_alloc);
  // Freeing null must be accepted by both the malloc path and the array path.
  ZVFree(nullptr);
  ZVOperatorDeleteArray(nullptr);
}

// Sizes from 1 byte to 64 KiB must each come back on an 8-byte boundary. The memset over the full
// size checks that every requested byte can be written.
TEST(TrackedMallocTest, BlocksAreUsableAndEightByteAligned) {
  for (size_t size : {1u, 7u, 16u, 1000u, 65536u}) {
    auto* p = static_cast<unsigned char*>(ZVMalloc(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    std::memset(p, 0xab, size);
    ZVFree(p);
  }
}

TEST(TrackedMallocTest, HeapObjectsUseTheCoreAllocator) {
  // Deriving from ZVHeapObject routes new and delete of Thing through the core allocator. The
  // check covers the pair working and the member initializer running.
  struct Thing : ZVHeapObject {
    int value = 3;
  };
  Thing* t = new Thing;
  EXPECT_EQ(t->value, 3);
  delete t;
}

TEST(BlockUtilitiesTest, BlockCmp) {
  struct Case {
    const char* a;
    const char* b;
    size_t length;
    int32_t expected;
  } cases[] = {
      {"abc", "abd", 3, -1}, {"abc", "abd", 2, 0}, {"abd", "abc", 3, 1}, {"abc", "xyz", 0, 0},
      {"\x80", "\x7f", 1, 1},  // bytes compare unsigned
  };
  // BlockCmp gives -1, 0 or 1 and looks only at the first length bytes. "abc" and "abd" differ at
  // the third byte, so a length of 2 gives 0 and a length of 0 always gives 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(BlockCmp(c.a, c.b, c.length), c.expected);
  }
}

// The first move shifts ten bytes one place right over themselves, so the buffer reads 0 then
// 0123456789. The second move shifts them back, and ClearMem then zeroes bytes 2 to 4.
TEST(BlockUtilitiesTest, MoveBlockHandlesOverlapAndClearMemZeroes) {
  // Ten characters plus the NUL fill eleven of the twelve bytes, which leaves room for the
  // one-byte shift to the right.
  char buf[12] = "0123456789";
  MoveBlock(buf, buf + 1, 10);
  EXPECT_EQ(std::string(buf, 11), "00123456789");
  MoveBlock(buf + 1, buf, 10);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  // A zero length with null pointers must do nothing.
  MoveBlock(nullptr, nullptr, 0);
  ClearMem(buf + 2, 3);
  EXPECT_EQ(std::string(buf, 10), std::string("01\0\0\0" "56789", 10));
}

// Holds the ids of destroyed Tracked objects in destruction order, so the deletor tests can
// compare that order.
std::vector<int> gDestroyed;

struct Tracked {
  int id;
  ~Tracked() { gDestroyed.push_back(id); }
};

// Three objects are built in static storage and each gets a deletor. Running the deletors destroys
// them newest first, as 3, 2, 1, and a second run finds the list empty, so nothing is destroyed
// twice.
TEST(PlacementDeletorTest, DeletorsRunNewestFirstOnce) {
  alignas(Tracked) static unsigned char storage[3][sizeof(Tracked)];
  gDestroyed.clear();
  for (int i = 0; i < 3; ++i) {
    Tracked* t = new (storage[i]) Tracked{i + 1};
    ZVPlacementNewRegisterDeletor(new ZVPlacementDelete<Tracked>(t));
  }
  ZVPlacementNewRunDeletors();
  EXPECT_THAT(gDestroyed, ::testing::ElementsAre(3, 2, 1));
  ZVPlacementNewRunDeletors();
  EXPECT_EQ(gDestroyed.size(), 3u);
}

// A deletor registered while the list runs goes into a new list.
struct Registrar {
  ~Registrar();
};
alignas(Tracked) unsigned char gLateStorage[sizeof(Tracked)];
// This destructor runs during a deletor run, so the Tracked built and registered here must not be
// picked up by that same run.
Registrar::~Registrar() {
  Tracked* t = new (gLateStorage) Tracked{99};
  ZVPlacementNewRegisterDeletor(new ZVPlacementDelete<Tracked>(t));
}

// The first run destroys only the Registrar, whose destructor registers the deletor for Tracked
// 99. That deletor waits, and only the second run destroys 99.
TEST(PlacementDeletorTest, DeletorRegisteredWhileRunningWaitsForTheNextRun) {
  alignas(Registrar) static unsigned char storage[sizeof(Registrar)];
  gDestroyed.clear();
  ZVPlacementNewRegisterDeletor(new ZVPlacementDelete<Registrar>(new (storage) Registrar));
  ZVPlacementNewRunDeletors();
  EXPECT_TRUE(gDestroyed.empty());
  ZVPlacementNewRunDeletors();
  EXPECT_THAT(gDestroyed, ::testing::ElementsAre(99));
}

// Counts its constructions and destructions.
std::atomic<int> gHeldBuilt{0}, gHeldDestroyed{0};
// Only the constructor sets alive, so reading true after a rebuild shows that the constructor ran
// again in the same storage.
struct Held {
  Held() : alive(true) { ++gHeldBuilt; }
  ~Held() { ++gHeldDestroyed; }
  bool alive;
};

// The static holder keeps its storage across deletor runs. Get builds the object once, the run
// destroys it, and the next Get rebuilds it at the same address, so there are two constructions
// and, after another run, two destructions.
TEST(PlacementHolderTest, TheFirstUseAfterTheDeletorsRanBuildsTheObjectAgainInPlace) {
  static ZVPlacementHolder<Held> holder;
  gHeldBuilt = 0;
  gHeldDestroyed = 0;
  Held* first = &holder.Get();
  EXPECT_EQ(&holder.Get(), first);
  EXPECT_EQ(gHeldBuilt, 1);

  ZVPlacementNewRunDeletors();
  EXPECT_EQ(gHeldDestroyed, 1);
  Held& again = holder.Get();
  EXPECT_EQ(&again, first);
  EXPECT_TRUE(again.alive);
  EXPECT_EQ(gHeldBuilt, 2);

  // The rebuilt object registered a deletor of its own.
  ZVPlacementNewRunDeletors();
  EXPECT_EQ(gHeldDestroyed, 2);
}

// Runs the deletors when it goes, as a stop of the memory manager would: the
// object that a test built in a holder of its own goes with its deletor, and
// no later test of the process finds that deletor still registered.
struct DeletorsRunAtTheEnd {
  DeletorsRunAtTheEnd() = default;
  DeletorsRunAtTheEnd(const DeletorsRunAtTheEnd&) = delete;
  DeletorsRunAtTheEnd& operator=(const DeletorsRunAtTheEnd&) = delete;
  ~DeletorsRunAtTheEnd() { ZVPlacementNewRunDeletors(); }
};

// Eight threads call Get on a fresh holder at the same time. One construction and a single shared
// address show that only one thread built the object.
TEST(PlacementHolderTest, ThreadsMeetingAtTheFirstUseBuildOneObject) {
  static ZVPlacementHolder<Held> holder;
  // It is declared before the threads, so it is destroyed at the end of the body and runs the
  // deletors only after every thread has joined.
  const DeletorsRunAtTheEnd deletors;
  gHeldBuilt = 0;
  std::vector<Held*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &holder.Get(); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(gHeldBuilt, 1);
  for (Held* h : seen) EXPECT_EQ(h, seen[0]);
}

// After the deletors ran, both endianizer accessors return the same pointers as before. The
// big-endian one still reads 0x12 0x34 as 0x1234.
TEST(PlacementHolderTest, TheEndianizersWorkAgainAfterTheDeletorsRan) {
  const Endianizer* big = BigEndianizer();
  const Endianizer* native = NativeEndianizerInstance();
  ZVPlacementNewRunDeletors();
  EXPECT_EQ(BigEndianizer(), big);
  EXPECT_EQ(NativeEndianizerInstance(), native);
  const unsigned char bytes[2] = {0x12, 0x34};
  EXPECT_EQ(BigEndianizer()->Get16(bytes), 0x1234);
}

}  // namespace
