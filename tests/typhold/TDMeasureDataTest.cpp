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
#include "TestMDTManager.h"
#include "TestStreams.h"
#include "TestSupport.h"
#include "TestTypeRecords.h"
#include "typhold/PersistTDData.h"
#include "typhold/TDAnalogWaveform.h"
#include "typhold/TDArray.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDDataType.h"
#include "typhold/TDFixedPoint.h"
#include "typhold/TDMeasureData.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDTextFormSeams.h"
#include "typhold/TDUtilityCompare.h"
#include "typhold/TDVariant.h"
#include "typhold/TMTypeList.h"
#include "typhold/TypeManagerService.h"
#include "typhold/dataptr.h"
#include "zorvik/BinDataReader.h"
#include "zorvik/BinDataWriter.h"
#include "zorvik/MemoryManager.h"

using qxtest::Bytes;
using qxtest::Hex;
using qxtest::ReportCapture;
using qxtest::kCurrentVersion;

namespace {

std::string NameOf(const TD& type) {
  std::string s;
  type.GetName(&s);
  return s;
}

// A host manager that records what it is asked and copies values as bytes.
class FakeManager final : public IMDTManagerForTyphold, public IMDTBase {
 public:
  IMDTBase* GetMDT(MDTFlavor flavor) override {
    lastFlavor = flavor;
    return this;
  }
  ZvErr CopyMDTData(const void* src, void* dst, MDTFlavor from, MDTFlavor to, int32_t options) override {
    calls.push_back({from, to, options});
    if (from == kMDTFlavorTimestamp && to == kMDTFlavorTimestamp) std::memcpy(dst, src, 16);
    return kNoError;
  }
  ZvErr ConvertDynamicData(const void*, void*, MDTFlavor, MDTFlavor, int32_t) override { return kNoError; }
  void GetFlavorTD(TDImpPtr* out, MDTFlavor) override { *out = TDImpPtr(); }

  void Reserved0() override {}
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
  DataShapes DataShape(int32_t) override { return static_cast<DataShapes>(5); }

  struct Call {
    MDTFlavor from, to;
    int32_t options;
  };
  std::vector<Call> calls;
  MDTFlavor lastFlavor = 0;
};

struct ScopedManager {
  explicit ScopedManager(IMDTManagerForTyphold* m) { SetMDTManagerInterface(m); }
  ~ScopedManager() { SetMDTManagerInterface(nullptr); }
};

}  // namespace

// --- Types ------------------------------------------------------------------------------

TEST(MeasureDataTypes, CheckInGivesOneInternedTypeAndCopiesKeepTheirClassFlavor) {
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
  table.SetFlavor(3);
  EXPECT_EQ(table.GetFlavor(), 3);
  const TDRDigitalTable interned = table.CheckIn();
  EXPECT_EQ(interned.GetFlavor(), kMDTFlavorDigitalTable);
  EXPECT_EQ(interned, TDRDigitalTable());
  EXPECT_TRUE(interned.GetEltTD().IsReadOnlyTD());
}

TEST(MeasureDataTypes, NamedTimestampsAndTheSharedDefault) {
  const auto* text = reinterpret_cast<const unsigned char*>("t0");
  const auto* empty = reinterpret_cast<const unsigned char*>("");
  const TDRTimestamp named = MakeTDRTimestamp(text);
  EXPECT_EQ(NameOf(named), "t0");
  EXPECT_TRUE(named.IsTimestamp());
  EXPECT_NE(named, TDRTimestamp());
  // The read-only handle keeps an empty name, the writable one drops it.
  EXPECT_TRUE(MakeTDRTimestamp(empty).HasName());
  EXPECT_FALSE(MakeTDWTimestamp(empty).HasName());
  EXPECT_EQ(MakeTDWTimestamp(text).CheckIn(), named);
  EXPECT_EQ(MakeTDRTimestamp(nullptr), TDRTimestamp());
  EXPECT_EQ(GetAbsTimeTD(), TDRTimestamp());
  EXPECT_EQ(&GetAbsTimeTD(), &GetAbsTimeTD());

  TDR made;
  ASSERT_EQ(TDGetTextFormKindProcs().makeKind(TDTextFormKind::kDigitalTable, &made), kNoError);
  EXPECT_EQ(made, TDRDigitalTable());
}

TEST(MeasureDataTypes, KindPredicatesAndHandleChecks) {
  const TDRTimestamp t;
  const TDRDigitalTable d;
  EXPECT_TRUE(t.IsMDT() && t.IsTimestamp());
  EXPECT_FALSE(t.IsAnyWaveform() || t.IsDigitalTable());
  EXPECT_TRUE(d.IsMDT() && d.IsDigitalTable() && d.IsAnyWaveform());
  EXPECT_FALSE(d.IsTimestamp() || d.IsAnalogWaveform());
  // A handle of another kind refuses the implementation.
  EXPECT_TRUE(TDRTimestamp(d.GetImpPtr(), 1).IsNull());
  EXPECT_FALSE(TDRMeasureData(d.GetImpPtr(), 1).IsNull());
  EXPECT_TRUE(TDRMeasureData(GetiL().GetImpPtr(), 1).IsNull());
  // A writable handle refuses a checked-in implementation.
  EXPECT_TRUE(TDWTimestamp(t.GetImpPtr(), 1).IsNull());
  EXPECT_EQ(TDRMeasureData().GetFlavor(), 0);
  EXPECT_TRUE(t.GetWaveformWave().IsNull());
  EXPECT_TRUE(d.GetWaveformWave().IsNull());
}

TEST(MeasureDataTypes, ElementLayouts) {
  const TDRCluster ts = TDRTimestamp().GetEltTD();
  ASSERT_EQ(TDNumElts(ts), 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(TDEltTD(ts, i).GetTypeCode(), kTDInt32Code);
    EXPECT_EQ(NameOf(TDEltTD(ts, i)), "");
  }
  EXPECT_EQ(TDEltTD(ts, 0), TDEltTD(ts, 3));  // one shared Int32 type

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
  EXPECT_EQ(t.DataSizeCore(nullptr), 16);
  EXPECT_EQ(t.GetImp()->GetAlignment(nullptr), GetiQ().GetImp()->GetAlignment(nullptr));
  EXPECT_EQ(d.DataSizeCore(nullptr), static_cast<int32_t>(2 * sizeof(void*)));
  EXPECT_EQ(d.GetImp()->GetAlignment(nullptr), d.GetEltTD().GetImp()->GetAlignment(nullptr));
  EXPECT_TRUE(t.IsFlatDataFixedSize());
  EXPECT_FALSE(d.IsFlatDataFixedSize());
}

TEST(MeasureDataTypes, EltTDOfAWritableHandleIsACopyUntilSet) {
  TDWDigitalTable table;
  TDWCluster elt = table.GetEltTD();
  ASSERT_FALSE(elt.IsNull());
  ASSERT_EQ(elt.AppendEltTD(GetiL()), kNoError);
  EXPECT_EQ(TDNumElts(table.GetEltTD()), 2u);
  table.SetEltTD(elt);
  EXPECT_EQ(TDNumElts(table.GetEltTD()), 3u);
  EXPECT_FALSE(table.CheckIn().GetImp()->IsSameAs(*TDRDigitalTable().GetImp()));

  // Without element: layout answers 0, shape and release report.
  table.SetEltTD(TDWCluster());
  EXPECT_TRUE(table.GetEltTD().IsNull());
  EXPECT_EQ(table.DataSizeCore(nullptr), 0);
  ReportCapture capture;
  EXPECT_EQ(table.GetImp()->DataShape(1), 1);
  EXPECT_TRUE(capture.Has(0x6d7a0103, "MDT element is missing."));
}

TEST(MeasureDataTypes, EqualityNeedsFlavorAndElement) {
  TDWDigitalTable a;
  TDWDigitalTable b;
  EXPECT_TRUE(a.GetImp()->IsSameAs(*b.GetImp()));
  b.SetFlavor(kMDTFlavorTimestamp);
  EXPECT_FALSE(a.GetImp()->IsSameAs(*b.GetImp()));
  // Same flavor, different elements: unequal unless the first has none.
  b.SetFlavor(kMDTFlavorDigitalTable);
  b.SetEltTD(TDWCluster(static_cast<const unsigned char*>(nullptr)));
  EXPECT_FALSE(a.GetImp()->IsSameAs(*b.GetImp()));
  a.SetEltTD(TDWCluster());
  EXPECT_TRUE(a.GetImp()->IsSameAs(*b.GetImp()));
  EXPECT_FALSE(b.GetImp()->IsSameAs(*a.GetImp()));
  // The hash adds the flavor only.
  EXPECT_EQ(TDRTimestamp().GetImp()->ComputeHashValue() + 1, TDRDigitalTable().GetImp()->ComputeHashValue());
  EXPECT_EQ(TDRTimestamp().GetImp()->CompareForSorting(TDRDigitalTable().GetImp()), -1);
}

TEST(MeasureDataTypes, DebugPrintNamesTheFlavor) {
  struct Case {
    TDR type;
    const char* line;
  };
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
  void SetUp() override { ASSERT_EQ(TypeManagerService()->Acquire(), kNoError); }
  void TearDown() override { TypeManagerService()->Release(); }

  std::string Flattened(const TDR& type, uint32_t version) {
    PersistTDData context{version, nullptr};
    UHandle h = nullptr;
    EXPECT_EQ(FlattenOneType(&context, type, &h, nullptr), kNoError);
    if (!h) return std::string();
    std::string text = Hex(std::vector<uint8_t>(*h, *h + DSGetHandleSize(h)));
    DSDisposeHandle(h);
    return text;
  }
  ZvErr Read(const std::vector<uint8_t>& bytes, uint32_t version, TDR* out) {
    PersistTDData context{version, nullptr};
    UHandle h = DSNewHandle(static_cast<uint32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    ZvErr err = UnFlattenOneType(&context, h, out, nullptr);
    DSDisposeHandle(h);
    return err;
  }

  qxtest::ScopedTestApp m_app;
};

TEST_F(MeasureDataRecords, ThePayloadIsTheFlavorAtEveryVersion) {
  for (uint32_t version : {0x07004034u, 0x08006127u, 0x08006128u, kCurrentVersion}) {
    EXPECT_EQ(Flattened(TDRTimestamp(), version), "00 00 00 01 00 06 00 54 00 06 00 01 00 00") << std::hex << version;
    EXPECT_EQ(Flattened(TDRDigitalTable(), version), "00 00 00 01 00 06 00 54 00 07 00 01 00 00") << std::hex << version;
  }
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
  const Case cases[] = {{"00 04", 4}, {"00 00", 0}, {"FF FF", -1}, {"00 15", 21}};
  for (const Case& c : cases) {
    ReportCapture capture;
    // The factory sets the reader's status ...
    std::vector<uint8_t> payload = Bytes(c.flavor);
    MemInputBuf buffer(payload.data(), static_cast<uint32_t>(payload.size()));
    PersistTDData context{kCurrentVersion, nullptr};
    TDDataReader reader(&context, &buffer, BigEndianizer(), 0);
    ZvErr status = kNoError;
    EXPECT_FALSE(kTDMeasureDataFactory.CreateTD(&reader, kTDMeasureDataCode, &status));
    EXPECT_EQ(status, kGenericFailure);
    EXPECT_TRUE(capture.Has(0x6d7a0101,
                            ("ConstructEltTD(): MDT flavor " + std::to_string(c.value) + " is invalid.").c_str()));
    // ... and the record yields the null type.
    TDR out;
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
  const TDWDigitalTable copy = shared.CheckOut();
  ASSERT_FALSE(copy.IsNull());
  EXPECT_FALSE(copy.IsReadOnlyTD());
  EXPECT_NE(copy.GetImp(), shared.GetImp());
  EXPECT_FALSE(TDRMeasureData(copy.GetImpPtr(), 1).IsNull());
  const TDWDigitalTable again = copy.Clone();
  EXPECT_NE(again.GetImp(), copy.GetImp());
  EXPECT_TRUE(again.GetImp()->IsSameAs(*shared.GetImp()));
  EXPECT_EQ(again.CheckIn(), shared);
  EXPECT_TRUE(TDRDigitalTable(TDImpPtr(), 1).CheckOut().IsNull());
}

// --- Data ---------------------------------------------------------------------------------

TEST(MeasureDataValues, TimestampsPassAsOne128BitUnit) {
  qxtest::InstallTestStreams();
  const TDRTimestamp t;
  uint8_t value[2][16];
  for (int i = 0; i < 16; ++i) value[0][i] = static_cast<uint8_t>(i), value[1][i] = static_cast<uint8_t>(0xF0 + i);
  qxtest::TestWriter writer;
  int32_t err = 0;
  EXPECT_EQ(t.WriteData(writer.Get(), value, 2, &err), 32);
  EXPECT_EQ(err, kNoError);
  EXPECT_EQ(Hex(writer.Bytes()),
            "0F 0E 0D 0C 0B 0A 09 08 07 06 05 04 03 02 01 00 FF FE FD FC FB FA F9 F8 F7 F6 F5 F4 F3 F2 F1 F0");
  uint8_t back[2][16] = {};
  qxtest::TestReader reader(writer.Bytes());
  EXPECT_EQ(t.ReadData(reader.Get(), back, 2, &err), 32);
  EXPECT_EQ(err, kNoError);
  EXPECT_EQ(std::memcmp(back, value, sizeof value), 0);
  EXPECT_EQ(CompareDataTDR(t, back, value, 0, 0), 0);
}

TEST(MeasureDataValues, OldStreamsHoldOneTimestampWhateverTheCount) {
  qxtest::InstallTestStreams();
  const TDRTimestamp t;
  const std::vector<uint8_t> five(5 * 16, 0xAB);
  struct Case {
    uint32_t version;
    int32_t count;
    int32_t consumed;
  };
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
  EXPECT_EQ(t.ReadData(reader.Get(), nullptr, 6, &err), 0);
  EXPECT_EQ(err, kOutOfRange);
}

TEST(MeasureDataValues, DigitalTablesFlattenAsTheirElement) {
  qxtest::InstallTestStreams();
  const TDRDigitalTable d;
  const TDRCluster elt = d.GetEltTD();
  std::vector<uint8_t> value(static_cast<size_t>(d.DataSizeCore(nullptr)));
  std::vector<uint8_t> fromElt(value.size());
  ASSERT_EQ(elt.InflateDefData(fromElt.data(), 0, 1, 0), kNoError);
  std::memcpy(value.data(), fromElt.data(), value.size());
  qxtest::TestWriter viaKind;
  qxtest::TestWriter viaElt;
  int32_t err = 0;
  const int32_t n = d.WriteData(viaKind.Get(), value.data(), 1, &err);
  elt.WriteData(viaElt.Get(), fromElt.data(), 1, &err);
  EXPECT_EQ(err, kNoError);
  EXPECT_EQ(Hex(viaKind.Bytes()), Hex(viaElt.Bytes()));
  EXPECT_EQ(n, static_cast<int32_t>(viaKind.Bytes().size()));
  EXPECT_EQ(Hex(viaKind.Bytes()), "00 00 00 00 00 00 00 00 00 00 00 00");

  std::vector<uint8_t> back(value.size());
  ASSERT_EQ(elt.InflateDefData(back.data(), 0, 1, 0), kNoError);
  qxtest::TestReader reader(viaKind.Bytes());
  EXPECT_EQ(d.ReadData(reader.Get(), back.data(), 1, &err), n);
  EXPECT_EQ(CompareDataTDR(d, back.data(), value.data(), 0, 0), 0);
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
  EXPECT_EQ(t.CopyData(a, b, nullptr, 7), kNoError);
  ASSERT_EQ(manager.calls.size(), 1u);
  EXPECT_EQ(manager.calls[0].options, 0);  // the caller's options stay behind
  EXPECT_EQ(std::memcmp(a, b, 16), 0);
  EXPECT_EQ(t.CopyDataConvert(TDRDigitalTable(), a, b, 3), kNoError);
  ASSERT_EQ(manager.calls.size(), 2u);
  EXPECT_EQ(manager.calls[1].from, kMDTFlavorTimestamp);
  EXPECT_EQ(manager.calls[1].to, kMDTFlavorDigitalTable);

  uint8_t fresh[16];
  std::memset(fresh, 0xEE, sizeof fresh);
  EXPECT_EQ(t.InflateDefData(fresh, 0, 1, 0), kNoError);
  EXPECT_EQ(Hex(std::vector<uint8_t>(fresh, fresh + 16)), "11 11 11 11 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(t.GetImp()->DataShape(0), 5);
  EXPECT_EQ(TDRDigitalTable().ToMDT(), &manager);
  EXPECT_EQ(manager.lastFlavor, kMDTFlavorDigitalTable);

  // Conversion to a type that is not measurement data is refused.
  int32_t scalar = 0;
  ReportCapture capture;
  EXPECT_EQ(t.CopyDataConvert(GetiL(), a, &scalar, 0), kGenericFailure);
}

TEST(MeasureDataValuesDeathTest, HostOperationsWithoutManagerEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "fast");
  uint8_t a[16] = {};
  uint8_t b[16] = {};
  EXPECT_DEATH(TDRTimestamp().CopyData(a, b), "MDTManager not initialized");
  // Converting into dynamic data asks the manager too, whatever the source.
  const TDRVandrelDynamic dyn;
  std::vector<uint8_t> value(static_cast<size_t>(dyn.DataSizeCore(nullptr)));
  EXPECT_DEATH(GetiL().CopyDataConvert(dyn, a, value.data(), 0), "MDTManager not initialized");
  EXPECT_DEATH(TDRFloat64Waveform().CopyDataConvert(GetfD(), value.data(), b, 0), "MDTManager not initialized");
}

// --- Digital waveforms and dynamic data ----------------------------------------------------

TEST(MeasureDataTypes, DigitalWaveformAndDynamicDataLayouts) {
  const TDRDigitalWaveform dw;
  ASSERT_FALSE(dw.IsNull());
  EXPECT_EQ(dw.GetFlavor(), kMDTFlavorDigitalWaveform);
  EXPECT_TRUE(dw.IsDigitalWaveform() && dw.IsAnyWaveform() && !dw.IsAnalogWaveform());
  const TDRCluster elt = dw.GetEltTD();
  const char* names[] = {"t0", "dt", "Y", "error", "attributes"};
  ASSERT_EQ(TDNumElts(elt), 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(NameOf(TDEltTD(elt, i)), names[i]);
  EXPECT_TRUE(TDEltTD(elt, 0).IsTimestamp());
  // "Y" is a digital table named "Y", which is also the waveform's wave.
  const TDR y = dw.GetWaveformWave();
  EXPECT_TRUE(y.IsDigitalTable());
  EXPECT_EQ(NameOf(y), "Y");
  EXPECT_EQ(y, TDEltTD(elt, 2));
  // A private digital waveform hands out a private copy of its wave.
  const TDWDigitalWaveform w;
  EXPECT_FALSE(w.GetWaveformWave().IsReadOnlyTD());
  EXPECT_EQ(w.CheckIn(), dw);

  const TDRVandrelDynamic dyn;
  ASSERT_FALSE(dyn.IsNull());
  EXPECT_EQ(dyn.GetFlavor(), kMDTFlavorVandrelDynamic);
  EXPECT_TRUE(dyn.IsVandrelDynamic() && !dyn.IsAnyWaveform());
  EXPECT_TRUE(dyn.GetWaveformWave().IsNull());
  const TDRCluster list = dyn.GetEltTD();
  ASSERT_EQ(TDNumElts(list), 1u);
  const TDR waveforms = TDEltTD(list, 0);
  EXPECT_FALSE(waveforms.HasName());
  EXPECT_TRUE(waveforms.IsArrayFloat64Wfms());
  EXPECT_EQ(TDEltTD(waveforms, 0), TDRFloat64Waveform());
  EXPECT_EQ(TDRDigitalWaveform(dyn.GetImpPtr(), 1), TDRDigitalWaveform(TDImpPtr(), 0));
}

TEST_F(MeasureDataRecords, TheFactoryMakesEveryFlavor) {
  for (MDTFlavor flavor = 1; flavor <= 20; ++flavor) {
    if (flavor == 4) continue;
    SCOPED_TRACE(flavor);
    const uint8_t payload[] = {0, static_cast<uint8_t>(flavor)};
    MemInputBuf buffer(payload, sizeof payload);
    PersistTDData context{kCurrentVersion, nullptr};
    TDDataReader reader(&context, &buffer, BigEndianizer(), 0);
    ZvErr status = kNoError;
    const TDImpPtr made = kTDMeasureDataFactory.CreateTD(&reader, kTDMeasureDataCode, &status);
    ASSERT_TRUE(made);
    EXPECT_EQ(status, kNoError);
    EXPECT_EQ(static_cast<TDMeasureDataImp*>(made.get())->GetFlavor(), flavor);
    EXPECT_EQ(made->GetTypeCode(), kTDMeasureDataCode);
    EXPECT_FALSE(made->IsReadOnlyTD());
    EXPECT_EQ(TDR(made->CheckIn(), 1), qxtest::MDTTypeOfFlavor(flavor));
  }
  PersistTDData context{kCurrentVersion, nullptr};
  EXPECT_EQ(qxtest::RoundTripOneType(&context, TDRDigitalWaveform()), TDRDigitalWaveform());
  EXPECT_EQ(qxtest::RoundTripOneType(&context, TDRVandrelDynamic()), TDRVandrelDynamic());
  EXPECT_EQ(Flattened(TDRFloat64Waveform(), 0x07004034), "00 00 00 01 00 06 00 54 00 03 00 01 00 00");
}

TEST_F(MeasureDataRecords, ARecordCutShortYieldsTheNullType) {
  const std::vector<uint8_t> whole = Bytes("00 00 00 01 00 06 00 54 00 03 00 01 00 00");
  for (size_t n = 0; n < whole.size(); ++n) {
    ReportCapture capture;
    TDR out;
    EXPECT_NE(Read(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n)), kCurrentVersion,
                   &out),
              kNoError)
        << n;
    EXPECT_TRUE(out.IsNull()) << n;
  }
}

TEST(MeasureDataTypes, ComparisonAcrossTheKinds) {
  const TDR dw = TDRDigitalWaveform();
  const TDR dt = TDRDigitalTable();
  const TDR ts = TDRTimestamp();
  const TDR f64 = TDRFloat64Waveform();
  const TDR old = TDROldFloat64Waveform();
  const TDR i16 = TDRInt16Waveform();
  const TDR dyn = TDRVandrelDynamic();
  const TDR doubles = TDRArray(1, GetfD(), nullptr);
  const TDR waveforms = TDRArray(1, f64, nullptr);
  const TDR waveformView = TDRSubArray(1, f64, nullptr);
  const TDR fixed = TDRFixedPoint(1, 16, 8, -32768);
  struct Case {
    const char* what;
    const TDR& a;
    const TDR& b;
    int32_t options;
    int32_t expected;
  };
  const Case cases[] = {
      {"digital waveform, digital table", dw, dt, 0, 0x10},
      {"digital waveform, digital table, 0x10000", dw, dt, 0x10000, 0x100},
      {"digital table, digital waveform", dt, dw, 0, 0x10},
      {"digital table, digital waveform, 0x2000", dt, dw, 0x2000, 0x80010},
      {"timestamp, digital table", ts, dt, 0, 0x100},
      {"digital table, timestamp", dt, ts, 0, 0x100},
      {"float64 waveform, dynamic", f64, dyn, 0, 0x10},
      {"float64 waveform, dynamic, 0x2000", f64, dyn, 0x2000, 0x80010},
      {"old float64 waveform, dynamic", old, dyn, 0, 0x10},
      {"dynamic, float64 waveform", dyn, f64, 0, 0x10},
      {"dynamic, float64 waveform, 0x2000", dyn, f64, 0x2000, 0x10},
      {"int16 waveform, dynamic", i16, dyn, 0, 0x100},
      {"dynamic, cross kinds off", f64, dyn, 0x200000, 0x100},
      {"int16 waveform, float64 waveform", i16, f64, 0, 0x10},
      {"float64 waveform, float64 waveform", f64, f64, 0x2000, 0},
      {"double, dynamic", GetfD(), dyn, 0, 0x10},
      {"double, dynamic, 0x2000", GetfD(), dyn, 0x2000, 0x80010},
      {"dynamic, double, 0x2000", dyn, GetfD(), 0x2000, 0x10},
      {"Boolean, dynamic, 0x2000", GetBoolTD(), dyn, 0x2000, 0x80010},
      {"complex, dynamic", GetcD(), dyn, 0, 0x10},
      {"complex, dynamic, 0x2000", GetcD(), dyn, 0x2000, 0x100},
      {"array of float64 waveforms, dynamic, 0x2000", waveforms, dyn, 0x2000, 1},
      {"dynamic, array of float64 waveforms, 0x2000", dyn, waveforms, 0x2000, 1},
      {"sub-array of float64 waveforms, dynamic, 0x2000", waveformView, dyn, 0x2000, 0x10},
      {"float64 waveform, array of doubles", f64, doubles, 0, 0x10},
      {"array of doubles, float64 waveform, 0x2000", doubles, f64, 0x2000, 0x80010},
      {"float64 waveform, double", f64, GetfD(), 0, 0x10},
      {"float64 waveform, double, 0x2000", f64, GetfD(), 0x2000, 0x100},
      {"double, float64 waveform, 0x2000", GetfD(), f64, 0x2000, 0x80010},
      {"double, float64 waveform, names", GetfD(), f64, 0x1, 0x100},
      {"fixed point, float64 waveform, 0x2000", fixed, f64, 0x2000, 0x100},
      {"variant, float64 waveform, 0x2000", GetQxVariantTD(), f64, 0x2000, 0x10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.GetImp()->CmpTDCommon(c.b.GetImp(), c.options), c.expected) << c.what;
  }
  // Between waveforms of different samples the directional comparison adds
  // the samples' "may lose information" bit only.
  EXPECT_EQ(i16.GetImp()->CmpTD(f64.GetImp(), 0x2000, 0),
            0x10 | (GetiW().GetImp()->CmpTD(GetfD().GetImp(), 0x2000, 0) & 0x80000));
  EXPECT_NE(GetiW().GetImp()->CmpTD(GetfD().GetImp(), 0x2000, 0) & 0x80000, 0);
  // The layout option compares the element clusters.
  EXPECT_EQ(f64.GetImp()->CmpTD(TDRFloat64Waveform().GetEltTD().GetImp(), 0x20000, 0), 0);
}

// --- Waveform values ---------------------------------------------------------------------

namespace {

// A value of a measurement-data type made and released through the stand-in
// manager, with access to its parts.
struct MDTValue {
  explicit MDTValue(const TDR& t) : type(t), bytes(static_cast<size_t>(t.DataSizeCore(nullptr))) {
    EXPECT_EQ(type.InflateDefData(bytes.data(), 0, 1, 0), kNoError);
  }
  ~MDTValue() { type.DeflateData(bytes.data(), 1); }
  MDTValue(const MDTValue&) = delete;
  MDTValue& operator=(const MDTValue&) = delete;

  uint8_t* Part(uint32_t i) { return bytes.data() + TDRMeasureData(type.GetImpPtr(), 1).GetEltTD().GetEltOffset(i, nullptr); }
  UHandle* Y() { return reinterpret_cast<UHandle*>(Part(2)); }
  void SetY(const std::vector<double>& samples) {
    ASSERT_EQ(VectorSetSize(GetfD(), Y(), static_cast<int32_t>(samples.size())), kNoError);
    if (!samples.empty() && *Y()) std::memcpy(**Y() + GetfD().AlignDatumCore(4, nullptr), samples.data(), 8 * samples.size());
  }
  void* Data() { return bytes.data(); }

  TDR type;
  std::vector<uint8_t> bytes;
};

double DoubleAt(const uint8_t* p) {
  double d;
  std::memcpy(&d, p, 8);
  return d;
}

// The host of waveform values, as a real host sets it up: the type manager
// (the "attributes" variant needs it), handles and pointers at their natural
// alignment, the reader and writer of old type records through which a
// variant's type passes in streams of old releases (here a void type is one
// zero word), and the manager that gives defaults and copies.
class WaveformValues : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
    // Handles and pointers in the data need their natural alignment.
    SetDSAlign(static_cast<int32_t>(sizeof(void*)));
    QXDataWriter::SetWriteOldTDProc([](QXDataWriter* writer, const TDR&) -> uint32_t { return writer->WriteU16(0); });
    QXDataReader::SetReadOldTDProc([](TDImpPtr* out, QXDataReader* reader) -> ZvErr {
      if (reader->ReadU16() != 0 && reader->GetError() == kNoError) return kCorruptData;
      if (out) *out = GetVoidTD().GetImpPtr();
      return reader->GetError();
    });
  }
  void TearDown() override {
    QXDataReader::SetReadOldTDProc(nullptr);
    QXDataWriter::SetWriteOldTDProc(nullptr);
    SetDSAlign(0);
    TypeManagerService()->Release();
  }

  qxtest::ScopedTestApp m_app;
  qxtest::StandInMDTManager m_manager;
};

}  // namespace

TEST_F(WaveformValues, AWaveformValueRoundTripsThroughItsFlattenedForm) {
  const TDRFloat64Waveform wf;
  MDTValue value(wf);
  const double dt = 0.5;
  std::memcpy(value.Part(1), &dt, 8);
  value.SetY({1.0, 2.0});
  qxtest::TestWriter writer;
  int32_t err = 0;
  const int32_t written = wf.WriteData(writer.Get(), value.Data(), 1, &err);
  EXPECT_EQ(err, kNoError);
  EXPECT_EQ(written, static_cast<int32_t>(writer.Bytes().size()));
  EXPECT_EQ(static_cast<uint32_t>(written), wf.FlatDataSize(writer.Get(), value.Data()));

  MDTValue back(wf);
  qxtest::TestReader reader(writer.Bytes());
  EXPECT_EQ(wf.ReadData(reader.Get(), back.Data(), 1, &err), written);
  EXPECT_EQ(err, kNoError);
  // Variants compare through the variant library's procedure; without one
  // the empty attributes count as equal (with a report).
  ReportCapture capture;
  EXPECT_EQ(CompareDataTDR(wf, back.Data(), value.Data(), 0, 0), 0);
  EXPECT_EQ(DoubleAt(back.Part(1)), 0.5);
  value.SetY({1.0, 3.0});
  EXPECT_NE(CompareDataTDR(wf, back.Data(), value.Data(), 0, 0), 0);
}

TEST_F(WaveformValues, WaveformsAreNotWrittenForStreamsOlderThanTheTimestamp) {
  for (const TDR& type : {TDR(TDRFloat64Waveform()), TDR(TDRDigitalWaveform())}) {
    MDTValue value(type);
    ReportCapture capture;
    qxtest::TestWriter old(0x07004033);
    int32_t err = 0;
    EXPECT_EQ(type.WriteData(old.Get(), value.Data(), 1, &err), 0);
    EXPECT_EQ(err, kOutOfRange);
    EXPECT_TRUE(old.Bytes().empty());
    const auto reports = capture.WithId(0x6d7a0107);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].level, kDbgInfo2);
    EXPECT_EQ(reports[0].text, "TDMeasureDataImp::WriteDataForWaveformsBeforeTimestamps unimplemented");
    qxtest::TestWriter first(0x07004034);
    err = 0;
    EXPECT_GT(type.WriteData(first.Get(), value.Data(), 1, &err), 0);
    EXPECT_EQ(err, kNoError);
  }
}

TEST_F(WaveformValues, OldWaveformDataIsConvertedWhileItIsRead) {
  // The old layouts: a digital waveform's built for reading old data, and the
  // old float64 waveform's own.
  const TDImpPtr oldDigital(new TDDigitalWaveformImp(true));
  struct Case {
    TDR type;
    TDR oldElement;
  } cases[] = {
      {TDRDigitalWaveform(), TDR(static_cast<TDMeasureDataImp*>(oldDigital.get())->GetElement()->CheckIn(), 1)},
      {TDRFloat64Waveform(), TDROldFloat64Waveform().GetEltTD()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TDRMeasureData(c.type.GetImpPtr(), 1).GetFlavor());
    ASSERT_EQ(TDNumElts(c.oldElement), 6u);
    // One old value: t0 0.5, dt 0.25, hi res t0 (7, 8), the rest default.
    std::vector<uint8_t> old(static_cast<size_t>(c.oldElement.DataSizeCore(nullptr)));
    ASSERT_EQ(c.oldElement.InflateDefData(old.data(), 0, 1, 0), kNoError);
    const TDRCluster oldElt(c.oldElement.GetImpPtr(), 1);
    const double parts[] = {0.5, 0.25, 7.0, 8.0};
    std::memcpy(old.data() + oldElt.GetEltOffset(0, nullptr), &parts[0], 8);
    std::memcpy(old.data() + oldElt.GetEltOffset(1, nullptr), &parts[1], 8);
    std::memcpy(old.data() + oldElt.GetEltOffset(4, nullptr), &parts[2], 16);
    qxtest::TestWriter writer(0x07004033);
    int32_t err = 0;
    c.oldElement.WriteData(writer.Get(), old.data(), 1, &err);
    ASSERT_EQ(err, kNoError);
    c.oldElement.DeflateData(old.data(), 1);

    MDTValue value(c.type);
    qxtest::TestReader reader(writer.Bytes(), 0x07004033);
    EXPECT_EQ(c.type.ReadData(reader.Get(), value.Data(), 1, &err), static_cast<int32_t>(writer.Bytes().size()));
    EXPECT_EQ(err, kNoError);
    ATime128 t0;
    std::memcpy(&t0, value.Part(0), sizeof t0);
    EXPECT_EQ(t0.words[3], 0u);
    EXPECT_EQ(t0.words[2], 0u);
    EXPECT_EQ(t0.words[1], 0x80000000u);
    EXPECT_EQ(t0.words[0], 0u);
    EXPECT_EQ(DoubleAt(value.Part(1)), 0.25);

    // Skipping old values consumes the old layout.
    qxtest::TestReader skipper(writer.Bytes(), 0x07004033);
    EXPECT_EQ(c.type.ReadData(skipper.Get(), nullptr, 1, &err), static_cast<int32_t>(writer.Bytes().size()));
    EXPECT_EQ(err, kNoError);

    // An old value cut short is refused; what was read is released with it.
    const std::vector<uint8_t> whole = writer.Bytes();
    for (size_t n = 0; n < whole.size(); ++n) {
      ReportCapture capture;
      MDTValue cut(c.type);
      qxtest::TestReader shortReader(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n)),
                                     0x07004033);
      err = 0;
      c.type.ReadData(shortReader.Get(), cut.Data(), 1, &err);
      EXPECT_EQ(err, kOutOfRange) << n;
    }
  }
}

TEST_F(WaveformValues, AnOldFloat64WaveformReadsItsOwnLayout) {
  const TDROldFloat64Waveform old;
  MDTValue value(old);
  const double t0 = 2.5;
  std::memcpy(value.Part(0), &t0, 8);
  qxtest::TestWriter writer(0x07004033);
  int32_t err = 0;
  old.GetEltTD().WriteData(writer.Get(), value.Data(), 1, &err);
  ASSERT_EQ(err, kNoError);
  MDTValue back(old);
  qxtest::TestReader reader(writer.Bytes(), 0x07004033);
  EXPECT_EQ(old.ReadData(reader.Get(), back.Data(), 1, &err), static_cast<int32_t>(writer.Bytes().size()));
  EXPECT_EQ(err, kNoError);
  EXPECT_EQ(DoubleAt(back.Part(0)), 2.5);
}

TEST_F(WaveformValues, AWaveformConvertsThroughItsSamples) {
  const TDRFloat64Waveform wf;
  MDTValue value(wf);
  value.SetY({1.5, 2.5, 3.5});
  double d = 0;
  EXPECT_EQ(wf.CopyDataConvert(GetfD(), value.Data(), &d, 0), kNoError);
  EXPECT_EQ(d, 3.5);
  int32_t i = 0;
  EXPECT_EQ(wf.CopyDataConvert(GetiL(), value.Data(), &i, 0), kNoError);
  EXPECT_EQ(i, 4);  // rounded to even

  // Into an array: the whole of Y.
  const TDR doubles = TDRArray(1, GetfD(), nullptr);
  UHandle h = nullptr;
  EXPECT_EQ(wf.CopyDataConvert(doubles, value.Data(), &h, 0), kNoError);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(reinterpret_cast<int32_t*>(*h)[0], 3);
  EXPECT_EQ(DoubleAt(*h + GetfD().AlignDatumCore(4, nullptr) + 8), 2.5);
  doubles.DeflateData(&h, 1);

  // An empty Y, without elements or without a handle, gives the default.
  value.SetY({});
  ASSERT_NE(*value.Y(), nullptr);
  d = 9;
  EXPECT_EQ(wf.CopyDataConvert(GetfD(), value.Data(), &d, 0), kNoError);
  EXPECT_EQ(d, 0.0);
  DSDisposeHandle(*value.Y());
  *value.Y() = nullptr;
  d = 9;
  EXPECT_EQ(wf.CopyDataConvert(GetfD(), value.Data(), &d, 0), kNoError);
  EXPECT_EQ(d, 0.0);
  EXPECT_TRUE(m_manager.copies.empty());

  // Another waveform goes to the host.
  MDTValue other{TDRInt16Waveform()};
  EXPECT_EQ(wf.CopyDataConvert(other.type, value.Data(), other.Data(), 0x2000), kGenericFailure);
  ASSERT_EQ(m_manager.copies.size(), 1u);
  EXPECT_EQ(m_manager.copies[0].from, kMDTFlavorFloat64Waveform);
  EXPECT_EQ(m_manager.copies[0].to, kMDTFlavorInt16Waveform);
  EXPECT_EQ(m_manager.copies[0].options, 0x2000);
}

TEST_F(WaveformValues, DynamicDataConvertsScalarsThroughTheHost) {
  const TDRVandrelDynamic dyn;
  std::vector<uint8_t> value(static_cast<size_t>(dyn.DataSizeCore(nullptr)));
  double d = 1.25;
  uint8_t flag = 1;
  EXPECT_EQ(GetfD().CopyDataConvert(dyn, &d, value.data(), 3), kNoError);
  EXPECT_EQ(GetBoolTD().CopyDataConvert(dyn, &flag, value.data(), 0), kNoError);
  EXPECT_EQ(dyn.CopyDataConvert(GetiL(), value.data(), &d, 5), kNoError);
  ASSERT_EQ(m_manager.conversions.size(), 3u);
  EXPECT_EQ(m_manager.conversions[0].from, -kTDFloat64Code);
  EXPECT_EQ(m_manager.conversions[0].to, kMDTFlavorVandrelDynamic);
  EXPECT_EQ(m_manager.conversions[0].options, 3);
  EXPECT_EQ(m_manager.conversions[1].from, -kTDBooleanCode);
  EXPECT_EQ(m_manager.conversions[2].from, kMDTFlavorVandrelDynamic);
  EXPECT_EQ(m_manager.conversions[2].to, -kTDInt32Code);
  EXPECT_EQ(m_manager.conversions[2].options, 5);
  // A complex number is no scalar for dynamic data: the host is not asked.
  double complexValue[2] = {};
  ReportCapture capture;
  GetcD().CopyDataConvert(dyn, complexValue, value.data(), 0);
  EXPECT_EQ(m_manager.conversions.size(), 3u);
}

TEST_F(WaveformValues, BadWaveformInputIsRefusedWith116) {
  const TDRFloat64Waveform wf;
  MDTValue value(wf);
  value.SetY({1.0, 2.0, 3.0});
  qxtest::TestWriter writer;
  int32_t err = 0;
  wf.WriteData(writer.Get(), value.Data(), 1, &err);
  const std::vector<uint8_t> whole = writer.Bytes();

  // Every prefix of the value is refused, and what was read is released.
  for (size_t n = 0; n < whole.size(); ++n) {
    ReportCapture capture;
    MDTValue back(wf);
    qxtest::TestReader reader(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n)));
    err = 0;
    wf.ReadData(reader.Get(), back.Data(), 1, &err);
    EXPECT_EQ(err, kOutOfRange) << n;
  }

  // A sample count beyond the input allocates nothing for it.
  const size_t yAt = 16 + 8;  // after t0 and dt
  for (uint32_t count : {4u, 0x1000u, 0x7FFFFFFFu}) {
    std::vector<uint8_t> bytes = whole;
    for (int k = 0; k < 4; ++k) bytes[yAt + static_cast<size_t>(k)] = static_cast<uint8_t>(count >> (24 - 8 * k));
    bytes.resize(yAt + 4 + 16);
    ReportCapture capture;
    MDTValue back(wf);
    qxtest::TestReader reader(bytes);
    err = 0;
    wf.ReadData(reader.Get(), back.Data(), 1, &err);
    EXPECT_EQ(err, kOutOfRange) << count;
    EXPECT_EQ(*back.Y(), nullptr) << count;
  }
}
