// Event-registration OMIds: the list of event infos and what it shares or
// copies, the record bytes with their round trips and bad records, interning
// of OMIds and infos, order, the graded comparison, the info handles and the
// debug lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "TestApp.h"
#include "TestRefnumRecords.h"
#include "TestSupport.h"
#include "typhold/TDEventRegOMId.h"
#include "typhold/TDInterpretedString.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDStringBase.h"
#include "typhold/TypeManagerService.h"

namespace {

using qxtest::ReadOMId;
using qxtest::ReportCapture;
using qxtest::WriteOMId;

// Writer version passed to every record write and read in this file.
constexpr uint32_t kCurrent = 0x21008000;
constexpr uint32_t kIdNoInternals = 0x2A3D53C3;
constexpr uint32_t kIdDebugLine = 0x0e220001;

const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// Each test acquires the type-manager service before it runs and releases it afterwards. m_app is
// a member, so it is constructed before SetUp and outlives TearDown.
class EventRegOMIdTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TypeManagerService()->Acquire(), kNoError); }
  void TearDown() override { TypeManagerService()->Release(); }
  qxtest::ScopedTestApp m_app;
};

// An OMId of (flags, code, type) infos, each type interned.
TDWEventRegOMId Events(std::initializer_list<std::tuple<int16_t, uint32_t, TDR>> infos) {
  // Each info is first built read-only, which interns it and its type, and then handed to the list
  // through a writable wrapper on that interned imp. That lets the list share the info rather than
  // copy it.
  TDWEventRegOMId w;
  for (const auto& [flags, code, type] : infos)
    EXPECT_EQ(w.AppendEltInfo(TDWEventRegOMIdInfo(TDREventRegOMIdInfo(flags, code, type).GetImpForInternalUseOnly())),
              kNoError);
  return w;
}

// Raw imp pointer of an info, so tests can tell a shared info from a copy by identity.
TDEventRegOMIdInfoImp* InfoOf(const TDEventRegOMIdInfo& info) { return info.GetImpForInternalUseOnly().get(); }

// --- Records ----------------------------------------------------------------------------

TEST_F(EventRegOMIdTest, AnEmptyOMIdWritesTheKindAndACountOfZero) {
  // An empty list writes six bytes, a 16-bit kind followed by a 32-bit count of zero, and reads
  // back as an equal OMId with no elements.
  const TDWEventRegOMId w;
  const qxtest::WrittenOMId written = WriteOMId(w, kCurrent);
  EXPECT_EQ(written.err, kNoError);
  EXPECT_EQ(written.hex, "00 17 00 00 00 00");
  EXPECT_EQ(written.size, 6);
  const TDOMIdImpPtr back = ReadOMId(written.hex, kCurrent);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->IsSameAs(*w.GetImp()), 1);
  EXPECT_EQ(TDREventRegOMId(back).GetNumElts(), 0u);
}

// Each info writes 16-bit flags, then a 32-bit code, then a 16-bit index into the type list, so -2
// appears as FF FE. Reading needs the same list in the same order: iL at index 0 and fD at index
// 1.
TEST_F(EventRegOMIdTest, InfosWriteFlagsCodeAndTheirTypesIndex) {
  const TDWEventRegOMId w = Events({{1, 10, GetiL()}, {-2, 0xFFFFFFFF, GetfD()}});
  const qxtest::WrittenOMId written = WriteOMId(w, kCurrent);
  EXPECT_EQ(written.err, kNoError);
  EXPECT_EQ(written.hex, "00 17 00 00 00 02 00 01 00 00 00 0A 00 00 FF FE FF FF FF FF 00 01");
  const TDOMIdImpPtr back = ReadOMId(written.hex, kCurrent, {GetiL(), GetfD()});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->IsSameAs(*w.GetImp()), 1);
  EXPECT_EQ(back->GetHashValue(), w.GetImp()->GetHashValue());
  const TDREventRegOMId r(back);
  EXPECT_EQ(r.GetEltInfo(1).GetEventCodeFlags(), -2);
  EXPECT_EQ(r.GetEltInfo(1).GetEventCode(), 0xFFFFFFFFu);
  EXPECT_EQ(r.GetEltInfo(1).GetSubTD().GetImp(), GetfD().GetImp());
}

// An info whose type is null makes the whole flatten fail before a single byte reaches the buffer.
TEST_F(EventRegOMIdTest, AnInfoWithoutDataTypeCannotBeWritten) {
  const TDWEventRegOMId w(TDWEventRegOMIdInfo(1, 2, TDW()));
  ASSERT_EQ(w.GetNumElts(), 1u);
  PersistTDData context(kCurrent, nullptr);
  HandleOutputBuf out(16);
  TDDataWriter writer(&context, &out, BigEndianizer());
  EXPECT_EQ(w.GetImp()->FlattenOMIdPartsForSaving(&writer), kGenericFailure);
  EXPECT_EQ(out.GetPosition(), 0u);
}

// readerError is the reader's own error after the failed read. An index naming no type fails even
// though every byte is present, so the reader itself reports kNoError there. A huge count is
// refused as kOutOfRange rather than read.
TEST_F(EventRegOMIdTest, BadRecordsGiveNoOMId) {
  struct Case {
    const char* what;
    const char* hex;
    ZvErr readerError;
  } cases[] = {
      // 65536 infos would need at least half a megabyte.
      {"count beyond the input", "00 17 00 01 00 00 00 01 00 00 00 0A 00 00", kOutOfRange},
      {"a count the input cannot pay for", "00 17 FF FF FF FF", kOutOfRange},
      {"a type index naming nothing", "00 17 00 00 00 01 00 01 00 00 00 0A 00 05", kNoError},
      {"cut off", "00 17 00 00 00 01 00 01 00 00", kOutOfRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportCapture capture;
    ZvErr err = kNoError;
    EXPECT_FALSE(ReadOMId(c.hex, kCurrent, {GetiL()}, &err));
    EXPECT_EQ(err, c.readerError);
  }
}

// --- The list ---------------------------------------------------------------------------

TEST_F(EventRegOMIdTest, InfosWithInternedTypesAreSharedOthersCopied) {
  TDWEventRegOMId w;
  const TDWEventRegOMIdInfo shared(TDREventRegOMIdInfo(1, 5, GetiL()).GetImpForInternalUseOnly());
  ASSERT_EQ(w.AppendEltInfo(shared), kNoError);
  EXPECT_EQ(InfoOf(w.GetEltInfo(0)), InfoOf(shared));

  TDW element = GetiL().CheckOut();
  const TDWEventRegOMIdInfo own(2, 6, element);
  ASSERT_EQ(w.AppendEltInfo(own), kNoError);
  ASSERT_EQ(element.SetName(U("later")), kNoError);
  EXPECT_EQ(w.GetEltInfo(1).GetSubTD().HasName(), 0);  // the OMId kept its own copy
  EXPECT_NE(InfoOf(w.GetEltInfo(1)), InfoOf(own));

  // Positions: inserting at the count appends, beyond it is refused.
  EXPECT_EQ(w.InsertEltInfoAt(shared, 2), kNoError);
  EXPECT_EQ(w.InsertEltInfoAt(shared, 4), kBadArgument);
  EXPECT_EQ(w.ReplaceEltInfoAt(shared, 3), kBadArgument);
  EXPECT_EQ(w.GetNumElts(), 3u);
  // An info with no imp and one whose type is null are both refused.
  EXPECT_EQ(w.AppendEltInfo(TDWEventRegOMIdInfo()), kBadArgument);
  EXPECT_EQ(w.AppendEltInfo(TDWEventRegOMIdInfo(1, 1, TDW())), kBadArgument);
  EXPECT_EQ(w.RemoveEltInfo(3), kBadArgument);
  EXPECT_EQ(w.RemoveEltInfo(0), kNoError);
  EXPECT_EQ(w.GetEltInfo(0).GetEventCode(), 6u);
  // Reserving capacity leaves the count unchanged, so removing everything afterwards still ends at
  // 0.
  EXPECT_EQ(w.ReserveElementCount(100), kNoError);
  EXPECT_EQ(w.RemoveAllEltInfos(), kNoError);
  EXPECT_EQ(w.GetNumElts(), 0u);

  // An index out of range gives an info of nothing.
  const TDWEventRegOMId three = Events({{1, 1, GetiL()}, {1, 2, GetiL()}, {1, 3, GetiL()}});
  // Any index out of range, 5 here or -1 below, yields an info of nothing: zero code and flags and
  // a null type, with no failure returned.
  const TDWEventRegOMIdInfo none = three.GetEltInfo(5);
  EXPECT_EQ(none.GetEventCode(), 0u);
  EXPECT_EQ(none.GetEventCodeFlags(), 0);
  EXPECT_TRUE(none.GetSubTD().IsNull());
  const TDREventRegOMId interned = three.CheckIn();
  EXPECT_EQ(interned.GetEltInfo(-1).GetEventCode(), 0u);
  EXPECT_EQ(interned.GetEltInfo(2).GetEventCode(), 3u);

  // Empty handles.
  const TDWEventRegOMId empty(TDOMIdImpPtr{});
  EXPECT_EQ(empty.AppendEltInfo(shared), kBadArgument);
  EXPECT_EQ(empty.RemoveAllEltInfos(), kBadArgument);
  EXPECT_EQ(empty.GetNumElts(), 0u);
  EXPECT_TRUE(empty.IsSane());
}

// Each of the five accesses on an info without an imp reports once with the same text and level.
// The five are the code, the flags, the type, the SetEventCode call and the read-only handle's
// type.
TEST_F(EventRegOMIdTest, InfoHandlesWithoutAnInfoReport) {
  ReportCapture capture;
  TDWEventRegOMIdInfo empty;
  EXPECT_EQ(empty.GetEventCode(), 0u);
  EXPECT_EQ(empty.GetEventCodeFlags(), 0);
  EXPECT_TRUE(empty.GetSubTD().IsNull());
  EXPECT_EQ(empty.SetEventCode(3), kGenericFailure);
  EXPECT_TRUE(TDREventRegOMIdInfo().GetSubTD().IsNull());
  const auto reports = capture.WithId(kIdNoInternals);
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[0].text, "This type descriptor has no internals!");
  EXPECT_EQ(reports[0].level, kDbgInfo2);
}

// Editing through a writable wrapper of an interned info moves the wrapper onto its own copy, so
// the interned OMId, and a fresh interning of (1, 7, iL), still show code 7. A private info is
// edited in place: its imp pointer stays the same.
TEST_F(EventRegOMIdTest, EditingAnInternedInfoLeavesItAlone) {
  const TDREventRegOMId interned = Events({{1, 7, GetiL()}}).CheckIn();
  TDWEventRegOMIdInfo info(interned.GetEltInfo(0).GetImpForInternalUseOnly());
  ASSERT_EQ(info.SetEventCode(8), kNoError);
  EXPECT_EQ(info.GetEventCode(), 8u);
  EXPECT_EQ(interned.GetEltInfo(0).GetEventCode(), 7u);
  EXPECT_EQ(TDREventRegOMIdInfo(1, 7, GetiL()).GetEventCode(), 7u);
  // A private info changes in place.
  TDWEventRegOMIdInfo own(1, 7, GetiL().CheckOut());
  TDEventRegOMIdInfoImp* before = InfoOf(own);
  ASSERT_EQ(own.SetEventCodeFlags(4), kNoError);
  EXPECT_EQ(InfoOf(own), before);
  EXPECT_EQ(before->GetEventCodeFlags(), 4);
}

// --- Interning, equality and order ----------------------------------------------------------

TEST_F(EventRegOMIdTest, EqualOMIdsInternToOneWithTheirInfosInternedOnce) {
  // Two OMIds built from separate private copies of iL intern to one object. Its info is the same
  // interned info that a fresh read-only (1, 10, iL) gives, and its type is the interned iL
  // itself.
  const TDWEventRegOMId a(TDWEventRegOMIdInfo(1, 10, GetiL().CheckOut()));
  const TDWEventRegOMId b(TDWEventRegOMIdInfo(1, 10, GetiL().CheckOut()));
  const TDREventRegOMId ra = a.CheckIn();
  const TDREventRegOMId rb = b.CheckIn();
  ASSERT_TRUE(ra);
  EXPECT_EQ(ra.GetImp(), rb.GetImp());
  EXPECT_EQ(InfoOf(ra.GetEltInfo(0)), InfoOf(TDREventRegOMIdInfo(1, 10, GetiL())));
  EXPECT_EQ(ra.GetEltInfo(0).GetSubTD().GetImp(), GetiL().GetImp());
  // The interned OMId's infos are interned; its check-out copies them.
  const TDWEventRegOMId out = ra.CheckOut();
  EXPECT_EQ(out.GetImp()->IsSameAs(*ra.GetImp()), 1);
  EXPECT_EQ(out.GetImp()->IsReadOnlyOMId(), 0);
  // An OMId made from one read-only info interns to the same object as the equal OMId above.
  EXPECT_EQ(TDREventRegOMId(TDREventRegOMIdInfo(1, 10, GetiL())).GetImp(), ra.GetImp());

  // The order of the infos counts.
  const TDWEventRegOMId ab = Events({{1, 1, GetiL()}, {1, 2, GetiL()}});
  const TDWEventRegOMId ba = Events({{1, 2, GetiL()}, {1, 1, GetiL()}});
  EXPECT_EQ(ab.GetImp()->IsSameAs(*ba.GetImp()), 0);
  EXPECT_LT(ab.GetImp()->CompareForSorting(ba.GetImp()), 0);
  EXPECT_GT(ba.GetImp()->CompareForSorting(ab.GetImp()), 0);
  // Fewer infos sort first.
  EXPECT_LT(Events({{1, 9, GetiL()}}).GetImp()->CompareForSorting(ab.GetImp()), 0);
  EXPECT_EQ(ab.GetImp()->CompareForSorting(Events({{1, 1, GetiL()}, {1, 2, GetiL()}}).GetImp()), 0);
}

// --- Comparison -------------------------------------------------------------------------

TEST_F(EventRegOMIdTest, TheComparisonLooksAtCodesAndDataTypesNotAtFlags) {
  // Two iL types that differ only in their name.
  const TDR named = InterpretedStringToType("\"a\":iL");
  const TDR otherName = InterpretedStringToType("\"b\":iL");
  struct Case {
    const char* what;
    TDWEventRegOMId a, b;
    int32_t cmp;
    int32_t classes;
  } cases[] = {
      {"flags only", Events({{1, 5, GetiL()}}), Events({{2, 5, GetiL()}}), 0, 0},
      {"codes", Events({{1, 5, GetiL()}}), Events({{1, 6, GetiL()}}), 64, 64},
      {"data types", Events({{1, 5, GetiL()}}), Events({{1, 5, GetfD()}}), 64, 64},
      {"counts", Events({{1, 5, GetiL()}}), Events({}), 64, 64},
      // Names of the data types count only when the host is asked.
      {"names", Events({{1, 5, named}}), Events({{1, 5, otherName}}), 0, kCmpTDNamesDiffer},
  };
  // Flags never count. A different code, data type or count gives 64 from all three comparisons.
  // Different type names give 0 from OMIdCmp and OMIdCmpSubNameChk, and kCmpTDNamesDiffer only
  // from OMIdCmpClasses when asked with 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a.OMIdCmp(c.b), c.cmp);
    EXPECT_EQ(c.a.OMIdCmpSubNameChk(c.b), c.cmp);
    EXPECT_EQ(c.a.OMIdCmpClasses(c.b, 1), c.classes);
  }
}

// --- Debug lines ------------------------------------------------------------------------

TEST_F(EventRegOMIdTest, DebugLinesListTheInfos) {
  // The prefix starts each line, the element's own lines are indented by tabs, the code is printed
  // as 8 hex digits and the flags as 4.
  const TDWEventRegOMId w(TDWEventRegOMIdInfo(TDREventRegOMIdInfo(3, 0x1234, GetVoidTD()).GetImpForInternalUseOnly()));
  ReportCapture capture;
  w.GetImp()->PrintDebugStr(U(">"));
  std::vector<std::string> lines;
  for (const qxtest::Report& r : capture.WithId(kIdDebugLine)) lines.push_back(r.text);
  EXPECT_EQ(lines, (std::vector<std::string>{">number of elements = 1", ">\telement 0 = {",
                                             ">\t\tevent code = 0x00001234", ">\t\tevent flags = 0x0003", ">\t\t}"}));
}

}  // namespace
