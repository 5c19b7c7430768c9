// The array kinds: dimension words and their bound and shape classes,
// interning, type records, type comparison, and array data: default data,
// flattened form, reading with bounds and fixed sizes, verification, copies
// and conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "KindCatalogue.h"
#include "TestApp.h"
#include "TestKinds.h"
#include "TestStreams.h"
#include "TestTypeRecords.h"
#include "TestSupport.h"
#include "typhold/FlattenedTypeCache.h"
#include "typhold/PersistTDData.h"
#include "typhold/TDArray.h"
#include "typhold/TDCluster.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDDataType.h"
#include "typhold/TDFixedPoint.h"
#include "typhold/TDIORefnum.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDUtility.h"
#include "typhold/TDUtilityCompare.h"
#include "typhold/TMTypeList.h"
#include "typhold/TypeManager.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/MemoryManager.h"

using namespace qxtest;

namespace {

const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
constexpr int32_t F(int32_t n) { return static_cast<int32_t>(0x80000000u | static_cast<uint32_t>(n)); }

// A checked-in array of elt with the given size words, built through the
// dimension edits.
TDRArray ArrayType(std::vector<int32_t> dims, const TDR& elt, const char* name = nullptr) {
  TDWArray w(name ? U(name) : nullptr);
  EXPECT_EQ(w.SetEltTD(elt), kNoError);
  EXPECT_EQ(w.RemoveAllDims(), kNoError);
  for (int32_t d : dims) EXPECT_EQ(w.AddDim(d, -1), kNoError);
  return w.CheckIn();
}

std::vector<int32_t> BlockSizes(UHandle h, int32_t n) {
  return h ? std::vector<int32_t>(reinterpret_cast<int32_t*>(*h), reinterpret_cast<int32_t*>(*h) + n)
           : std::vector<int32_t>();
}

template <class T>
T* Elements(const TDRArray& type, UHandle h) {
  return static_cast<T*>(type.GetFirstElementPtr(h, nullptr));
}

// A 1-D or n-D block of 32-bit integers (or other plain values).
template <class T>
UHandle MakeBlock(const TDRArray& type, std::vector<int32_t> sizes, std::vector<T> values, uint32_t room = 0) {
  const uint32_t count = room ? room : static_cast<uint32_t>(values.size());
  UHandle h = nullptr;
  EXPECT_EQ(type.SetArraySize(&h, count), kNoError);
  EXPECT_NE(h, nullptr);
  std::memcpy(*h, sizes.data(), 4 * sizes.size());
  if (!values.empty()) std::memcpy(Elements<T>(type, h), values.data(), sizeof(T) * values.size());
  return h;
}

std::string Text(LStrHandle h) { return h ? std::string(reinterpret_cast<char*>((*h)->str), (*h)->cnt) : ""; }

class ArrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
    // Handles in the data need their natural alignment on the host.
    SetDSAlign(static_cast<int32_t>(sizeof(void*)));
  }
  void TearDown() override {
    TypeManagerService()->Release();
    SetDSAlign(0);
  }

  std::string Flattened(const TDR& type) {
    UHandle h = nullptr;
    EXPECT_EQ(FlattenOneType(&m_context, type, &h, nullptr), kNoError);
    if (!h) return std::string();
    std::string text = Hex(std::vector<uint8_t>(*h, *h + DSGetHandleSize(h)));
    DSDisposeHandle(h);
    return text;
  }
  TDR ReadType(const std::vector<uint8_t>& bytes) {
    UHandle h = DSNewHandle(static_cast<uint32_t>(bytes.size()));
    std::memcpy(*h, bytes.data(), bytes.size());
    TDR out;
    EXPECT_EQ(UnFlattenOneType(&m_context, h, &out, nullptr), kNoError);
    DSDisposeHandle(h);
    return out;
  }
  std::vector<uint8_t> Write(const TDR& type, const void* datum, uint32_t version = kCurrentVersion) {
    TestWriter writer(version);
    int32_t err = 0;
    type.WriteData(writer.Get(), datum, 1, &err);
    EXPECT_EQ(err, kNoError);
    return writer.Bytes();
  }

  ScopedTestApp m_app;
  const bool m_preallocation = TDPreAllocationEnabled();
  PersistTDData m_context{ScopedTestApp::kVersion, nullptr};
};

// --- The type side ---------------------------------------------------------------

TEST_F(ArrayTest, ElementBoundAndShapeClassOfDimensionLists) {
  struct Case {
    std::vector<int32_t> dims;
    int32_t bound;
    int32_t shape;
  };
  const Case cases[] = {
      {{}, F(1), 2},
      {{-1}, -1, 3},
      {{-1, 5}, -1, -1},
      {{-1, -1}, -1, 3},
      {{F(5), F(3)}, F(15), 1},
      {{5, F(3)}, 15, 0},
      {{F(0)}, 0, 1},
      {{0x8000, 0x8000}, F(0), 2},
      {{F(0x8000), F(0x8000), -1}, F(0), -1},
      {{F(2), F(3)}, F(6), 1},
      {{4, 7}, 28, 2},
      {{F(2), 4}, 8, 0},
      {{4, -1}, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.dims));
    const TDRArray a = ArrayType(c.dims, GetiL());
    ASSERT_FALSE(a.IsNull());
    EXPECT_EQ(a.GetNumDims(), c.dims.size());
    EXPECT_EQ(a.BoundedOrFixed(), c.bound);
    EXPECT_EQ(a.IsWellFormed(), c.shape);
  }
  const TDRArray none;
  EXPECT_EQ(none.BoundedOrFixed(), F(0));
  EXPECT_EQ(none.IsWellFormed(), -1);
  EXPECT_EQ(none.GetNumDims(), 0u);
}

TEST_F(ArrayTest, DimensionEditsAndTheirStatuses) {
  TDWArray w(2, TDW(), nullptr);
  ASSERT_EQ(w.GetNumDims(), 2u);
  EXPECT_EQ(w.SetDimSize(1, 7), kNoError);
  EXPECT_EQ(w.AddDim(5, 5), kNoError);  // beyond the count: appended
  EXPECT_EQ(w.AddDim(9, 0), kNoError);  // outermost
  EXPECT_EQ(w.AddDim(3, -3), kNoError);  // negative: appended
  const std::vector<int32_t> expect = {9, -1, 7, 5, 3};
  ASSERT_EQ(w.GetNumDims(), expect.size());
  for (uint32_t i = 0; i < expect.size(); ++i) EXPECT_EQ(w.GetDimSize(i), expect[i]);
  EXPECT_EQ(w.GetDimSize(5), 0);
  EXPECT_EQ(w.SetDimSize(5, 1), kBadArgument);
  EXPECT_EQ(w.RemoveDim(5), kBadArgument);
  EXPECT_EQ(w.RemoveDim(0), kNoError);
  EXPECT_EQ(w.GetDimSize(0), -1);
  EXPECT_EQ(w.SetNumDims(1), kNoError);
  EXPECT_EQ(w.GetNumDims(), 1u);
  EXPECT_EQ(w.SetNumDims(3), kNoError);
  EXPECT_EQ(w.GetDimSize(2), -1);
  EXPECT_FALSE(w.SetIsColumnVector(true));
  EXPECT_TRUE(w.IsColumnVector());
  EXPECT_TRUE(w.SetIsColumnVector(false));

  const TDWArray null;
  EXPECT_EQ(null.AddDim(1, 0), kGenericFailure);
  EXPECT_EQ(null.RemoveAllDims(), kGenericFailure);
  EXPECT_EQ(null.SetNumDims(2), kGenericFailure);
  EXPECT_FALSE(null.SetIsColumnVector(true));
}

TEST_F(ArrayTest, InterningTellsSizeWordsAndElementsApart) {
  const TDRArray a = ArrayType({-1, F(3)}, GetiL());
  EXPECT_EQ(ArrayType({-1, F(3)}, GetiL()).GetImp(), a.GetImp());
  EXPECT_NE(ArrayType({-1, F(4)}, GetiL()).GetImp(), a.GetImp());
  EXPECT_NE(ArrayType({-1, F(3)}, GetiW()).GetImp(), a.GetImp());
  EXPECT_NE(ArrayType({-1}, GetiL()).GetImp(), ArrayType({-1, -1}, GetiL()).GetImp());
  EXPECT_NE(ArrayType({-1}, GetiL(), "n").GetImp(), ArrayType({-1}, GetiL()).GetImp());

  const TDRArray built(2, GetiL(), U("xy"));
  EXPECT_TRUE(built.IsReadOnlyTD());
  EXPECT_EQ(built.GetNumDims(), 2u);
  EXPECT_EQ(built.GetEltTD().GetImp(), GetiL().GetImp());
  EXPECT_EQ(TDRArray(0, GetiL(), nullptr).GetNumDims(), 0u);

  // The handles accept only their own kind.
  EXPECT_TRUE(TDRSubArray(a.GetImpPtr(), 1).IsNull());
  EXPECT_FALSE(TDRArrayBase(a.GetImpPtr(), 1).IsNull());
  EXPECT_TRUE(TDWArray(a.GetImpPtr(), 1).IsNull());

  // Conversions to the other kind share the element and copy the words.
  const TDRSubArray sub = a.ConvertToSubArray();
  ASSERT_FALSE(sub.IsNull());
  EXPECT_EQ(sub.GetDimSize(1), F(3));
  const TDRArray back1 = sub.ConvertToArray();
  const TDRArray back2 = sub.ConvertToArray();
  EXPECT_NE(back1.GetImp(), back2.GetImp());
  EXPECT_TRUE(back1.GetImp()->IsSameAs(*back2.GetImp()));
  EXPECT_TRUE(back1.GetImp()->IsSameAs(*a.GetImp()));
}

TEST_F(ArrayTest, TypeRecordsCarryTheSizeWordsAndReadBack) {
  const TDRArray a = ArrayType({-1, F(3), 7}, GetiL());
  EXPECT_EQ(Flattened(a), Hex(Bytes("00 00 00 02"
                                    "  00 05 00 03 00"
                                    "  00 14 00 40 00 03 FF FF FF FF 80 00 00 03 00 00 00 07 00 00"
                                    "  00 01 00 01")));
  EXPECT_EQ(ReadType(Bytes("00 00 00 02  00 05 00 03 00"
                           "  00 14 00 40 00 03 FF FF FF FF 80 00 00 03 00 00 00 07 00 00  00 01 00 01"))
                .GetImp(),
            a.GetImp());

  // A record without dimensions reads back as a 1-D variable array.
  const TDRArray none = ArrayType({}, GetiL());
  EXPECT_EQ(Flattened(none), Hex(Bytes("00 00 00 02  00 05 00 03 00  00 08 00 40 00 00 00 00  00 01 00 01")));
  const TDRArray read(ReadType(Bytes("00 00 00 02  00 05 00 03 00  00 08 00 40 00 00 00 00  00 01 00 01")).GetImpPtr(),
                      1);
  EXPECT_EQ(read.GetImp(), ArrayType({-1}, GetiL()).GetImp());

  // An array of clusters of strings: every record once, before its users.
  TDWCluster c(nullptr);
  c << GetiL() << GetStringTD();
  const TDRArray ofClusters = ArrayType({-1}, c.CheckIn());
  UHandle h = nullptr;
  ASSERT_EQ(FlattenOneType(&m_context, ofClusters, &h, nullptr), kNoError);
  TDR back;
  ASSERT_EQ(UnFlattenOneType(&m_context, h, &back, nullptr), kNoError);
  DSDisposeHandle(h);
  EXPECT_EQ(back.GetImp(), ofClusters.GetImp());

  // The factories of the three codes.
  EXPECT_EQ(GetTypeFactory(kTDArrayCode)->CreateUnflattenHandler(kTDArrayCode).get(), GetVoid1DTD().GetImp());
  EXPECT_EQ(GetTypeFactory(kTDArrayCode)->CreateUnflattenHandler(kTDArrayCode).get(), GetVoid1DTD().GetImp());
  EXPECT_TRUE(GetTypeFactory(kTDSubArrayCode)->CreateUnflattenHandler(kTDSubArrayCode)->IsSubArrayOnly());
  EXPECT_TRUE(GetTypeFactory(kTDArrayDataPtrCode)->CreateTD(nullptr, kTDArrayDataPtrCode, nullptr)->IsArrayDataPtr());
}

// Array data are sized through the element type, and no array kind can be
// that element: a record of such an array is corrupt and is not interned,
// whatever array kind the element is.
TEST_F(ArrayTest, ARecordOfAnArrayWhoseElementIsAnArrayIsCorrupt) {
  const TDRArray ints = ArrayType({-1}, GetiL());
  struct Case {
    const char* name;
    TDR element;
  } cases[] = {
      {"array", ints},
      {"fixed two-dimensional array", ArrayType({F(2), F(3)}, GetiL())},
      {"sub-array", TDRSubArray(1, GetiL(), nullptr)},
      {"array data pointer", TDRArrayDataPtr(1, GetiL(), nullptr)},
      {"named array", ArrayType({-1}, GetiL(), "inner")},
  };
  // The record as a writer makes it: the element's record, then the array's.
  EXPECT_EQ(Flattened(ArrayType({-1}, ints)),
            Hex(Bytes("00 00 00 03  00 05 00 03 00  00 0C 00 40 00 01 FF FF FF FF 00 00"
                      "  00 0C 00 40 00 01 FF FF FF FF 00 01  00 01 00 02")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.element.IsNull());
    UHandle h = nullptr;
    ASSERT_EQ(FlattenOneType(&m_context, ArrayType({-1}, c.element), &h, nullptr), kNoError);
    const std::vector<uint8_t> record(*h, *h + DSGetHandleSize(h));
    ReportCapture reports;
    // As flattened data embed it: the reader's error is the record's.
    TestReader reader(record);
    EXPECT_TRUE(reader.Get()->ReadTD().IsNull());
    EXPECT_EQ(reader.Get()->GetError(), kCorruptData);
    EXPECT_TRUE(reports.Has(0x1d59a0cc, "an array record whose element is an array"));
    // As a stored one-type block.
    TDR back;
    EXPECT_EQ(UnFlattenOneType(&m_context, h, &back, nullptr), kCorruptData);
    DSDisposeHandle(h);
    EXPECT_TRUE(back.IsNull());
  }
  // A cluster between the two arrays makes a sound type.
  TDWCluster holder(nullptr);
  holder << ints;
  const TDRArray ofClusters = ArrayType({-1}, holder.CheckIn());
  EXPECT_EQ(RoundTripOneType(&m_context, ofClusters).GetImp(), ofClusters.GetImp());
}

TEST_F(ArrayTest, TypeComparisonBits) {
  const TDRArray fixed10 = ArrayType({F(10)}, GetiL());
  const TDRArray var = ArrayType({-1}, GetiL());
  const TDRArray bounded20 = ArrayType({20}, GetiL());
  struct Case {
    const TDRArray* a;
    const TDRArray* b;
    int32_t options;
    int32_t bits;
  };
  const Case cases[] = {
      {&fixed10, &var, 0, 0xA},
      {&fixed10, &var, 0x10, 0xA},
      {&bounded20, &fixed10, 0, 8},
      {&bounded20, &fixed10, 0x10, 0},
      {&var, &var, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a->GetImp()->CmpTD(c.b->GetImp(), c.options, 0), c.bits);
  }
  EXPECT_EQ(var.GetImp()->CmpTD(ArrayType({-1, -1}, GetiL()).GetImp(), 0, 0) & 0x200, 0x200);
  EXPECT_EQ(var.GetImp()->CmpTD(ArrayType({-1}, GetStringTD()).GetImp(), 0, 0) & 0x100, 0x100);
  EXPECT_EQ(var.GetImp()->CmpTD(GetStringTD().GetImp(), 0, 0), 0x100);
  EXPECT_EQ(var.GetImp()->CmpTD(GetiL().GetImp(), 0, 0), 0x100);

  TDWCluster two(nullptr);
  two << GetiL() << GetiL();
  EXPECT_EQ(var.GetImp()->CmpTD(two.CheckIn().GetImp(), 0x4000, 0), 0x10);
}

// --- Data --------------------------------------------------------------------------

TEST_F(ArrayTest, DefaultDataPreallocatesFixedAndBoundedArrays) {
  struct Case {
    std::vector<int32_t> dims;
    bool null;
    std::vector<int32_t> sizes;
    uint32_t room;  // elements the block has room for
  };
  const Case cases[] = {
      {{-1}, true, {}, 0},
      {{F(3)}, false, {3}, 3},
      {{10}, false, {0}, 10},
      {{-1, F(3)}, false, {0, 3}, 0},
      {{F(2), F(3)}, false, {2, 3}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.dims));
    const TDRArray a = ArrayType(c.dims, GetiL());
    UHandle h = reinterpret_cast<UHandle>(1);
    ASSERT_EQ(a.InflateDefData(&h, 0, 1, 0), kNoError);
    ASSERT_EQ(h == nullptr, c.null);
    if (!h) continue;
    EXPECT_EQ(BlockSizes(h, static_cast<int32_t>(c.dims.size())), c.sizes);
    const uint32_t header = static_cast<uint32_t>(static_cast<uint8_t*>(a.GetFirstElementPtr(h, nullptr)) - *h);
    EXPECT_EQ(DSGetHandleSize(h), header + 4 * c.room);
    for (uint32_t i = 0; i < c.room; ++i) EXPECT_EQ(Elements<int32_t>(a, h)[i], 0);
    TDEnablePreAllocation(true);
    EXPECT_EQ(a.VerifyData(&h, nullptr), 0);
    TDEnablePreAllocation(m_preallocation);
    a.DeflateData(&h, 1);
    EXPECT_EQ(h, nullptr);
  }
  // Fixed arrays of strings get a default (null) string per element.
  const TDRArray strings = ArrayType({F(2)}, GetStringTD());
  UHandle h = nullptr;
  ASSERT_EQ(strings.InflateDefData(&h, 0, 1, 0), kNoError);
  EXPECT_EQ(BlockSizes(h, 1), std::vector<int32_t>({2}));
  strings.DeflateData(&h, 1);
}

TEST_F(ArrayTest, ResetAndRelease) {
  const TDRArray var = ArrayType({-1}, GetiL());
  UHandle h = MakeBlock<int32_t>(var, {3}, {1, 2, 3});
  EXPECT_EQ(var.ResetToDefaultData(&h), kNoError);
  EXPECT_EQ(h, nullptr);

  const TDRArray fixed = ArrayType({F(3)}, GetiL());
  ASSERT_EQ(fixed.InflateDefData(&h, 0, 1, 0), kNoError);
  Elements<int32_t>(fixed, h)[1] = 9;
  EXPECT_EQ(fixed.ResetToDefaultData(&h), kNoError);
  EXPECT_EQ(BlockSizes(h, 1), std::vector<int32_t>({3}));
  EXPECT_EQ(Elements<int32_t>(fixed, h)[1], 0);
  fixed.DeflateData(&h, 1);

  ReportCapture capture;
  UHandle none = nullptr;
  EXPECT_EQ(fixed.ResetToDefaultData(&none), kBadArgument);
  EXPECT_TRUE(capture.Has(0x329fdcee, "ResetToDefaultArrayData?"));
}

TEST_F(ArrayTest, SizingClearsGrowsAndReleases) {
  const TDRArray strings = ArrayType({-1}, GetStringTD());
  UHandle h = nullptr;
  ASSERT_EQ(VectorSetSize(GetStringTD(), &h, 5), kNoError);
  auto* s = Elements<LStrHandle>(strings, h);
  for (int i = 0; i < 5; ++i) {
    s[i] = reinterpret_cast<LStrHandle>(DSNewHClr(4));
    ASSERT_EQ(CToLHStr(std::to_string(i).c_str(), s[i]), kNoError);
  }
  // Shrinking releases the dropped strings (ASan would see a leak).
  ASSERT_EQ(VectorSetSize(GetStringTD(), &h, 2), kNoError);
  EXPECT_EQ(Text(Elements<LStrHandle>(strings, h)[1]), "1");
  const uint32_t size = DSGetHandleSize(h);
  ASSERT_EQ(strings.SetArraySize(&h, 2), kNoError);
  EXPECT_EQ(DSGetHandleSize(h), size);
  strings.DeflateData(&h, 1);
  EXPECT_EQ(h, nullptr);
}

TEST_F(ArrayTest, FlattenedArraysOfNumericsStringsAndClustersRoundTrip) {
  // 1-D of Int32.
  const TDRArray ints = ArrayType({-1}, GetiL());
  UHandle h = MakeBlock<int32_t>(ints, {3}, {1, -2, 0x01020304});
  EXPECT_EQ(Hex(Write(ints, &h)), Hex(Bytes("00 00 00 03  00 00 00 01  FF FF FF FE  01 02 03 04")));
  {
    TestWriter sizer;
    EXPECT_EQ(ints.FlatDataSize(sizer.Get(), &h), 16u);
  }
  UHandle back = nullptr;
  TestReader reader(Write(ints, &h));
  int32_t err = 0;
  EXPECT_EQ(ints.ReadData(reader.Get(), &back, 1, &err), 16);
  EXPECT_EQ(err, kNoError);
  EXPECT_EQ(CompareDataTDR(ints, &h, &back, 0, 0), 0);
  ints.DeflateData(&back, 1);

  // A null handle writes zero sizes.
  UHandle null = nullptr;
  EXPECT_EQ(Hex(Write(ArrayType({-1, -1}, GetiL()), &null)), Hex(Bytes("00 00 00 00 00 00 00 00")));

  // 2-D of Int16, last dimension fastest.
  const TDRArray grid = ArrayType({-1, -1}, GetiW());
  UHandle g = MakeBlock<int16_t>(grid, {2, 3}, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(Hex(Write(grid, &g)), Hex(Bytes("00 00 00 02 00 00 00 03  00 01 00 02 00 03 00 04 00 05 00 06")));
  TestReader gr(Write(grid, &g));
  UHandle g2 = nullptr;
  EXPECT_EQ(grid.ReadData(gr.Get(), &g2, 1, &err), 20);
  EXPECT_EQ(BlockSizes(g2, 2), std::vector<int32_t>({2, 3}));
  EXPECT_EQ(CompareDataTDR(grid, &g, &g2, 0, 0), 0);

  // Strings.
  const TDRArray strings = ArrayType({-1}, GetStringTD());
  UHandle sh = nullptr;
  ASSERT_EQ(VectorSetSize(GetStringTD(), &sh, 2), kNoError);
  auto* s = Elements<LStrHandle>(strings, sh);
  s[0] = reinterpret_cast<LStrHandle>(DSNewHClr(4));
  ASSERT_EQ(CToLHStr("ab", s[0]), kNoError);
  EXPECT_EQ(Hex(Write(strings, &sh)), Hex(Bytes("00 00 00 02  00 00 00 02 61 62  00 00 00 00")));
  TestReader sr(Write(strings, &sh));
  UHandle sback = nullptr;
  EXPECT_EQ(strings.ReadData(sr.Get(), &sback, 1, &err), 14);
  EXPECT_EQ(Text(Elements<LStrHandle>(strings, sback)[0]), "ab");
  EXPECT_EQ(CompareDataTDR(strings, &sh, &sback, 0, 0), 0);

  // Clusters of an integer and a string.
  TDWCluster cw(nullptr);
  cw << GetiL() << GetStringTD();
  const TDRCluster cluster = cw.CheckIn();
  const TDRArray clusters = ArrayType({-1}, cluster);
  UHandle ch = nullptr;
  ASSERT_EQ(VectorSetSize(cluster, &ch, 2), kNoError);
  uint8_t* first = static_cast<uint8_t*>(clusters.GetFirstElementPtr(ch, nullptr));
  const int32_t csize = cluster.DataSizeCore(nullptr);
  for (int i = 0; i < 2; ++i) {
    int32_t v = 10 + i;
    std::memcpy(cluster.GetEltPtr(0, static_cast<void*>(first + i * csize)), &v, 4);
    auto* text = static_cast<LStrHandle*>(cluster.GetEltPtr(1, static_cast<void*>(first + i * csize)));
    *text = reinterpret_cast<LStrHandle>(DSNewHClr(4));
    ASSERT_EQ(CToLHStr(i ? "y" : "x", *text), kNoError);
  }
  EXPECT_EQ(Hex(Write(clusters, &ch)),
            Hex(Bytes("00 00 00 02  00 00 00 0A 00 00 00 01 78  00 00 00 0B 00 00 00 01 79")));
  TestReader cr(Write(clusters, &ch));
  UHandle cback = nullptr;
  EXPECT_EQ(clusters.ReadData(cr.Get(), &cback, 1, &err), 22);
  EXPECT_EQ(CompareDataTDR(clusters, &ch, &cback, 0, 0), 0);
  EXPECT_EQ(clusters.VerifyData(&cback, nullptr), 0);

  for (auto* p : {&h, &g, &g2}) ints.DeflateData(p, 1);
  for (auto* p : {&sh, &sback}) strings.DeflateData(p, 1);
  for (auto* p : {&ch, &cback}) clusters.DeflateData(p, 1);
}

TEST_F(ArrayTest, OldStreamsPackBooleansSixteenToAWord) {
  const TDRArray bools = ArrayType({-1, -1}, GetBoolTD());
  std::vector<uint8_t> values(60, 0);
  values[0] = values[19] = values[20] = values[59] = 1;
  UHandle h = MakeBlock<uint8_t>(bools, {3, 20}, values);
  // Each row of 20 fills one word and 4 bits of the next.
  EXPECT_EQ(Hex(Write(bools, &h, 0x04502003)),
            Hex(Bytes("00 00 00 03 00 00 00 14  80 00 10 00  80 00 00 00  00 00 10 00")));
  EXPECT_EQ(Write(bools, &h, 0x04502004).size(), 8u + 60u);
  TestReader reader(Write(bools, &h, 0x04502003), 0x04502003);
  UHandle back = nullptr;
  int32_t err = 0;
  EXPECT_EQ(bools.ReadData(reader.Get(), &back, 1, &err), 20);
  EXPECT_EQ(err, kNoError);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::memcmp(Elements<uint8_t>(bools, back), values.data(), 60), 0);

  // Into a larger fixed 4 x 24 array: placed by rows, the rest false.
  const TDRArray fixed = ArrayType({F(4), F(24)}, GetBoolTD());
  UHandle f = nullptr;
  ASSERT_EQ(fixed.InflateDefData(&f, 0, 1, 0), kNoError);
  std::memset(Elements<uint8_t>(fixed, f), 1, 96);
  TestReader old(Write(bools, &h, 0x04502003), 0x04502003);
  EXPECT_EQ(fixed.ReadData(old.Get(), &f, 1, &err), 20);
  EXPECT_EQ(err, kNoError);
  std::vector<uint8_t> expect(96, 0);
  expect[0] = expect[19] = expect[24] = expect[48 + 19] = 1;
  EXPECT_EQ(std::vector<uint8_t>(Elements<uint8_t>(fixed, f), Elements<uint8_t>(fixed, f) + 96), expect);
  EXPECT_EQ(BlockSizes(f, 2), std::vector<int32_t>({4, 24}));
  fixed.DeflateData(&f, 1);
  bools.DeflateData(&h, 1);
  bools.DeflateData(&back, 1);
}

TEST_F(ArrayTest, ReadingKeepsBoundsAndFixedSizes) {
  const std::vector<int32_t> twelve = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const TDRArray var = ArrayType({-1}, GetiL());
  UHandle src = MakeBlock<int32_t>(var, {12}, twelve);
  std::vector<uint8_t> stream = Write(var, &src);
  stream.push_back(0xEE);  // what follows the datum

  // Into a bounded (10) array: 10 stored, all 12 consumed.
  const TDRArray bounded = ArrayType({10}, GetiL());
  UHandle b = nullptr;
  TestReader r1(stream);
  int32_t err = 0;
  EXPECT_EQ(bounded.ReadData(r1.Get(), &b, 1, &err), 52);
  EXPECT_EQ(err, kNoError);
  EXPECT_EQ(BlockSizes(b, 1), std::vector<int32_t>({10}));
  EXPECT_EQ(Elements<int32_t>(bounded, b)[9], 10);
  EXPECT_EQ(r1.Position(), 52u);

  // 7 elements into a fixed (10) array: 7 read, 3 reset.
  UHandle seven = MakeBlock<int32_t>(var, {7}, {1, 2, 3, 4, 5, 6, 7});
  const TDRArray fixed = ArrayType({F(10)}, GetiL());
  UHandle f = nullptr;
  ASSERT_EQ(fixed.InflateDefData(&f, 0, 1, 0), kNoError);
  Elements<int32_t>(fixed, f)[8] = 99;
  TestReader r2(Write(var, &seven));
  EXPECT_EQ(fixed.ReadData(r2.Get(), &f, 1, &err), 32);
  EXPECT_EQ(BlockSizes(f, 1), std::vector<int32_t>({10}));
  EXPECT_EQ(Elements<int32_t>(fixed, f)[6], 7);
  EXPECT_EQ(Elements<int32_t>(fixed, f)[8], 0);

  // With reader option 0x1 the fixed array reads as a variable one.
  UHandle g = nullptr;
  TestReader r3(stream);
  QXDataReader optioned(&r3.buffer, kCurrentVersion, nullptr, static_cast<StringDataConversionOptions>(0),
                        BigEndianizer(), 0x1);
  EXPECT_EQ(fixed.ReadData(&optioned, &g, 1, &err), 52);
  EXPECT_EQ(BlockSizes(g, 1), std::vector<int32_t>({12}));

  // A block smaller than the type's room is refused.
  ReportCapture capture;
  UHandle small = MakeBlock<int32_t>(var, {3}, {1, 2, 3});
  TestReader r4(stream);
  err = 0;
  bounded.ReadData(r4.Get(), &small, 1, &err);
  EXPECT_EQ(err, kOutOfMemory);
  EXPECT_FALSE(capture.WithId(0x5c799e7b).empty());

  for (auto* p : {&src, &b, &seven, &f, &g, &small}) var.DeflateData(p, 1);
}

// Elements that take no bytes fit in any block: a fixed array of them reads
// into its preallocated datum like any other.
TEST_F(ArrayTest, FixedArraysOfElementsWithoutSizeReadIntoTheirDefaultData) {
  const TDRArray fixed = ArrayType({F(3)}, GetClust0TD());
  ASSERT_EQ(GetClust0TD().DataSizeCore(nullptr), 0);
  UHandle h = nullptr;
  ASSERT_EQ(fixed.InflateDefData(&h, 0, 1, 0), kNoError);
  const std::vector<uint8_t> stream = Write(fixed, &h);
  EXPECT_EQ(stream, Bytes("00 00 00 03"));
  TestReader reader(stream);
  int32_t err = 0;
  fixed.ReadData(reader.Get(), &h, 1, &err);
  EXPECT_EQ(err, kNoError);
  EXPECT_EQ(BlockSizes(h, 1), std::vector<int32_t>({3}));
  fixed.DeflateData(&h, 1);
}

TEST_F(ArrayTest, StreamSizesThatHoldNoElementAreNotWalkedEntryByEntry) {
  // A bounded 1000 x 1000 x 2 array read from the sizes 1000 x 0x7FFFFFF0 x
  // 0: no element at all, and nothing to walk through a thousand times two
  // billion empty rows for.
  const TDRArray bounded = ArrayType({1000, 1000, 2}, GetiB());
  TestReader reader(Bytes("00 00 03 E8 7F FF FF F0 00 00 00 00 EE"));
  UHandle h = nullptr;
  int32_t err = 0;
  EXPECT_EQ(bounded.ReadData(reader.Get(), &h, 1, &err), 12);
  EXPECT_EQ(err, kNoError);
  EXPECT_EQ(BlockSizes(h, 3), (std::vector<int32_t>{1000, 1000, 0}));
  bounded.DeflateData(&h, 1);
}

TEST_F(ArrayTest, ABoundedBlockThatStoresNothingReadsWhateverItsOtherBoundsMultiplyTo) {
  // Bounds 0 x 0x3B000003 of int32: the block stores no entry, though its
  // second bound times the entry's size does not fit in 32 bits. The stream
  // holds no entry either, in a shape the block cannot keep whole.
  const TDRArray bounded = ArrayType({0, 0x3B000003}, GetiL());
  TestReader reader(Bytes("00 00 00 00 7F FF FF FF EE"));
  UHandle h = nullptr;
  int32_t err = 0;
  EXPECT_EQ(bounded.ReadData(reader.Get(), &h, 1, &err), 8);
  EXPECT_EQ(err, kNoError);
  EXPECT_EQ(BlockSizes(h, 2), (std::vector<int32_t>{0, 0x3B000003}));
  bounded.DeflateData(&h, 1);
}

TEST_F(ArrayTest, CorruptCountsAreRefusedBeforeAllocating) {
  const TDRArray grid = ArrayType({-1, -1}, GetiL());
  struct Case {
    const char* bytes;
  };
  const Case cases[] = {
      {"00 01 00 00 00 01 00 00"},        // 2^32 elements
      {"7F FF FF FF 00 00 00 02"},        // beyond 2^30
      {"00 00 10 00 00 00 01 00 00 00"},  // 2^20 elements, two bytes of input
      {"00 00 00 02 00 00 00 02 00 00 00 01 00 00 00 02"},  // 4 elements, two in the input
      {"FF FF FF FF 00 00 00 01"},        // negative size
      {"FF FF FF FF 00 00 00 00"},        // negative size beside a zero one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    TestReader reader(Bytes(c.bytes));
    UHandle h = nullptr;
    int32_t err = 0;
    grid.ReadData(reader.Get(), &h, 1, &err);
    EXPECT_EQ(err, kOutOfRange);
    EXPECT_EQ(h, nullptr);
  }
}

// An element of `size` bytes in memory and none in the stream that counts how
// often it is asked to read.
class CountingEmptyImp : public TestLeafImp {
 public:
  CountingEmptyImp(int32_t* calls, int32_t size)
      : TestLeafImp(kTDVoidCode, 0x5EED + size), m_calls(calls), m_size(size) {}
  // Interned copies count into the same place.
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new (std::nothrow) CountingEmptyImp(m_calls, m_size)); }
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return m_size; }
  uint32_t FlatDataSize(QXDataWriter*, const void*) const override { return 0; }
  int32_t IsFlatDataFixedSize() const override { return 1; }
  int32_t ReadData(QXDataReader*, void*, int32_t, int32_t*) const override {
    ++*m_calls;
    return 0;
  }
  ZvErr ResetToDefaultData(void* data) const override {
    ++*m_calls;
    std::memset(data, 0x5A, static_cast<size_t>(m_size));
    return kNoError;
  }

 private:
  int32_t* m_calls;
  int32_t m_size;
};

TEST_F(ArrayTest, RowsBeyondFixedSizesAreDroppedInOneStep) {
  // The stream's outer size exceeds the fixed one. With an empty inner size
  // the extra rows hold nothing: they are passed over at once, not one turn
  // per row (2^31 turns).
  const TDRArray fixed = ArrayType({F(1), F(1)}, GetiL());
  UHandle h = nullptr;
  ASSERT_EQ(fixed.InflateDefData(&h, 0, 1, 0), kNoError);
  Elements<int32_t>(fixed, h)[0] = 5;
  TestReader reader(Bytes("7F FF FF FF 00 00 00 00 EE"));
  int32_t err = 0;
  EXPECT_EQ(fixed.ReadData(reader.Get(), &h, 1, &err), 8);
  EXPECT_EQ(err, kNoError);
  EXPECT_EQ(BlockSizes(h, 2), std::vector<int32_t>({1, 1}));
  EXPECT_EQ(Elements<int32_t>(fixed, h)[0], 0);
  fixed.DeflateData(&h, 1);

  // Rows that do hold entries are read and dropped in one request.
  int32_t calls = 0;
  const TDR counting(TDImpPtr(new CountingEmptyImp(&calls, 4)), 1);
  const TDRArray grid = ArrayType({F(1), F(2)}, counting);
  UHandle g = nullptr;
  ASSERT_EQ(grid.InflateDefData(&g, 0, 1, 0), kNoError);
  TestReader rows(Bytes("00 00 03 E8 00 00 00 02"));
  EXPECT_EQ(grid.ReadData(rows.Get(), &g, 1, &err), 8);
  EXPECT_EQ(err, kNoError);
  EXPECT_EQ(calls, 2);  // the two kept entries of the row, then the 999 rows dropped
  grid.DeflateData(&g, 1);
}

TEST_F(ArrayTest, RowsTheStreamLacksAreResetInOneTurn) {
  // The stream counts 100000 rows of no entries: the count is 0 and nothing
  // backs the rows, so none is read; every preallocated row is reset, the
  // whole block in one turn (a record can preallocate millions of entries).
  int32_t calls = 0;
  const TDR counting(TDImpPtr(new CountingEmptyImp(&calls, 4)), 1);
  const TDRArray grid = ArrayType({100000, F(3)}, counting);
  UHandle g = nullptr;
  ASSERT_EQ(grid.InflateDefData(&g, 0, 1, 0), kNoError);
  ASSERT_EQ(BlockSizes(g, 2), std::vector<int32_t>({0, 3}));
  TestReader reader(Bytes("00 01 86 A0 00 00 00 00"));
  int32_t err = 0;
  EXPECT_EQ(grid.ReadData(reader.Get(), &g, 1, &err), 8);
  EXPECT_EQ(err, kNoError);
  EXPECT_EQ(BlockSizes(g, 2), std::vector<int32_t>({100000, 3}));
  EXPECT_EQ(calls, 1);
  const int32_t* entries = Elements<int32_t>(grid, g);
  EXPECT_EQ(entries[0], 0x5A5A5A5A);
  EXPECT_EQ(entries[299999], 0x5A5A5A5A);
  grid.DeflateData(&g, 1);
}

TEST_F(ArrayTest, RowsOfEntriesWithoutStorageThatConsumeNothingTakeOneTurn) {
  // A million entries without storage, read into a fixed block whose last
  // dimension is longer than the stream's: the first row consumes nothing,
  // so would every other, and the entry the stream lacks has no storage.
  int32_t calls = 0;
  const TDR counting(TDImpPtr(new CountingEmptyImp(&calls, 0)), 1);
  const TDRArray grid = ArrayType({F(1000), F(1000)}, counting);
  UHandle g = nullptr;
  ASSERT_EQ(grid.InflateDefData(&g, 0, 1, 0), kNoError);
  TestReader reader(Bytes("00 00 03 E8 00 00 03 E7 EE"));
  int32_t err = 0;
  EXPECT_EQ(grid.ReadData(reader.Get(), &g, 1, &err), 8);
  EXPECT_EQ(err, kNoError);
  EXPECT_EQ(BlockSizes(g, 2), std::vector<int32_t>({1000, 1000}));
  EXPECT_EQ(calls, 2);  // the first row's entries, and the entry it lacks
  grid.DeflateData(&g, 1);
}

// An element without storage whose flattened size is asked datum by datum,
// counting the datums it is asked about.
class SizedByDatumEmptyImp : public TestLeafImp {
 public:
  explicit SizedByDatumEmptyImp(int32_t* calls) : TestLeafImp(kTDVoidCode, 0x5EEF), m_calls(calls) {}
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new (std::nothrow) SizedByDatumEmptyImp(m_calls)); }
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return 0; }
  int32_t IsFlatDataFixedSize() const override { return 0; }
  uint32_t FlatDataSize(QXDataWriter*, const void* data) const override {
    if (data) ++*m_calls;
    return 16;
  }

 private:
  int32_t* m_calls;
};

TEST_F(ArrayTest, TheFlattenedSizeOfEntriesWithoutStorageIsTheFirstOnesTimesTheCount) {
  // All the entries lie where the first does: a block of 2^28 of them is
  // sized in one turn, and a total beyond 32 bits saturates.
  int32_t calls = 0;
  const TDRArray var = ArrayType({-1}, TDR(TDImpPtr(new SizedByDatumEmptyImp(&calls)), 1));
  UHandle h = MakeBlock<int32_t>(var, {0x10000000}, {}, 1);
  EXPECT_EQ(var.FlatDataSize(nullptr, &h), 0xFFFFFFFFu);
  EXPECT_EQ(calls, 1);
  const int32_t thousand = 1000;
  std::memcpy(*h, &thousand, 4);
  EXPECT_EQ(var.FlatDataSize(nullptr, &h), 4u + 16000u);
  EXPECT_EQ(calls, 2);
  var.DeflateData(&h, 1);
}

TEST_F(ArrayTest, ElementsThatConsumeNothingTakeNoTurnPerElement) {
  // A cluster without storage whose elements read no bytes: once a datum of
  // it consumed nothing, every later one would do the same.
  int32_t calls = 0;
  const TDR counting(TDImpPtr(new CountingEmptyImp(&calls, 0)), 1);
  TDWCluster w(nullptr);
  ASSERT_EQ(w.AppendEltTD(counting), kNoError);
  ASSERT_EQ(w.AppendEltTD(counting), kNoError);
  const TDRCluster empty = w.CheckIn();
  const TDRArray var = ArrayType({-1}, empty);
  UHandle h = nullptr;
  TestReader reader(Bytes("00 0F 42 40 EE"));  // a million of them
  int32_t err = 0;
  EXPECT_EQ(var.ReadData(reader.Get(), &h, 1, &err), 4);
  EXPECT_EQ(err, kNoError);
  EXPECT_EQ(BlockSizes(h, 1), std::vector<int32_t>({1000000}));
  EXPECT_EQ(calls, 2);
  var.DeflateData(&h, 1);
}

TEST_F(ArrayTest, DefaultDataBeyondTheBoundOfOneDatumIsRefused) {
  // 2^26 + 1 fixed int32 entries: just over 256 MiB, below the array's own
  // 1 GiB limit of a block.
  const TDRArray big = ArrayType({F(0x4000001)}, GetiL());
  ReportCapture capture;
  UHandle h = nullptr;
  EXPECT_EQ(big.InflateDefData(&h, 0, 1, 0), kOutOfMemory);
  EXPECT_EQ(h, nullptr);
  const std::vector<Report> reports = capture.WithId(0x7d4c0110);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].level, kDbgError);
}

// An element of `size` bytes in memory whose flattened form is one byte.
class WideInMemoryImp : public TestLeafImp {
 public:
  explicit WideInMemoryImp(int32_t size) : TestLeafImp(kTDVoidCode, 0x5F00 + size), m_size(size) {}
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new (std::nothrow) WideInMemoryImp(m_size)); }
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return m_size; }
  uint32_t FlatDataSize(QXDataWriter*, const void*) const override { return 1; }
  int32_t IsFlatDataFixedSize() const override { return 1; }
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override {
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t b = reader->ReadU8();
      if (data) static_cast<uint8_t*>(data)[i * m_size] = b;
    }
    *error = reader->GetError();
    return count;
  }

 private:
  int32_t m_size;
};

// An element of `size` bytes in memory and none in the stream whose read
// consumes nothing, stores nothing and succeeds: its datum keeps what it held.
class KeepingEmptyImp : public TestLeafImp {
 public:
  explicit KeepingEmptyImp(int32_t size) : TestLeafImp(kTDVoidCode, 0x5E00 + size), m_size(size) {}
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new (std::nothrow) KeepingEmptyImp(m_size)); }
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return m_size; }
  uint32_t FlatDataSize(QXDataWriter*, const void*) const override { return 0; }
  int32_t IsFlatDataFixedSize() const override { return 1; }
  int32_t ReadData(QXDataReader*, void*, int32_t, int32_t*) const override { return 0; }

 private:
  int32_t m_size;
};

TEST_F(ArrayTest, BlockBytesTheStreamDoesNotHoldAreChargedToTheDatumsBudget) {
  // An element of eight bytes that reads none: four bytes of count once
  // bought a block of 34 million of them (just over 256 MiB, then visited
  // element by element to size, write and release it). A sub-string reads
  // none either; its count is refused before any of them is read. An element
  // far wider in memory than in the stream buys the same with a byte each.
  const TDRArray empty = ArrayType({-1}, TDR(TDImpPtr(new KeepingEmptyImp(8)), 1));
  const TDRArray substrings = ArrayType({-1}, TDRSubString());
  const TDRArray wide = ArrayType({-1}, TDR(TDImpPtr(new WideInMemoryImp(4096)), 1));
  struct Case {
    const char* what;
    const TDRArray& type;
    uint32_t count;
    ZvErr status;
  };
  const Case cases[] = {
      {"three elements that read nothing", empty, 3, kNoError},
      {"34 million elements that read nothing", empty, 0x021000FF, kOutOfMemory},
      {"34 million sub-strings", substrings, 0x021000FF, kOutOfMemory},
      {"a thousand wide elements", wide, 1000, kNoError},
      {"256 MiB of wide elements beyond their bytes", wide, 65600, kOutOfMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> stream = {static_cast<uint8_t>(c.count >> 24), static_cast<uint8_t>(c.count >> 16),
                                   static_cast<uint8_t>(c.count >> 8), static_cast<uint8_t>(c.count)};
    // The wide elements' bytes are in the stream: only their width is not.
    if (&c.type == &wide) stream.resize(4 + c.count, 0x42);
    TestReader reader(stream);
    ReportCapture capture;
    UHandle h = nullptr;
    int32_t err = 0;
    c.type.ReadData(reader.Get(), &h, 1, &err);
    EXPECT_EQ(err, c.status);
    const std::vector<Report> refused = capture.WithId(0x7d4c0110);
    if (c.status == kNoError) {
      EXPECT_TRUE(refused.empty());
      EXPECT_EQ(BlockSizes(h, 1), std::vector<int32_t>({static_cast<int32_t>(c.count)}));
      EXPECT_EQ(reader.Position(), stream.size());
    } else {
      EXPECT_EQ(h, nullptr);
      EXPECT_EQ(refused.size(), 1u);
      for (const Report& r : refused) EXPECT_EQ(r.level, kDbgError);
    }
    c.type.DeflateData(&h, 1);
  }
}

// An element of four bytes in memory and none in the stream whose read marks
// each datum, counting its reads: what it stores comes from no input.
class MarkingEmptyImp : public TestLeafImp {
 public:
  static constexpr int32_t kMark = 0x4D41524B;
  explicit MarkingEmptyImp(int32_t* calls) : TestLeafImp(kTDVoidCode, 0x5EF1), m_calls(calls) {}
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new (std::nothrow) MarkingEmptyImp(m_calls)); }
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return 4; }
  uint32_t FlatDataSize(QXDataWriter*, const void*) const override { return 0; }
  int32_t IsFlatDataFixedSize() const override { return 1; }
  int32_t ReadData(QXDataReader*, void* data, int32_t count, int32_t*) const override {
    ++*m_calls;
    for (int32_t i = 0; data && i < count; ++i) std::memcpy(static_cast<uint8_t*>(data) + 4 * i, &kMark, 4);
    return 0;
  }

 private:
  int32_t* m_calls;
};

TEST_F(ArrayTest, EntriesThatReadNoInputAreReadOnceWhateverTheStreamCounts) {
  // A cluster of four bytes whose elements read no bytes (one stores
  // nothing, one counts the reads) reads none itself, so no input backs the
  // count of its entries: a size word once bought a read an entry, up to
  // 2^31 of them dropped beyond a bound. Read from the same place, every
  // entry reads alike: of the entries dropped, the first that consumed
  // nothing stands for the rest. Entries kept in the block are read one by
  // one when their datum has storage, since a read that consumes nothing may
  // still store (a pointer cleared, a block made) and what it stores may
  // depend on what the datum held; this one stores nothing, and every entry
  // keeps what it held. Their number is bounded by the block (its bound, its
  // fixed size or the datum's budget), not by the stream's count. Entries
  // without storage are read once, kept or dropped.
  int32_t calls = 0;
  const TDR counting(TDImpPtr(new CountingEmptyImp(&calls, 0)), 1);
  const TDR marking(TDImpPtr(new MarkingEmptyImp(&calls)), 1);
  const TDR keeping(TDImpPtr(new KeepingEmptyImp(4)), 1);
  const auto cluster = [](std::vector<TDR> elements) {
    TDWCluster w(nullptr);
    for (const TDR& e : elements) EXPECT_EQ(w.AppendEltTD(e), kNoError);
    return TDR(w.CheckIn());
  };
  const TDR unread = cluster({keeping, counting});   // each read of it counts one call
  const TDR nothing = cluster({counting, counting});  // no storage
  const TDR marked = cluster({keeping, marking});
  const int32_t markAt = keeping.DataSizeCore(nullptr);
  struct Case {
    const char* what;
    TDRArray type;
    std::vector<int32_t> sizes;  // in the stream
    int32_t held;                // preallocated entries, each given a value of its own
    int32_t calls;
    std::vector<int32_t> stored;
  };
  const Case cases[] = {
      // A read for each of the two entries kept, one for the 99998 dropped.
      {"entries beyond a bound", ArrayType({2}, unread), {100000}, 2, 3, {2}},
      // Every entry is kept: a read each.
      {"a fixed array", ArrayType({F(1000)}, unread), {1000}, 1000, 1000, {1000}},
      {"a variable array within the budget", ArrayType({-1}, unread), {100000}, 0, 100000, {100000}},
      // No entry is kept: a read for the first row's one entry, dropped, and
      // one for the entries of the 99000 rows beyond the bound.
      {"rows that store no entry", ArrayType({1000, 0}, unread), {100000, 1}, 0, 2, {1000, 0}},
      // One read for the two kept, one for the 99998 dropped, two calls each.
      {"entries without storage", ArrayType({2}, nothing), {100000}, 0, 4, {2}},
      {"entries that store without input", ArrayType({F(100)}, marked), {100}, 100, 100, {100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> stream;
    for (int32_t size : c.sizes) {
      for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<uint8_t>(size >> shift));
    }
    stream.push_back(0xEE);  // what follows the datum
    const TDR elt = c.type.GetEltTD();
    const bool marks = elt.GetImp() == marked.GetImp();
    const int32_t n = static_cast<int32_t>(c.sizes.size());
    const int32_t header = elt.AlignDatumCore(4 * n, nullptr);
    const int32_t step = elt.DataSizeCore(nullptr);
    UHandle h = nullptr;
    ASSERT_EQ(c.type.InflateDefData(&h, 0, 1, 0), kNoError);
    for (int32_t i = 0; i < c.held; ++i) {
      const int32_t value = 0x100 + i;
      std::memcpy(*h + header + i * step, &value, 4);
    }
    TestReader reader(stream);
    calls = 0;
    int32_t err = 0;
    c.type.ReadData(reader.Get(), &h, 1, &err);
    EXPECT_EQ(err, kNoError);
    EXPECT_EQ(reader.Position(), 4u * c.sizes.size());
    EXPECT_EQ(calls, c.calls);
    ASSERT_EQ(BlockSizes(h, n), c.stored);
    for (int32_t i = 0; i < c.held; ++i) {
      const uint8_t* entry = *h + header + i * step;
      int32_t value = 0;
      std::memcpy(&value, entry, 4);
      EXPECT_EQ(value, 0x100 + i) << i;
      int32_t mark = MarkingEmptyImp::kMark;
      if (marks) std::memcpy(&mark, entry + markAt, 4);
      EXPECT_EQ(mark, MarkingEmptyImp::kMark) << i;
    }
    c.type.DeflateData(&h, 1);
  }
}

TEST_F(ArrayTest, FlattenedSizeOfTypesAlone) {
  TestWriter writer;
  EXPECT_EQ(ArrayType({F(4), F(5)}, GetiL()).FlatDataSize(writer.Get(), nullptr), 88u);
  EXPECT_EQ(ArrayType({-1, -1}, GetiL()).FlatDataSize(writer.Get(), nullptr), 8u);
  EXPECT_TRUE(ArrayType({F(4), F(5)}, GetiL()).IsFlatDataFixedSize());
  EXPECT_FALSE(ArrayType({-1}, GetiL()).IsFlatDataFixedSize());
  EXPECT_FALSE(ArrayType({F(4)}, GetStringTD()).IsFlatDataFixedSize());
}

TEST_F(ArrayTest, VerificationOfLengthsAgainstTheType) {
  const TDRArray bounded = ArrayType({10}, GetiL());
  struct Case {
    int32_t count;
    bool prealloc;
    int32_t bits;
  };
  const Case cases[] = {
      {10, false, 0x80}, {10, true, 0}, {4, false, 0x1080}, {4, true, 0}, {12, true, 0x1000},
  };
  int32_t bitsSeen = 0;
  SetTDRaveProc([](void*, void*, int32_t& word, int32_t bit) { word |= bit; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    TDEnablePreAllocation(c.prealloc);
    UHandle h = MakeBlock<int32_t>(bounded, {c.count}, {}, 12);
    EXPECT_EQ(bounded.VerifyData(&h, nullptr), c.bits);
    bounded.DeflateData(&h, 1);
    bitsSeen |= c.bits;
  }
  // A block shorter than its sizes claim.
  UHandle h = MakeBlock<int32_t>(bounded, {40}, {}, 12);
  EXPECT_EQ(bounded.VerifyData(&h, nullptr) & 0x400, 0x400);
  DSDisposeHandle(h);
  TDEnablePreAllocation(m_preallocation);
  SetTDRaveProc(nullptr);
  EXPECT_NE(bitsSeen, 0);
}

// --- Copies and conversions ------------------------------------------------------------

TEST_F(ArrayTest, PlainCopies) {
  const TDRArray var = ArrayType({-1}, GetiL());
  UHandle src = MakeBlock<int32_t>(var, {3}, {1, 2, 3});
  UHandle dst = nullptr;
  EXPECT_EQ(var.CopyData(&src, &dst), kNoError);
  EXPECT_NE(dst, src);
  EXPECT_EQ(CompareDataTDR(var, &src, &dst, 0, 0), 0);

  // Empty sources: a null destination stays null, unless other sizes must
  // be carried over.
  const TDRArray grid = ArrayType({-1, -1}, GetiL());
  UHandle empty = DSNewHClr(8);
  UHandle d1 = nullptr;
  EXPECT_EQ(grid.CopyData(&empty, &d1), kNoError);
  EXPECT_EQ(d1, nullptr);
  reinterpret_cast<int32_t*>(*empty)[1] = 5;
  const TDRArray strings2 = ArrayType({-1, -1}, GetStringTD());
  EXPECT_EQ(strings2.CopyData(&empty, &d1), kNoError);
  ASSERT_NE(d1, nullptr);
  EXPECT_EQ(BlockSizes(d1, 2), std::vector<int32_t>({0, 5}));

  // A fixed array whose source block is too small.
  const TDRArray fixed4 = ArrayType({F(4)}, GetiL());
  UHandle three = MakeBlock<int32_t>(var, {4}, {1, 2, 3});
  UHandle fd = nullptr;
  ReportCapture capture;
  EXPECT_EQ(fixed4.CopyData(&three, &fd), kOutOfMemory);
  EXPECT_TRUE(capture.Has(0x2a45b1f3,
                          "Attempting to copy from array whose type thinks it needs more memory than what is preallocated."));

  // Strings are copied deeply.
  const TDRArray strings = ArrayType({-1}, GetStringTD());
  UHandle ss = nullptr;
  ASSERT_EQ(VectorSetSize(GetStringTD(), &ss, 2), kNoError);
  auto* s = Elements<LStrHandle>(strings, ss);
  s[1] = reinterpret_cast<LStrHandle>(DSNewHClr(4));
  ASSERT_EQ(CToLHStr("abc", s[1]), kNoError);
  UHandle sd = nullptr;
  EXPECT_EQ(strings.CopyData(&ss, &sd), kNoError);
  ASSERT_NE(sd, nullptr);
  EXPECT_NE(Elements<LStrHandle>(strings, sd)[1], s[1]);
  EXPECT_EQ(Text(Elements<LStrHandle>(strings, sd)[1]), "abc");

  for (auto* p : {&src, &dst, &empty, &three, &fd}) var.DeflateData(p, 1);
  strings2.DeflateData(&d1, 1);
  for (auto* p : {&ss, &sd}) strings.DeflateData(p, 1);
}

TEST_F(ArrayTest, ConversionsBetweenArrayTypes) {
  const TDRArray shorts = ArrayType({-1}, GetiW());
  UHandle src = MakeBlock<int16_t>(shorts, {5}, {1, 2, 3, 4, 5});

  struct Case {
    std::vector<int32_t> dims;
    std::vector<int32_t> sizes;
    std::vector<int32_t> values;
  };
  const Case cases[] = {
      {{-1}, {5}, {1, 2, 3, 4, 5}},
      {{3}, {3}, {1, 2, 3}},
      {{F(8)}, {8}, {1, 2, 3, 4, 5, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.dims));
    const TDRArray to = ArrayType(c.dims, GetiL());
    UHandle dst = nullptr;
    if (to.BoundedOrFixed() != -1) {
      ASSERT_EQ(to.InflateDefData(&dst, 0, 1, 0), kNoError);
      // Stale values past the converted ones are reset.
      for (int i = 0; i < 8 && i < static_cast<int>(c.values.size()); ++i) Elements<int32_t>(to, dst)[i] = 77;
    }
    EXPECT_EQ(shorts.CopyDataConvert(to, &src, &dst, 0), kNoError);
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(BlockSizes(dst, 1), c.sizes);
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(Elements<int32_t>(to, dst)[i], c.values[i]) << i;
    to.DeflateData(&dst, 1);
  }

  // 2 x 3 into a fixed 2 x 2: the third entry of each row is skipped.
  const TDRArray grid = ArrayType({-1, -1}, GetiL());
  UHandle g = MakeBlock<int32_t>(grid, {2, 3}, {1, 2, 3, 4, 5, 6});
  const TDRArray square = ArrayType({F(2), F(2)}, GetiL());
  UHandle q = nullptr;
  EXPECT_EQ(grid.CopyDataConvert(square, &g, &q, 0), kNoError);
  ASSERT_NE(q, nullptr);
  const std::vector<int32_t> expect = {1, 2, 4, 5};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(Elements<int32_t>(square, q)[i], expect[i]);

  // Kinds and dimension counts that do not match.
  UHandle other = nullptr;
  EXPECT_EQ(grid.CopyDataConvert(shorts, &g, &other, 0), kBadArgument);
  EXPECT_EQ(grid.CopyDataConvert(GetiL(), &g, &other, 0), kBadArgument);

  shorts.DeflateData(&src, 1);
  grid.DeflateData(&g, 1);
  square.DeflateData(&q, 1);
}

TEST_F(ArrayTest, ViewOfAnArrayAsASubArray) {
  const TDRArray doubles = ArrayType({-1, -1}, GetfD());
  std::vector<double> values(20);
  for (int i = 0; i < 20; ++i) values[static_cast<size_t>(i)] = i;
  UHandle h = MakeBlock<double>(doubles, {4, 5}, values);
  TDWSubArray w(2, TDW(), nullptr);
  ASSERT_EQ(w.SetEltTD(GetfD()), kNoError);
  ASSERT_EQ(w.SetDimSize(0, 2), kNoError);
  ASSERT_EQ(w.SetDimSize(1, 3), kNoError);
  const TDRSubArray sub = w.CheckIn();
  std::vector<uint8_t> descriptor(static_cast<size_t>(sub.DataSizeCore(nullptr)));
  EXPECT_EQ(doubles.CopyDataConvert(sub, &h, descriptor.data(), 0), kNoError);
  void* dataPtr;
  std::memcpy(&dataPtr, descriptor.data(), sizeof dataPtr);
  EXPECT_EQ(dataPtr, doubles.GetFirstElementPtr(h, nullptr));
  const size_t spec = (descriptor.size() - sizeof(void*)) / 2;
  int32_t size0, size1;
  intptr_t stride0, stride1;
  std::memcpy(&size0, descriptor.data() + sizeof(void*), 4);
  std::memcpy(&stride0, descriptor.data() + sizeof(void*) + spec - sizeof(intptr_t), sizeof(intptr_t));
  std::memcpy(&size1, descriptor.data() + sizeof(void*) + spec, 4);
  std::memcpy(&stride1, descriptor.data() + sizeof(void*) + 2 * spec - sizeof(intptr_t), sizeof(intptr_t));
  EXPECT_EQ(size0, 2);
  EXPECT_EQ(size1, 3);
  EXPECT_EQ(stride0, 40);
  EXPECT_EQ(stride1, 8);
  doubles.DeflateData(&h, 1);
}

TEST_F(ArrayTest, BooleanMutatingCopyPacksAndUnpacks) {
  const TDRArray bools = ArrayType({-1, -1}, GetBoolTD());
  std::vector<uint8_t> values(34, 0);
  values[0] = values[16] = values[33] = 1;
  UHandle h = MakeBlock<uint8_t>(bools, {2, 17}, values);
  UHandle packed = nullptr;
  EXPECT_EQ(bools.CopyData(&h, &packed, nullptr, 0x1), kNoError);
  ASSERT_NE(packed, nullptr);
  EXPECT_EQ(DSGetHandleSize(packed), 8u + 2 * 2 * 2);
  EXPECT_EQ(BlockSizes(packed, 2), std::vector<int32_t>({2, 17}));
  const auto* words = reinterpret_cast<const uint16_t*>(*packed + 8);
  EXPECT_EQ(words[0], 0x8000);
  EXPECT_EQ(words[1], 0x8000);
  EXPECT_EQ(words[3], 0x8000);

  TDWArray u16(nullptr);
  ASSERT_EQ(u16.SetEltTD(TDWBooleanU16().CheckIn()), kNoError);
  ASSERT_EQ(u16.SetNumDims(2), kNoError);
  const TDRArray oldBools = u16.CheckIn();
  UHandle back = nullptr;
  EXPECT_EQ(oldBools.CopyData(&packed, &back, nullptr, 0x1), kNoError);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(DSGetHandleSize(back), 8u + 34u);
  EXPECT_EQ(std::memcmp(*back + 8, values.data(), 34), 0);
  for (auto* p : {&h, &packed, &back}) DSDisposeHandleAndNull(p);
}

TEST_F(ArrayTest, ClusterConvertsIntoAOneDimensionalArray) {
  TDWCluster cw(nullptr);
  cw << GetiL() << GetiW() << GetfD();
  const TDRCluster cluster = cw.CheckIn();
  std::vector<uint8_t> value(static_cast<size_t>(cluster.DataSizeCore(nullptr)));
  const int32_t a = 3;
  const int16_t b = -4;
  const double c = 2.5;
  std::memcpy(cluster.GetEltPtr(0, static_cast<void*>(value.data())), &a, 4);
  std::memcpy(cluster.GetEltPtr(1, static_cast<void*>(value.data())), &b, 2);
  std::memcpy(cluster.GetEltPtr(2, static_cast<void*>(value.data())), &c, 8);
  const TDRArray doubles = ArrayType({-1}, GetfD());
  UHandle h = nullptr;
  EXPECT_EQ(cluster.CopyDataConvert(doubles, value.data(), &h, 0), kNoError);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(BlockSizes(h, 1), std::vector<int32_t>({3}));
  EXPECT_EQ(Elements<double>(doubles, h)[0], 3.0);
  EXPECT_EQ(Elements<double>(doubles, h)[1], -4.0);
  EXPECT_EQ(Elements<double>(doubles, h)[2], 2.5);
  doubles.DeflateData(&h, 1);
}

TEST_F(ArrayTest, DataOrderComparesThroughTheArrayKind) {
  const TDRArray var = ArrayType({-1}, GetiL());
  UHandle a = MakeBlock<int32_t>(var, {3}, {1, 2, 3});
  UHandle b = MakeBlock<int32_t>(var, {3}, {1, 2, 4});
  UHandle c = MakeBlock<int32_t>(var, {2}, {9, 9});
  EXPECT_LT(CompareDataTDR(var, &a, &b, 0, 0), 0);
  EXPECT_GT(CompareDataTDR(var, &b, &a, 0, 0), 0);
  EXPECT_EQ(CompareDataTDR(var, &a, &a, 0, 0), 0);
  EXPECT_GT(CompareDataTDR(var, &a, &c, 0, 0), 0);
  for (auto* p : {&a, &b, &c}) var.DeflateData(p, 1);
}

TEST_F(ArrayTest, PrintsKindAndDimensions) {
  ReportCapture capture;
  ArrayType({-1, F(3)}, GetiL()).PrintDebugStr();
  bool kind = false, dims = false, second = false;
  for (const auto& r : capture.Reports()) {
    kind = kind || r.text == "\t\ttype = array";
    dims = dims || r.text == "\t\tnumDims = 2";
    second = second || r.text == "\t\t\tdimSize 1 = -2147483645";
  }
  EXPECT_TRUE(kind);
  EXPECT_TRUE(dims);
  EXPECT_TRUE(second);
}

}  // namespace

namespace {

TEST_F(ArrayTest, AutoIndexingAddsAndRemovesTheOutermostDimension) {
  const TDRArray a = ArrayType({F(3), 5}, GetiL());
  const TDR added = a.AutoIndexAddDim();
  ASSERT_TRUE(added.IsArrayOnly());
  EXPECT_EQ(added.GetImp(), ArrayType({-1, F(3), 5}, GetiL()).GetImp());
  EXPECT_EQ(added.AutoIndexEltTDR().GetImp(), a.GetImp());
  EXPECT_EQ(a.AutoIndexEltTDR().GetImp(), ArrayType({5}, GetiL()).GetImp());
  EXPECT_EQ(ArrayType({5}, GetiL()).AutoIndexEltTDR().GetImp(), GetiL().GetImp());
  EXPECT_EQ(GetiL().AutoIndexAddDim().GetImp(), ArrayType({-1}, GetiL()).GetImp());
  EXPECT_TRUE(GetiL().AutoIndexEltTDR().IsNull());
  EXPECT_TRUE(TDR().AutoIndexEltTDR().IsNull());
}

}  // namespace

namespace {

class Target8 : public ITargetPlatformAlignment {
 public:
  int32_t GetDataAlignment() const override { return 8; }
  int32_t GetAggregateAlignmentMode() const override { return 0; }
  int32_t GetPointerSize() const override { return 8; }
  uint32_t GetPlatformCode() const override { return 0; }
  int32_t GetNumericSize(int16_t) const override { return 0; }
};

// A view of rows 0..1 and columns 0..2 of a 4 x 5 array of doubles 0..19.
struct DoublesView {
  DoublesView() {
    std::vector<double> values(20);
    for (int i = 0; i < 20; ++i) values[static_cast<size_t>(i)] = i;
    h = MakeBlock<double>(doubles, {4, 5}, values);
    TDWSubArray w(2, TDW(), nullptr);
    EXPECT_EQ(w.SetEltTD(GetfD()), kNoError);
    EXPECT_EQ(w.SetDimSize(0, 2), kNoError);
    EXPECT_EQ(w.SetDimSize(1, 3), kNoError);
    sub = w.CheckIn();
    descriptor.resize(static_cast<size_t>(sub.DataSizeCore(nullptr)));
    EXPECT_EQ(doubles.CopyDataConvert(sub, &h, descriptor.data(), 0), kNoError);
  }
  ~DoublesView() { doubles.DeflateData(&h, 1); }
  TDRArray doubles = ArrayType({-1, -1}, GetfD());
  UHandle h = nullptr;
  TDRSubArray sub;
  std::vector<uint8_t> descriptor;
};

TEST_F(ArrayTest, SubArrayDescriptorLayout) {
  const TDRSubArray sub(2, GetfD(), nullptr);
  const int32_t p = static_cast<int32_t>(sizeof(void*));
  EXPECT_EQ(sub.DataSizeCore(nullptr), p + 2 * 2 * p);
  EXPECT_EQ(sub.GetArrayPtrOffset(nullptr), 0);
  EXPECT_EQ(sub.GetDimSizeOffset(1, nullptr), p + 2 * p);
  EXPECT_EQ(sub.GetStrideOffset(1, nullptr), p + 3 * p);
  Target8 target;
  EXPECT_EQ(sub.DataSizeCore(&target), 8 + 2 * 16);
  EXPECT_EQ(sub.GetDimSizeOffset(1, &target), 24);
  EXPECT_EQ(sub.GetStrideOffset(0, &target), 16);
  ReportCapture capture;
  EXPECT_EQ(sub.GetStrideOffset(2, nullptr), 0);
  EXPECT_TRUE(capture.Has(0x1c0d93ca, " Invalid dimension "));
  EXPECT_EQ(TDRSubArray().GetDimSizeOffset(0, nullptr), 0);
}

// A target of the given pointer size and data alignment.
class Target : public ITargetPlatformAlignment {
 public:
  Target(int32_t pointerSize, int32_t alignment) : m_pointer(pointerSize), m_alignment(alignment) {}
  int32_t GetDataAlignment() const override { return m_alignment; }
  int32_t GetAggregateAlignmentMode() const override { return 0; }
  int32_t GetPointerSize() const override { return m_pointer; }
  uint32_t GetPlatformCode() const override { return 0; }
  int32_t GetNumericSize(int16_t) const override { return 0; }

 private:
  int32_t m_pointer;
  int32_t m_alignment;
};

std::string NameOf(const TD& type) {
  std::string s;
  type.GetName(&s);
  return s;
}

TEST_F(ArrayTest, SubArrayDescriptorClusters) {
  const TDR& spec = GetDimensionSpecifierTD();
  ASSERT_TRUE(spec.IsClust());
  EXPECT_TRUE(spec.IsReadOnlyTD());
  EXPECT_EQ(NameOf(spec), "DimensionSpecifier");
  ASSERT_EQ(TDNumElts(spec), 2u);
  EXPECT_EQ(NameOf(TDEltTD(spec, 0)), "dimensionSize");
  EXPECT_EQ(TDEltTD(spec, 0).GetTypeCode(), kTDInt32Code);
  EXPECT_EQ(NameOf(TDEltTD(spec, 1)), "stride");
  EXPECT_EQ(TDEltTD(spec, 1).GetTypeCode(), kTDPtrCode);

  const TDR& sub = GetSubArrayTD();
  ASSERT_TRUE(sub.IsClust());
  EXPECT_EQ(NameOf(sub), "SubArray");
  ASSERT_EQ(TDNumElts(sub), 2u);
  EXPECT_EQ(NameOf(TDEltTD(sub, 0)), "dataPtr");
  EXPECT_EQ(TDEltTD(sub, 0).GetTypeCode(), kTDPtrCode);
  const TDR specs = TDEltTD(sub, 1);
  EXPECT_EQ(NameOf(specs), "dimensionSpecifier");
  EXPECT_TRUE(specs.IsRepeatedBlock());
  EXPECT_EQ(TDNumBlocks(specs), 1u);
  EXPECT_EQ(TDEltTD(specs, 0), spec);
  EXPECT_EQ(&GetSubArrayTD(), &sub);
  EXPECT_EQ(GetSubArrayTD(), sub);
}

TEST_F(ArrayTest, SubArrayLayoutForATargetComesFromTheDescriptorClusters) {
  const TDRSubArray sub(2, GetfD(), nullptr);
  struct Case {
    const char* what;
    int32_t pointer, alignment;
    int32_t size, sizeOffset1, strideOffset1, strideOffset0;
  } cases[] = {
      {"32-bit", 4, 4, 4 + 2 * 8, 4 + 8, 4 + 8 + 4, 4 + 4},
      {"64-bit", 8, 8, 8 + 2 * 16, 8 + 16, 8 + 16 + 8, 8 + 8},
      {"64-bit packed", 8, 1, 8 + 2 * 12, 8 + 12, 8 + 12 + 4, 8 + 4},
      {"64-bit, 4-byte alignment", 8, 4, 8 + 2 * 12, 8 + 12, 8 + 12 + 4, 8 + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Target target(c.pointer, c.alignment);
    EXPECT_EQ(sub.DataSizeCore(&target), c.size);
    EXPECT_EQ(sub.GetArrayPtrOffset(&target), 0);
    EXPECT_EQ(sub.GetDimSizeOffset(1, &target), c.sizeOffset1);
    EXPECT_EQ(sub.GetStrideOffset(1, &target), c.strideOffset1);
    EXPECT_EQ(sub.GetStrideOffset(0, &target), c.strideOffset0);
    // The same offsets as the descriptor clusters give.
    const TDRCluster descriptor(GetSubArrayTD().GetImpPtr(), 1);
    const TDRCluster spec(GetDimensionSpecifierTD().GetImpPtr(), 1);
    EXPECT_EQ(sub.GetDimSizeOffset(1, &target),
              descriptor.GetEltOffsetByName(U("dimensionSpecifier"), &target) + spec.DataSizeCore(&target));
  }
}

TEST_F(ArrayTest, ACorruptCurrentCountIsReportedAsTheArraysOwn) {
  const TDRArray ints = ArrayType({-1}, GetiL());
  UHandle h = MakeBlock<int32_t>(ints, {2}, {1, 2});
  reinterpret_cast<int32_t*>(*h)[0] = -5;
  ReportCapture capture;
  EXPECT_EQ(ints.SetArraySize(&h, 4), kBadArgument);
  EXPECT_TRUE(capture.Has(0x1d59a0cb, "SetArraySizeFromTDPtr: array too large? nstrt=-5"));
  EXPECT_EQ(capture.WithId(0x1d59a0cb)[0].level, kDbgError);
  DSDisposeHandle(h);
}

TEST_F(ArrayTest, SubArrayViewsAreWrittenAndCopiedButNotRead) {
  DoublesView v;
  // The flattened view: its sizes, then the six viewed elements in order.
  std::vector<uint8_t> expect = Bytes("00 00 00 02 00 00 00 03");
  for (double d : {0.0, 1.0, 2.0, 5.0, 6.0, 7.0}) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int i = 7; i >= 0; --i) expect.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }
  EXPECT_EQ(Hex(Write(v.sub, v.descriptor.data())), Hex(expect));
  TestWriter sizer;
  EXPECT_EQ(v.sub.FlatDataSize(sizer.Get(), v.descriptor.data()), expect.size());

  // Into a new array of the viewed elements.
  UHandle out = nullptr;
  EXPECT_EQ(v.sub.CopyDataConvert(v.doubles, v.descriptor.data(), &out, 0), kNoError);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(BlockSizes(out, 2), std::vector<int32_t>({2, 3}));
  EXPECT_EQ(Elements<double>(v.doubles, out)[3], 5.0);
  v.doubles.DeflateData(&out, 1);

  // A descriptor copy keeps pointer and strides.
  std::vector<uint8_t> copy(v.descriptor.size());
  EXPECT_EQ(v.sub.CopyDataConvert(v.sub, v.descriptor.data(), copy.data(), 0), kNoError);
  EXPECT_EQ(copy, v.descriptor);

  ReportCapture capture;
  TestReader reader(expect);
  int32_t err = 0;
  EXPECT_EQ(v.sub.ReadData(reader.Get(), copy.data(), 1, &err), 0);
  EXPECT_EQ(err, kBadArgument);
  EXPECT_TRUE(capture.Has(0xeabc5e6c, "ReadData does not handle subArrays!"));
}

// A one-dimensional view of `count` elements of `elt` that lie back to back
// in `memory`: the first element, then the dimension's size and stride.
struct CompactView {
  const void* first;
  int32_t size;
  intptr_t stride;
};

// What `body` has a writer of `version` through `converter` write: the
// writer's status and the bytes.
struct Written {
  ZvErr status;
  std::string bytes;
};

template <class Body>
Written WriteThrough(uint32_t version, const Endianizer* converter, Body body) {
  HandleOutputBuf out(16);
  QXDataWriter writer(&out, version, converter, 0);
  body(&writer);
  UHandle h = out.GetHandle(0);
  return {writer.GetError(), h ? Hex(std::vector<uint8_t>(*h, *h + out.GetPosition())) : std::string()};
}

// Where a sub-array's elements lie compact and the writer keeps memory order,
// the elements may go out as one block of memory only when each would write
// exactly its memory image for the writer's version. Most kinds below take as
// many bytes in memory as in the stream of that version, yet write another
// form; the sub-array writes what its elements write one by one.
TEST_F(ArrayTest, CompactSubArrayElementsAreWrittenAsEachElementWritesItself) {
  const TDR fixedPoint = TDRFixedPoint(1, 16, 8, -32768);  // 1.5 is 0x180, -0.5 is -0x80
  TDWCluster pairWriter(nullptr);
  pairWriter << GetfD() << fixedPoint;
  const TDR doubleAndFixedPoint = pairWriter.CheckIn();
  TDWCluster shortsWriter(nullptr);
  shortsWriter << GetiW() << GetBoolTD() << GetuB();
  const TDR shortAndBytes = shortsWriter.CheckIn();
  const char* const kCookies = "44 33 22 11 88 77 66 55";
  struct Case {
    const char* what;
    TDR elt;
    const char* memory;  // two elements back to back; null: 0xA5 in every byte
    uint32_t version;
    const char* bytes;   // what the elements write, in memory byte order; null: refused
    uint32_t report;     // reported for each element written, or 0
  };
  const Case cases[] = {
      // Releases before fixed point had its own code take its value as a
      // double; later ones take its bits.
      {"fixed point as doubles", fixedPoint, "80 01 00 00 00 00 00 00  80 FF FF FF FF FF FF FF", 0x08208002,
       "00 00 00 00 00 00 F8 3F  00 00 00 00 00 00 E0 BF", 0},
      {"fixed point as its bits", fixedPoint, "80 01 00 00 00 00 00 00  80 FF FF FF FF FF FF FF", 0x08208003,
       "80 01 00 00 00 00 00 00  80 FF FF FF FF FF FF FF", 0},
      {"fixed point in a cluster, as doubles", doubleAndFixedPoint,
       "00 00 00 00 00 00 00 40  80 01 00 00 00 00 00 00  00 00 00 00 00 00 F0 BF  80 FF FF FF FF FF FF FF",
       0x08208002,
       "00 00 00 00 00 00 00 40  00 00 00 00 00 00 F8 3F  00 00 00 00 00 00 F0 BF  00 00 00 00 00 00 E0 BF", 0},
      // The cookie of a resource-class refnum belongs to its process: zeros.
      {"resource-class refnum", TDROculRefnum(), kCookies, kCurrentVersion, "00 00 00 00 00 00 00 00", 0},
      {"tag refnum before cookies", TDRVisaRefnum(U("Instr")), kCookies, 0x06001FFF, "00 00 00 00 00 00 00 00", 0},
      // Releases before pointers lost their bytes take 4 zeros for one: as
      // many bytes as the pointer itself on the 32-bit target.
      {"pointer", TDRPtr(), nullptr, 0x08602025, "00 00 00 00 00 00 00 00", 0},
      // No reader takes old-style Boolean words back: the first is refused.
      {"16-bit Boolean", TDRBooleanU16(), "00 80 00 00", kCurrentVersion, nullptr, 0x7d4a0105},
      {"Boolean as a 16-bit word", GetBoolTD(), "01 00", 0x04502003, "00 80 00 00", 0},
      // Data that are their memory image.
      {"Boolean", GetBoolTD(), "01 00", 0x04502004, "01 00", 0},
      {"32-bit integer", GetiL(), "01 00 00 00  FE FF FF FF", kCurrentVersion, "01 00 00 00  FE FF FF FF", 0},
      {"cluster of numbers and a Boolean", shortAndBytes, "01 02 01 03  04 05 00 06", 0x08208002,
       "01 02 01 03  04 05 00 06", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t size = c.elt.DataSizeCore(nullptr);
    const std::vector<uint8_t> bytes =
        c.memory ? Bytes(c.memory) : std::vector<uint8_t>(2 * static_cast<size_t>(size), 0xA5);
    ASSERT_EQ(bytes.size(), 2 * static_cast<size_t>(size));
    std::vector<uint64_t> memory((bytes.size() + 7) / 8);
    std::memcpy(memory.data(), bytes.data(), bytes.size());
    const CompactView view = {memory.data(), 2, size};
    const TDRSubArray sub(1, c.elt, nullptr);
    ASSERT_EQ(sub.DataSizeCore(nullptr), static_cast<int32_t>(sizeof view));

    ReportCapture capture;
    const Written each = WriteThrough(c.version, NativeEndianizerInstance(), [&](QXDataWriter* writer) {
      int32_t error = kNoError;
      for (int32_t i = 0; i < 2 && error == kNoError; ++i) {
        c.elt.GetImp()->WriteData(writer, reinterpret_cast<const uint8_t*>(memory.data()) + i * size, 1, &error);
      }
    });
    const size_t eachReports = c.report ? capture.WithId(c.report).size() : 0;
    capture.Clear();
    const Written whole = WriteThrough(c.version, NativeEndianizerInstance(),
                                       [&](QXDataWriter* writer) { writer->WriteData(sub, &view, 1); });

    if (c.bytes) {
      EXPECT_EQ(each.status, kNoError);
      EXPECT_EQ(each.bytes, Hex(Bytes(c.bytes)));
      EXPECT_EQ(whole.status, kNoError);
      EXPECT_EQ(whole.bytes, "02 00 00 00 " + each.bytes);
    } else {
      EXPECT_NE(each.status, kNoError);
      EXPECT_EQ(whole.status, each.status);
    }
    if (c.report) {
      EXPECT_EQ(eachReports, c.bytes ? 2u : 1u);
      EXPECT_EQ(capture.WithId(c.report).size(), eachReports);
    }
  }
}

// The same for an element of every kind laid out without handles, its bytes
// any pattern, written on both sides of each release that changed a stream
// form (Booleans of one byte, refnum cookies, fixed point with its own code,
// pointers without bytes, a text byte after user-defined refnums) and for the
// running one, through both converters that keep memory order.
TEST(SubArrayOfEveryKind, CompactElementsAreWrittenAsEachElementWritesItself) {
  KindHost host;
  ASSERT_TRUE(host.Started());
  const uint32_t versions[] = {0x04502003, 0x04502004, 0x06001FFF, 0x06002000, 0x08208002, 0x08208003,
                               0x08602025, 0x08602026, 0x12002220, 0x12008004, GetRunningVersion()};
  for (const KindSample& sample : BuiltKindSamples()) {
    const TDR& elt = sample.type;
    const int32_t size = elt.DataSizeCore(nullptr);
    if (elt.DataShape() != kDataShapePlain || size <= 0) continue;
    SCOPED_TRACE(sample.name);
    std::vector<uint64_t> memory((3 * static_cast<size_t>(size) + 7) / 8);
    auto* bytes = reinterpret_cast<uint8_t*>(memory.data());
    for (int32_t i = 0; i < 3 * size; ++i) bytes[i] = static_cast<uint8_t>(0x11 + 0x35 * i);
    const CompactView view = {memory.data(), 3, size};
    const TDRSubArray sub(1, elt, nullptr);
    ASSERT_EQ(sub.DataSizeCore(nullptr), static_cast<int32_t>(sizeof view));
    for (uint32_t version : versions) {
      for (const Endianizer* converter : {NativeEndianizerInstance(), NonSwappingEndianizerInstance()}) {
        SCOPED_TRACE(::testing::Message() << std::hex << version
                                          << (converter == NativeEndianizerInstance() ? ", raw extended" : ""));
        const Written each = WriteThrough(version, converter, [&](QXDataWriter* writer) {
          writer->WriteI32(3);
          int32_t error = kNoError;
          for (int32_t i = 0; i < 3 && error == kNoError; ++i) {
            elt.GetImp()->WriteData(writer, bytes + i * size, 1, &error);
          }
        });
        const Written whole =
            WriteThrough(version, converter, [&](QXDataWriter* writer) { writer->WriteData(sub, &view, 1); });
        EXPECT_EQ(whole.status, each.status);
        EXPECT_EQ(whole.bytes, each.bytes);
      }
    }
  }
}

TEST_F(ArrayTest, AViewIntoTheDestinationMovesBeforeTheBlockShrinks) {
  const TDRArray ints = ArrayType({-1}, GetiL());
  UHandle h = MakeBlock<int32_t>(ints, {6}, {1, 2, 3, 4, 5, 6});
  TDWSubArray w(1, TDW(), nullptr);
  ASSERT_EQ(w.SetEltTD(GetiL()), kNoError);
  const TDRSubArray sub = w.CheckIn();
  std::vector<uint8_t> descriptor(static_cast<size_t>(sub.DataSizeCore(nullptr)));
  ASSERT_EQ(ints.CopyDataConvert(sub, &h, descriptor.data(), 0), kNoError);
  // Look at elements 3..5 only.
  uint8_t* p;
  std::memcpy(&p, descriptor.data(), sizeof p);
  p += 12;
  std::memcpy(descriptor.data(), &p, sizeof p);
  int32_t three = 3;
  std::memcpy(descriptor.data() + sub.GetDimSizeOffset(0, nullptr), &three, 4);
  EXPECT_EQ(sub.CopyDataConvert(ints, descriptor.data(), &h, 0), kNoError);
  EXPECT_EQ(BlockSizes(h, 1), std::vector<int32_t>({3}));
  EXPECT_EQ(Elements<int32_t>(ints, h)[0], 4);
  EXPECT_EQ(Elements<int32_t>(ints, h)[2], 6);
  EXPECT_EQ(DSGetHandleSize(h), static_cast<uint32_t>(static_cast<uint8_t*>(ints.GetFirstElementPtr(h, nullptr)) - *h) + 12);
  ints.DeflateData(&h, 1);
}

}  // namespace

namespace {

TEST_F(ArrayTest, FixedSizeCopiesMoveRowsAndResetTheRest) {
  // 2 x 3 into 4 x 3: each source row moves, rows 2 and 3 are reset.
  const TDRArray grid = ArrayType({-1, -1}, GetiL());
  UHandle src = MakeBlock<int32_t>(grid, {2, 3}, {1, 2, 3, 4, 5, 6});
  UHandle dst = MakeBlock<int32_t>(grid, {4, 3}, std::vector<int32_t>(12, 9));
  EXPECT_EQ(grid.CopyArrayFixedSize(grid, &dst, &src), kNoError);
  const std::vector<int32_t> expect = {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(Elements<int32_t>(grid, dst)[i], expect[i]) << i;

  // 2 x 2 x 3 into 2 x 4 x 3, converting Int32 to Float64.
  const TDRArray cube = ArrayType({-1, -1, -1}, GetiL());
  std::vector<int32_t> values(12);
  for (int i = 0; i < 12; ++i) values[static_cast<size_t>(i)] = i + 1;
  UHandle c = MakeBlock<int32_t>(cube, {2, 2, 3}, values);
  const TDRArray doubles = ArrayType({-1, -1, -1}, GetfD());
  UHandle dd = MakeBlock<double>(doubles, {2, 4, 3}, std::vector<double>(24, 7.0));
  EXPECT_EQ(cube.CopyArrayFixedSize(doubles, &dd, &c), kNoError);
  const double* got = Elements<double>(doubles, dd);
  EXPECT_EQ(got[0], 1.0);
  EXPECT_EQ(got[5], 6.0);
  EXPECT_EQ(got[6], 0.0);   // plane 0, row 2 reset
  EXPECT_EQ(got[12], 7.0);  // plane 1, row 0
  EXPECT_EQ(got[17], 12.0);
  EXPECT_EQ(got[23], 0.0);

  // Without source every destination element is reset; mismatched
  // dimension counts are refused.
  UHandle none = nullptr;
  EXPECT_EQ(grid.CopyArrayFixedSize(grid, &dst, &none), kNoError);
  EXPECT_EQ(Elements<int32_t>(grid, dst)[0], 0);
  EXPECT_EQ(grid.CopyArrayFixedSize(cube, &c, &src), kBadArgument);

  for (auto* p : {&src, &dst, &c}) grid.DeflateData(p, 1);
  doubles.DeflateData(&dd, 1);
}

TEST_F(ArrayTest, FixedSizeCopyIntoAView) {
  DoublesView v;
  const TDRArray doubles = ArrayType({-1, -1}, GetfD());
  UHandle src = MakeBlock<double>(doubles, {1, 2}, {-1.0, -2.0});
  EXPECT_EQ(doubles.CopyArrayFixedSize(v.sub, v.descriptor.data(), &src), kNoError);
  const double* all = Elements<double>(v.doubles, v.h);
  const std::vector<double> expect = {-1, -2, 0, 3, 4, 0, 0, 0, 8, 9};
  for (size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(all[i], expect[i]) << i;
  doubles.DeflateData(&src, 1);
}

}  // namespace

namespace {

TEST_F(ArrayTest, BooleanMutationSizesTheDestinationForTheOtherLayout) {
  // Clusters of three Booleans: 3 bytes become three packed 16-bit words.
  TDWCluster cw(nullptr);
  cw << GetBoolTD() << GetBoolTD() << GetBoolTD();
  const TDRArray triples = ArrayType({-1}, cw.CheckIn());
  UHandle src = nullptr;
  ASSERT_EQ(triples.SetArraySize(&src, 3), kNoError);
  reinterpret_cast<int32_t*>(*src)[0] = 3;
  Elements<uint8_t>(triples, src)[4] = 1;  // element 1, second Boolean
  EXPECT_EQ(DSGetHandleSize(src), 4u + 3u * 3u);
  UHandle dst = nullptr;
  EXPECT_EQ(triples.CopyData(&src, &dst, nullptr, 0x1), kNoError);
  ASSERT_NE(dst, nullptr);
  EXPECT_EQ(DSGetHandleSize(dst), 4u + 3u * 6u);
  EXPECT_EQ(reinterpret_cast<uint16_t*>(*dst + 4)[4], 0x8000);
  EXPECT_EQ(BlockSizes(dst, 1), std::vector<int32_t>({3}));
  DSDisposeHandleAndNull(&src);
  DSDisposeHandleAndNull(&dst);
}

}  // namespace

namespace {

class ArrayCachedTest : public ArrayTest {
 protected:
  void SetUp() override {
    ArrayTest::SetUp();
    InitFlatTypeCache();
    TDEnableFlatTypeCache(true);
  }
  void TearDown() override {
    TDEnableFlatTypeCache(false);
    EmptyingTypeDictionaries();
    DestroyFlatTypeCache();
    ArrayTest::TearDown();
  }
};

TEST_F(ArrayCachedTest, CachedRecordsNameTheirElementsNotTheirNumbers) {
  // The same array record after element lists numbered the other way round.
  const std::vector<uint8_t> first =
      Bytes("00 00 00 03  00 05 00 03 00  00 08 00 30 FF FF FF FF  00 0C 00 40 00 01 FF FF FF FF 00 00  00 01 00 02");
  const std::vector<uint8_t> second =
      Bytes("00 00 00 03  00 08 00 30 FF FF FF FF  00 05 00 03 00  00 0C 00 40 00 01 FF FF FF FF 00 00  00 01 00 02");
  const TDR a = ReadType(first);
  const TDR b = ReadType(second);
  EXPECT_EQ(a.GetImp(), ArrayType({-1}, GetiL()).GetImp());
  EXPECT_EQ(b.GetImp(), ArrayType({-1}, GetStringTD()).GetImp());
  EXPECT_EQ(ReadType(first).GetImp(), a.GetImp());
  EXPECT_GT(FlattenedTypeCache::GetEntryCount(), 0);
}

}  // namespace

namespace {

TEST_F(ArrayTest, ReleasingWithoutDisposingLeavesAnEmptyDatumOfTheKind) {
  struct Case {
    std::vector<int32_t> dims;
    std::vector<int32_t> sizesAfter;
    bool keepsSize;  // the block keeps its preallocated size
  };
  const Case cases[] = {
      {{-1}, {0}, false},
      {{F(3)}, {3}, true},
      {{5}, {0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.dims));
    const TDRArray strings = ArrayType(c.dims, GetStringTD());
    UHandle h = nullptr;
    ASSERT_EQ(strings.InflateDefData(&h, 0, 1, 0), kNoError);
    if (!h) {
      ASSERT_EQ(VectorSetSize(GetStringTD(), &h, 3), kNoError);
    }
    if (c.dims[0] != F(3)) reinterpret_cast<int32_t*>(*h)[0] = 3;
    auto* s = Elements<LStrHandle>(strings, h);
    for (int i = 0; i < 3; ++i) {
      s[i] = reinterpret_cast<LStrHandle>(DSNewHClr(4));
      ASSERT_EQ(CToLHStr("abc", s[i]), kNoError);
    }
    const uint32_t before = DSGetHandleSize(h);
    const NormalHandleAllocationInterface alloc;
    const int32_t released = strings.GetImp()->DeflateData(&h, &h + 1, 0, alloc);
    ASSERT_NE(h, nullptr);
    EXPECT_GT(released, 0);
    EXPECT_EQ(BlockSizes(h, 1), c.sizesAfter);
    EXPECT_EQ(DSGetHandleSize(h) == before, c.keepsSize);
    for (int i = 0; i < 3 && c.keepsSize; ++i) EXPECT_EQ(Elements<LStrHandle>(strings, h)[i], nullptr);
    strings.DeflateData(&h, 1);
  }

  // Shrinking a variable array without keep releases it; a bounded one
  // keeps its block with lengths 0.
  const TDRArray var = ArrayType({-1}, GetStringTD());
  UHandle v = nullptr;
  ASSERT_EQ(VectorSetSize(GetStringTD(), &v, 2), kNoError);
  EXPECT_GT(var.ShrinkData(&v, &v + 1, 0, NormalHandleAllocationInterface()), 0);
  EXPECT_EQ(v, nullptr);
  const TDRArray bounded = ArrayType({4}, GetiL());
  UHandle b = MakeBlock<int32_t>(bounded, {2}, {1, 2}, 4);
  EXPECT_EQ(bounded.ShrinkData(&b, &b + 1, 0, NormalHandleAllocationInterface()), 0);
  EXPECT_EQ(BlockSizes(b, 1), std::vector<int32_t>({0}));
  bounded.DeflateData(&b, 1);
}

TEST_F(ArrayTest, ConversionToAnotherKindIsReported) {
  const TDRArray var = ArrayType({-1}, GetiL());
  UHandle h = MakeBlock<int32_t>(var, {1}, {1});
  TDWCluster cw(nullptr);
  cw << GetiL();
  const TDRCluster cluster = cw.CheckIn();
  std::vector<uint8_t> out(16);
  ReportCapture capture;
  EXPECT_EQ(var.CopyDataConvert(cluster, &h, out.data(), 0), kBadArgument);
  bool seen = false;
  for (const auto& r : capture.Reports()) seen = seen || (r.level == 0 && r.text == "CopyDataConvert tcDst=0x00000050, tcSrc=0x00000040");
  EXPECT_TRUE(seen);
  var.DeflateData(&h, 1);
}

}  // namespace
