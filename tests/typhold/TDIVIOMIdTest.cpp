// IVI OMIds: the default class name, the list of subtypes and its copies,
// the record bytes with their round trips and bad records, interning, the
// graded comparison, the subtype handles and the debug lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestApp.h"
#include "TestRefnumRecords.h"
#include "TestSupport.h"
#include "typhold/TDIVIOMId.h"
#include "typhold/TDTagBase.h"
#include "typhold/TypeManagerService.h"

namespace {

using qxtest::ReadOMId;
using qxtest::ReportCapture;
using qxtest::WriteOMId;

// The version word these tests treat as current.
constexpr uint32_t kCurrent = 0x21008000;
// Report ids for a subtype handle without internals, for the IVI OMId's own debug lines, and for
// sub-OMIds nested too deeply.
constexpr uint32_t kIdNoInternals = 0x39867DE3;
constexpr uint32_t kIdDebugLine = 0x0e230001;
constexpr uint32_t kIdTooDeep = 0x0e230002;

const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
std::string S(const unsigned char* s) { return s ? reinterpret_cast<const char*>(s) : "<none>"; }

class IVIOMIdTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TypeManagerService()->Acquire(), kNoError); }
  void TearDown() override { TypeManagerService()->Release(); }
  qxtest::ScopedTestApp m_app;
};

// An IVI OMId with a basic subtype of kind 5 and an I/O one of class "Instr".
TDWIVIOMId WithTwoSubTypes(const unsigned char* className = nullptr) {
  // The EXPECTs record a failed append without stopping, so the helper always returns the OMId
  // with whatever subtypes were appended.
  TDWIVIOMId w(className);
  EXPECT_EQ(w.AppendSubType(TDWIVISubType(7, TDWBasicOMId(kOMIdKindTCPNetConn))), kNoError);
  EXPECT_EQ(w.AppendSubType(TDWIVISubType(-1, TDWIOOMId(kOMIdKindVisa, U("Instr")))), kNoError);
  return w;
}

// --- Records ----------------------------------------------------------------------------

TEST_F(IVIOMIdTest, ANullClassNameGivesIVIAndACountOfZero) {
  // A null class name falls back to "IVI", and the written record is 10 bytes.
  const TDWIVIOMId w(nullptr);
  EXPECT_EQ(S(w.GetOMIdClassName()), "IVI");
  EXPECT_EQ(w.GetNumSubTypes(), 0u);
  const qxtest::WrittenOMId written = WriteOMId(w, kCurrent);
  EXPECT_EQ(written.err, kNoError);
  // The I/O base (kind, class name, no tag), then the 16-bit count 0.
  EXPECT_EQ(written.hex, "00 0F 03 49 56 49 00 00 00 00");
  EXPECT_EQ(written.size, 10);
}

TEST_F(IVIOMIdTest, SubTypesWriteTheirWordAndTheirSubOMIdsRecord) {
  const TDWIVIOMId w = WithTwoSubTypes();
  const qxtest::WrittenOMId written = WriteOMId(w, kCurrent);
  EXPECT_EQ(written.err, kNoError);
  EXPECT_EQ(written.hex, "00 0F 03 49 56 49 00 00 00 02 00 07 00 05 FF FF 00 0E 05 49 6E 73 74 72 00 00");
  // Checks the reported size against the hex text, where n bytes print as 3n − 1 characters.
  EXPECT_EQ(written.size * 3 - 1, static_cast<int32_t>(written.hex.size()));
  const TDOMIdImpPtr back = ReadOMId(written.hex, kCurrent);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->IsSameAs(*w.GetImp()), 1);
  const TDRIVIOMId r(back);
  ASSERT_EQ(r.GetNumSubTypes(), 2u);
  EXPECT_EQ(r.GetSubType(1).GetSubType(), -1);
  EXPECT_EQ(S(TDRIOOMId(r.GetSubType(1).GetSubOMId().OMIdGetImpForInternalUseOnly()).GetOMIdClassName()), "Instr");
}

// A stored count with its sign bit set reads as zero subtypes, and the result equals an IVI OMId
// built with no class name.
TEST_F(IVIOMIdTest, ANegativeStoredCountReadsAsNoSubTypes) {
  const TDOMIdImpPtr back = ReadOMId("00 0F 03 49 56 49 00 00 FF FD", kCurrent);
  ASSERT_TRUE(back);
  EXPECT_EQ(TDRIVIOMId(back).GetNumSubTypes(), 0u);
  EXPECT_EQ(back->IsSameAs(*TDWIVIOMId(nullptr).GetImp()), 1);
}

// Each bad record reads as no OMId. The reader's own error is kOutOfRange when the input ends
// early, but stays kNoError when every byte is present and only the content is wrong.
TEST_F(IVIOMIdTest, BadRecordsGiveNoOMId) {
  struct Case {
    const char* what;
    std::string hex;
    ZvErr readerError;
  } cases[] = {
      {"count beyond the input", "00 0F 03 49 56 49 00 00 7F FF 00 01 00 05", kOutOfRange},
      {"a sub-OMId of no kind", "00 0F 03 49 56 49 00 00 00 01 00 01 00 06", kNoError},
      {"cut off", "00 0F 03 49 56 49 00 00 00 01 00 01", kOutOfRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportCapture capture;
    ZvErr err = kNoError;
    EXPECT_FALSE(ReadOMId(c.hex, kCurrent, {}, &err));
    EXPECT_EQ(err, c.readerError);
  }
}

// Each level adds 10 bytes. Eight levels read back, forty are refused with exactly one too-deep
// report, and twenty thousand are refused as well.
TEST_F(IVIOMIdTest, SubOMIdsNestedTooDeeplyAreRefused) {
  // Each level: an IVI OMId with one subtype whose sub-OMId is the next level.
  auto nested = [](int levels) {
    std::string hex;
    for (int i = 0; i < levels; ++i) hex += "00 0F 00 00 00 00 00 01 00 01 ";
    hex += "00 05";
    return hex;
  };
  EXPECT_TRUE(ReadOMId(nested(8), kCurrent));
  ReportCapture capture;
  EXPECT_FALSE(ReadOMId(nested(40), kCurrent));
  EXPECT_EQ(capture.WithId(kIdTooDeep).size(), 1u);
  // Far deeper input ends the same way instead of exhausting the stack.
  EXPECT_FALSE(ReadOMId(nested(20000), kCurrent));
}

// A subtype whose sub-OMId is empty makes flattening fail with kGenericFailure, and the buffer
// stays at position 0 afterwards.
TEST_F(IVIOMIdTest, ASubTypeWithoutSubOMIdCannotBeWritten) {
  TDWIVIOMId w(nullptr);
  ASSERT_EQ(w.AppendSubType(TDWIVISubType(1, TDWOMId())), kNoError);
  PersistTDData context(kCurrent, nullptr);
  HandleOutputBuf out(16);
  TDDataWriter writer(&context, &out, BigEndianizer());
  EXPECT_EQ(w.GetImp()->FlattenOMIdPartsForSaving(&writer), kGenericFailure);
  EXPECT_EQ(out.GetPosition(), 0u);
}

// --- The list ---------------------------------------------------------------------------

TEST_F(IVIOMIdTest, TheOMIdHoldsCopiesOfItsSubTypes) {
  // Appending stores a copy: changing subType to 9 afterwards leaves both stored words at 3, and
  // the stored sub-OMId is a different imp.
  TDWIVIOMId w(nullptr);
  const TDWIVISubType subType(3, TDWBasicOMId(kOMIdKindTCPNetConn));
  ASSERT_EQ(w.AppendSubType(subType), kNoError);
  ASSERT_EQ(w.AppendSubType(subType), kNoError);
  ASSERT_EQ(subType.SetSubType(9), kNoError);
  ASSERT_EQ(w.GetNumSubTypes(), 2u);
  EXPECT_EQ(w.GetSubType(0).GetSubType(), 3);
  EXPECT_EQ(w.GetSubType(1).GetSubType(), 3);
  EXPECT_NE(w.GetSubType(0).GetSubOMId().GetImp(), subType.GetSubOMId().GetImp());

  // Out of range: word 0 with the basic OMId of kind 0.
  const TDWIVISubType none = w.GetSubType(7);
  EXPECT_EQ(none.GetSubType(), 0);
  EXPECT_EQ(none.GetSubOMId().IsBasicOMId(), 1);
  EXPECT_EQ(none.GetSubOMId().GetObjectType(), kOMIdKindGeneric);
  EXPECT_EQ(w.CheckIn().GetSubType(-1).GetSubOMId().IsBasicOMId(), 1);

  // InsertSubTypeAt accepts an index up to the current count, so 2 appends at the end while 4 is
  // refused. An empty subtype handle cannot be appended, and removal needs an index below the
  // count.
  EXPECT_EQ(w.InsertSubTypeAt(subType, 2), kNoError);
  EXPECT_EQ(w.GetSubType(2).GetSubType(), 9);
  EXPECT_EQ(w.InsertSubTypeAt(subType, 4), kBadArgument);
  EXPECT_EQ(w.ReplaceSubTypeAt(subType, 0), kNoError);
  EXPECT_EQ(w.GetSubType(0).GetSubType(), 9);
  EXPECT_EQ(w.AppendSubType(TDWIVISubType()), kBadArgument);
  EXPECT_EQ(w.RemoveSubType(3), kBadArgument);
  EXPECT_EQ(w.RemoveSubType(0), kNoError);
  EXPECT_EQ(w.GetNumSubTypes(), 2u);
  EXPECT_EQ(w.RemoveAllSubTypes(), kNoError);
  EXPECT_EQ(w.GetNumSubTypes(), 0u);

  // A handle over a null imp refuses edits with kGenericFailure and reports zero subtypes.
  const TDWIVIOMId empty(TDOMIdImpPtr{});
  EXPECT_EQ(empty.AppendSubType(subType), kGenericFailure);
  EXPECT_EQ(empty.RemoveAllSubTypes(), kGenericFailure);
  EXPECT_EQ(empty.GetNumSubTypes(), 0u);
}

// Unlike AppendSubType, the list constructor keeps the caller's subtype objects, so SetSubType(11)
// on first shows through w.
TEST_F(IVIOMIdTest, AListOfSubTypesIsSharedByTheNewOMId) {
  const TDWIVISubType first(3, TDWBasicOMId(kOMIdKindTCPNetConn));
  const TDWIVISubType second(-1, TDWIOOMId(kOMIdKindVisa, U("Instr")));
  const TDIVISubTypeList list{first.GetImpForInternalUseOnly(), second.GetImpForInternalUseOnly()};
  const TDWIVIOMId w(TDOMIdImpPtr(new TDIVIOMIdImp(U("Scope"), &list)));
  ASSERT_TRUE(w);
  EXPECT_EQ(S(w.GetOMIdClassName()), "Scope");
  ASSERT_EQ(w.GetNumSubTypes(), 2u);
  EXPECT_EQ(w.GetSubType(0).GetSubType(), 3);
  EXPECT_EQ(w.GetSubType(1).GetSubOMId().IsIOOMId(), 1);
  // The subtype objects are the caller's, not copies: a change to one shows.
  ASSERT_EQ(first.SetSubType(11), kNoError);
  EXPECT_EQ(w.GetSubType(0).GetSubType(), 11);
  // It is the OMId that appending the same subtypes builds.
  TDWIVIOMId appended(U("Scope"));
  ASSERT_EQ(appended.AppendSubType(first), kNoError);
  ASSERT_EQ(appended.AppendSubType(second), kNoError);
  EXPECT_EQ(appended.CheckIn().GetImp(), w.CheckIn().GetImp());

  // With neither a name nor a list, the OMId falls back to the class name IVI and no subtypes.
  const TDWIVIOMId none(TDOMIdImpPtr(new TDIVIOMIdImp(nullptr, nullptr)));
  EXPECT_EQ(S(none.GetOMIdClassName()), "IVI");
  EXPECT_EQ(none.GetNumSubTypes(), 0u);
}

// Each call on a subtype handle without internals answers 0, a null OMId or kGenericFailure. Three
// of these calls also raise the no-internals report, at info2 level.
TEST_F(IVIOMIdTest, SubTypeHandlesWithoutASubType) {
  ReportCapture capture;
  const TDRIVISubType r;
  EXPECT_EQ(r.GetSubType(), 0);
  EXPECT_FALSE(r.GetSubOMId());
  const TDWIVISubType w;
  EXPECT_EQ(w.GetSubType(), 0);
  EXPECT_EQ(w.SetSubType(1), kGenericFailure);
  EXPECT_EQ(w.SetSubOMId(nullptr), kGenericFailure);
  EXPECT_FALSE(w.GetSubOMId());
  const auto reports = capture.WithId(kIdNoInternals);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].text, "This type descriptor has no internals!");
  EXPECT_EQ(reports[0].level, kDbgInfo2);
}

// --- Interning, equality, comparison --------------------------------------------------------

TEST_F(IVIOMIdTest, EqualOMIdsInternToOne) {
  // Equal content interns to one read-only imp, and a null class name interns together with the
  // explicit name IVI. A check-out compares equal and has the same hash.
  const TDRIVIOMId a = WithTwoSubTypes().CheckIn();
  const TDRIVIOMId b = WithTwoSubTypes().CheckIn();
  ASSERT_TRUE(a);
  EXPECT_EQ(a.GetImp(), b.GetImp());
  EXPECT_EQ(a.GetImp()->IsReadOnlyOMId(), 1);
  EXPECT_EQ(TDRIVIOMId(nullptr).GetImp(), TDRIVIOMId(U("IVI")).GetImp());
  const TDWIVIOMId out = a.CheckOut();
  EXPECT_EQ(out.GetImp()->IsSameAs(*a.GetImp()), 1);
  EXPECT_EQ(out.GetImp()->GetHashValue(), a.GetImp()->GetHashValue());
  // Interned subtypes are shared.
  EXPECT_EQ(TDRIVISubType(7, TDRBasicOMId(kOMIdKindTCPNetConn)).GetImpForInternalUseOnly().get(),
            TDRIVISubType(7, TDRBasicOMId(kOMIdKindTCPNetConn)).GetImpForInternalUseOnly().get());
  EXPECT_GT(TheIVISubTypeDictionary().GetSize(), 0);
}

// Subtypes make IsSameAs and the sorting order differ, yet OMIdCmp still answers 0.
TEST_F(IVIOMIdTest, SubTypesMakeAnotherOMIdButDoNotTakePartInTheComparison) {
  const TDRIVIOMId plain(nullptr);
  const TDRIVIOMId withSubTypes = WithTwoSubTypes().CheckIn();
  EXPECT_EQ(plain.GetImp()->IsSameAs(*withSubTypes.GetImp()), 0);
  EXPECT_NE(plain.GetImp()->CompareForSorting(withSubTypes.GetImp()), 0);
  EXPECT_EQ(plain.OMIdCmp(withSubTypes), 0);
  // Class names: case counts for identity, not for the comparison.
  const TDRIVIOMId lower(U("ivi"));
  EXPECT_NE(lower.GetImp(), plain.GetImp());
  EXPECT_EQ(lower.OMIdCmp(plain), 0);
  // A different class name, not just a different case, gives 64.
  EXPECT_EQ(TDRIVIOMId(U("Other")).OMIdCmp(plain), 64);
  // A user-defined tag on one side counts, except when names decide.
  TDWIVIOMId tagged(nullptr);
  // A tag on one side gives 256, OMIdCmpAllOMIdNames gives 0, and a tagged OMId compared with
  // itself gives 0.
  ASSERT_EQ(tagged.SetTagTD(TDRUserDefinedTag(U("\003cls"))), kNoError);
  const TDRIVIOMId withTag = tagged.CheckIn();
  EXPECT_EQ(withTag.OMIdCmp(plain), 256);
  EXPECT_EQ(withTag.OMIdCmpAllOMIdNames(plain), 0);
  EXPECT_EQ(withTag.OMIdCmp(withTag), 0);
}

// --- Debug lines ------------------------------------------------------------------------

TEST_F(IVIOMIdTest, DebugLinesListTheSubTypesThenTheIOBase) {
  // The IVI lines carry kIdDebugLine, while the I/O base's class-name lines use another id. The
  // subtype's own base is printed one tab deeper than the outer one.
  TDWIVIOMId w(nullptr);
  ASSERT_EQ(w.AppendSubType(TDWIVISubType(4, TDWIOOMId(kOMIdKindVisa, U("Instr")))), kNoError);
  ReportCapture capture;
  w.GetImp()->PrintDebugStr(U(">"));
  std::vector<std::string> lines;
  for (const qxtest::Report& r : capture.WithId(kIdDebugLine)) lines.push_back(r.text);
  EXPECT_EQ(lines, (std::vector<std::string>{">number of elements = 1", ">\telement 0 = {", ">\tIVI subtype = 4",
                                             ">\t\t}"}));
  EXPECT_TRUE(capture.Has(0x0e1d000b, ">\t\tclass name = 'Instr'"));
  EXPECT_TRUE(capture.Has(0x0e1d000b, ">class name = 'IVI'"));
}

}  // namespace
