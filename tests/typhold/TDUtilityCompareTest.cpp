// Data comparison by type: the built-in rules per type code and the registry
// of comparison procedures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestAggregates.h"
#include "TestSupport.h"
#include "typhold/TDArray.h"
#include "typhold/TDBlock.h"
#include "typhold/TDCluster.h"
#include "typhold/TDDataPlan.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDUtility.h"
#include "typhold/TDUtilityCompare.h"
#include "typhold/TypeManager.h"

using namespace qxtest;

namespace {

int32_t Sign(int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Not for numeric codes: the numeric handles expect the numeric kinds.
TDR Leaf(int16_t code) { return TDR(TDImpPtr(new TestLeafImp(code)), 1); }

// An unsigned integer type of the code's width carrying an enum attribute.
TDR WithEnum(int16_t code) {
  TDWEnum items;
  items.AppendString("zero");
  items.AppendString("one");
  TDWBasicNumeric w(MakeDefaultTDRForTypeCode(code).CheckOut().GetImpPtr(), 1);
  w.SetEnum(items);
  return w.CheckIn();
}

// A 1-D or n-D array handle of int32 elements.
UHandle Int32Array(std::vector<int32_t> dims, std::vector<int32_t> elts) {
  const size_t header = 4 * dims.size();
  UHandle h = DSNewHClr(static_cast<uint32_t>(header + 4 * elts.size()));
  std::memcpy(*h, dims.data(), header);
  if (!elts.empty()) std::memcpy(*h + header, elts.data(), 4 * elts.size());
  return h;
}

TEST(CompareDataTDR, BooleansCompareByBytesAndOrderByTheFirstOperand) {
  const TDR b8 = GetBoolTD();
  const TDR b16 = Leaf(kTDBooleanU16Code);
  const struct {
    uint8_t a, b;
    int32_t result;
  } bytes[] = {{1, 2, 1}, {0, 1, -1}, {1, 1, 0}, {2, 0, 1}, {0, 0, 0}};
  for (const auto& c : bytes) {
    SCOPED_TRACE(testing::Message() << int(c.a) << " " << int(c.b));
    EXPECT_EQ(CompareDataTDR(b8, &c.a, &c.b, 0, 0), c.result);
  }
  const struct {
    uint16_t a, b;
    int32_t result;
  } words[] = {{0x8000, 0x8000, 0}, {0, 0x8000, -1}, {0x0001, 0x8000, 1}};
  for (const auto& c : words) {
    SCOPED_TRACE(c.a);
    EXPECT_EQ(CompareDataTDR(b16, &c.a, &c.b, 0, 0), c.result);
  }
}

TEST(CompareDataTDR, StringsTreatANullHandleAsEmpty) {
  const struct {
    const char* a;
    const char* b;
    int32_t sign;
  } cases[] = {{nullptr, nullptr, 0}, {nullptr, "", 0},   {"", nullptr, 0},      {nullptr, "x", -1},
               {"x", nullptr, 1},     {"abc", "abc", 0}, {"abc", "abd", -1},    {"abd", "abc", 1},
               {"ab", "abc", -1}};
  for (int16_t code : {kTDStringCode, kTDPictCode, kTDTagCode}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << code << " " << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null"));
      LStrHandle a = NewLStr(c.a);
      LStrHandle b = NewLStr(c.b);
      EXPECT_EQ(Sign(CompareDataTDR(Leaf(code), &a, &b, 0, 0)), c.sign);
      DisposeLStr(a);
      DisposeLStr(b);
    }
  }
}

TEST(CompareDataTDR, NumbersCompareByValueUnlessAskedForRawBytes) {
  const int32_t minus1 = -1, one = 1;
  EXPECT_LT(CompareDataTDR(GetiL(), &minus1, &one, 0, 0), 0);
  EXPECT_EQ(CompareDataTDR(GetiL(), &one, &one, 0, 0), 0);
  // As bytes in memory, -1 (all ones) is the larger.
  EXPECT_GT(CompareDataTDRCore(GetiL(), false, &minus1, &one, 0, 0, 1), 0);
  const uint32_t big = 0xFFFFFFFFu, small = 1;
  EXPECT_GT(CompareDataTDR(GetuL(), &big, &small, 0, 0), 0);
  const double x = -0.5, y = 0.25;
  EXPECT_LT(CompareDataTDR(GetfD(), &x, &y, 0, 0), 0);
  // A refnum is an unsigned number of its size.
  EXPECT_GT(CompareDataTDR(Leaf(kTDRefnumCode), &big, &small, 0, 0), 0);
}

class CompareArrays : public ::testing::Test {
 protected:
  void TearDown() override {
    for (UHandle h : m_handles) DSDisposeHandle(h);
  }
  UHandle Keep(UHandle h) {
    m_handles.push_back(h);
    return h;
  }
  int32_t Compare(const TDR& type, UHandle a, UHandle b, bool arrayOrder = false, int32_t y = 0) {
    return Sign(CompareDataTDRCore(type, arrayOrder, &a, &b, 0, y, 0));
  }
  std::vector<UHandle> m_handles;
};

TEST_F(CompareArrays, CountsFirstThenDimensionBytesThenElements) {
  const TDR vector = ArrayOf(GetiL(), {-1});
  const TDR matrix = ArrayOf(GetiL(), {-1, -1});
  UHandle two = Keep(Int32Array({2}, {9, 9}));
  UHandle three = Keep(Int32Array({3}, {1, 1, 1}));
  UHandle low = Keep(Int32Array({3}, {1, -5, 1}));
  UHandle empty = Keep(Int32Array({0}, {}));
  UHandle m23 = Keep(Int32Array({2, 3}, {0, 0, 0, 0, 0, 0}));
  UHandle m32 = Keep(Int32Array({3, 2}, {0, 0, 0, 0, 0, 0}));
  const struct {
    const char* name;
    const TDR& type;
    UHandle a, b;
    int32_t sign;
  } cases[] = {
      {"fewer elements first, whatever they hold", vector, two, three, -1},
      {"more elements last", vector, three, two, 1},
      {"equal", vector, three, three, 0},
      {"element by element as numbers", vector, low, three, -1},
      {"null and empty are equal", vector, nullptr, empty, 0},
      {"null against elements", vector, nullptr, two, -1},
      {"same count, dimension words as bytes", matrix, m23, m32, -1},
      {"same count, dimension words as bytes, reversed", matrix, m32, m23, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Compare(c.type, c.a, c.b), c.sign);
  }
}

TEST_F(CompareArrays, ArrayOrderSortsMissingArraysAfterPresentOnes) {
  const TDR vector = ArrayOf(GetiL(), {-1});
  UHandle empty = Keep(Int32Array({0}, {}));
  UHandle two = Keep(Int32Array({2}, {1, 2}));
  EXPECT_EQ(Compare(vector, nullptr, empty, true), 1);
  EXPECT_EQ(Compare(vector, empty, nullptr, true), -1);
  EXPECT_EQ(Compare(vector, nullptr, nullptr, true), 0);
  EXPECT_EQ(Compare(vector, empty, two, true), -1);  // by the dimension word
}

TEST_F(CompareArrays, OptionYComparesPlainElementsAsBytes) {
  const TDR vector = ArrayOf(GetiL(), {-1});
  UHandle neg = Keep(Int32Array({1}, {-1}));
  UHandle pos = Keep(Int32Array({1}, {1}));
  EXPECT_EQ(Compare(vector, neg, pos, false, 0), -1);
  EXPECT_EQ(Compare(vector, neg, pos, false, 1), 1);
}

TEST(CompareDataTDRClusters, ElementsAreComparedAtTheirAlignedOffsets) {
  const TDR cluster = ClusterOf({GetiB(), GetiL()});
  const int32_t previous = TDGetDSAlign();
  // Bytes: the int8, then the int32 either right after it (bytes 1 to 4) or
  // at offset 4 (bytes 4 to 7); the two readings disagree on the order.
  uint8_t a[8] = {7, 0, 0, 0, 0, 0, 0, 1};
  uint8_t b[8] = {7, 5, 0, 0, 0, 0, 0, 0};
  SetDSAlign(1);
  EXPECT_LT(CompareDataTDR(cluster, a, b, 0, 0), 0);
  SetDSAlign(4);
  EXPECT_GT(CompareDataTDR(cluster, a, b, 0, 0), 0);
  SetDSAlign(previous);

  const TDR repeated = Wrapper(kTDRepeatedBlockCode, GetiW(), 3);
  const int16_t r1[3] = {1, 2, 3}, r2[3] = {1, 2, -3};
  EXPECT_GT(CompareDataTDR(repeated, r1, r2, 0, 0), 0);
  EXPECT_EQ(CompareDataTDR(repeated, r1, r1, 0, 0), 0);
}

TEST(CompareDataTDRClusters, ClusterOfAnIntegerAndAString) {
  TDWCluster w(reinterpret_cast<const unsigned char*>("pair"));
  w << GetiL() << GetStringTD();
  const TDR cluster = w.CheckIn();
  // The string handle sits where the default alignment puts it after the int.
  const int off = GetStringTD().AlignDatumCore(4, nullptr);
  struct Pair {
    Pair(int32_t n, LStrHandle s, int at) : s(s) {
      std::memcpy(bytes, &n, 4);
      std::memcpy(bytes + at, &s, sizeof s);
    }
    uint8_t bytes[32] = {};
    LStrHandle s;
  };
  const struct {
    int32_t na;
    const char* sa;
    int32_t nb;
    const char* sb;
    int32_t sign;
  } cases[] = {{1, "abc", 1, "abc", 0}, {1, "abc", 2, "aaa", -1}, {2, "abc", 2, "abd", -1},
               {2, nullptr, 2, "", 0},  {2, "x", 2, nullptr, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.na << (c.sa ? c.sa : "null") << c.nb << (c.sb ? c.sb : "null"));
    Pair a(c.na, NewLStr(c.sa), off);
    Pair b(c.nb, NewLStr(c.sb), off);
    EXPECT_EQ(Sign(CompareDataTDR(cluster, a.bytes, b.bytes, 0, 0)), c.sign);
    EXPECT_EQ(Sign(CompareDataTDR(cluster, b.bytes, a.bytes, 0, 0)), -c.sign);
    DisposeLStr(a.s);
    DisposeLStr(b.s);
  }
}

// A string's count is believed only as far as its handle holds the bytes, and
// a count below zero reads as empty, except that a missing string is equal
// only to one whose count is zero; alone and inside a cluster, planned or not.
TEST(CompareDataTDRClusters, StringCountsAreBoundedByTheirHandles) {
  struct Str {
    const char* text;  // the bytes the handle holds; null: no handle
    int32_t cnt;
  };
  const auto make = [](const Str& s) {
    LStrHandle h = NewLStr(s.text);
    if (h) (*h)->cnt = s.cnt;
    return h;
  };
  const struct {
    Str a;
    Str b;
    int32_t result;
  } cases[] = {{{"abc", 10}, {"abc", 3}, 0},      {{"abcde", 10}, {"abcdef", 6}, -1}, {{"abd", 99}, {"abc", 3}, 1},
               {{"abc", 2}, {"abd", 2}, 0},       {{"ab", -4}, {"", 0}, 0},           {{"ab", -4}, {nullptr, 0}, 1},
               {{nullptr, 0}, {"", -1}, -1},      {{"abc", 0}, {nullptr, 0}, 0},      {{"", 0}, {"x", 0x7FFFFFFF}, -1}};
  TDWCluster w(reinterpret_cast<const unsigned char*>("pair"));
  w << GetiL() << GetStringTD();
  const TDR cluster = w.CheckIn();
  const int off = GetStringTD().AlignDatumCore(4, nullptr);
  for (const bool plans : {true, false}) {
    TDSetDataPlansEnabled(plans);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << plans << " " << (c.a.text ? c.a.text : "null") << "/" << c.a.cnt << " "
                                      << (c.b.text ? c.b.text : "null") << "/" << c.b.cnt);
      LStrHandle a = make(c.a);
      LStrHandle b = make(c.b);
      EXPECT_EQ(CompareDataTDR(GetStringTD(), &a, &b, 0, 0), c.result);
      EXPECT_EQ(CompareDataTDR(GetStringTD(), &b, &a, 0, 0), -c.result);
      uint8_t da[32] = {};
      uint8_t db[32] = {};
      const int32_t n = 5;
      for (uint8_t* d : {da, db}) std::memcpy(d, &n, 4);
      std::memcpy(da + off, &a, sizeof a);
      std::memcpy(db + off, &b, sizeof b);
      EXPECT_EQ(CompareDataTDR(cluster, da, db, 0, 0), c.result);
      EXPECT_EQ(CompareDataTDR(cluster, db, da, 0, 0), -c.result);
      EXPECT_EQ(CompareDataTDRCore(cluster, true, da, db, 0, 0, 1), c.result);
      DisposeLStr(a);
      DisposeLStr(b);
    }
  }
  TDSetDataPlansEnabled(true);
}

// Texts of every length up to past the longest compared without a call, one
// byte apart at each place, order as memcmp orders their bytes (unsigned,
// the first difference deciding), alone and after an equal number in a
// cluster.
TEST(CompareDataTDRClusters, TextsOrderByTheirFirstDifferingByte) {
  TDWCluster w(reinterpret_cast<const unsigned char*>("pair"));
  w << GetiL() << GetStringTD();
  const TDR cluster = w.CheckIn();
  const int off = GetStringTD().AlignDatumCore(4, nullptr);
  const struct {
    uint8_t low, high;
  } pairs[] = {{0x00, 0x01}, {0x7F, 0x80}, {0x00, 0xFF}, {0xFE, 0xFF}};
  for (int32_t n = 1; n <= 40; ++n) {
    for (int32_t at = 0; at < n; ++at) {
      for (const auto& p : pairs) {
        SCOPED_TRACE(testing::Message() << "length " << n << " at " << at << " " << int(p.low) << "<" << int(p.high));
        std::string text(static_cast<size_t>(n), '\0');
        for (int32_t i = 0; i < n; ++i) text[static_cast<size_t>(i)] = static_cast<char>(0x41 + (i * 7) % 50);
        // Later bytes that order the other way must not count.
        std::string lower = text, higher = text;
        lower[static_cast<size_t>(at)] = static_cast<char>(p.low);
        higher[static_cast<size_t>(at)] = static_cast<char>(p.high);
        for (int32_t i = at + 1; i < n; ++i) {
          lower[static_cast<size_t>(i)] = static_cast<char>(0xFF);
          higher[static_cast<size_t>(i)] = 0;
        }
        // The texts hold zero bytes: made here, not from C strings.
        LStrHandle a = reinterpret_cast<LStrHandle>(DSNewHandle(static_cast<uint32_t>(n) + 4));
        LStrHandle b = reinterpret_cast<LStrHandle>(DSNewHandle(static_cast<uint32_t>(n) + 4));
        (*a)->cnt = n;
        (*b)->cnt = n;
        std::memcpy((*a)->str, lower.data(), static_cast<size_t>(n));
        std::memcpy((*b)->str, higher.data(), static_cast<size_t>(n));
        EXPECT_EQ(CompareDataTDR(GetStringTD(), &a, &b, 0, 0), -1);
        EXPECT_EQ(CompareDataTDR(GetStringTD(), &b, &a, 0, 0), 1);
        EXPECT_EQ(CompareDataTDR(GetStringTD(), &a, &a, 0, 0), 0);
        uint8_t da[32] = {};
        uint8_t db[32] = {};
        std::memcpy(da + off, &a, sizeof a);
        std::memcpy(db + off, &b, sizeof b);
        EXPECT_EQ(CompareDataTDR(cluster, da, db, 0, 0), -1);
        EXPECT_EQ(CompareDataTDR(cluster, db, da, 0, 0), 1);
        // Equal text, the shorter one first.
        (*b)->cnt = at;
        std::memcpy((*b)->str, lower.data(), static_cast<size_t>(at));
        EXPECT_EQ(CompareDataTDR(cluster, da, db, 0, 0), 1);
        EXPECT_EQ(CompareDataTDR(cluster, db, da, 0, 0), -1);
        DisposeLStr(a);
        DisposeLStr(b);
      }
    }
  }
}

TEST(CompareDataTDRBlocks, RawBytesAndUncomparableKinds) {
  ReportCapture reports;
  const uint32_t a = 1, b = 2;
  EXPECT_EQ(CompareDataTDR(Leaf(kTDVoidCode), &a, &b, 0, 0), 0);
  EXPECT_LT(CompareDataTDR(Leaf(kTDPtrCode), &a, &b, 0, 0), 0);
  EXPECT_LT(CompareDataTDR(Leaf(kTDBlockCode), &a, &b, 0, 0), 0);
  EXPECT_EQ(CompareDataTDR(Leaf(kTDFunctionCode), &a, &b, 0, 0), 0);
  EXPECT_TRUE(reports.Has(0x7d4c0202, "CompareData: tc=0x000000f0?"));
  EXPECT_EQ(CompareDataTDR(Leaf(0x84), &a, &b, 0, 0), 0);
  EXPECT_EQ(reports.WithId(0x7d4c0205).size(), 1u);
  EXPECT_LT(CompareDataTDR(Leaf(kTDSubStringCode), &a, &b, 0, 0), 0);
  EXPECT_TRUE(reports.Has(0x7d4c0204, "CompareData for subtypes should be implemented correctly."));

  // Raw byte handles: by size, then by bytes.
  UHandle h1 = DSNewHClr(2);
  UHandle h2 = DSNewHClr(3);
  UHandle h0 = nullptr;
  const TDR raw = Leaf(0x31);
  EXPECT_LT(CompareDataTDR(raw, &h1, &h2, 0, 0), 0);
  EXPECT_GT(CompareDataTDR(raw, &h2, &h1, 0, 0), 0);
  EXPECT_LT(CompareDataTDR(raw, &h0, &h1, 0, 0), 0);
  EXPECT_EQ(CompareDataTDR(raw, &h0, &h0, 0, 0), 0);
  (*h1)[1] = 5;
  UHandle h3 = DSNewHClr(2);
  EXPECT_GT(CompareDataTDR(raw, &h1, &h3, 0, 0), 0);
  DSDisposeHandle(h1);
  DSDisposeHandle(h2);
  DSDisposeHandle(h3);
}

int32_t gCalls = 0;
int32_t Answer42(const TDR&, bool, const void*, const void*, int32_t, int32_t, int32_t) {
  ++gCalls;
  return 42;
}
bool OnlyNamedCustom(const TDR& type) {
  std::string name;
  type.GetName(&name);
  return name == "custom";
}
bool Never(const TDR&) { return false; }

// A registration stays for the rest of the process, and a code once
// registered is no longer compared or table-hashed by the built-in rules
// alone: the tests that register run in a process of their own.
void RegisteredProcedureReplacesTheBuiltInRule() {
  const uint8_t a = 1, b = 2;
  ASSERT_EQ(RegisterCompareDataFunctionForTypeCode(kTDUInt8Code, nullptr, &Answer42), kNoError);
  EXPECT_EQ(CompareDataTDR(GetuB(), &a, &b, 0, 0), 42);
  // Enum codes use the registration of their base code.
  const TDR enum8 = WithEnum(kTDUInt8Code);
  ASSERT_EQ(enum8.GetTypeCode(), kTDEnumUInt8Code);
  EXPECT_EQ(CompareDataTDR(enum8, &a, &b, 0, 0), 42);

  // A registration under an enum code is never consulted.
  ASSERT_EQ(RegisterCompareDataFunctionForTypeCode(kTDEnumUInt16Code, nullptr, &Answer42), kNoError);
  const uint16_t w1 = 1, w2 = 2;
  const TDR enum16 = WithEnum(kTDUInt16Code);
  ASSERT_EQ(enum16.GetTypeCode(), kTDEnumUInt16Code);
  EXPECT_LT(CompareDataTDR(enum16, &w1, &w2, 0, 0), 0);

  // A predicate chooses the types the procedure is for; the rest fall back.
  ASSERT_EQ(RegisterCompareDataFunctionForTypeCode(kTDUInt8Code, &OnlyNamedCustom, &Answer42), kNoError);
  EXPECT_LT(CompareDataTDR(GetuB(), &a, &b, 0, 0), 0);
  EXPECT_EQ(CompareDataTDR(TDRUInt8(reinterpret_cast<const unsigned char*>("custom")), &a, &b, 0, 0), 42);

  // A predicate that declines every type leaves the built-in rule in force.
  ASSERT_EQ(RegisterCompareDataFunctionForTypeCode(kTDUInt8Code, &Never, &Answer42), kNoError);
  EXPECT_LT(CompareDataTDR(GetuB(), &a, &b, 0, 0), 0);
}

TEST(CompareDataTDRRegistry, ARegisteredProcedureReplacesTheBuiltInRule) {
  RunInFreshProcess({}, [] {
    RegisteredProcedureReplacesTheBuiltInRule();
    return std::string();
  });
}

int32_t CountEqual(const TDR&, bool, const void*, const void*, int32_t, int32_t, int32_t) {
  ++gCalls;
  return 0;
}

// Data without storage has nothing to tell two values apart: all the repeats
// of a repeated block, or all the elements of an array, of such data compare
// as the first does, in one turn (a record asks for up to 2^31 repeats, size
// words for up to 2^30 elements). The procedure that counts the turns is
// registered in a process of the test's own.
void DataWithoutStorageComparesInOneTurn() {
  ASSERT_EQ(RegisterCompareDataFunctionForTypeCode(kTDVoidCode, nullptr, &CountEqual), kNoError);
  TDWCluster pair(static_cast<const unsigned char*>(nullptr));
  ASSERT_EQ(pair.AppendEltTD(GetVoidTD()), kNoError);
  ASSERT_EQ(pair.AppendEltTD(GetVoidTD()), kNoError);
  const TDR voids = pair.CheckIn();
  TDWRepeatedBlock repeats;
  ASSERT_EQ(repeats.SetNumBlocks(0x7FFFFFFF), kNoError);
  ASSERT_EQ(repeats.SetEltTD(voids), kNoError);
  const TDR repeated = repeats.CheckIn();
  ASSERT_EQ(repeated.DataSizeCore(nullptr), 0);
  const uint8_t a = 1, b = 2;
  gCalls = 0;
  EXPECT_EQ(CompareDataTDR(repeated, &a, &b, 0, 0), 0);
  EXPECT_EQ(gCalls, 2);

  const TDR array = TDRArray(1, voids, nullptr);
  ASSERT_FALSE(array.IsNull());
  UHandle ha = DSNewHClr(4), hb = DSNewHClr(4);
  const int32_t many = 0x10000000;
  std::memcpy(*ha, &many, 4);
  std::memcpy(*hb, &many, 4);
  gCalls = 0;
  EXPECT_EQ(CompareDataTDR(array, &ha, &hb, 0, 0), 0);
  EXPECT_EQ(gCalls, 2);
  DSDisposeHandle(ha);
  DSDisposeHandle(hb);
}

TEST(CompareDataTDRBlocks, DataWithoutStorageComparesInOneTurn) {
  RunInFreshProcess({}, [] {
    DataWithoutStorageComparesInOneTurn();
    return std::string();
  });
}

TEST(CompareDataTDRRegistry, ANullProcedureIsRefused) {
  ReportCapture reports;
  EXPECT_EQ(RegisterCompareDataFunctionForTypeCode(kTDInt16Code, &Never, nullptr), kBadArgument);
  EXPECT_TRUE(reports.Has(0x7d4c0201, "Tried to register a NULL comparison proc for type code 0x00000002"));
  const int16_t a = 1, b = 2;
  EXPECT_LT(CompareDataTDR(GetiW(), &a, &b, 0, 0), 0);
}

}  // namespace
