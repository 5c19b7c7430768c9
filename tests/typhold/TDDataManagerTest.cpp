// Element counts with overflow, resizing array handles, the copy family, the
// handle-allocation hook, numeric conversion and flattened sizes.
#include <gtest/gtest.h>

#include <cstring>

#include "TestAggregates.h"
#include "TestApp.h"
#include "TestSupport.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDUtility.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/PathRef.h"

using namespace qxtest;

namespace {

// The high bit of a size word. ORed with a count it marks a fixed size, so kFixed | 3 is a fixed
// dimension or string of 3, while a plain 4 is bounded and -1 is variable.
constexpr int32_t kFixed = static_cast<int32_t>(0x80000000u);

// The expected digits are the bit length of the magnitude: 7 needs 3 digits and 8 needs 4, and -8
// likewise needs 4. INT32_MIN has magnitude 2^31 and needs 32, and 0 needs none.
TEST(TDDataManagerCounts, CeilLog2IsTheBinaryDigitsOfTheMagnitude) {
  const struct {
    int32_t v, digits;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {7, 3}, {8, 4}, {-1, 1}, {-8, 4},
               {0x40000000, 31}, {0x7FFFFFFF, 31}, {INT32_MIN, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(CeilLog2(c.v), c.digits);
  }
}

// The limit lies below 2^29 elements: 2^14 × 2^14 = 2^28 fits, 2^15 × 2^15 = 2^30 overflows, and
// 0x1FFFFFFF alone fits. A zero size gives 0 with no overflow, even after an earlier overflow, and
// a negative size reports overflow.
TEST(TDDataManagerCounts, ElementCountsOverflowBeforeTheyCouldWrap) {
  const struct {
    const char* name;
    std::vector<int32_t> dims;
    int32_t count, overflow;
  } cases[] = {
      {"no dimensions", {}, 1, 0},
      {"plain product", {2, 3, 4}, 24, 0},
      {"2^14 squared fits", {0x4000, 0x4000}, 0x10000000, 0},
      {"2^15 squared overflows", {0x8000, 0x8000}, 0, 1},
      {"a zero anywhere wins over overflow", {3, 0, 0x7FFFFFFF}, 0, 0},
      {"zero after an overflow", {0x8000, 0x8000, 0}, 0, 0},
      {"one size of 2^29 overflows", {0x20000000}, 0, 1},
      {"one size just below 2^29", {0x1FFFFFFF}, 0x1FFFFFFF, 0},
      {"product that would wrap to a small number", {0x10000, 0x10001}, 0, 1},
      {"a negative size is no count", {4, -1}, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset to 7 so that each case shows the function writes 0 on success rather than leaving the
    // word alone.
    int32_t overflow = 7;
    EXPECT_EQ(NArrayElts(static_cast<int32_t>(c.dims.size()), c.dims.data(), &overflow), c.count);
    EXPECT_EQ(overflow, c.overflow);
    // The same sizes as (size, stride) pairs.
    std::vector<int32_t> pairs;
    // Every stride is 99, so the expected counts match only if NSubArrayElts reads just the first
    // word of each pair.
    for (int32_t d : c.dims) pairs.insert(pairs.end(), {d, 99});
    overflow = 7;
    EXPECT_EQ(NSubArrayElts(static_cast<int32_t>(c.dims.size()), pairs.data(), &overflow), c.count);
    EXPECT_EQ(overflow, c.overflow);
  }
  // A null overflow pointer is accepted and the count is still returned.
  EXPECT_EQ(NArrayElts(2, std::vector<int32_t>{5, 6}.data(), nullptr), 30);
}

// Each row of the last dimension is rounded up to whole words of 16 Booleans: 16 needs 1 word and
// 17 needs 2, so 2 rows of 17 need 2 × 2 = 4. Overflow of the leading product is still reported
// even though the last dimension is sound.
TEST(TDDataManagerCounts, PackedBooleanWordsStartEachRowInANewWord) {
  const struct {
    const char* name;
    std::vector<int32_t> dims;
    int32_t words, overflow;
  } cases[] = {
      {"two rows of 17", {2, 17}, 4, 0},
      {"one row of 16", {16}, 1, 0},
      {"one row of 17", {17}, 2, 0},
      {"empty last dimension", {5, 0}, 0, 0},
      {"empty leading dimension", {0, 5}, 0, 0},
      {"negative last size", {2, -3}, 0, 1},
      {"last size whose rounding overflows", {0x7FFFFFFF}, 0, 1},
      {"words times rows too large", {0x10000, 0x100000}, 0, 1},
      {"leading overflow stays reported", {0x8000, 0x8000, 16}, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t overflow = 7;
    EXPECT_EQ(NArrayBinwds(static_cast<int32_t>(c.dims.size()), c.dims.data(), &overflow), c.words);
    EXPECT_EQ(overflow, c.overflow);
  }
}

// Pairs are (size, stride), with the outer pair first. The block is compact only when the inner
// stride is 4 and the outer stride is 4 × 4 = 16. A gap of 20, an inner stride of 8 or a negative
// stride each break it.
TEST(TDDataManagerCounts, CompactSubArraysHaveStridesOfTheInnerBlocks) {
  const int32_t compact[] = {3, 16, 4, 4};
  const int32_t gap[] = {3, 20, 4, 4};
  const int32_t wideLast[] = {3, 32, 4, 8};
  const int32_t backwards[] = {3, -16, 4, 4};
  EXPECT_EQ(CompactSubArray(compact, 2, 4), 1);
  EXPECT_EQ(CompactSubArray(gap, 2, 4), 0);
  EXPECT_EQ(CompactSubArray(wideLast, 2, 4), 0);
  EXPECT_EQ(CompactSubArray(backwards, 2, 4), 0);
}

// BoundedOrFixedArrayType multiplies the counts, keeping the high bit only when every dimension is
// fixed: f3 × f4 gives 0x8000000C, f3 × 4 gives plain 12, and no dimensions gives 0x80000001.
// FixedArrayTDR returns a count only when every dimension is fixed, and 0 otherwise.
TEST(TDDataManagerCounts, ArrayTypeDimensionWords) {
  const int32_t f3 = kFixed | 3, f4 = kFixed | 4, big = kFixed | 0x8000;
  const struct {
    const char* name;
    std::vector<int32_t> dims;
    int32_t boundedOrFixed, fixedCount, fixedOverflow;
  } cases[] = {
      {"fixed 3, bounded 4", {f3, 4}, 12, 0, 0},
      {"fixed 3, fixed 4", {f3, f4}, static_cast<int32_t>(0x8000000C), 12, 0},
      {"fixed 3, variable", {f3, -1}, -1, 0, 0},
      {"no dimensions", {}, static_cast<int32_t>(0x80000001), 1, 0},
      {"too many fixed elements", {big, big}, static_cast<int32_t>(0x80000000), 0, 1},
      {"bounded to 0", {0, f3}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An array of 32-bit integers whose dimension words are the case's own, fixed bits included.
    const TDR array = ArrayOf(GetiL(), c.dims);
    EXPECT_EQ(BoundedOrFixedArrayType(array), c.boundedOrFixed);
    int32_t overflow = 7;
    EXPECT_EQ(FixedArrayTDR(array, &overflow), c.fixedCount);
    EXPECT_EQ(overflow, c.fixedOverflow);
    EXPECT_EQ(ArrayTypeNDims(array), static_cast<int32_t>(c.dims.size()));
  }
  // The dimension at index 1 reads back as 4. A non-array has 0 dimensions, and asking it for a
  // size gives 0.
  EXPECT_EQ(ArrayTypeDimSize(ArrayOf(GetiL(), {f3, 4}), 1), 4);
  EXPECT_EQ(ArrayTypeNDims(GetiL()), 0);
  EXPECT_EQ(ArrayTypeDimSize(GetiL(), 0), 0);

  // On a non-array FixedArrayTDR returns 0, clears the overflow word and reports, whereas
  // BoundedOrFixedArrayType ends the process, as the next test shows.
  ReportCapture reports;
  int32_t overflow = 7;
  EXPECT_EQ(FixedArrayTDR(GetiL(), &overflow), 0);
  EXPECT_EQ(overflow, 0);
  EXPECT_TRUE(reports.Has(0x7d4c0101, "This is not an array type!"));
}

TEST(TDDataManagerCountsDeathTest, BoundedOrFixedOfANonArrayEndsTheProcess) {
  // EXPECT_DEATH runs the call in a child process and matches "Bad array" against what it writes
  // to stderr.
  EXPECT_DEATH(BoundedOrFixedArrayType(GetiL()), "Bad array");
}

TEST(TDDataManagerCounts, NumericPrecisionTableAndDynamicDataCompatibility) {
  // The table is indexed directly by type code, so every code up to 0x1F listed here must lie
  // inside it.
  const uint8_t* prec = QXNumPrec();
  const struct {
    int16_t code;
    int32_t prec, dyn;
  } cases[] = {{0x00, 0, 0}, {0x01, 0, 1}, {0x02, 1, 1}, {0x03, 2, 1}, {0x04, 3, 1}, {0x08, 3, 1},
               {0x09, 0, 1}, {0x0A, 1, 1}, {0x0B, 2, 1}, {0x0C, 0, 0}, {0x0D, 1, 0}, {0x0E, 2, 0},
               {0x0F, 0, 0}, {0x15, 0, 1}, {0x16, 1, 1}, {0x17, 2, 1}, {0x18, 0, 1}, {0x1A, 1, 1},
               {0x1C, 0, 0}, {0x1E, 2, 0}, {0x1F, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(prec[c.code], c.prec);
    EXPECT_EQ(IsScalarCompatibleWithDynData(c.code), c.dyn);
  }
  // The array code is never compatible with dynamic data, whatever the scalar rules say.
  EXPECT_EQ(IsScalarCompatibleWithDynData(kTDArrayCode), 0);
}

// --- Array sizing ----------------------------------------------------------------

class ArraySizing : public ::testing::Test {
 protected:
  void TearDown() override {
    // A failed ASSERT returns early, so the handle is released here rather than at the end of each
    // test.
    if (m_handle) DSDisposeHandle(m_handle);
  }
  // The first int32 of the block is the element count; the elements follow it.
  int32_t Count() const { return reinterpret_cast<int32_t*>(*m_handle)[0]; }
  UHandle m_handle = nullptr;
};

// Three int32 elements need 4 + 12 = 16 bytes. Their data start at offset 4, are zeroed and lie on
// an 8-byte boundary.
TEST_F(ArraySizing, GrowingAnEmptyVectorGivesAClearedAlignedBlockAndShrinkingKeepsAnEmptyHandle) {
  ASSERT_EQ(VectorSetSize(GetiL(), &m_handle, 3), kNoError);
  ASSERT_NE(m_handle, nullptr);
  EXPECT_EQ(DSGetHandleSize(m_handle), 16u);
  EXPECT_EQ(Count(), 3);
  EXPECT_EQ(Hex(*m_handle + 4, 12), "00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(*m_handle + 4) % 8, 0u);

  // The marker in element 2 shows that growing keeps old elements and zeroes only the new ones: 5
  // elements give 4 + 20 = 24 bytes.
  reinterpret_cast<int32_t*>(*m_handle + 4)[2] = -1;
  ASSERT_EQ(VectorSetSize(GetiL(), &m_handle, 5), kNoError);
  EXPECT_EQ(DSGetHandleSize(m_handle), 24u);
  EXPECT_EQ(Hex(*m_handle + 4, 20), "00 00 00 00 00 00 00 00 FF FF FF FF 00 00 00 00 00 00 00 00");

  // Shrinking to 0 keeps a 4-byte handle that holds only the count word; it is not released.
  ASSERT_EQ(VectorSetSize(GetiL(), &m_handle, 0), kNoError);
  ASSERT_NE(m_handle, nullptr);
  EXPECT_EQ(DSGetHandleSize(m_handle), 4u);
  EXPECT_EQ(Count(), 0);
}

// Data alignment grows with block size: 400 bytes get 8, 4000 get 16, 20000 get 64, 80000 get 256,
// 280000 get 1024 and 1.2 MB get 4096. The handle size still reports exactly 4 + 4 × count.
TEST_F(ArraySizing, LargerBlocksAreAlignedMoreStrictly) {
  const struct {
    int32_t count;
    uintptr_t alignment;
  } cases[] = {{100, 8}, {1000, 16}, {5000, 64}, {20000, 256}, {70000, 1024}, {300000, 4096}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    UHandle h = nullptr;
    ASSERT_EQ(VectorSetSize(GetiL(), &h, c.count), kNoError);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(*h + 4) % c.alignment, 0u);
    EXPECT_EQ(DSGetHandleSize(h), 4u + 4u * static_cast<uint32_t>(c.count));
    DSDisposeHandle(h);
  }
}

// 0x10000000 four-byte elements are 2^30 bytes and are refused, leaving the handle null. So is
// 0xFFFFFFFF of 8-byte doubles over 2 dimensions. A negative count is a bad argument rather than
// an out-of-memory error.
TEST_F(ArraySizing, CountsWhoseBytesReachOneGigabyteAreRefusedBeforeAnyAllocation) {
  EXPECT_EQ(VectorSetSize(GetiL(), &m_handle, 0x10000000), kOutOfMemory);
  EXPECT_EQ(m_handle, nullptr);
  EXPECT_EQ(SetArraySizeFromTDR(GetfD(), 2, &m_handle, 0xFFFFFFFFu, 0), kOutOfMemory);
  EXPECT_EQ(m_handle, nullptr);
  EXPECT_EQ(VectorSetSize(GetiL(), &m_handle, -1), kBadArgument);
  EXPECT_EQ(m_handle, nullptr);
}

// An element type that is itself an array is refused with a report and nothing is allocated.
TEST_F(ArraySizing, BadElementTypesAndCorruptCountsAreRefused) {
  ReportCapture reports;
  EXPECT_EQ(VectorSetSize(ArrayOf(GetiL(), {-1}), &m_handle, 2), kBadArgument);
  EXPECT_TRUE(reports.Has(0x7d4c0102, "SetArraySizeFromTDR: array element cannot be an array"));
  EXPECT_EQ(m_handle, nullptr);

  // A 12-byte block with 2 count words of 0x8000 claims 2^30 elements. Resizing refuses it as
  // corrupt, reports once and leaves the block at 12 bytes.
  m_handle = DSNewHClr(12);
  reinterpret_cast<int32_t*>(*m_handle)[0] = 0x8000;
  reinterpret_cast<int32_t*>(*m_handle)[1] = 0x8000;
  EXPECT_EQ(SetArraySizeFromTDR(GetiL(), 2, &m_handle, 1, 0), kBadArgument);
  EXPECT_EQ(reports.WithId(0x7d4c0103).size(), 1u);
  EXPECT_EQ(DSGetHandleSize(m_handle), 12u);
}

TEST_F(ArraySizing, EmptyArraysAreAllocatedOnlyWhenAskedToKeepThem) {
  // With keep 0 a zero-element request leaves the handle null. With keep 1 it allocates 8 bytes,
  // one count word per dimension for the 2 dimensions.
  EXPECT_EQ(SetArraySizeFromTDR(GetfD(), 2, &m_handle, 0, 0), kNoError);
  EXPECT_EQ(m_handle, nullptr);
  EXPECT_EQ(SetArraySizeFromTDR(GetfD(), 2, &m_handle, 0, 1), kNoError);
  ASSERT_NE(m_handle, nullptr);
  EXPECT_EQ(DSGetHandleSize(m_handle), 8u);
}

// Each new element of a bounded string gets default data, so 3 elements inflate 3 times. Shrinking
// to 1 deflates the 2 dropped elements. Elements start AlignDatumCore(4) bytes into the block.
TEST_F(ArraySizing, NewBoundedStringsGetDefaultDataAndDroppedStringsAreReleased) {
  const TDR bounded = StringOf(5);
  TestStringImp::inflated = TestStringImp::deflated = 0;
  ASSERT_EQ(VectorSetSize(bounded, &m_handle, 3), kNoError);
  EXPECT_EQ(TestStringImp::inflated, 3);
  UHandle* elts = reinterpret_cast<UHandle*>(*m_handle + bounded.AlignDatumCore(4, nullptr));
  for (int i = 0; i < 3; ++i) EXPECT_NE(elts[i], nullptr);

  ASSERT_EQ(VectorSetSize(bounded, &m_handle, 1), kNoError);
  EXPECT_EQ(TestStringImp::deflated, 2);
  EXPECT_EQ(Count(), 1);
  elts = reinterpret_cast<UHandle*>(*m_handle + bounded.AlignDatumCore(4, nullptr));
  // TearDown only disposes the array block, so the string data of the surviving element are
  // deflated here first.
  bounded.DeflateData(&elts[0], 1);

  // Variable strings need no default data.
  UHandle plain = nullptr;
  TestStringImp::inflated = 0;
  // A variable string (-1) needs no default data, so growing inflates nothing.
  ASSERT_EQ(VectorSetSize(StringOf(-1), &plain, 2), kNoError);
  EXPECT_EQ(TestStringImp::inflated, 0);
  DSDisposeHandle(plain);
}

// The new count is taken from the other vector's count word even though its elements are 16-bit,
// so 7 becomes 7. A null vector gives a count of 0.
TEST_F(ArraySizing, ResizingToAnotherVectorsCount) {
  UHandle other = nullptr;
  ASSERT_EQ(VectorSetSize(GetiW(), &other, 7), kNoError);
  EXPECT_EQ(VectorResizeTDR(GetiL(), &m_handle, other), kNoError);
  EXPECT_EQ(Count(), 7);
  EXPECT_EQ(VectorResizeTDR(GetiL(), &m_handle, nullptr), kNoError);
  EXPECT_EQ(Count(), 0);
  DSDisposeHandle(other);
}

// The answer the installed host predicate gives for every type.
bool gHostWantsInflate = false;
bool HostPredicate(const TDR&) { return gHostWantsInflate; }

// Both functions agree on built-in types. Bounded and fixed strings need default data but paths do
// not. Clusters, repeated blocks and fixed arrays need it when their elements do; variable arrays
// and measurement data do not.
TEST(TDDataManagerInflate, BoundedOrFixedStringsAndArraysNeedDefaultData) {
  const struct {
    const char* name;
    TDR type;
    int32_t needs;
  } cases[] = {
      {"variable string", StringOf(-1), 0},
      {"bounded string", StringOf(5), 1},
      {"fixed string", StringOf(kFixed | 5), 1},
      {"bounded path", StringOf(5, kTDPathCode), 0},
      {"numeric", GetiL(), 0},
      {"cluster with a bounded string", ClusterOf({GetiL(), StringOf(3)}), 1},
      {"cluster with a fixed array", ClusterOf({ArrayOf(GetiL(), {kFixed | 2})}), 1},
      {"cluster with a variable array", ClusterOf({ArrayOf(GetiL(), {-1})}), 0},
      {"repeated block of bounded strings", Wrapper(kTDRepeatedBlockCode, StringOf(3), 2), 1},
      {"measurement data is not entered", Wrapper(kTDMeasureDataCode, ClusterOf({StringOf(3)})), 0},
      {"string kind, variable", GetStringTD(), 0},
      {"string kind, bounded", TDRString(nullptr, 8), 1},
      {"string kind, fixed", TDRString(nullptr, kFixed | 8), 1},
      {"path kind, bounded", TDRPath(nullptr, 8), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NeedsInflateForArrayElts(c.type), c.needs);
    EXPECT_EQ(TDContainsBoundedOrFixed(c.type), c.needs);
  }
  // The host predicate changes only NeedsInflateForArrayElts, leaving TDContainsBoundedOrFixed at
  // 0. It is removed at the end so later tests see the built-in rule.
  SetNeedsInflateForArrayEltsProc(&HostPredicate);
  gHostWantsInflate = true;
  EXPECT_EQ(NeedsInflateForArrayElts(GetiL()), 1);
  EXPECT_EQ(TDContainsBoundedOrFixed(GetiL()), 0);
  gHostWantsInflate = false;
  EXPECT_EQ(NeedsInflateForArrayElts(GetiL()), 0);
  SetNeedsInflateForArrayEltsProc(nullptr);
}

// --- Copies ------------------------------------------------------------------------

TEST(TDDataManagerCopy, CopyLStrMakesTheDestinationHoldTheSource) {
  // A handleSize of 0 means the destination ended up null. A null source leaves a non-null
  // destination as an empty 4-byte handle. The handle is resized to 4 + length both ways, so "xy"
  // into "abcdef" shrinks it to 6.
  const struct {
    const char* name;
    const char* src;
    const char* dst;
    const char* result;
    uint32_t handleSize;  // 0: no handle
  } cases[] = {
      {"null source into text", nullptr, "abc", "", 4},
      {"text into no handle", "hello", nullptr, "hello", 9},
      {"shorter text", "xy", "abcdef", "xy", 6},
      {"longer text", "abcdefgh", "xy", "abcdefgh", 12},
      {"null into no handle", nullptr, nullptr, "<null>", 0},
      {"empty into no handle", "", nullptr, "<null>", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LStrHandle src = NewLStr(c.src);
    LStrHandle dst = NewLStr(c.dst);
    EXPECT_EQ(CopyLStr(src, &dst), kNoError);
    EXPECT_EQ(LStrText(dst), c.result);
    EXPECT_EQ(dst ? DSGetHandleSize(reinterpret_cast<UHandle>(dst)) : 0u, c.handleSize);
    DisposeLStr(src);
    DisposeLStr(dst);
  }
  // A null destination pointer is refused.
  EXPECT_EQ(CopyLStr(nullptr, nullptr), kBadArgument);
}

// Here the source is the last 3 bytes of the destination itself. The copy still yields "def" in a
// 7-byte handle, so overlap between source and destination is handled. The substring fields are
// data, length and stride.
TEST(TDDataManagerCopy, CopySStringCopiesAViewAndMovesItsOwnTailInPlace) {
  LStrHandle dst = NewLStr("abcdef");
  const substring tail{(*dst)->str + 3, 3, 1};
  EXPECT_EQ(CopySString(&tail, &dst), kNoError);
  EXPECT_EQ(LStrText(dst), "def");
  EXPECT_EQ(DSGetHandleSize(reinterpret_cast<UHandle>(dst)), 7u);

  const char text[] = "wxyz";
  const substring view{reinterpret_cast<const uint8_t*>(text) + 1, 2, 1};
  EXPECT_EQ(CopySString(&view, &dst), kNoError);
  EXPECT_EQ(LStrText(dst), "xy");

  // A stride other than 1, missing data with a non-zero length, or no substring at all is refused
  // and leaves the destination unchanged.
  const substring strided{reinterpret_cast<const uint8_t*>(text), 2, 2};
  const substring noData{nullptr, 2, 1};
  EXPECT_EQ(CopySString(&strided, &dst), kBadArgument);
  EXPECT_EQ(CopySString(&noData, &dst), kBadArgument);
  EXPECT_EQ(CopySString(nullptr, &dst), kBadArgument);
  EXPECT_EQ(LStrText(dst), "xy");
  DisposeLStr(dst);

  LStrHandle none = nullptr;
  const substring empty{nullptr, 0, 1};
  // An empty view into a null handle leaves it null, while a non-empty view allocates one.
  EXPECT_EQ(CopySString(&empty, &none), kNoError);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(CopySString(&view, &none), kNoError);
  EXPECT_EQ(LStrText(none), "xy");
  DisposeLStr(none);
}

// A preallocated string of `capacity` bytes whose count is `count`, filled
// with 'z'.
LStrHandle Prealloc(uint32_t capacity, int32_t count) {
  // The count may deliberately disagree with the capacity, to show how each copy treats the
  // preallocated count.
  auto h = reinterpret_cast<LStrHandle>(DSNewHandle(capacity + 4));
  std::memset((*h)->str, 'z', capacity);
  (*h)->cnt = count;
  return h;
}

// A fixed string always ends with a count of 5: a shorter source is padded with zeros and a longer
// one is cut. A bounded string takes min(length, 5) and leaves the bytes past it untouched ('z').
// A fixed string whose preallocated count is not its size is refused and reported.
TEST(TDDataManagerCopy, BoundedAndFixedStringsArePaddedWithZerosAndCutAtTheBound) {
  const struct {
    const char* name;
    const char* src;
    int32_t lengthWord;
    int32_t preCount;
    ZvErr result;
    int32_t count;
    std::string bytes;  // the first capacity bytes after the copy
  } cases[] = {
      {"fixed 5 from ab", "ab", kFixed | 5, 5, kNoError, 5, std::string("ab\0\0\0", 5)},
      {"fixed 5 from a longer text", "abcdefg", kFixed | 5, 5, kNoError, 5, "abcde"},
      {"bounded 5 from a longer text", "abcdefg", 5, 0, kNoError, 5, "abcde"},
      {"bounded 5 from ab", "ab", 5, 3, kNoError, 2, "abzzz"},
      {"bounded 5 from null", nullptr, 5, 3, kNoError, 0, "zzzzz"},
      {"fixed with a wrong preallocated count", "ab", kFixed | 5, 2, kBadArgument, 2, "abzzz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReportCapture reports;
    LStrHandle src = NewLStr(c.src);
    LStrHandle dst = Prealloc(5, c.preCount);
    EXPECT_EQ(CopyBndFixString(src, &dst, c.lengthWord), c.result);
    EXPECT_EQ((*dst)->cnt, c.count);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>((*dst)->str), 5), c.bytes);
    EXPECT_EQ(reports.Has(0x7d4c0107, "fixed string len prealloc'd wrong?"), c.result != kNoError);
    DisposeLStr(src);
    DisposeLStr(dst);

    // The same from a sub-string view of the source text.
    const substring view{reinterpret_cast<const uint8_t*>(c.src ? c.src : ""), c.src ? int32_t(strlen(c.src)) : 0, 1};
    dst = Prealloc(5, c.preCount);
    EXPECT_EQ(CopySBndFixString(&view, &dst, c.lengthWord), c.result);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>((*dst)->str), 5), c.bytes);
    DisposeLStr(dst);
  }
}

TEST(TDDataManagerCopy, BoundedAndFixedCopiesRefuseTooSmallBlocksAndStrides) {
  ReportCapture reports;
  LStrHandle src = NewLStr("abc");
  LStrHandle dst = Prealloc(4, 4);
  const std::string tooSmall =
      "Preallocated string exists whose type thinks it needs more memory than what is preallocated.";
  // The block holds 4 bytes while the types ask for 5. The handle copy returns kBadArgument and
  // the view copy returns kOutOfMemory, but both give the same report.
  EXPECT_EQ(CopyBndFixString(src, &dst, kFixed | 5), kBadArgument);
  const substring view{(*src)->str, 3, 1};
  EXPECT_EQ(CopySBndFixString(&view, &dst, 5), kOutOfMemory);
  EXPECT_EQ(reports.WithId(0x7d4c0104).size(), 2u);
  EXPECT_TRUE(reports.Has(0x7d4c0104, tooSmall));

  // A stride of 2 is refused with its own report and the destination keeps "zzzz".
  const substring strided{(*src)->str, 3, 2};
  EXPECT_EQ(CopySBndFixString(&strided, &dst, 4), kBadArgument);
  EXPECT_TRUE(reports.Has(0x7d4c0106, "substring stride=2?"));
  EXPECT_EQ(LStrText(dst), "zzzz");

  // A length word of 0 sets the count to 0 and gives only an info-level report.
  EXPECT_EQ(CopyBndFixString(src, &dst, 0), kNoError);
  ASSERT_EQ(reports.WithId(0x7d4c0105).size(), 1u);
  EXPECT_EQ(reports.WithId(0x7d4c0105)[0].level, kDbgInfo2);
  EXPECT_EQ((*dst)->cnt, 0);

  LStrHandle none = nullptr;
  // A null handle with length 0 stays null, while a null destination pointer is refused.
  EXPECT_EQ(CopyBndFixString(src, &none, 0), kNoError);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(CopyBndFixString(src, nullptr, 3), kBadArgument);
  DisposeLStr(src);
  DisposeLStr(dst);
}

// Copying null gives a new, invalid PathRef, and that too can be copied. The caller deletes both.
TEST(TDDataManagerCopy, CopyPathOfNullGivesAnEmptyPath) {
  PathRef* out = nullptr;
  ASSERT_EQ(CopyPath(nullptr, &out), kNoError);
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(out->IsValid());
  PathRef* copy = nullptr;
  ASSERT_EQ(CopyPath(out, &copy), kNoError);
  ASSERT_NE(copy, nullptr);
  delete out;
  delete copy;
  EXPECT_EQ(CopyPath(nullptr, nullptr), kBadArgument);
}

// Counts resizes and disposals, delegating to the ordinary handles.
class CountingAlloc : public HandleAllocationInterface {
 public:
  // Each hook counts first and then delegates, so the copies behave as ordinary handles do.
  ZvErr Resize(UHandle* h, uint32_t size) const override {
    ++resizes;
    return m_normal.Resize(h, size);
  }
  ZvErr Dispose(UHandle h) const override {
    ++disposals;
    return m_normal.Dispose(h);
  }
  // Mutable because the interface methods are const.
  mutable int32_t resizes = 0;
  mutable int32_t disposals = 0;

 private:
  NormalHandleAllocationInterface m_normal;
};

class CountingManager : public IQXHandleAllocInterfaceManagerForTyphold {
 public:
  const HandleAllocationInterface* GetHandleAllocationInterface() override {
    ++asked;
    return &alloc;
  }
  CountingAlloc alloc;
  int32_t asked = 0;
};

// The manager is asked for its interface once, when installed, and passing null afterwards does
// not remove it. It is static because it stays installed for the rest of the process.
TEST(TDDataManagerCopy, FlatArraysAreCopiedThroughTheInstalledInterface) {
  // Installed for the rest of the process: it behaves like the ordinary one.
  static CountingManager manager;
  SetQXHandleAllocInterfaceMgr(&manager);
  SetQXHandleAllocInterfaceMgr(nullptr);
  EXPECT_EQ(manager.asked, 1);
  EXPECT_EQ(&TDGetHandleAllocInterface(), &manager.alloc);

  // A count of 3 four-byte elements fills the 16-byte source exactly, and the copy matches it byte
  // for byte after a single resize.
  UHandle src = DSNewHClr(16);
  reinterpret_cast<int32_t*>(*src)[0] = 3;
  reinterpret_cast<int32_t*>(*src)[3] = 0x01020304;
  UHandle dst = nullptr;
  ASSERT_EQ(CopyFlatArray(4, src, &dst, 1, 4), kNoError);
  ASSERT_NE(dst, nullptr);
  EXPECT_EQ(Hex(*dst, DSGetHandleSize(dst)), Hex(*src, 16));
  EXPECT_EQ(manager.alloc.resizes, 1);

  // A source whose size words claim more than its block holds is refused
  // before the destination is touched.
  reinterpret_cast<int32_t*>(*src)[0] = 0x0FFFFFFF;
  EXPECT_NE(CopyFlatArray(4, src, &dst, 1, 4), kNoError);
  EXPECT_EQ(DSGetHandleSize(dst), 16u);
  reinterpret_cast<int32_t*>(*src)[0] = 0x20000000;
  EXPECT_EQ(CopyFlatArray(4, src, &dst, 1, 4), kOutOfMemory);
  EXPECT_EQ(manager.alloc.resizes, 1);

  // A null source disposes the destination through the interface and nulls it. A second call finds
  // nothing to dispose.
  EXPECT_EQ(CopyFlatArray(4, nullptr, &dst, 1, 4), kNoError);
  EXPECT_EQ(dst, nullptr);
  EXPECT_EQ(manager.alloc.disposals, 1);
  EXPECT_EQ(CopyFlatArray(4, nullptr, &dst, 1, 4), kNoError);
  EXPECT_EQ(manager.alloc.disposals, 1);
  DSDisposeHandle(src);
}

// --- Conversion and sizes -----------------------------------------------------------

TEST(TDDataManagerConvert, NumericsConvertAndOtherTypesAreLeftAlone) {
  const int32_t seven = 7;
  double d = 0;
  // 7 becomes 7.0 and 2.5 becomes 2. A string destination is not numeric, so its handle stays
  // null.
  ConvertNumTDR(GetiL(), &seven, GetfD(), &d, 0);
  EXPECT_EQ(d, 7.0);
  const double half = 2.5;
  int32_t i = 0;
  ConvertNumTDR(GetfD(), &half, GetiL(), &i, 0);
  EXPECT_EQ(i, 2);
  LStrHandle s = nullptr;
  ConvertNumTDR(GetiL(), &seven, StringOf(-1), &s, 0);
  EXPECT_EQ(s, nullptr);
}

TEST(TDDataManagerConvert, FlatSizeOfNumerics) {
  ScopedTestApp app;
  const uint32_t version = ZVCoreSHPatchAppInterface::kVersion;
  const double d = 1.5;
  // The flat size of a double is 8 bytes. For a 16-bit integer it is 2 bytes even with no data
  // pointer.
  EXPECT_EQ(FlatSizeTDR(GetfD(), &d, version, nullptr, false, kStringDataAsStored), 8u);
  EXPECT_EQ(FlatSizeTDR(GetiW(), nullptr, version, nullptr, true, kStringDataAsStored), 2u);
}

}  // namespace
