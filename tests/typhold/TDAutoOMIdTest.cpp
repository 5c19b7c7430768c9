// Automation OMIds: the GUID table, the record bytes and sizes with their
// round trips and bad records, interning, order, the graded comparison
// through the host's automation manager, the handles and the debug lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestApp.h"
#include "TestRefnumRecords.h"
#include "TestSupport.h"
#include "typhold/TDAutoOMId.h"
#include "typhold/TypeManagerService.h"

namespace {

using qxtest::ReadOMId;
using qxtest::ReportCapture;
using qxtest::WriteOMId;

// Passed as the second argument to every write and read of a record in this file.
constexpr uint32_t kCurrent = 0x21008000;
constexpr uint32_t kIdDebugLine = 0x0e210001;
constexpr uint32_t kIdNoAutomationManager = 0x0e210002;

// Builds test GUIDs that differ only in the first word and the last byte, so every ordering and
// equality check here turns on those two parts alone.
ZVClassID G(uint32_t first, uint8_t last = 0) {
  return ZVClassID{first, 0x0102, 0x0304, {0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, last}};
}

class AutoOMIdTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TypeManagerService()->Acquire(), kNoError); }
  void TearDown() override { TypeManagerService()->Release(); }
  qxtest::ScopedTestApp m_app;
};

// The host's verdict, and what it was asked.
class FakeAutomationManager : public IAutomationManagerForTyphold {
 public:
  // Registers itself as the host's automation manager on construction and clears it on
  // destruction, so the fake only answers while it is in scope.
  FakeAutomationManager() { SetAutomationManager(this); }
  ~FakeAutomationManager() override { SetAutomationManager(nullptr); }
  // Records each pair it is asked about in call order, then returns whatever the test put in
  // differ.
  int32_t AutomationTypesDiffer(const TDROMId& a, const TDROMId& b) override {
    asked.push_back({a.GetImp(), b.GetImp()});
    return differ;
  }
  int32_t differ = 0;
  std::vector<std::pair<TDOMIdImp*, TDOMIdImp*>> asked;
};

// Sets the GUIDs in the order class, type library, coclass on purpose: the record and the debug
// lines must then show their own ordering rather than the order of the calls.
TDWAutoOMId StaticWithThreeGUIDs() {
  TDWAutoOMId w;
  w.SetStaticAutoType(1);
  w.SetGUID(kAutoGUIDClass, G(0x44));
  w.SetGUID(kAutoGUIDTypeLib, G(0x11));
  w.SetGUID(kAutoGUIDCoClass, G(0x22));
  w.SetMajorVersion(3);
  w.SetMinorVersion(-2);
  return w;
}

// --- Records ------------------------------------------------------------------------

TEST_F(AutoOMIdTest, ADefaultOMIdWritesTheKindTheDynamicFlagAndNoGUIDs) {
  const TDWAutoOMId w;
  ASSERT_TRUE(w);
  const qxtest::WrittenOMId written = WriteOMId(w, kCurrent);
  EXPECT_EQ(written.err, kNoError);
  // The header is four bytes: 00 07, then the flag byte and the GUID count byte, both zero here,
  // with no versions after them.
  EXPECT_EQ(written.hex, "00 07 00 00");
  EXPECT_EQ(written.size, 4);
  EXPECT_EQ(w.GetMajorVersion(), -1);
  EXPECT_EQ(w.GetMinorVersion(), -1);
}

TEST_F(AutoOMIdTest, AStaticOMIdWritesItsGUIDsByKeyThenItsVersions) {
  const TDWAutoOMId w = StaticWithThreeGUIDs();
  const std::string tail = "01 02 03 04 05 06 07 08 09 0A 0B 00";
  // Entries are written by ascending key (1 type library, 2 coclass, 4 class), each a four-byte
  // key plus a sixteen-byte GUID; the minor version -2 appears as FF FF FF FE.
  const std::string expected = "00 07 01 03 00 00 00 01 00 00 00 11 " + tail + " 00 00 00 02 00 00 00 22 " + tail +
                               " 00 00 00 04 00 00 00 44 " + tail + " 00 00 00 03 FF FF FF FE";
  const qxtest::WrittenOMId written = WriteOMId(w, kCurrent);
  EXPECT_EQ(written.err, kNoError);
  EXPECT_EQ(written.hex, expected);
  // Four header bytes, three entries of 20 bytes, then two four-byte versions.
  EXPECT_EQ(written.size, 4 + 60 + 8);
  // Each byte takes two hex digits and a space, except the last, so 72 bytes give 215 characters.
  EXPECT_EQ(written.size * 3 - 1, static_cast<int32_t>(written.hex.size()));
  const TDOMIdImpPtr back = ReadOMId(written.hex, kCurrent);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->IsSameAs(*w.GetImp()), 1);
  EXPECT_EQ(back->GetHashValue(), w.GetImp()->GetHashValue());
}

TEST_F(AutoOMIdTest, ADynamicRecordReadsNoVersions) {
  // A flag byte of 00 marks the record as dynamic, so the reader stops after the one GUID entry
  // and leaves both versions at -1.
  const TDOMIdImpPtr back = ReadOMId("00 07 00 01 00 00 00 04 00 00 00 44 01 02 03 04 05 06 07 08 09 0A 0B 00", kCurrent);
  ASSERT_TRUE(back);
  const TDRAutoOMId r(back);
  EXPECT_EQ(r.IsStaticType(), 0);
  EXPECT_EQ(r.GetMajorVersion(), -1);
  EXPECT_EQ(r.GetMinorVersion(), -1);
  EXPECT_EQ(CmpGUIDs(r.GetClassGUID(), G(0x44)), 0);
  EXPECT_EQ(r.GetNumGUIDs(), 1);
}

TEST_F(AutoOMIdTest, AFlagWithoutALowByteIsStoredSoThatItsVersionsAreRead) {
  TDWAutoOMId w;
  w.SetStaticAutoType(256);
  w.SetMajorVersion(7);
  w.SetMinorVersion(8);
  const qxtest::WrittenOMId written = WriteOMId(w, kCurrent);
  // SetStaticAutoType(256) is written as flag 01 rather than its low byte 00, which is why the
  // reader goes on to the two versions.
  EXPECT_EQ(written.hex, "00 07 01 00 00 00 00 07 00 00 00 08");
  const TDRAutoOMId back(ReadOMId(written.hex, kCurrent));
  EXPECT_EQ(back.IsStaticType(), 1);
  EXPECT_EQ(back.GetMajorVersion(), 7);
  EXPECT_EQ(back.GetMinorVersion(), 8);
}

TEST_F(AutoOMIdTest, BadRecordsGiveNoOMId) {
  struct Case {
    const char* what;
    const char* hex;
    ZvErr readerError;
  } cases[] = {
      // Five entries would need 100 bytes: refused before anything is read.
      {"count beyond the input", "00 07 00 05 00 00 00 04 00 00 00 44", kOutOfRange},
      {"unknown key", "00 07 00 01 00 00 00 03 00 00 00 44 01 02 03 04 05 06 07 08 09 0A 0B 00", kNoError},
      {"versions cut off", "00 07 01 00 00 00 00 07", kOutOfRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportCapture capture;
    ZvErr err = kNoError;
    // The report capture swallows what a bad record reports; the reader's own error is checked
    // apart from whether an OMId came back, since an unknown key fails with kNoError.
    EXPECT_FALSE(ReadOMId(c.hex, kCurrent, {}, &err));
    EXPECT_EQ(err, c.readerError);
  }
}

// --- The GUID table ------------------------------------------------------------------

TEST_F(AutoOMIdTest, TheGUIDTableKeepsOneEntryPerKnownKey) {
  // The coclass passed as the null GUID leaves no entry, so only the class and type library count.
  const TDRAutoOMId made(TDOMIdImpPtr(new TDAutoOMIdImp(1, G(0x44), NullQXGuid(), G(0x11), 1, 0)));
  EXPECT_EQ(made.GetNumGUIDs(), 2);
  EXPECT_EQ(made.HasGUID(kAutoGUIDCoClass), 0);
  EXPECT_EQ(CmpGUIDs(made.GetCoClassGUID(), NullQXGuid()), 0);
  EXPECT_EQ(CmpGUIDs(made.GetTypeLibGUID(), G(0x11)), 0);

  TDWAutoOMId w;
  const int32_t hash = w.GetImp()->GetHashValue();
  // Key 3 is not a known key, so it is refused.
  EXPECT_EQ(w.SetGUID(3, G(0x33)), kBadArgument);
  // The refused SetGUID still marks the hash stale, yet recomputing yields the old value because
  // the table did not change.
  EXPECT_FALSE(w.GetImp()->HashIsValid());
  EXPECT_EQ(w.GetImp()->GetHashValue(), hash);
  EXPECT_EQ(TDRAutoOMId(w.GetImp()->CloneOrCheckOut()).GetNumGUIDs(), 0);
  EXPECT_EQ(w.SetGUID(kAutoGUIDClass, G(0x44)), kNoError);
  // Setting a key that is already present replaces its GUID instead of adding a second entry.
  EXPECT_EQ(w.SetGUID(kAutoGUIDClass, G(0x45)), kNoError);
  const TDRAutoOMId r(w.GetImp()->CloneOrCheckOut());
  EXPECT_EQ(r.GetNumGUIDs(), 1);
  EXPECT_EQ(CmpGUIDs(r.GetClassGUID(), G(0x45)), 0);
}

TEST_F(AutoOMIdTest, GUIDsCompareByTheirPartsUnsigned) {
  EXPECT_EQ(CmpGUIDs(G(1), G(1)), 0);
  EXPECT_EQ(CmpGUIDs(G(2), G(1)), 1);
  // The first word compares as unsigned, so 0xFFFFFFFF sorts above 1 and not below it.
  EXPECT_EQ(CmpGUIDs(G(1), G(0xFFFFFFFF)), -1);
  // The last byte also compares as unsigned: 0x80 is above 0x7F.
  EXPECT_EQ(CmpGUIDs(G(1, 0x80), G(1, 0x7F)), 1);
}

TEST_F(AutoOMIdTest, EmptyHandlesAnswerWithoutAnOMId) {
  const TDWAutoOMId none(TDOMIdImpPtr{});
  // A writable handle with no OMId fails each setter and reports -1 for the versions.
  EXPECT_EQ(none.SetGUID(kAutoGUIDClass, G(1)), kGenericFailure);
  EXPECT_EQ(none.SetMajorVersion(1), kGenericFailure);
  EXPECT_EQ(none.SetStaticAutoType(1), kGenericFailure);
  EXPECT_EQ(none.GetMajorVersion(), -1);
  EXPECT_FALSE(none.CheckIn());
  const TDRAutoOMId empty(TDOMIdImpPtr{});
  EXPECT_EQ(CmpGUIDs(empty.GetClassGUID(), NullQXGuid()), 0);
  EXPECT_EQ(empty.GetNumGUIDs(), 0);
  EXPECT_EQ(empty.IsStaticType(), 0);
  EXPECT_FALSE(empty.CheckOut());
  // Only automation OMIds are held.
  EXPECT_FALSE(TDRAutoOMId(TDRBasicOMId(kOMIdKindGeneric).OMIdGetImpForInternalUseOnly()));
}

// --- Interning and order ----------------------------------------------------------------

TEST_F(AutoOMIdTest, EqualOMIdsInternToOneAndTheDefaultIsShared) {
  // Checking in two equal OMIds built separately must yield the same read-only instance.
  const TDRAutoOMId a = StaticWithThreeGUIDs().CheckIn();
  const TDRAutoOMId b = StaticWithThreeGUIDs().CheckIn();
  ASSERT_TRUE(a);
  EXPECT_EQ(a.GetImp(), b.GetImp());
  EXPECT_EQ(a.GetImp()->IsReadOnlyOMId(), 1);
  // Every default handle shares one instance, and it differs from the static one.
  EXPECT_EQ(TDRAutoOMId().GetImp(), TDRAutoOMId().GetImp());
  EXPECT_NE(TDRAutoOMId().GetImp(), a.GetImp());
  // Checking out gives a writable copy that is no longer read-only but still compares equal.
  const TDWAutoOMId out = a.CheckOut();
  EXPECT_EQ(out.GetImp()->IsReadOnlyOMId(), 0);
  EXPECT_EQ(out.GetImp()->IsSameAs(*a.GetImp()), 1);
  // A coclass entry on one side only makes another OMId, even a null one;
  // an absent type library is the null one.
  const TDWAutoOMId absent(TDOMIdImpPtr(new TDAutoOMIdImp(1, G(0x44), NullQXGuid(), NullQXGuid(), 3, -2)));
  const TDWAutoOMId nullCoClass(absent.GetImp()->CloneOrCheckOut());
  // Setting the coclass to the null GUID adds an entry, so the table now has one more key than
  // absent.
  nullCoClass.SetGUID(kAutoGUIDCoClass, NullQXGuid());
  EXPECT_EQ(nullCoClass.GetImp()->IsSameAs(*absent.GetImp()), 0);
  TDWAutoOMId noTypeLib;
  noTypeLib.SetStaticAutoType(1);
  noTypeLib.SetGUID(kAutoGUIDClass, G(0x44));
  noTypeLib.SetMajorVersion(3);
  noTypeLib.SetMinorVersion(-2);
  // The type library was never set, so it has no entry, just as when the constructor is given the
  // null GUID.
  EXPECT_EQ(TDRAutoOMId(noTypeLib.GetImp()->CloneOrCheckOut()).HasGUID(kAutoGUIDTypeLib), 0);
  EXPECT_EQ(noTypeLib.GetImp()->IsSameAs(*absent.GetImp()), 1);
  EXPECT_EQ(noTypeLib.GetImp()->GetHashValue(), absent.GetImp()->GetHashValue());
}

TEST_F(AutoOMIdTest, NumbersSortAscendingAndGUIDsDescending) {
  auto made = [](int32_t major, uint32_t classGUID) {
    return TDOMIdImpPtr(new TDAutoOMIdImp(1, G(classGUID), NullQXGuid(), G(0x11), major, 0));
  };
  // Major versions sort ascending: 1 comes before 2.
  EXPECT_LT(made(1, 5)->CompareForSorting(made(2, 5).get()), 0);
  EXPECT_GT(made(2, 5)->CompareForSorting(made(1, 5).get()), 0);
  // Class GUIDs sort descending: with equal majors, GUID 5 sorts after GUID 6.
  EXPECT_GT(made(1, 5)->CompareForSorting(made(1, 6).get()), 0);
  EXPECT_LT(made(1, 6)->CompareForSorting(made(1, 5).get()), 0);
  EXPECT_EQ(made(1, 5)->CompareForSorting(made(1, 5).get()), 0);
  // No overflow at the ends of the range.
  EXPECT_LT(made(INT32_MIN, 5)->CompareForSorting(made(INT32_MAX, 5).get()), 0);
}

// --- Comparison ----------------------------------------------------------------------

TEST_F(AutoOMIdTest, TheAutomationManagerDecidesTheComparison) {
  const TDRAutoOMId staticA = StaticWithThreeGUIDs().CheckIn();
  TDWAutoOMId other = StaticWithThreeGUIDs();
  other.SetMinorVersion(9);
  const TDRAutoOMId staticB = other.CheckIn();
  const TDRAutoOMId dynamic = TDRAutoOMId();
  FakeAutomationManager host;
  struct Case {
    const char* what;
    TDRAutoOMId a, b;
    int32_t differ;
    int32_t result;
  } cases[] = {
      {"two static, different", staticA, staticB, 1, 64},
      {"static and dynamic, different", staticA, dynamic, 1, 2},
      {"two dynamic, different", dynamic, dynamic, 7, 2},
      {"no difference", staticA, staticB, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.differ = c.differ;
    host.asked.clear();
    EXPECT_EQ(c.a.OMIdCmp(c.b), c.result);
    // Each comparison asks the host exactly once, passing the two OMIds in the caller's order.
    ASSERT_EQ(host.asked.size(), 1u);
    EXPECT_EQ(host.asked[0].first, c.a.GetImp());
    EXPECT_EQ(host.asked[0].second, c.b.GetImp());
  }
}

TEST_F(AutoOMIdTest, WithoutAnAutomationManagerTheTypesDifferWithAReport) {
  ReportCapture capture;
  const TDRAutoOMId a = StaticWithThreeGUIDs().CheckIn();
  // With no manager registered, even an OMId compared to itself counts as different and reports an
  // error.
  EXPECT_EQ(a.OMIdCmp(a), 64);
  EXPECT_EQ(a.OMIdCmp(TDRAutoOMId()), 2);
  ASSERT_FALSE(capture.WithId(kIdNoAutomationManager).empty());
  EXPECT_EQ(capture.WithId(kIdNoAutomationManager)[0].level, kDbgError);
}

// --- Debug lines ----------------------------------------------------------------------

TEST_F(AutoOMIdTest, DebugLinesShowTheFlagTheGUIDsAndTheVersions) {
  ReportCapture capture;
  // The prefix is put at the start of each captured line.
  StaticWithThreeGUIDs().GetImp()->PrintDebugStr(reinterpret_cast<const unsigned char*>(">"));
  std::vector<std::string> lines;
  for (const qxtest::Report& r : capture.WithId(kIdDebugLine)) lines.push_back(r.text);
  const std::string g = "-0102-0304-05.06.07.08.09.0a.0b.00";
  // The GUIDs are printed as coclass, class, type library, which differs from the key order of the
  // record, and their bytes are in lowercase hex.
  EXPECT_EQ(lines, (std::vector<std::string>{">refnum type = static", ">CoClassCLSID = 0x00000022" + g,
                                             ">ClassGUID = 0x00000044" + g, ">TypeLibCLSID = 0x00000011" + g,
                                             ">major version = 3", ">minor version = -2"}));
}

}  // namespace
