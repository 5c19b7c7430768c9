// The measurement-data kinds: check-in and copies, element layouts, type
// records by version, the flavor factory, equality, comparison, timestamp
// and digital table data (flattened bytes, old streams), and the data
// operations that go to the host's manager.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TestApp.h"
#include "TestStreams.h"
#include "TestSupport.h"
#include "TestTypeRecords.h"
#include "typhold/PersistTDData.h"
#include "typhold/TDArray.h"
#include "typhold/TDDataType.h"
#include "typhold/TDInterpretedString.h"
#include "typhold/TDAnalogWaveform.h"
#include "typhold/TDMeasureData.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDUtilityCompare.h"
#include "typhold/TMTypeList.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/BinDataReader.h"
#include "zorvik/BinDataWriter.h"
#include "zorvik/MemoryManager.h"

using qxtest::Bytes;
using qxtest::Hex;
using qxtest::ReportCapture;
using qxtest::kCurrentVersion;

namespace {

// Collects a type's name through GetName into a std::string, so tests can compare names with plain
// string equality.
std::string NameOf(const TD& type) {
  std::string s;
  type.GetName(&s);
  return s;
}

// A host manager that records what it is asked and copies values as bytes.
class FakeManager final : public IMDTManagerForTyphold, public IMDTBase {
 public:
  // Records the requested flavor and hands back this same object, which lets the test at the end
  // check that ToMDT returns the installed manager and which flavor it asked for.
  IMDTBase* GetMDT(MDTFlavor flavor) override {
    lastFlavor = flavor;
    return this;
  }
  // Each call is logged with the caller's flavors and options. Bytes move only for a
  // timestamp-to-timestamp copy, and then exactly 16, the timestamp's data size. For every other
  // pair dst is left untouched and success is still reported.
  ZvErr CopyMDTData(const void* src, void* dst, MDTFlavor from, MDTFlavor to, int32_t options) override {
    calls.push_back({from, to, options});
    if (from == kMDTFlavorTimestamp && to == kMDTFlavorTimestamp) std::memcpy(dst, src, 16);
    return kNoError;
  }
  ZvErr ConvertDynamicData(const void*, void*, MDTFlavor, MDTFlavor, int32_t) override { return kNoError; }
  // Every flavor gets an empty type handle.
  void GetFlavorTD(TDImpPtr* out, MDTFlavor) override { *out = TDImpPtr(); }

  void Reserved0() override {}
  // Writes 0x11 into only the first four bytes. A test can then tell the bytes this manager wrote
  // from the ones the type set itself: a buffer preset to 0xEE comes back as four 0x11 bytes
  // followed by twelve zeros.
  ZvErr InflateDefData(void* data, int32_t) override {
    std::memset(data, 0x11, 4);
    return kNoError;
  }
  void Reserved2() override {}
  void Reserved3() override {}
  void Reserved4() override {}
  void Reserved5() override {}
  void Reserved6() override {}
  void Reserved7() override {}
  void Reserved8() override {}
  // Answers a fixed shape value of 5, so a test can check that the type passes the manager's
  // answer through unchanged.
  DataShapes DataShape(int32_t) override { return static_cast<DataShapes>(5); }

  // One logged CopyMDTData request. The test reads from, to and options back from it.
  struct Call {
    MDTFlavor from, to;
    int32_t options;
  };
  std::vector<Call> calls;
  // Starts at 0, and each GetMDT call overwrites it.
  MDTFlavor lastFlavor = 0;
};

// Installs the manager for one scope only. The destructor resets it to nullptr, so the death test
// and the no-manager test later in the file run with no manager installed.
struct ScopedManager {
  explicit ScopedManager(IMDTManagerForTyphold* m) { SetMDTManagerInterface(m); }
  ~ScopedManager() { SetMDTManagerInterface(nullptr); }
};

}  // namespace

// --- Types ------------------------------------------------------------------------------

TEST(MeasureDataTypes, CheckInGivesOneInternedTypeAndCopiesKeepTheirClassFlavor) {
  // Two default read-only timestamps compare equal because both refer to the one interned type.
  // Checking in a writable timestamp gives that same type.
  const TDRTimestamp a;
  const TDRTimestamp b;
  ASSERT_FALSE(a.IsNull());
  EXPECT_EQ(a, b);
  const TDWTimestamp w;
  ASSERT_FALSE(w.IsNull());
  EXPECT_FALSE(w.IsReadOnlyTD());
  EXPECT_EQ(w.CheckIn(), a);
  EXPECT_EQ(a.GetTypeCode(), kTDMeasureDataCode);
  EXPECT_EQ(a.GetFlavor(), kMDTFlavorTimestamp);

  TDWDigitalTable table;
  // The flavor set on the writable copy is visible on that copy. Check-in still yields the digital
  // table's own flavor and the shared default type, so a set flavor does not survive interning.
  table.SetFlavor(3);
  EXPECT_EQ(table.GetFlavor(), 3);
  const TDRDigitalTable interned = table.CheckIn();
  EXPECT_EQ(interned.GetFlavor(), kMDTFlavorDigitalTable);
  EXPECT_EQ(interned, TDRDigitalTable());
  EXPECT_TRUE(interned.GetEltTD().IsReadOnlyTD());
}

TEST(MeasureDataTypes, NamedTimestampsAndTheSharedDefault) {
  // The API takes unsigned-char name pointers, so the C string literals are reinterpreted.
  const auto* text = reinterpret_cast<const unsigned char*>("t0");
  const auto* empty = reinterpret_cast<const unsigned char*>("");
  const TDRTimestamp named = MakeTDRTimestamp(text);
  EXPECT_EQ(NameOf(named), "t0");
  EXPECT_TRUE(named.IsTimestamp());
  // A name alone is enough to make the type differ from the unnamed default.
  EXPECT_NE(named, TDRTimestamp());
  // The read-only handle keeps an empty name, the writable one drops it.
  EXPECT_TRUE(MakeTDRTimestamp(empty).HasName());
  EXPECT_FALSE(MakeTDWTimestamp(empty).HasName());
  EXPECT_EQ(MakeTDWTimestamp(text).CheckIn(), named);
  // A null name yields the default timestamp. GetAbsTimeTD returns that same default, and the
  // matching addresses show each call hands back one shared object.
  EXPECT_EQ(MakeTDRTimestamp(nullptr), TDRTimestamp());
  EXPECT_EQ(GetAbsTimeTD(), TDRTimestamp());
  EXPECT_EQ(&GetAbsTimeTD(), &GetAbsTimeTD());

  // The interpreted string "MD" resolves to the default digital table type.
  EXPECT_EQ(InterpretedStringToType("MD"), TDRDigitalTable());
}

TEST(MeasureDataTypes, KindPredicatesAndHandleChecks) {
  const TDRTimestamp t;
  const TDRDigitalTable d;
  // A timestamp counts as measurement data but not as a waveform. A digital table counts as a
  // waveform but not as an analog one.
  EXPECT_TRUE(t.IsMDT() && t.IsTimestamp());
  EXPECT_FALSE(t.IsAnyWaveform() || t.IsDigitalTable());
  EXPECT_TRUE(d.IsMDT() && d.IsDigitalTable() && d.IsAnyWaveform());
  EXPECT_FALSE(d.IsTimestamp() || d.IsAnalogWaveform());
  // A handle of another kind refuses the implementation.
  EXPECT_TRUE(TDRTimestamp(d.GetImpPtr(), 1).IsNull());
  // The general measurement-data handle accepts a digital table's implementation, but not
  // GetiL()'s.
  EXPECT_FALSE(TDRMeasureData(d.GetImpPtr(), 1).IsNull());
  EXPECT_TRUE(TDRMeasureData(GetiL().GetImpPtr(), 1).IsNull());
  // A writable handle refuses a checked-in implementation.
  EXPECT_TRUE(TDWTimestamp(t.GetImpPtr(), 1).IsNull());
  // A null general handle answers flavor 0. Neither kind has a waveform wave.
  EXPECT_EQ(TDRMeasureData().GetFlavor(), 0);
  EXPECT_TRUE(t.GetWaveformWave().IsNull());
  EXPECT_TRUE(d.GetWaveformWave().IsNull());
}

TEST(MeasureDataTypes, ElementLayouts) {
  // The timestamp's element is four unnamed Int32 fields. Four 4-byte fields make the 16 bytes
  // that DataSizeCore reports.
  const TDRCluster ts = TDRTimestamp().GetEltTD();
  ASSERT_EQ(TDNumElts(ts), 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(TDEltTD(ts, i).GetTypeCode(), kTDInt32Code);
    EXPECT_EQ(NameOf(TDEltTD(ts, i)), "");
  }
  EXPECT_EQ(TDEltTD(ts, 0), TDEltTD(ts, 3));  // one shared Int32 type

  // The digital table's element has two named fields: "transitions", a one-dimensional array of
  // UInt32, and "data", a two-dimensional array of UInt8.
  const TDRCluster dt = TDRDigitalTable().GetEltTD();
  ASSERT_EQ(TDNumElts(dt), 2u);
  const TDR transitions = TDEltTD(dt, 0);
  const TDR data = TDEltTD(dt, 1);
  EXPECT_EQ(NameOf(transitions), "transitions");
  EXPECT_EQ(NameOf(data), "data");
  EXPECT_EQ(TDArrayNumDims(transitions), 1u);
  EXPECT_EQ(TDArrayDimSize(transitions, 0), -1);
  EXPECT_EQ(TDEltTD(transitions, 0).GetTypeCode(), kTDUInt32Code);
  EXPECT_EQ(TDArrayNumDims(data), 2u);
  EXPECT_EQ(TDEltTD(data, 0).GetTypeCode(), kTDUInt8Code);
  // The data helpers find the element through the installed answer.
  EXPECT_EQ(TDMeasureDataEltTD(TDRDigitalTable()), dt);
}

TEST(MeasureDataTypes, DataLayoutFollowsTheElement) {
  const TDRTimestamp t;
  const TDRDigitalTable d;
  // The timestamp's size comes from its four Int32 fields. The digital table's size is two pointer
  // widths, for example 16 on a 64-bit build. Each kind's alignment matches the type it is
  // compared against.
  EXPECT_EQ(t.DataSizeCore(nullptr), 16);
  EXPECT_EQ(t.GetImp()->GetAlignment(nullptr), GetiQ().GetImp()->GetAlignment(nullptr));
  EXPECT_EQ(d.DataSizeCore(nullptr), static_cast<int32_t>(2 * sizeof(void*)));
  EXPECT_EQ(d.GetImp()->GetAlignment(nullptr), d.GetEltTD().GetImp()->GetAlignment(nullptr));
  // Only the timestamp has flat data of fixed size. The digital table's array fields make its flat
  // size vary.
  EXPECT_TRUE(t.IsFlatDataFixedSize());
  EXPECT_FALSE(d.IsFlatDataFixedSize());
}

TEST(MeasureDataTypes, EltTDOfAWritableHandleIsACopyUntilSet) {
  TDWDigitalTable table;
  // GetEltTD on a writable handle returns a writable copy. The field appended to it stays off the
  // table, which still has 2 fields, until SetEltTD stores the copy and the count becomes 3.
  TDWCluster elt = table.GetEltTD();
  ASSERT_FALSE(elt.IsNull());
  ASSERT_EQ(elt.AppendEltTD(GetiL()), kNoError);
  EXPECT_EQ(TDNumElts(table.GetEltTD()), 2u);
  table.SetEltTD(elt);
  EXPECT_EQ(TDNumElts(table.GetEltTD()), 3u);
  // With the extra field, the checked-in type no longer matches the shared default.
  EXPECT_FALSE(table.CheckIn().GetImp()->IsSameAs(*TDRDigitalTable().GetImp()));

  // Without element: layout answers 0, shape and release report.
  table.SetEltTD(TDWCluster());
  EXPECT_TRUE(table.GetEltTD().IsNull());
  EXPECT_EQ(table.DataSizeCore(nullptr), 0);
  ReportCapture capture;
  // With no element, DataShape answers 1 and a report names the missing element.
  EXPECT_EQ(table.GetImp()->DataShape(1), 1);
  EXPECT_TRUE(capture.Has(0x6d7a0103, "MDT element is missing."));
}

TEST(MeasureDataTypes, EqualityNeedsFlavorAndElement) {
  TDWDigitalTable a;
  TDWDigitalTable b;
  // Two fresh writable tables start equal. Changing only the flavor of one makes them unequal.
  EXPECT_TRUE(a.GetImp()->IsSameAs(*b.GetImp()));
  b.SetFlavor(kMDTFlavorTimestamp);
  EXPECT_FALSE(a.GetImp()->IsSameAs(*b.GetImp()));
  // Same flavor, different elements: unequal unless the first has none.
  b.SetFlavor(kMDTFlavorDigitalTable);
  // b receives a cluster built from a null name pointer in place of its default element.
  b.SetEltTD(TDWCluster(static_cast<const unsigned char*>(nullptr)));
  EXPECT_FALSE(a.GetImp()->IsSameAs(*b.GetImp()));
  a.SetEltTD(TDWCluster());
  // IsSameAs is not symmetric here: a, with an empty element, matches b, but b does not match a.
  // Argument order matters to any caller of IsSameAs.
  EXPECT_TRUE(a.GetImp()->IsSameAs(*b.GetImp()));
  EXPECT_FALSE(b.GetImp()->IsSameAs(*a.GetImp()));
  // The hash adds the flavor only.
  EXPECT_EQ(TDRTimestamp().GetImp()->ComputeHashValue() + 1, TDRDigitalTable().GetImp()->ComputeHashValue());
  // For sorting, the timestamp is placed before the digital table.
  EXPECT_EQ(TDRTimestamp().GetImp()->CompareForSorting(TDRDigitalTable().GetImp()), -1);
}

TEST(MeasureDataTypes, DebugPrintNamesTheFlavor) {
  struct Case {
    TDR type;
    const char* line;
  };
  // Flavor 4 is set on a writable copy. That copy prints as an unknown flavor, while its
  // checked-in form prints as a digital table.
  TDWDigitalTable odd;
  odd.SetFlavor(4);
  const Case cases[] = {
      {TDRTimestamp(), ">\ttype = MDT timestamp"},
      {TDRDigitalTable(), ">\ttype = MDT digital table"},
      {odd.CheckIn(), ">\ttype = MDT digital table"},  // the copy has its class's flavor
  };
  for (const Case& c : cases) {
    ReportCapture capture;
    c.type.GetImp()->PrintDebugStr(reinterpret_cast<const unsigned char*>(">"));
    bool found = false;
    // A case passes only if some captured report has exactly the expected text and is at info
    // level.
    for (const auto& r : capture.Reports()) found = found || (r.text == c.line && r.level == kDbgInfo);
    EXPECT_TRUE(found) << c.line;
  }
  ReportCapture capture;
  odd.GetImp()->PrintDebugStr(reinterpret_cast<const unsigned char*>(">"));
  bool found = false;
  for (const auto& r : capture.Reports()) found = found || r.text == ">\ttype = MDT unknown flavor";
  EXPECT_TRUE(found);
}

TEST(MeasureDataTypes, Comparison) {
  const TDRTimestamp t;
  const TDRDigitalTable d;
  struct Case {
    const TD* a;
    const TD* b;
    int32_t options;
    int32_t expected;
  };
  // Each row is checked in both directions where both are listed, and the options value 0x2000
  // does not change the result for this pair.
  const Case cases[] = {
      {&t, &t, 0, 0},
      {&t, &d, 0, 0x100},
      {&d, &t, 0, 0x100},
      {&t, &d, 0x2000, 0x100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a->GetImp()->CmpTD(c.b->GetImp(), c.options, 0), c.expected) << c.options;
  }
  // A scalar against measurement data: different types.
  EXPECT_EQ(t.CmpTD(GetiL(), 0), 0x100);
  EXPECT_EQ(GetiL().CmpTD(t, 0), 0x100);
  // Layout comparison: the timestamp's element is a cluster of four Int32.
  EXPECT_EQ(t.GetImp()->CmpTD(t.GetEltTD().GetImp(), 0x20000, 0), 0);
}

// --- Type records ---------------------------------------------------------------------------

class MeasureDataRecords : public ::testing::Test {
 protected:
  // Every test in this fixture needs the type manager service. It is acquired before the test and
  // released after it, and a failed acquisition stops the test at SetUp.
  void SetUp() override { ASSERT_EQ(TypeManagerService()->Acquire(), kNoError); }
  void TearDown() override { TypeManagerService()->Release(); }

  // Flattens one type under the given version into a handle and returns its bytes as hex. The
  // result is empty when no handle was produced. The handle is disposed here.
  std::string Flattened(const TDR& type, uint32_t version) {
    PersistTDData context{version, nullptr};
    UHandle h = nullptr;
    EXPECT_EQ(FlattenOneType(&context, type, &h, nullptr), kNoError);
    if (!h) return std::string();
    std::string text = Hex(std::vector<uint8_t>(*h, *h + DSGetHandleSize(h)));
    DSDisposeHandle(h);
    return text;
  }
  // Copies the bytes into a new handle and unflattens one type from it. The handle is disposed
  // whatever the outcome, and the status is returned to the caller.
  ZvErr Read(const std::vector<uint8_t>& bytes, uint32_t version, TDR* out) {
    PersistTDData context{version, nullptr};
    UHandle h = DSNewHandle(static_cast<uint32_t>(bytes.size()));
    std::memcpy(*h, bytes.data(), bytes.size());
    ZvErr err = UnFlattenOneType(&context, h, out, nullptr);
    DSDisposeHandle(h);
    return err;
  }

  // The test app lives as long as each fixture instance.
  qxtest::ScopedTestApp m_app;
};

TEST_F(MeasureDataRecords, ThePayloadIsTheFlavorFromTheReleaseThatRebuildsTheElement) {
  // The record is the same for 0x08006128 and for the current version, so from 0x08006128 on, a
  // type record carries no element of its own.
  for (uint32_t version : {0x08006128u, kCurrentVersion}) {
    EXPECT_EQ(Flattened(TDRTimestamp(), version), "00 00 00 01 00 06 00 54 00 06 00 01 00 00") << std::hex << version;
    EXPECT_EQ(Flattened(TDRDigitalTable(), version), "00 00 00 01 00 06 00 54 00 07 00 01 00 00") << std::hex << version;
  }
}

// Older releases read the element from the record: its number follows the
// flavor, its records (the four int32s' one, then the cluster's) come first,
// and the type reads back as itself.
TEST_F(MeasureDataRecords, OlderReleasesTakeTheElementsNumberAfterTheFlavor) {
  // 0x08006127, one release before that threshold, writes the element's records ahead of the type.
  EXPECT_EQ(Flattened(TDRTimestamp(), 0x08006127),
            Hex(Bytes("00 00 00 03  00 04 00 03  00 0E 00 50 00 04 00 00 00 00 00 00 00 00  00 08 00 54 00 06 00 01  "
                      "00 01 00 02")));
  // Both older versions round-trip all three types, including a waveform type, back to the same
  // types.
  for (uint32_t version : {0x08002184u, 0x08006127u}) {
    for (const TDR& type : {TDR(TDRTimestamp()), TDR(TDRDigitalTable()), TDR(TDRFloat64Waveform())}) {
      PersistTDData context{version, nullptr};
      EXPECT_EQ(qxtest::RoundTripOneType(&context, type), type) << std::hex << version;
    }
  }
  // Without an element there is no number to write: refused before anything
  // is written. (Checked in, such a type is the one of its flavor with an
  // element, which IsSameAs holds equal to it.)
  TDWMeasureData bare = TDRTimestamp().CheckOut();
  bare.SetEltTD(TDWCluster());
  PersistTDData context{0x08006127, nullptr};
  HandleOutputBuf out(16);
  TDDataWriter writer(&context, &out, BigEndianizer());
  ReportCapture capture;
  int32_t size = 0;
  uint32_t index = 0;
  // Both the size pass and the flatten pass refuse with kOutOfRange. Output position 0 proves that
  // neither wrote any bytes.
  EXPECT_EQ(bare.GetFlatSizeForSaving(&size, &writer), kOutOfRange);
  EXPECT_EQ(bare.FlattenTDForSaving(&writer, &index), kOutOfRange);
  EXPECT_EQ(out.GetPosition(), 0u);
  EXPECT_TRUE(capture.Has(0x6d7a0109,
                          "A measurement-data type without an element cannot be saved for version 0x08006127: "
                          "releases before 0x08006128 read the element from the record"));
}

TEST_F(MeasureDataRecords, RoundTripsGiveTheInternedType) {
  PersistTDData context{kCurrentVersion, nullptr};
  EXPECT_EQ(qxtest::RoundTripOneType(&context, TDRTimestamp()), TDRTimestamp());
  EXPECT_EQ(qxtest::RoundTripOneType(&context, TDRDigitalTable()), TDRDigitalTable());
}

TEST_F(MeasureDataRecords, FlavorsOutsideTheTableYieldTheNullTypeWith42) {
  struct Case {
    const char* flavor;
    int32_t value;
  };
  // The flavor word is read as a signed 16-bit value, so "FF FF" is reported as -1. 0 and 21 are
  // rejected as well as 4.
  const Case cases[] = {{"00 04", 4}, {"00 00", 0}, {"FF FF", -1}, {"00 15", 21}};
  for (const Case& c : cases) {
    ReportCapture capture;
    // The factory sets the reader's status ...
    std::vector<uint8_t> payload = Bytes(c.flavor);
    MemInputBuf buffer(payload.data(), static_cast<uint32_t>(payload.size()));
    PersistTDData context{kCurrentVersion, nullptr};
    // CreateTD is called directly on the bare flavor bytes. It returns false, sets the out status
    // to kGenericFailure and reports the flavor's value.
    TDDataReader reader(&context, &buffer, BigEndianizer(), 0);
    ZvErr status = kNoError;
    EXPECT_FALSE(kTDMeasureDataFactory.CreateTD(&reader, kTDMeasureDataCode, &status));
    EXPECT_EQ(status, kGenericFailure);
    EXPECT_TRUE(capture.Has(0x6d7a0101,
                            ("ConstructEltTD(): MDT flavor " + std::to_string(c.value) + " is invalid.").c_str()));
    // ... and the record yields the null type.
    TDR out;
    // Inside a full record the same flavor makes reading fail, and the output type stays null.
    EXPECT_NE(Read(Bytes(std::string("00 00 00 01 00 06 00 54 ") + c.flavor + " 00 01 00 00"), kCurrentVersion, &out),
              kNoError);
    EXPECT_TRUE(out.IsNull());
  }
}

TEST_F(MeasureDataRecords, OldStreamsNameTheElementAfterTheFlavor) {
  // Two records: the timestamp's element cluster of four Int32 (record 0),
  // then the timestamp naming it by index 0.
  const std::vector<uint8_t> bytes = Bytes(
      "00 00 00 03 "
      "00 04 00 03 "
      "00 0E 00 50 00 04 00 00 00 00 00 00 00 00 "
      "00 08 00 54 00 06 00 01 "
      "00 01 00 02");
  TDR out;
  // Read under 0x08006127, the old layout rebuilds the timestamp with its element taken from
  // record 0.
  ASSERT_EQ(Read(bytes, 0x08006127, &out), kNoError);
  ASSERT_TRUE(out.IsTimestamp());
  EXPECT_EQ(TDRTimestamp(out.GetImpPtr(), 1).GetEltTD().GetTypeCode(), kTDClusterCode);
  EXPECT_EQ(TDNumElts(TDRTimestamp(out.GetImpPtr(), 1).GetEltTD()), 4u);
}

TEST_F(MeasureDataRecords, AnOldStreamWithoutTheElementYieldsTheNullType) {
  // The index names no record read so far.
  TDR out;
  EXPECT_NE(Read(Bytes("00 00 00 01 00 08 00 54 00 06 00 05 00 01 00 00"), 0x08006127, &out), kNoError);
  EXPECT_TRUE(out.IsNull());
}

TEST(MeasureDataTypes, CheckOutAndCloneMakePrivateCopiesWithTheirOwnElement) {
  const TDRDigitalTable shared;
  // CheckOut gives a writable implementation separate from the shared one, and the general handle
  // accepts it. Clone gives yet another separate copy that still equals the shared type and checks
  // back in to it.
  const TDWDigitalTable copy = shared.CheckOut();
  ASSERT_FALSE(copy.IsNull());
  EXPECT_FALSE(copy.IsReadOnlyTD());
  EXPECT_NE(copy.GetImp(), shared.GetImp());
  EXPECT_FALSE(TDRMeasureData(copy.GetImpPtr(), 1).IsNull());
  const TDWDigitalTable again = copy.Clone();
  EXPECT_NE(again.GetImp(), copy.GetImp());
  EXPECT_TRUE(again.GetImp()->IsSameAs(*shared.GetImp()));
  EXPECT_EQ(again.CheckIn(), shared);
  // Checking out a null handle gives a null writable handle.
  EXPECT_TRUE(TDRDigitalTable(TDImpPtr(), 1).CheckOut().IsNull());
}

// --- Data ---------------------------------------------------------------------------------

TEST(MeasureDataValues, TimestampsPassAsOne128BitUnit) {
  const TDRTimestamp t;
  uint8_t value[2][16];
  // The first value holds bytes 0x00 to 0x0F and the second 0xF0 to 0xFF.
  for (int i = 0; i < 16; ++i) value[0][i] = static_cast<uint8_t>(i), value[1][i] = static_cast<uint8_t>(0xF0 + i);
  qxtest::TestWriter writer;
  int32_t err = 0;
  EXPECT_EQ(t.WriteData(writer.Get(), value, 2, &err), 32);
  EXPECT_EQ(err, kNoError);
  // Each 16-byte value is reversed as a whole: 00..0F is written as 0F..00. Four separately
  // swapped Int32 fields would start 03 02 01 00 instead. Two values make 32 bytes, the count
  // WriteData returns.
  EXPECT_EQ(Hex(writer.Bytes()),
            "0F 0E 0D 0C 0B 0A 09 08 07 06 05 04 03 02 01 00 FF FE FD FC FB FA F9 F8 F7 F6 F5 F4 F3 F2 F1 F0");
  uint8_t back[2][16] = {};
  qxtest::TestReader reader(writer.Bytes());
  EXPECT_EQ(t.ReadData(reader.Get(), back, 2, &err), 32);
  EXPECT_EQ(err, kNoError);
  EXPECT_EQ(std::memcmp(back, value, sizeof value), 0);
  // Data read back compares equal to the original under CompareDataTDR.
  EXPECT_EQ(CompareDataTDR(t, back, value, 0, 0), 0);
}

TEST(MeasureDataValues, OldStreamsHoldOneTimestampWhateverTheCount) {
  const TDRTimestamp t;
  // 80 bytes of 0xAB hold five 16-byte timestamps.
  const std::vector<uint8_t> five(5 * 16, 0xAB);
  struct Case {
    uint32_t version;
    int32_t count;
    int32_t consumed;
  };
  // Streams of 0x07004034 always consume 16 bytes, even for a count of 0. From 0x07004035 the
  // count times 16 is consumed: 80 for five and 0 for none.
  const Case cases[] = {{0x07004034, 5, 16}, {0x07004034, 0, 16}, {0x07004035, 5, 80}, {0x07004035, 0, 0}};
  for (const Case& c : cases) {
    qxtest::TestReader reader(five, c.version);
    int32_t err = 0;
    EXPECT_EQ(t.ReadData(reader.Get(), nullptr, c.count, &err), c.consumed) << std::hex << c.version;
    EXPECT_EQ(err, kNoError);
  }
  // A count beyond the input is refused before anything is read.
  qxtest::TestReader reader(five);
  int32_t err = 0;
  // Six timestamps need 96 bytes but only 80 exist. The read returns 0 with kOutOfRange, and the
  // null destination is never touched.
  EXPECT_EQ(t.ReadData(reader.Get(), nullptr, 6, &err), 0);
  EXPECT_EQ(err, kOutOfRange);
}

TEST(MeasureDataValues, DigitalTablesFlattenAsTheirElement) {
  const TDRDigitalTable d;
  const TDRCluster elt = d.GetEltTD();
  // The value buffer is sized by the kind's DataSizeCore, filled with the element's default data,
  // and copied into value so both writers start from identical bytes.
  std::vector<uint8_t> value(static_cast<size_t>(d.DataSizeCore(nullptr)));
  std::vector<uint8_t> fromElt(value.size());
  ASSERT_EQ(elt.InflateDefData(fromElt.data(), 0, 1, 0), kNoError);
  std::memcpy(value.data(), fromElt.data(), value.size());
  qxtest::TestWriter viaKind;
  qxtest::TestWriter viaElt;
  int32_t err = 0;
  // Writing through the kind and writing through its element give the same bytes. WriteData's
  // return equals the number of bytes produced, and default data flattens to twelve zero bytes.
  const int32_t n = d.WriteData(viaKind.Get(), value.data(), 1, &err);
  elt.WriteData(viaElt.Get(), fromElt.data(), 1, &err);
  EXPECT_EQ(err, kNoError);
  EXPECT_EQ(Hex(viaKind.Bytes()), Hex(viaElt.Bytes()));
  EXPECT_EQ(n, static_cast<int32_t>(viaKind.Bytes().size()));
  EXPECT_EQ(Hex(viaKind.Bytes()), "00 00 00 00 00 00 00 00 00 00 00 00");

  std::vector<uint8_t> back(value.size());
  // back starts as inflated default data before the flattened bytes are read into it.
  ASSERT_EQ(elt.InflateDefData(back.data(), 0, 1, 0), kNoError);
  qxtest::TestReader reader(viaKind.Bytes());
  EXPECT_EQ(d.ReadData(reader.Get(), back.data(), 1, &err), n);
  EXPECT_EQ(CompareDataTDR(d, back.data(), value.data(), 0, 0), 0);
  // Both buffers that held inflated data are deflated before they go out of scope.
  EXPECT_EQ(d.DeflateData(back.data(), 0), kNoError);
  EXPECT_EQ(d.DeflateData(value.data(), 0), kNoError);
}

TEST(MeasureDataValues, HostOperationsGoToTheManager) {
  FakeManager manager;
  ScopedManager installed(&manager);
  const TDRTimestamp t;
  uint8_t a[16];
  uint8_t b[16] = {};
  for (int i = 0; i < 16; ++i) a[i] = static_cast<uint8_t>(i * 3);
  // The caller's options of 7 are not passed on: the manager sees 0. The 16 bytes arrive through
  // the manager's timestamp-to-timestamp copy.
  EXPECT_EQ(t.CopyData(a, b, nullptr, 7), kNoError);
  ASSERT_EQ(manager.calls.size(), 1u);
  EXPECT_EQ(manager.calls[0].options, 0);  // the caller's options stay behind
  EXPECT_EQ(std::memcmp(a, b, 16), 0);
  // A converting copy reaches the manager with the source and target types' flavors. The fake
  // copies nothing for this pair.
  EXPECT_EQ(t.CopyDataConvert(TDRDigitalTable(), a, b, 3), kNoError);
  ASSERT_EQ(manager.calls.size(), 2u);
  EXPECT_EQ(manager.calls[1].from, kMDTFlavorTimestamp);
  EXPECT_EQ(manager.calls[1].to, kMDTFlavorDigitalTable);

  uint8_t fresh[16];
  std::memset(fresh, 0xEE, sizeof fresh);
  // fresh is preset to 0xEE so the result shows each written byte. The manager's four 0x11 bytes
  // come first, and the other twelve come out zero, so they are cleared outside the manager.
  EXPECT_EQ(t.InflateDefData(fresh, 0, 1, 0), kNoError);
  EXPECT_EQ(Hex(std::vector<uint8_t>(fresh, fresh + 16)), "11 11 11 11 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(t.GetImp()->DataShape(0), 5);
  // ToMDT returns what the manager's GetMDT returns, asked with the table's flavor.
  EXPECT_EQ(TDRDigitalTable().ToMDT(), &manager);
  EXPECT_EQ(manager.lastFlavor, kMDTFlavorDigitalTable);

  // Conversion to a type that is not measurement data is refused.
  int32_t scalar = 0;
  ReportCapture capture;
  // Converting to a type that is not measurement data fails with kGenericFailure. The capture
  // holds whatever is reported.
  EXPECT_EQ(t.CopyDataConvert(GetiL(), a, &scalar, 0), kGenericFailure);
}

TEST(MeasureDataValuesDeathTest, HostOperationsWithoutManagerEndTheProcess) {
  uint8_t a[16] = {};
  uint8_t b[16] = {};
  // No manager is installed here, so CopyData ends the process with this message.
  EXPECT_DEATH(TDRTimestamp().CopyData(a, b), "MDTManager not initialized");
}

TEST(MeasureDataValues, MakingDataWithoutManagerIsAnError) {
  // Data of a type read from outside are made this way: no manager refuses
  // them with a status, as corrupt bytes are refused.
  const TDRTimestamp t;
  uint8_t fresh[16] = {};
  ReportCapture capture;
  // With no manager, InflateDefData fails with kGenericFailure and DataShape answers 1. Each call
  // reports once at error level, which makes exactly two reports with this id.
  EXPECT_EQ(t.InflateDefData(fresh, 0, 1, 0), kGenericFailure);
  EXPECT_EQ(t.GetImp()->DataShape(0), 1);
  const std::vector<qxtest::Report> reports = capture.WithId(0x6d7a0102);
  ASSERT_EQ(reports.size(), 2u);
  for (const qxtest::Report& r : reports) {
    EXPECT_EQ(r.level, kDbgError);
    EXPECT_EQ(r.text, "MDTManager not initialized");
  }
}
