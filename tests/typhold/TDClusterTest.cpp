// Clusters and the container bases: layout for the host and for targets, the
// element-list edits, interning, the recognised shapes, comparison and the
// data walk through the elements.
#include <gtest/gtest.h>

#include <cstring>

#include "TestKinds.h"
#include "TestStreams.h"
#include "TestSupport.h"
#include "typhold/TDCluster.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDStringBase.h"
#include "typhold/TypeManager.h"

using namespace qxtest;

namespace {

class Target : public ITargetPlatformAlignment {
 public:
  Target(int32_t alignment, int32_t pointerSize, int32_t aggregateMode = 0)
      : m_alignment(alignment), m_pointer(pointerSize), m_mode(aggregateMode) {}
  int32_t GetDataAlignment() const override { return m_alignment; }
  int32_t GetAggregateAlignmentMode() const override { return m_mode; }
  int32_t GetPointerSize() const override { return m_pointer; }
  uint32_t GetPlatformCode() const override { return m_pointer == 8 ? 0x34367877 : 0; }
  int32_t GetNumericSize(int16_t code) const override { return NumSize(code); }

 private:
  int32_t m_alignment, m_pointer, m_mode;
};

// Restores the host alignment the tests change.
class HostAlignment {
 public:
  explicit HostAlignment(int32_t a) { SetDSAlign(a); }
  ~HostAlignment() { SetDSAlign(0); }
};

const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

TDWCluster ByteDoubleShort() {
  TDWCluster c(U(""));
  c << NewLeaf(kTDInt8Code) << NewLeaf(kTDFloat64Code) << NewLeaf(kTDInt16Code);
  return c;
}

TEST(TDClusterLayout, HostAlignments) {
  struct Case {
    int32_t alignment;
    int32_t offsets[3];
    int32_t size;
  } cases[] = {{8, {0, 8, 16}, 24}, {4, {0, 4, 12}, 16}, {1, {0, 1, 9}, 11}, {0, {0, 1, 9}, 11}, {8, {0, 8, 16}, 24}};
  // One checked-in cluster through every alignment, asked twice under each:
  // its cached layout follows the host's alignment of now.
  const TDRCluster r = ByteDoubleShort().CheckIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alignment);
    HostAlignment host(c.alignment);
    const TDWCluster w = ByteDoubleShort();
    for (int pass = 0; pass < 2; ++pass) {
      for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(w.GetEltOffset(i, nullptr), c.offsets[i]) << i;
        EXPECT_EQ(r.GetEltOffset(i, nullptr), c.offsets[i]) << i;
      }
      EXPECT_EQ(w.DataSizeCore(nullptr), c.size);
      EXPECT_EQ(r.DataSizeCore(nullptr), c.size);
    }
    // Element 0 is at 0, an index beyond the count gives 0.
    EXPECT_EQ(w.GetEltOffset(7, nullptr), 0);
  }
}

// The same with the library's own numeric kinds.
TEST(TDClusterLayout, NumericKindsOfTheLibrary) {
  struct Case {
    int32_t alignment;
    int32_t offsets[3];
    int32_t size;
  } cases[] = {{8, {0, 8, 16}, 24}, {4, {0, 4, 12}, 16}, {1, {0, 1, 9}, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alignment);
    HostAlignment host(c.alignment);
    TDWCluster w(U(""));
    w << TDWInt8() << TDWFloat64() << TDWInt16();
    // The writable cluster is new each time; the interned one is shared, and
    // keeps the host size it computed first (the host sets its alignment once).
    EXPECT_EQ(w.DataSizeCore(nullptr), c.size);
    const TDRCluster r = w.CheckIn();
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(r.GetEltOffset(i, nullptr), c.offsets[i]) << i;
    Target t(c.alignment, 4);
    EXPECT_EQ(r.DataSizeCore(&t), c.size);
  }
}

TEST(TDClusterLayout, TargetsAndTheAggregateMode) {
  const TDWCluster w = ByteDoubleShort();
  Target t4(4, 4), t8(8, 8), packed(1, 4);
  EXPECT_EQ(w.GetEltOffset(1, &t4), 4);
  EXPECT_EQ(w.GetEltOffset(2, &t4), 12);
  EXPECT_EQ(w.DataSizeCore(&t4), 16);
  EXPECT_EQ(w.GetImp()->GetAlignment(&t4), 8);  // the walk stops at the double
  EXPECT_EQ(w.DataSizeCore(&t8), 24);
  EXPECT_EQ(w.DataSizeCore(&packed), 11);

  // Aggregate mode 1: any cluster takes the full target alignment.
  Target aggregate(8, 8, 1);
  TDWCluster bytes(U(""));
  bytes << NewLeaf(kTDInt8Code) << NewLeaf(kTDUInt8Code);
  EXPECT_EQ(bytes.GetImp()->GetAlignment(&aggregate), 8);
  EXPECT_EQ(bytes.DataSizeCore(&aggregate), 8);

  // An empty cluster: alignment 1, size 0.
  const TDWCluster empty(U(""));
  EXPECT_EQ(empty.GetImp()->GetAlignment(&t8), 1);
  EXPECT_EQ(empty.DataSizeCore(&t8), 0);
}

TEST(TDClusterLayout, IntegerAndStringFollowThePointerSize) {
  HostAlignment host(8);
  TDWCluster w(U(""));
  w << NewLeaf(kTDInt32Code) << GetStringTD();
  const int32_t ptr = static_cast<int32_t>(sizeof(void*));
  EXPECT_EQ(w.GetEltOffset(1, nullptr), ptr);
  EXPECT_EQ(w.DataSizeCore(nullptr), 2 * ptr);
  Target x86(8, 4), x64(8, 8);
  EXPECT_EQ(w.GetEltOffset(1, &x86), 4);
  EXPECT_EQ(w.DataSizeCore(&x86), 8);
  EXPECT_EQ(w.GetEltOffset(1, &x64), 8);
  EXPECT_EQ(w.DataSizeCore(&x64), 16);
}

TEST(TDClusterLayout, OffsetsByNameAndElementPointers) {
  ReportCapture capture;
  TDWCluster w(U(""));
  w << NewLeaf(kTDInt8Code, 0, "a") << NewLeaf(kTDInt16Code, 0, "b");
  EXPECT_EQ(w.GetEltOffsetByName(U("b"), nullptr), 1);
  EXPECT_EQ(w.GetEltOffsetByName(U("zz"), nullptr), 0);
  EXPECT_TRUE(capture.Has(0x89bd8888, "Could not find zz to get the offset!"));
  // Without a target the expected value is returned, after a report.
  EXPECT_EQ(w.GetEltOffsetByNameDebug(U("b"), nullptr, 5), 5);
  EXPECT_TRUE(capture.Has(0xc98eb432, "Unexpected offset for b: 1 Expected: 5"));
  uint8_t data[4];
  EXPECT_EQ(w.GetEltPtr(1, static_cast<void*>(data)), data + 1);
  EXPECT_EQ(TDRCluster().GetEltPtr(1, static_cast<const void*>(data)), nullptr);
}

TEST(TDClusterEdits, StatusesOfTheListEdits) {
  ReportCapture capture;
  TDWCluster w(U(""));
  EXPECT_EQ(w.AppendEltTD(NewLeaf(kTDInt8Code)), kNoError);
  EXPECT_EQ(w.AppendEltTD(TDW()), kBadArgument);
  EXPECT_EQ(capture.WithId(0xed37bdbf).size(), 1u);
  EXPECT_EQ(w.InsertEltTDAt(NewLeaf(kTDInt16Code), 1), kNoError);  // at the count: appends
  EXPECT_EQ(w.InsertEltTDAt(NewLeaf(kTDInt16Code), 3), kBadArgument);
  EXPECT_EQ(w.GetNumElts(), 2u);
  EXPECT_EQ(w.GetEltTD(1).GetTypeCode(), kTDInt16Code);
  EXPECT_EQ(w.ReplaceEltTDAt(NewLeaf(kTDInt32Code), 2), kBadArgument);
  EXPECT_EQ(w.ReplaceEltTDAt(NewLeaf(kTDInt32Code), 0), kNoError);
  EXPECT_EQ(w.RemoveEltTD(2), kBadArgument);
  EXPECT_EQ(w.RemoveEltTD(0), kNoError);
  EXPECT_EQ(w.GetNumElts(), 1u);
  EXPECT_EQ(w.RemoveAllEltTDs(), kNoError);
  EXPECT_EQ(w.GetNumElts(), 0u);
  EXPECT_EQ(w.ReserveElementCount(100), kNoError);
  EXPECT_EQ(w.ReserveElementCount(-1), kOutOfMemory);

  // A failed edit still empties the layout cache.
  HostAlignment host(8);
  w << NewLeaf(kTDInt8Code) << NewLeaf(kTDFloat64Code);
  EXPECT_EQ(w.DataSizeCore(nullptr), 16);
  EXPECT_EQ(w.InsertEltTDAt(NewLeaf(kTDFloat64Code), 9), kBadArgument);
  SetDSAlign(1);
  EXPECT_EQ(w.DataSizeCore(nullptr), 9);
}

TEST(TDClusterEdits, NullHandles) {
  ReportCapture capture;
  TDWCluster null;
  EXPECT_EQ(null.AppendEltTD(NewLeaf(kTDInt8Code)), kGenericFailure);
  EXPECT_EQ(null.GetNumElts(), 0u);
  EXPECT_EQ(null.GetEltPos(U("x")), -1);
  EXPECT_TRUE(TDRCluster().GetEltTD(0) == GNullTD());
  EXPECT_TRUE(null.CheckIn().IsNull());
  const TDWMultiContainer& end = null << NewLeaf(kTDInt8Code) << NewLeaf(kTDInt8Code) << NewLeaf(kTDInt8Code);
  EXPECT_TRUE(end.IsNull());
  EXPECT_EQ(capture.WithId(0xa77cd3cb).size(), 3u);
}

TEST(TDClusterInterning, EqualBuildsShareOneObjectAndElementsAreCopied) {
  TDW leaf = NewLeaf(kTDInt32Code, 4242);
  TDWCluster a(U("")), b(U(""));
  a << leaf << GetStringTD();
  b << NewLeaf(kTDInt32Code, 4242) << GetStringTD();
  const TDRCluster ra = a.CheckIn();
  EXPECT_TRUE(ra == b.CheckIn());
  EXPECT_TRUE(ra.GetEltTD(0).IsReadOnlyTD());
  // The interned string element is shared, the writable leaf was copied.
  EXPECT_EQ(a.GetImp()->IsReadOnlyTD(), 0);
  EXPECT_TRUE(static_cast<TDClusterImp*>(a.GetImp())->GetEltTDNoCopy(1) == GetStringTD().GetImpPtr());
  static_cast<TestLeafImp*>(leaf.GetImp())->SetContent(7);
  EXPECT_TRUE(a.CheckIn() == ra);

  // A check-out is a private deep copy; a clone of it too.
  const TDWCluster out = ra.CheckOut();
  EXPECT_FALSE(out.IsReadOnlyTD());
  EXPECT_FALSE(static_cast<TDClusterImp*>(out.GetImp())->GetEltTDNoCopy(0)->IsReadOnlyTD());
  EXPECT_TRUE(out.Clone().CheckIn() == ra);
  // The handle refuses what is not a cluster, or a checked-in one as writable.
  EXPECT_TRUE(TDRCluster(GetStringTD().GetImpPtr(), 1).IsNull());
  EXPECT_TRUE(TDWCluster(ra.GetImpPtr(), 1).IsNull());
  EXPECT_TRUE(TDRCluster(ra.GetImpPtr(), 0).IsNull());
  // The shared empty cluster.
  ASSERT_EQ(TDCreateRegisterMutex(), kNoError);
  EXPECT_TRUE(GetClust0TD() == TDRCluster(static_cast<const unsigned char*>(nullptr)));
  EXPECT_TRUE(&GetClust0TD() == &GetClust0TD());
}

TEST(TDClusterShapes, NamesAndRecognisedShapes) {
  TDWCluster w(U(""));
  w << NewLeaf(kTDInt8Code, 0, "x") << NewLeaf(kTDInt8Code) << NewLeaf(kTDInt16Code, 0, "x");
  EXPECT_EQ(w.GetEltPos(U("x")), 0);
  EXPECT_EQ(w.GetEltPos(U("")), -1);  // unnamed elements never match
  EXPECT_EQ(w.GetEltPos(U("y")), -1);

  const TDWCluster empty(U(""));
  EXPECT_EQ(empty.GetImp()->IsNumericClust(), 1);
  EXPECT_EQ(empty.DefinedType(1), 0);
  EXPECT_EQ(w.GetImp()->IsNumericClust(), 1);

  TDWCluster err(U(""));
  err << NewLeaf(kTDBooleanCode) << NewLeaf(kTDInt16Code) << GetStringTD();
  EXPECT_EQ(err.GetImp()->IsErrorCluster(0), 0);
  EXPECT_EQ(err.GetImp()->IsErrorCluster(1), 1);
  EXPECT_EQ(err.GetImp()->IsNumericClust(), 0);
  err.ReplaceEltTDAt(NewLeaf(kTDInt32Code), 1);
  EXPECT_EQ(err.GetImp()->IsErrorCluster(0), 1);

  TDWCluster outer(U(""));
  outer << w << NewLeaf(kTDInt8Code);
  EXPECT_EQ(outer.GetNumEltsDeep(), 5u);
}

TEST(TDClusterCompare, CountsKindsAndElements) {
  TDWCluster a(U("")), b(U("")), c(U(""));
  a << NewLeaf(kTDInt8Code) << NewLeaf(kTDInt16Code);
  b << NewLeaf(kTDInt8Code);
  c << NewLeaf(kTDInt8Code) << GetStringTD();
  EXPECT_EQ(a.CmpTD(b, 0), 0x1000);
  EXPECT_EQ(a.CmpTD(GetStringTD(), 0), 0x100);
  EXPECT_EQ(a.CmpTD(c, 0) & 0x100, 0x100);
  EXPECT_EQ(a.CmpTD(a.Clone(), 0), 0);
  EXPECT_EQ(TDWCluster(U("")).CmpTD(TDWCluster(U("")), 0), 0);
  EXPECT_TRUE(a.ConversionIsLossless(a.Clone()));
  EXPECT_FALSE(a.ConversionIsLossless(b));
}

TEST(TDClusterData, IntegerAndStringRoundTrip) {
  // Handles in the data need their natural alignment on the host.
  HostAlignment host(static_cast<int32_t>(sizeof(void*)));
  TDWCluster w(U(""));
  w << NewLeaf(kTDInt32Code) << GetStringTD();
  const TDRCluster r = w.CheckIn();
  const int32_t size = r.DataSizeCore(nullptr);
  std::vector<uint8_t> value(static_cast<size_t>(size)), back(static_cast<size_t>(size));
  ASSERT_EQ(r.InflateDefData(value.data(), 0, 1, 0), kNoError);
  int32_t n = 0x01020304;
  memcpy(value.data(), &n, 4);
  LStrHandle* text = static_cast<LStrHandle*>(r.GetEltPtr(1, static_cast<void*>(value.data())));
  *text = reinterpret_cast<LStrHandle>(DSNewHClr(4));
  ASSERT_EQ(CToLHStr("abc", *text), kNoError);

  TestWriter writer;
  int32_t err = 0;
  EXPECT_EQ(r.WriteData(writer.Get(), value.data(), 1, &err), 11);
  EXPECT_EQ(err, kNoError);
  // The stand-in integer writes its bytes raw (memory order); the string is
  // its big-endian count and its text.
  EXPECT_EQ(Hex(writer.Bytes()), "04 03 02 01 00 00 00 03 61 62 63");
  EXPECT_EQ(r.FlatDataSize(writer.Get(), value.data()), 11u);

  ASSERT_EQ(r.InflateDefData(back.data(), 0, 1, 0), kNoError);
  TestReader reader(writer.Bytes());
  EXPECT_EQ(r.ReadData(reader.Get(), back.data(), 1, &err), 11);
  EXPECT_EQ(err, kNoError);
  EXPECT_EQ(memcmp(back.data(), value.data(), 4), 0);
  LStrHandle got = *static_cast<LStrHandle*>(r.GetEltPtr(1, static_cast<void*>(back.data())));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>((*got)->str), (*got)->cnt), "abc");

  // Copy and verify through the elements; then release the handles.
  std::vector<uint8_t> copy(static_cast<size_t>(size));
  ASSERT_EQ(r.InflateDefData(copy.data(), 0, 1, 0), kNoError);
  EXPECT_EQ(r.CopyData(value.data(), copy.data()), kNoError);
  LStrHandle copied = *static_cast<LStrHandle*>(r.GetEltPtr(1, static_cast<void*>(copy.data())));
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, *text);
  EXPECT_EQ((*copied)->cnt, 3);
  EXPECT_EQ(r.VerifyData(copy.data(), nullptr), 0);
  for (auto* d : {&value, &back, &copy}) r.DeflateData(d->data(), d->data() + size, 1);
}

TEST(TDClusterData, ASubStringFailsTheReadAndNothingAfterItIsReadFromItsBytes) {
  // A sub-string's datum points into a string it does not own: no read can
  // make it point anywhere. The read fails there (1), and the integer after
  // it is not read from the bytes the sub-string stands on, here the count
  // and text of the string "abc", then 7.
  HostAlignment host(static_cast<int32_t>(sizeof(void*)));
  TDWCluster w(U(""));
  w << GetSubStringTD() << GetiL();
  const TDRCluster r = w.CheckIn();
  std::vector<uint8_t> datum(static_cast<size_t>(r.DataSizeCore(nullptr)));
  ASSERT_EQ(r.InflateDefData(datum.data(), 0, 1, 0), kNoError);
  int32_t* number = static_cast<int32_t*>(r.GetEltPtr(1, static_cast<void*>(datum.data())));
  *number = 0x11223344;
  ReportCapture capture;
  TestReader reader(Bytes("00 00 00 03 61 62 63 00 00 00 07"));
  int32_t err = 0;
  EXPECT_EQ(r.ReadData(reader.Get(), datum.data(), 1, &err), 0);
  EXPECT_EQ(err, kBadArgument);
  EXPECT_EQ(reader.Position(), 0u);
  EXPECT_EQ(*number, 0x11223344);
  const std::vector<Report> refused = capture.WithId(0x4a1c3d09);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].level, kDbgError);
  EXPECT_EQ(refused[0].text, "ReadData does not handle subStrings!");
}

TEST(TDClusterData, PlainClustersMoveAsOneBlockAndConvertElementwise) {
  HostAlignment host(4);
  TDWCluster src(U("")), dst(U("")), shorter(U(""));
  src << NewLeaf(kTDInt8Code) << NewLeaf(kTDInt32Code);
  dst << NewLeaf(kTDInt8Code) << NewLeaf(kTDInt32Code);
  shorter << NewLeaf(kTDInt8Code);
  uint8_t a[8] = {7, 0, 0, 0, 1, 2, 3, 4}, b[8] = {};
  EXPECT_EQ(src.CopyData(a, b), kNoError);
  EXPECT_EQ(memcmp(a, b, 8), 0);
  EXPECT_EQ(src.GetImp()->DataShape(1), kDataShapePlain);

  ReportCapture capture;
  EXPECT_EQ(src.CopyDataConvert(shorter, a, b, 0), kBadArgument);
  EXPECT_TRUE(capture.Has(0xf8fde404, "CopyDataConvert elts=1, eltsSrc=2"));
  EXPECT_EQ(src.CopyDataConvert(GetStringTD(), a, b, 0), kBadArgument);
  EXPECT_TRUE(capture.Has(0x1286f6a2, "CopyDataConvert:  destination is not a cluster!"));
}

TEST(TDClusterData, BooleanConversionCopiesIntoTheOldForm) {
  ASSERT_EQ(TDCreateRegisterMutex(), kNoError);
  HostAlignment host(2);
  TDWCluster w(U(""));
  w << GetBoolTD() << NewLeaf(kTDInt16Code);
  uint8_t src[4] = {1, 0, 0x34, 0x12};
  uint8_t dst[4] = {};
  EXPECT_EQ(w.GetImp()->CopyData(src, dst, 0x1, nullptr), kNoError);
  uint16_t word, value;
  memcpy(&word, dst, 2);
  memcpy(&value, dst + 2, 2);
  EXPECT_EQ(word, 0x8000);
  EXPECT_EQ(value, 0x1234);
}

TEST(TDClusterDebug, PrintsTheElements) {
  ReportCapture capture;
  TDWCluster w(U(""));
  w << GetStringTD();
  w.GetImp()->PrintDebugStr(U(">"));
  bool sawCluster = false, sawCount = false, sawString = false;
  for (const Report& r : capture.Reports()) {
    sawCluster |= r.text == ">\ttype = cluster";
    sawCount |= r.text == ">\tnumber of elements = 1";
    sawString |= r.text == ">\t\t\ttype = string";
  }
  EXPECT_TRUE(sawCluster && sawCount && sawString);
}

}  // namespace
