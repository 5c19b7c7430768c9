// Function types: the parameter table and its accessors, the thrall map, the
// flags, interning and comparison, the exact bytes of their type records for
// current and old targets, recursive function types, the refused data
// operations and the text form's maker.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "TestApp.h"
#include "TestHostManagers.h"
#include "TestSupport.h"
#include "TestTypeRecords.h"
#include "typhold/PersistTDData.h"
#include "typhold/TDCluster.h"
#include "typhold/TDContainerRefnum.h"
#include "typhold/TDFunction.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TDInterpretedString.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDStringBase.h"
#include "typhold/TMTypeList.h"
#include "typhold/TypeManager.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/MemoryManager.h"

namespace {

using qxtest::Bytes;
using qxtest::Hex;
using qxtest::ReportCapture;

// Report id that several record tests require to be absent from the capture after a record is
// written or read back.
constexpr uint32_t kIdWrongSize = 0x1f64c200;

// The running application with its mode flag set.
class ModeFlagApp : public qxtest::ScopedTestApp {
 public:
  // Tests that need an NG position table construct one of these in the scope where the mode flag
  // must read as set; without it AppendNGPosTabElt returns kGenericFailure.
  bool GetModeFlag() override { return true; }
};

// A function of n parameters of `type`, with the given entries.
TDWFunction FunctionOf(const TDR& type, std::vector<uint32_t> entries) {
  // Each entry appends one element type and one parameter table entry, so the element count and
  // the table length stay equal. A failing append marks the test failed but the loop goes on, and
  // the writer is returned unchecked-in.
  TDWFunction w;
  for (uint32_t e : entries) {
    EXPECT_EQ(w.AppendEltTD(type), kNoError);
    EXPECT_EQ(w.AppendPTabElt(e), kNoError);
  }
  return w;
}

// Recursive types switched on for a scope.
struct RecursiveTypesOn {
  // Switching off in the destructor means a test that leaves early through a failed ASSERT still
  // leaves recursive types off for the tests after it.
  RecursiveTypesOn() { TDEnableRecursiveTypes(true); }
  ~RecursiveTypesOn() { TDEnableRecursiveTypes(false); }
};

class FunctionRecords : public ::testing::Test {
 protected:
  // An ASSERT failure here skips the test body; TearDown releases the service either way.
  void SetUp() override { ASSERT_EQ(TypeManagerService()->Acquire(), kNoError); }
  void TearDown() override { TypeManagerService()->Release(); }

  // Writes with the given context, or the fixture's current-version context when none is given,
  // and returns the whole handle as hex text so that a mismatch prints readable bytes. Returns an
  // empty string when no handle was produced.
  std::string Flattened(const TDR& type, PersistTDData* context = nullptr) {
    UHandle h = nullptr;
    EXPECT_EQ(FlattenOneType(context ? context : &m_context, type, &h, nullptr), kNoError);
    if (!h) return std::string();
    std::string text = Hex(std::vector<uint8_t>(*h, *h + DSGetHandleSize(h)));
    DSDisposeHandle(h);
    return text;
  }
  // The memcpy is skipped for an empty input so data() of an empty vector is never copied from;
  // the handle is disposed whatever the read returned, and the status is handed back for the
  // caller to check.
  ZvErr Read(const std::vector<uint8_t>& bytes, TDR* out, PersistTDData* context = nullptr) {
    UHandle h = DSNewHandle(static_cast<uint32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    ZvErr err = UnFlattenOneType(context ? context : &m_context, h, out, nullptr);
    DSDisposeHandle(h);
    return err;
  }
  // Flattens under one context and reads back under another.
  TDR Through(const TDR& type, PersistTDData* context) {
    UHandle h = nullptr;
    EXPECT_EQ(FlattenOneType(context, type, &h, nullptr), kNoError);
    // Callers compare the returned type's GetImp with the original's to check that the record
    // reads back as the same interned type.
    TDR back;
    EXPECT_EQ(UnFlattenOneType(context, h, &back, nullptr), kNoError);
    DSDisposeHandle(h);
    return back;
  }

  // Keeps a test application alive for every fixture test; m_context below is built from its
  // kVersion, the current target.
  qxtest::ScopedTestApp m_app;
  PersistTDData m_context{qxtest::ScopedTestApp::kVersion, nullptr};
};

// --- Entries ------------------------------------------------------------------

TEST(TDFunctionEntries, MasksOfTheRecords) {
  // Each row feeds an entry and a target version to ValidateParameterTableElement. For example,
  // 0xFFFFFEFF at 0x11004000 keeps 0x0001FAE0 while at 0x11004030 it keeps 0x0003FAE0, one more
  // bit (0x20000); 0x00020100 loses 0x20000 at 0x11004000 but comes through whole at 0x21018001.
  struct Case {
    uint32_t entry, version, expected;
  } cases[] = {
      // Inputs lose the terminal index and in place; outputs stomp and resize.
      {0xFFFFFEFF, 0x11004000, 0x0001FAE0},
      {0xFFFFFEFF, 0x11004030, 0x0003FAE0},
      {0xFFFFFFFF, 0x11004030, 0x003EFDFF},
      {0xFFFFFFFF, 0x11004000, 0x003CFDFF},
      {0x00020100, 0x11004000, 0x00000100},
      {0x00020100, 0x21018001, 0x00020100},
  };
  for (const Case& c : cases) {
    // Prints the failing row's entry and version in hex.
    SCOPED_TRACE(testing::Message() << std::hex << c.entry << " @ " << c.version);
    EXPECT_EQ(ValidateParameterTableElement(c.entry, c.version), c.expected);
  }
  // With every bit set, passing false keeps 0x9900 and passing true keeps 0x9100, so the second
  // argument also clears 0x0800.
  EXPECT_EQ(RemoveCompilerOnlyParameterTableFlags(0xFFFFFFFF, false), 0x9900u);
  EXPECT_EQ(RemoveCompilerOnlyParameterTableFlags(0xFFFFFFFF, true), 0x9100u);
}

TEST(TDFunctionEntries, AccessorsDecodeTheBits) {
  // Output with 9-bit index 0x21 (low 5 bits 1, high bit 0x20 in bit 18).
  const uint32_t referencing = 0x100 | 0x01 | (0x1u << 18);
  // Entries: 0 is a plain input; 1 is the referencing output; 2 is an output in place through
  // 0x400 without referencing; 3 carries 0x8000, 0x1000 and 0x800; 4 is 0x30200.
  const TDRFunction f =
      FunctionOf(GetiL(), {0x0000, referencing, 0x100 | 0x400 | 0x03, 0x8000 | 0x1000 | 0x800, 0x30200}).CheckIn();
  EXPECT_TRUE(f.IsParameterAnInput(0));
  EXPECT_FALSE(f.IsParameterAnOutput(0));
  EXPECT_TRUE(f.IsParameterAnOutput(1));
  // The in-place index joins the low five bits (1) with 0x20 taken from bit 18, giving 0x21, while
  // the referenced index is 0x20 alone.
  EXPECT_EQ(f.GetParameterInplaceIndex(1), 0x21u);
  EXPECT_TRUE(f.IsParameterReferencing(1));
  EXPECT_EQ(f.GetParameterReferencedIndex(1), 0x20u);
  EXPECT_TRUE(f.IsParameterInplace(2));
  EXPECT_FALSE(f.IsParameterReferencing(2));
  // An entry that is not referencing reads 0xFFFFFFFF here; a null handle answers 0 instead.
  EXPECT_EQ(f.GetParameterReferencedIndex(0), 0xFFFFFFFFu);
  EXPECT_TRUE(f.IsDynamicDispatchParameter(3));
  EXPECT_TRUE(f.IsParameterRequired(3));
  EXPECT_TRUE(f.IsParameterRecommended(3));
  EXPECT_TRUE(f.DoesParameterStomp(4));
  EXPECT_TRUE(f.DoesParameterResize(4));
  EXPECT_TRUE(f.ShouldPassSlice(4));
  // Beyond the table an entry reads 0: an input.
  EXPECT_TRUE(f.IsParameterAnInput(99));
  EXPECT_EQ(f.GetPTabElt(99), 0u);
  uint32_t two[2] = {};
  // Only two entries are copied into the buffer, but the return value is the full table length,
  // five.
  EXPECT_EQ(f.GetAllPTabElts(two, 2), 5u);
  EXPECT_EQ(two[1], referencing);
  // Index 3 is the input carrying 0x8000.
  EXPECT_EQ(f.FindDynamicDispatchInputTerminal(), 3);
}

TEST(TDFunctionEntries, TableEditsAndTheirStatuses) {
  TDWFunction w;
  ASSERT_EQ(w.GetNumPTabElts(), 0u);
  // Trace: inserting 7 at 0 gives [7], inserting 5 at 0 gives [5 7]; index 3 is past the count of
  // 2, so insert, replace at 2 and remove at 2 all fail; replacing 1 gives [5 6]; removing 0
  // leaves [6].
  EXPECT_EQ(w.InsertPTabEltAt(7, 0), kNoError);  // count: appends
  EXPECT_EQ(w.InsertPTabEltAt(5, 0), kNoError);
  EXPECT_EQ(w.InsertPTabEltAt(9, 3), kBadArgument);
  EXPECT_EQ(w.ReplacePTabEltAt(9, 2), kBadArgument);
  EXPECT_EQ(w.RemovePTabElt(2), kBadArgument);
  EXPECT_EQ(w.ReplacePTabEltAt(6, 1), kNoError);
  EXPECT_EQ(w.GetPTabElt(0), 5u);
  EXPECT_EQ(w.GetPTabElt(1), 6u);
  EXPECT_EQ(w.RemovePTabElt(0), kNoError);
  EXPECT_EQ(w.GetNumPTabElts(), 1u);
  // An impossible reservation fails with kOutOfMemory and leaves the table usable for the
  // reservation that follows.
  EXPECT_EQ(w.ReservePTabCount(0x40000000), kOutOfMemory);
  EXPECT_EQ(w.ReservePTabCount(8), kNoError);
  EXPECT_EQ(w.RemoveAllPTabElts(), kNoError);
  EXPECT_EQ(w.GetNumPTabElts(), 0u);
  // Without the mode flag there is no NG position table.
  EXPECT_EQ(w.AppendNGPosTabElt(3), kGenericFailure);
}

TEST(TDFunctionEntries, NGPositionsWithTheModeFlag) {
  ModeFlagApp app;
  TDWFunction w;
  EXPECT_EQ(w.AppendNGPosTabElt(3), kNoError);
  // Unlike InsertPTabEltAt, replacing at an index equal to the count is refused; reading past the
  // end gives 0.
  EXPECT_EQ(w.ReplaceNGPosTabEltAt(-4, 0), kNoError);
  EXPECT_EQ(w.ReplaceNGPosTabEltAt(1, 1), kBadArgument);
  EXPECT_EQ(w.GetNGPosTabElt(0), -4);
  EXPECT_EQ(w.GetNGPosTabElt(1), 0);
}

TEST(TDFunctionEntries, NullHandles) {
  // Readers over an empty implementation return neutral values and writers return kGenericFailure.
  // An input read on a null handle is false, whereas past the end of a real table it reads true.
  const TDRFunction r(TDImpPtr(), 0);
  const TDWFunction w(TDImpPtr(), 0);
  EXPECT_FALSE(r.IsParameterAnInput(0));
  EXPECT_TRUE(r.IsSane());
  EXPECT_EQ(r.FindDynamicDispatchInputTerminal(), -1);
  EXPECT_EQ(r.GetParameterReferencedIndex(0), 0u);
  EXPECT_EQ(r.GetFlags(), 0);
  EXPECT_TRUE(r.GetRecursiveType().IsNull());
  EXPECT_EQ(w.AppendPTabElt(1), kGenericFailure);
  EXPECT_EQ(w.InsertPTabEltAt(1, 0), kGenericFailure);
  EXPECT_EQ(w.ReplacePTabEltAt(1, 0), kGenericFailure);
  EXPECT_EQ(w.RemovePTabElt(0), kGenericFailure);
  EXPECT_EQ(w.RemoveAllPTabElts(), kGenericFailure);
  EXPECT_EQ(w.ReservePTabCount(1), kGenericFailure);
  EXPECT_EQ(w.AddSourceForThrall(1, 0), kGenericFailure);
  EXPECT_EQ(w.SetThrallMap(TDRFunction()), kGenericFailure);
  EXPECT_EQ(w.SetRecursiveType(TDW()), kGenericFailure);
  unsigned char text[4] = {9, 'x', 'y', 'z'};
  // The null writer leaves the buffer as it was (length byte 9), while the null reader writes an
  // empty length-prefixed string.
  w.PrintThrallMap(text);
  EXPECT_EQ(text[0], 9);
  r.PrintThrallMap(text);
  EXPECT_EQ(text[0], 0);
  // A handle on another kind holds nothing.
  EXPECT_TRUE(TDRFunction(GetiL().GetImpPtr(), 1).IsNull());
}

TEST(TDFunctionEntries, DynamicDispatchOfAnOutputIsNone) {
  // The 0x8000 bit is on an output (0x100), so no input terminal is found, and asking a second
  // time still gives -1.
  const TDRFunction f = FunctionOf(GetiL(), {0x100 | 0x8000, 0}).CheckIn();
  EXPECT_EQ(f.FindDynamicDispatchInputTerminal(), -1);
  EXPECT_EQ(f.FindDynamicDispatchInputTerminal(), -1);
}

// --- Thrall map and flags ----------------------------------------------------------

TEST(TDFunctionThralls, SourcesOutputsAndPrinting) {
  // Entries 0 and 1 are inputs, 2 and 3 outputs. Adding source 0 to thrall 2 twice keeps a single
  // source, so 2 is still only thralled to 0 until source 1 joins. A source can be added for input
  // 1 as well, yet the query below still answers false for it.
  TDWFunction w = FunctionOf(GetiL(), {0, 0, 0x100, 0x100});
  EXPECT_EQ(w.AddSourceForThrall(2, 0), kNoError);
  EXPECT_EQ(w.AddSourceForThrall(2, 0), kNoError);
  EXPECT_TRUE(w.IsThralledToAndOnlyThralledTo(2, 0));
  EXPECT_FALSE(w.IsThralledToAndOnlyThralledTo(2, 1));
  EXPECT_EQ(w.AddSourceForThrall(2, 1), kNoError);
  EXPECT_FALSE(w.IsThralledToAndOnlyThralledTo(2, 0));
  EXPECT_EQ(w.AddSourceForThrall(1, 0), kNoError);
  // Entry 1 is an input: never "thralled".
  EXPECT_FALSE(w.IsThralledToAndOnlyThralledTo(1, 0));

  const TDRFunction r = w.View();
  // The map holds terms 1 and 2 in ascending order; term 1 is the input entry, since
  // AddSourceForThrall took it.
  EXPECT_EQ(r.ThrallMapNumOutputTerms(), 2u);
  uint16_t outputs[4] = {};
  r.GetThrallTerms(outputs, 4);
  EXPECT_EQ(outputs[0], 1);
  EXPECT_EQ(outputs[1], 2);
  const uint16_t* first = nullptr;
  const uint16_t* end = nullptr;
  // The argument is the term's own index, not its place in the list; term 2 yields sources [0 1],
  // and a term not in the map yields two null pointers.
  r.GetSourcesForNthOutputTerm(2, &first, &end);
  ASSERT_EQ(end - first, 2);
  EXPECT_EQ(first[1], 1);
  r.GetSourcesForNthOutputTerm(3, &first, &end);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(end, nullptr);

  unsigned char text[256];
  // The text is length-prefixed: each term, then its sources in brackets with a space after each
  // source.
  r.PrintThrallMap(text);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "1[0 ]2[0 1 ]");

  TDWFunction single;
  // A writer with no parameters still accepts a thrall; the length byte is 5 for "1[0 ]".
  EXPECT_EQ(single.AddSourceForThrall(1, 0), kNoError);
  single.PrintThrallMap(text);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 6), std::string("\x05" "1[0 ]"));

  TDWFunction copy;
  EXPECT_EQ(copy.SetThrallMap(r), kNoError);
  EXPECT_EQ(copy.ThrallMapNumOutputTerms(), 2u);
  // Setting the map from a null handle empties it rather than failing.
  EXPECT_EQ(copy.SetThrallMap(TDRFunction(TDImpPtr(), 0)), kNoError);
  EXPECT_EQ(copy.ThrallMapNumOutputTerms(), 0u);
  w.ClearAllThralls();
  EXPECT_EQ(w.ThrallMapNumOutputTerms(), 0u);
}

TEST(TDFunctionFlags, ReadersSettersAndTheHash) {
  // Each row pairs a setter with its reader. The setter turns any nonzero argument (7) into its
  // single bit, and the reader returns that bit, not 1. The hash changes when the bit is set and
  // returns exactly to its old value once the bit is cleared, so it follows the flags, not the
  // order of edits.
  struct Case {
    const char* what;
    void (TDWFunction::*set)(int32_t) const;
    int16_t (TDRFunction::*get)() const;
    int16_t bit;
  } cases[] = {
      {"async", &TDWFunction::SetAsyncFunc, &TDRFunction::IsAsyncFunc, 0x0100},
      {"non-functional", &TDWFunction::SetNonFunctionalFunc, &TDRFunction::IsNonFunctionalFunc, 0x0200},
      {"subroutine", &TDWFunction::SetSubroutine, &TDRFunction::IsSubroutine, 0x0400},
      {"subsystem", &TDWFunction::SetSubSystem, &TDRFunction::IsSubSystem, 0x0800},
      {"static app event", &TDWFunction::SetReentrantWithStaticAppEvent, &TDRFunction::IsReentrantWithStaticAppEvent,
       0x1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDWFunction w;
    const int32_t before = w.GetHashValue();
    (w.*c.set)(7);
    EXPECT_EQ((w.View().*c.get)(), c.bit);
    EXPECT_EQ(w.GetFlags(), c.bit);
    EXPECT_NE(w.GetHashValue(), before);
    (w.*c.set)(0);
    EXPECT_EQ((w.View().*c.get)(), 0);
    EXPECT_EQ(w.GetHashValue(), before);
  }
}

// --- Interning and comparison -------------------------------------------------------

TEST(TDFunctionIdentity, CheckInKeepsEveryMemberAndInterns) {
  // Timestamps, pattern, subsystem flag and a thrall are all set before check-in, and each must
  // survive it.
  TDWFunction w = FunctionOf(GetiL(), {0, 0x100});
  w.SetSubSystem(1);
  w.SetTimeStamps(0x12345678, 999);
  w.SetPattern(4);
  EXPECT_EQ(w.AddSourceForThrall(1, 0), kNoError);
  const TDRFunction r = w.CheckIn();
  ASSERT_FALSE(r.IsNull());
  uint32_t s = 0, ms = 0;
  r.GetTimeStamps(&s, &ms);
  EXPECT_EQ(s, 0x12345678u);
  EXPECT_EQ(ms, 999u);
  EXPECT_EQ(r.GetPattern(), 4);
  EXPECT_TRUE(r.IsThralledToAndOnlyThralledTo(1, 0));
  EXPECT_TRUE(r.GetImp()->IsSameAs(*w.GetImp()));
  // Checking in the same writer again returns the very same implementation, and checking out gives
  // a writer equal to it with the same hash.
  EXPECT_EQ(w.CheckIn().GetImp(), r.GetImp());
  const TDWFunction back = r.CheckOut();
  EXPECT_TRUE(back.GetImp()->IsSameAs(*r.GetImp()));
  EXPECT_EQ(r.GetHashValue(), back.GetHashValue());

  // Each member makes another type.
  TDWFunction other = r.CheckOut();
  // Changing only the milliseconds, one table entry or one thrall source each checks in as a
  // distinct implementation.
  other.SetTimeStamps(0x12345678, 1000);
  EXPECT_NE(other.CheckIn().GetImp(), r.GetImp());
  other = r.CheckOut();
  EXPECT_EQ(other.ReplacePTabEltAt(0x1000, 0), kNoError);
  EXPECT_NE(other.CheckIn().GetImp(), r.GetImp());
  other = r.CheckOut();
  EXPECT_EQ(other.AddSourceForThrall(1, 1), kNoError);
  EXPECT_NE(other.CheckIn().GetImp(), r.GetImp());
  // A default-constructed reader is the shared empty function type.
  EXPECT_EQ(TDRFunction().GetImp(), GetFctnTD().GetImp());
}

TEST(TDFunctionIdentity, Comparison) {
  // Each variant checks out the base, applies one edit and checks in. CmpTD returns 0 for equal
  // types, otherwise the code in the table: 0x100 for a different kind, subsystem or parameter
  // type, 0x1000 for a different count, 0x2000 for a different async flag, pattern, entry or
  // thrall map. Option 0x20 ignores the async flag and entry bit 0x200 but not the pattern;
  // 0x20000000 ignores the thrall map.
  const TDRFunction base = FunctionOf(GetiL(), {0, 0x100}).CheckIn();
  auto variant = [&](auto edit) {
    TDWFunction w = base.CheckOut();
    edit(w);
    return w.CheckIn();
  };
  struct Case {
    const char* what;
    TDR other;
    int32_t options;
    int32_t expected;
  } cases[] = {
      {"same", base, 0, 0},
      {"not a function", GetiL(), 0, 0x100},
      {"subsystem differs", variant([](TDWFunction& w) { w.SetSubSystem(1); }), 0, 0x100},
      {"count differs", FunctionOf(GetiL(), {0}).CheckIn(), 0, 0x1000},
      {"async differs", variant([](TDWFunction& w) { w.SetAsyncFunc(1); }), 0, 0x2000},
      {"async differs, option 0x20", variant([](TDWFunction& w) { w.SetAsyncFunc(1); }), 0x20, 0},
      {"pattern differs", variant([](TDWFunction& w) { w.SetPattern(2); }), 0x20, 0x2000},
      {"entry differs", variant([](TDWFunction& w) { w.ReplacePTabEltAt(0x200, 0); }), 0, 0x2000},
      {"compiler-only bit, option 0x20", variant([](TDWFunction& w) { w.ReplacePTabEltAt(0x200, 0); }), 0x20, 0},
      {"thrall map differs", variant([](TDWFunction& w) { w.AddSourceForThrall(1, 0); }), 0, 0x2000},
      {"thrall map ignored", variant([](TDWFunction& w) { w.AddSourceForThrall(1, 0); }), 0x20000000, 0},
      {"parameter type differs", variant([](TDWFunction& w) { w.ReplaceEltTDAt(GetStringTD(), 1); }), 0, 0x100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(base.CmpTD(c.other, c.options), c.expected);
  }
  // Sorting puts the lower pattern first.
  const TDR higher = variant([](TDWFunction& w) { w.SetPattern(3); });
  // Base has pattern 0, so against pattern 3 it sorts first in either order of the call.
  EXPECT_LT(base.CompareForSorting(higher), 0);
  EXPECT_GT(higher.CompareForSorting(base), 0);
}

TDR IntegerWithTypedef(const char* file) {
  // Two such integers differ only in the typedef's name, which is what the next test needs.
  TDW w = GetiL().CheckOut();
  TDWTypedef t;
  t.AppendNameElement(file);
  EXPECT_EQ(w.SetTypedef(t), kNoError);
  return w.CheckIn();
}

// Option 0x40000 makes the typedefs of the parameter types count for nothing only on an entry with
// 0x8000; a plain input, or no option, still tells the two apart.
TEST(TDFunctionIdentity, TypedefsOfDispatchedParametersCountForNothingOnRequest) {
  const TDR a = IntegerWithTypedef("a.qxt");
  const TDR b = IntegerWithTypedef("b.qxt");
  ASSERT_NE(TD(a).CmpTD(b, 0), 0);
  struct Case {
    const char* what;
    uint32_t entry;
    int32_t options;
    bool equal;
  } cases[] = {
      {"dispatched input, option 0x40000", 0x8000, 0x40000, true},
      {"plain input, option 0x40000", 0x0000, 0x40000, false},
      {"dispatched input, no option", 0x8000, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TDRFunction mine = FunctionOf(a, {c.entry}).CheckIn();
    const TDRFunction theirs = FunctionOf(b, {c.entry}).CheckIn();
    EXPECT_EQ(mine.CmpTD(theirs, c.options) == 0, c.equal);
  }
}

// --- Data operations ----------------------------------------------------------------

TEST(TDFunctionData, EveryDataOperationIsRefused) {
  // CopyData, ResetToDefaultData and InflateDefData return kBadArgument with a report each, and
  // GetAlignment returns 0 with its own report. ReadData sets the error to 1 while WriteData
  // leaves it 0, and every report under typhold/ is at error level.
  const TDRFunction f = FunctionOf(GetiL(), {0}).CheckIn();
  ReportCapture capture;
  uint8_t a[8] = {}, b[8] = {};
  EXPECT_EQ(f.CopyData(a, b), kBadArgument);
  EXPECT_TRUE(capture.Has(0x8b90143d, "CopyData makes no sense on a function TD!"));
  EXPECT_EQ(f.ResetToDefaultData(a), kBadArgument);
  EXPECT_TRUE(capture.Has(0xe08d0787, "ResetToDefaultData makes no sense on a function TD!"));
  EXPECT_EQ(f.InflateDefData(a, 0, 0, 0), kBadArgument);
  EXPECT_TRUE(capture.Has(0xcf4435d9, "InflateDefData makes no sense on a function TD!"));
  EXPECT_EQ(f.GetImp()->GetAlignment(nullptr), 0);
  EXPECT_TRUE(capture.Has(0x836845e0, "What's the caller doing?"));
  EXPECT_EQ(f.DataSizeCore(nullptr), 0);
  int32_t error = 0;
  EXPECT_EQ(f.GetImp()->ReadData(nullptr, a, 1, &error), 0);
  EXPECT_EQ(error, 1);
  error = 0;
  EXPECT_EQ(f.GetImp()->WriteData(nullptr, a, 1, &error), 0);
  EXPECT_EQ(error, 0);
  for (const auto& r : capture.Under("typhold/")) EXPECT_EQ(r.level, kDbgError) << r.text;
}

TEST(TDFunctionData, ConnectorPaneTypeMap) {
  const TDRFunction f = FunctionOf(GetiL(), {0}).CheckIn();
  // Element 1 of the first cluster is the function; the second cluster holds only integers.
  TDWCluster withFunction(static_cast<const unsigned char*>(nullptr));
  withFunction << GetiL() << f;
  TDWCluster withoutFunction(static_cast<const unsigned char*>(nullptr));
  withoutFunction << GetiL() << GetiL();
  ReportCapture capture;
  // A function maps to itself, and a cluster holding one in element 1 maps to that function
  // without any report. A cluster without one gives null with a report; any other type gives the
  // shared empty function type with a report.
  EXPECT_EQ(GetConnectorPaneTypeMap(f).GetImp(), f.GetImp());
  EXPECT_EQ(GetConnectorPaneTypeMap(withFunction.CheckIn()).GetImp(), f.GetImp());
  EXPECT_TRUE(capture.Under("typhold/").empty());
  EXPECT_TRUE(GetConnectorPaneTypeMap(withoutFunction.CheckIn()).IsNull());
  EXPECT_TRUE(capture.Has(0x2ef10c32, "Invalid connectorTDR cluster. Must have a TDRFunction in element 1."));
  EXPECT_EQ(GetConnectorPaneTypeMap(GetStringTD()).GetImp(), GetFctnTD().GetImp());
  EXPECT_TRUE(capture.Has(0x7a99e5e3, "Invalid connectorTDR. Must be a TDRFunction or TDRCluster."));
}

// --- Records ----------------------------------------------------------------------

TEST_F(FunctionRecords, AnEmptyFunctionAndTheModeFlag) {
  // The leading word is the number of records in the block, here one. With an empty NG position
  // table the mode flag changes nothing in the record.
  const std::string expected = Hex(Bytes("00 00 00 01  00 0C 00 F0 00 00 00 00 00 00 00 00  00 01 00 00"));
  EXPECT_EQ(Flattened(TDRFunction()), expected);
  ModeFlagApp app;
  EXPECT_EQ(Flattened(TDWFunction().CheckIn()), expected);
}

// Functions that differ only in their node positions are two types, each
// keeping its own positions through check-in and its records.
TEST_F(FunctionRecords, FunctionsThatDifferInTheirNodePositionsStayTwo) {
  ModeFlagApp app;
  // One position for one parameter with pattern 281 under the mode flag is exactly what the reader
  // takes, so these records round-trip.
  auto positioned = [](int16_t position) {
    // Positions are kept, one a parameter, for patterns above 280.
    TDWFunction w = FunctionOf(GetiL(), {0});
    w.SetPattern(281);
    EXPECT_EQ(w.AppendNGPosTabElt(position), kNoError);
    return w;
  };
  const TDWFunction three = positioned(3);
  const TDWFunction four = positioned(4);
  // The two writers already differ before check-in, and after it they stay two implementations;
  // building position 3 again interns to the first.
  EXPECT_EQ(three.GetImp()->IsSameAs(*four.GetImp()), 0);
  const TDRFunction a = three.CheckIn();
  const TDRFunction b = four.CheckIn();
  ASSERT_NE(a.GetImp(), b.GetImp());
  EXPECT_EQ(a.GetNGPosTabElt(0), 3);
  EXPECT_EQ(b.GetNGPosTabElt(0), 4);
  EXPECT_EQ(positioned(3).CheckIn().GetImp(), a.GetImp());
  TDR back;
  // Flattened yields hex text, and Bytes turns it back into the raw bytes the reader takes.
  ASSERT_EQ(Read(Bytes(Flattened(b).c_str()), &back), kNoError);
  EXPECT_EQ(back.GetImp(), b.GetImp());
}

// An unnamed function's header never carries the ephemeral bit when written,
// so a record that has it reads as the type without it: written back, it
// reads as itself. A name without text is no name.
TEST_F(FunctionRecords, AnUnnamedFunctionReadsWithoutTheEphemeralBit) {
  // The two records differ from the empty function's record in the header word, and the second
  // also has two more bytes, counted by its size word (0x0E against 0x0C). Both read as the empty
  // function type, and writing that back and reading it again yields the same type.
  for (const char* record : {"00 00 00 01  00 0C 02 F0 00 00 00 00 00 00 00 00  00 01 00 00",
                             "00 00 00 01  00 0E 42 F0 00 00 00 00 00 00 00 00 00 00  00 01 00 00"}) {
    SCOPED_TRACE(record);
    TDR withBit;
    ASSERT_EQ(Read(Bytes(record), &withBit), kNoError);
    EXPECT_EQ(withBit.GetImp(), TDRFunction().GetImp());
    EXPECT_EQ(Through(withBit, &m_context).GetImp(), withBit.GetImp());
  }
}

TEST_F(FunctionRecords, ThrallMapBytesAndRoundTrip) {
  // Outputs 2 and 3 get sources 0, 1 and 1.
  TDWFunction w = FunctionOf(GetiL(), {0, 0, 0x100, 0x100});
  EXPECT_EQ(w.AddSourceForThrall(2, 0), kNoError);
  EXPECT_EQ(w.AddSourceForThrall(2, 1), kNoError);
  EXPECT_EQ(w.AddSourceForThrall(3, 1), kNoError);
  // An output beyond the parameters is dropped on writing.
  TDWFunction withStray = w.Clone();
  EXPECT_EQ(withStray.AddSourceForThrall(9, 0), kNoError);
  const TDRFunction f = w.CheckIn();
  const char* bytes =
      "00 00 00 02"
      "  00 05 00 03 00"
      "  00 2B 00 F0 00 04 00 00 00 00 00 00 00 00  00 00 00 00"
      "    00 00 00 00 00 00 00 00 00 00 01 00 00 00 01 00"
      "    00 07 00 00 01 02 00 02 00"
      "  00 01 00 01";
  ReportCapture capture;
  // The thrall section follows the element numbers, the 32-bit entries and the 00 00 before it;
  // sources are written as source + 1 with 00 ending each list, so term 3's source 1 is written 02
  // 00.
  EXPECT_EQ(Flattened(f), Hex(Bytes(bytes)));
  EXPECT_EQ(Flattened(withStray.CheckIn()), Hex(Bytes(bytes)));
  // So are sources that one byte cannot hold, instead of ending the list.
  TDWFunction wide = w.Clone();
  // Source 255 would be written as 256 and source 300 as 301, neither fitting a byte, so both are
  // dropped and the bytes match the record without them, with no wrong-size report.
  EXPECT_EQ(wide.AddSourceForThrall(2, 255), kNoError);
  EXPECT_EQ(wide.AddSourceForThrall(3, 300), kNoError);
  EXPECT_EQ(Flattened(wide.CheckIn()), Hex(Bytes(bytes)));
  EXPECT_TRUE(capture.WithId(kIdWrongSize).empty());
  TDR back;
  ASSERT_EQ(Read(Bytes(bytes), &back), kNoError);
  EXPECT_EQ(back.GetImp(), f.GetImp());
}

TEST_F(FunctionRecords, SubsystemTimeStampsAndFlags) {
  // In the record the flags read 09 00, the subsystem bit 0x0800 plus the async bit 0x0100, the
  // pattern reads 01 02, the entry 00 00 10 00, and the timestamps' seconds and milliseconds
  // follow high byte first.
  TDWFunction w = FunctionOf(GetiL(), {0x1000});
  w.SetSubSystem(1);
  w.SetAsyncFunc(1);
  w.SetPattern(0x0102);
  w.SetTimeStamps(0x01020304, 0x0A0B0C0D);
  const TDRFunction f = w.CheckIn();
  const char* bytes =
      "00 00 00 02"
      "  00 05 00 03 00"
      "  00 1A 00 F0 00 01 00 00  09 00 01 02  00 00 10 00  00 00"
      "    01 02 03 04 0A 0B 0C 0D"
      "  00 01 00 01";
  ReportCapture capture;
  EXPECT_EQ(Flattened(f), Hex(Bytes(bytes)));
  EXPECT_TRUE(capture.WithId(kIdWrongSize).empty());
  TDR back;
  ASSERT_EQ(Read(Bytes(bytes), &back), kNoError);
  EXPECT_EQ(back.GetImp(), f.GetImp());
}

TEST_F(FunctionRecords, OldTargetsMaskTheEntries) {
  // An output entry with pass slice and upper bits, and an input with a
  // terminal index and in place.
  const TDRFunction f = FunctionOf(GetiL(), {0x00E20103, 0x00000405}).CheckIn();
  struct Case {
    uint32_t version;
    const char* entries;
  } cases[] = {
      {0x10004016, "01 03 04 05"},                  // 16 bits each, unmasked
      {0x11004000, "00 20 01 03  00 00 00 00"},     // 32 bits, no pass slice
      {0x11004030, "00 22 01 03  00 00 00 00"},     // pass slice kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version);
    PersistTDData context(c.version, nullptr);
    const std::string all = Flattened(f, &context);
    // The entries are searched for inside the record with the zero bytes around them, so the test
    // does not depend on the other fields.
    EXPECT_NE(all.find(Hex(Bytes(std::string("00 00 ") + c.entries + " 00 00"))), std::string::npos) << all;
  }
}

TEST_F(FunctionRecords, OldStreamsSetPassSliceAndClearTheStaticAppEventFlag) {
  TDWFunction w;
  // Parameters: a string with entry 0, a string with entry 0x10000 and an integer with entry 0.
  for (auto [type, entry] : {std::pair<TDR, uint32_t>{GetStringTD(), 0}, {GetStringTD(), 0x10000}, {GetiL(), 0}}) {
    EXPECT_EQ(w.AppendEltTD(type), kNoError);
    EXPECT_EQ(w.AppendPTabElt(entry), kNoError);
  }
  w.SetReentrantWithStaticAppEvent(1);
  const TDRFunction f = w.CheckIn();
  // Written and read at 0x11000000, only the first string gains pass slice, and the static app
  // event flag set above comes back cleared.
  PersistTDData old(0x11000000, nullptr);
  // Giving the function reader a type of another kind yields null, so the ASSERT below also checks
  // the kind.
  const TDRFunction back(Through(f, &old).GetImpPtr(), 1);
  ASSERT_FALSE(back.IsNull());
  EXPECT_TRUE(back.ShouldPassSlice(0));
  EXPECT_FALSE(back.ShouldPassSlice(1));
  EXPECT_FALSE(back.ShouldPassSlice(2));
  EXPECT_EQ(back.IsReentrantWithStaticAppEvent(), 0);
  // Current streams keep both as they are.
  const TDRFunction same(Through(f, &m_context).GetImpPtr(), 1);
  EXPECT_EQ(same.GetImp(), f.GetImp());
}

TEST_F(FunctionRecords, NGPositionsTravelWithTheModeFlagAndABigPattern) {
  ModeFlagApp app;
  TDWFunction w = FunctionOf(GetiL(), {0, 0});
  w.SetPattern(281);
  EXPECT_EQ(w.AppendNGPosTabElt(5), kNoError);
  EXPECT_EQ(w.AppendNGPosTabElt(-1), kNoError);
  const TDRFunction f = w.CheckIn();
  // The two positions are written as 16-bit words, 5 as 00 05 and -1 as FF FF.
  EXPECT_NE(Flattened(f).find(Hex(Bytes("00 00 00 00 00 00 00 00  00 05 FF FF  00 00"))), std::string::npos);
  const TDRFunction back(qxtest::RoundTripOneType(&m_context, f).GetImpPtr(), 1);
  EXPECT_EQ(back.GetImp(), f.GetImp());
  EXPECT_EQ(back.GetNGPosTabElt(1), -1);
}

// The reader takes one node position a parameter exactly when the mode flag
// is set and the pattern is above 280: a function whose positions are
// anything else would write a record that reads back as another function,
// or not at all, so it is refused before anything is written.
TEST_F(FunctionRecords, NodePositionsTheReaderWouldNotTakeOneAParameterAreRefused) {
  // The mode flag is set only while positions are appended, so each case chooses separately
  // whether it holds at write time.
  const auto positioned = [](int16_t pattern, std::vector<int16_t> positions) {
    ModeFlagApp app;  // positions can be added only under the mode flag
    TDWFunction w = FunctionOf(GetiL(), {0, 0});
    w.SetPattern(pattern);
    for (int16_t p : positions) EXPECT_EQ(w.AppendNGPosTabElt(p), kNoError);
    return w.CheckIn();
  };
  struct Case {
    const char* what;
    TDRFunction function;
    bool modeFlag;  // when written
  };
  const Case cases[] = {
      {"one position for two parameters", positioned(281, {5}), true},
      {"none for two parameters", positioned(281, {}), true},
      {"positions with a small pattern", positioned(280, {5, 6}), true},
      {"positions without the mode flag", positioned(281, {5, 6}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The optional sets the mode flag only for cases that need it, and its reset at the end of
    // each pass clears it again.
    std::optional<ModeFlagApp> app;
    if (c.modeFlag) app.emplace();
    ReportCapture capture;
    UHandle h = nullptr;
    // The write is refused with kOutOfRange before any handle exists, with exactly one report at
    // info level whose text names the version.
    EXPECT_EQ(FlattenOneType(&m_context, c.function, &h, nullptr), kOutOfRange);
    EXPECT_EQ(h, nullptr);
    const std::vector<qxtest::Report> refused = capture.WithId(0x6af2b480);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].level, kDbgInfo2);
    EXPECT_EQ(refused[0].text.rfind("A function type's node positions cannot be saved for version 0x", 0), 0u)
        << refused[0].text;
  }
}

// Each release's thrall map as its reader reads it: none at all before
// 0x08006015, an empty one up to 0x08008005 (those releases keep none), each
// source as itself before 0x08206010 (where 0 would end a list, so a source 0
// is refused for them), and source + 1 from then on.
TEST_F(FunctionRecords, ThrallMapsInTheFormEachReleaseReads) {
  TDWFunction w = FunctionOf(GetiL(), {0, 0, 0x100, 0x100});
  // Checked in before any thrall is added, so plain is the same function with an empty map, the
  // type that releases keeping no map read back.
  const TDRFunction plain = w.CheckIn();
  EXPECT_EQ(w.AddSourceForThrall(2, 1), kNoError);
  EXPECT_EQ(w.AddSourceForThrall(3, 1), kNoError);
  EXPECT_EQ(w.AddSourceForThrall(3, 2), kNoError);
  const TDRFunction tied = w.CheckIn();
  const std::string head = "00 00 00 02  00 04 00 03  ";
  // The four parameters' numbers, the flags and the pattern, then the
  // entries, 16 bits each for these releases.
  const std::string params = "00 04 00 00 00 00 00 00 00 00  00 00 00 00  ";
  const std::string entries = "00 00 00 00 01 00 01 00  ";
  const std::string tail = "  00 01 00 01";
  struct Case {
    uint32_t version;
    const char* record;  // size word and header
    const char* thralls;
    bool keepsThem;
  };
  // The record size grows by the thrall section: 0x1A with none, 0x1C with the empty section 00
  // 00, and 0x23 with the nine bytes of a filled one. From 0x08206010 source 1 is written 02 and
  // source 2 is 03, where 0x08100000 writes them as 01 and 02.
  const Case cases[] = {
      {0x08006014, "00 1A 00 F0", "", false},
      {0x08008005, "00 1C 00 F0", "00 00", false},
      {0x08100000, "00 23 00 F0", "00 07 00 00 01 00 01 02 00", true},
      {0x08206010, "00 23 00 F0", "00 07 00 00 02 00 02 03 00", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version);
    PersistTDData context(c.version, nullptr);
    ReportCapture capture;
    const std::string bytes = Flattened(tied, &context);
    EXPECT_EQ(bytes, Hex(Bytes(head + c.record + " " + params + entries + c.thralls + tail)));
    EXPECT_TRUE(capture.WithId(kIdWrongSize).empty());
    TDR back;
    // Each version's record is read under its own context, since the reader's form depends on the
    // version.
    ASSERT_EQ(Read(Bytes(bytes), &back, &context), kNoError);
    EXPECT_EQ(back.GetImp(), c.keepsThem ? tied.GetImp() : plain.GetImp());
  }

  // Source 0 is the one value that 0x08100000 cannot write, since there a written 0 ends a list.
  EXPECT_EQ(w.AddSourceForThrall(2, 0), kNoError);
  const TDRFunction fromZero = w.CheckIn();
  PersistTDData between(0x08100000, nullptr);
  ReportCapture capture;
  UHandle h = nullptr;
  // Refused with kOutOfRange, no handle and a report naming both versions; from 0x08206010 on the
  // same type writes as 1 and round-trips.
  EXPECT_EQ(FlattenOneType(&between, fromZero, &h, nullptr), kOutOfRange);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(capture.Has(0x6af2b480,
                          "A function type's thrall source 0 cannot be saved for version 0x08100000: releases before "
                          "0x08206010 store a source as itself, and 0 ends a list"));
  PersistTDData plusOne(0x08206010, nullptr);
  EXPECT_EQ(Through(fromZero, &plusOne).GetImp(), fromZero.GetImp());
}

TEST_F(FunctionRecords, EveryTruncationOfARecordFails) {
  TDWFunction w = FunctionOf(GetiL(), {0, 0x100});
  EXPECT_EQ(w.AddSourceForThrall(1, 0), kNoError);
  w.SetSubSystem(1);
  w.SetTimeStamps(1, 2);
  // The record carries the thrall map, the subsystem flag and timestamps, so cuts fall inside
  // every part of it.
  const std::vector<uint8_t> whole = Bytes(Flattened(w.CheckIn()));
  // Every length from 0 up to one short of the whole must fail and leave the result null.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    TDR back;
    EXPECT_NE(Read(bytes, &back), kNoError);
    EXPECT_TRUE(back.IsNull());
  }
}

// --- Recursive function types ----------------------------------------------------------

TDW FunctionWithTypedef(const char* file) {
  // The typedef's name is what FindRecursiveTypeByTypedef looks the type up by, and distinct names
  // keep two such types apart.
  TDWFunction f = FunctionOf(GetiL(), {0});
  TDWTypedef t;
  t.AppendNameElement(file);
  EXPECT_EQ(f.SetTypedef(t), kNoError);
  return f;
}

TEST_F(FunctionRecords, RecursiveTypesRoundTripAndAreTabled) {
  TDWFunction w = FunctionOf(GetiL(), {0});
  // While recursive types are off, setting one returns kNotSupported; once on, it sets flag 0x8000
  // and the stored type is the one given.
  EXPECT_EQ(w.SetRecursiveType(TDWFunction()), kNotSupported);
  RecursiveTypesOn on;
  const TDW recursive = FunctionWithTypedef("a.qv");
  EXPECT_EQ(w.SetRecursiveType(recursive), kNoError);
  EXPECT_EQ(w.GetFlags() & 0x8000, 0x8000);
  EXPECT_EQ(w.GetRecursiveType().GetImp(), recursive.GetImp());
  const TDRFunction f = w.CheckIn();
  ASSERT_TRUE(f.IsRecursiveType());
  ASSERT_TRUE(f.GetRecursiveType().IsReadOnlyTD());

  ReportCapture capture;
  const std::string flat = Flattened(f);
  EXPECT_TRUE(capture.WithId(kIdWrongSize).empty());
  TDR back;
  ASSERT_EQ(Read(Bytes(flat.c_str()), &back), kNoError);
  EXPECT_EQ(back.GetImp(), f.GetImp());

  // Through the recursive-types table, by the recursive type's typedef.
  ASSERT_EQ(TDCreateRecursiveTypesTable(), kNoError);
  EXPECT_EQ(InsertRecursiveTypeIntoTable(f), kNoError);
  EXPECT_EQ(InflateRecursiveType(f).GetImp(), f.GetRecursiveType().GetImp());
  EXPECT_EQ(FindRecursiveTypeByTypedef(f.GetRecursiveType().GetTypedef()).GetImp(), f.GetRecursiveType().GetImp());
  TDDestroyRecursiveTypesTable();

  // Read while recursive types are off, the record fails (the record
  // framework reports every failed record alike).
  TDEnableRecursiveTypes(false);
  back = TDR();
  EXPECT_NE(Read(Bytes(flat.c_str()), &back), kNoError);
  EXPECT_TRUE(back.IsNull());
  EXPECT_FALSE(f.IsRecursiveType());
  EXPECT_TRUE(f.GetRecursiveType().IsNull());
}

TEST_F(FunctionRecords, TheRecursiveTypesRecordComesFirstAndItsNumberIsCounted) {
  RecursiveTypesOn on;
  TDWFunction w = FunctionOf(GetiL(), {0});
  EXPECT_EQ(w.SetRecursiveType(TDWFunction()), kNoError);
  const TDRFunction f = w.CheckIn();
  // Records: the recursive type (0), the parameter (1), the function (2),
  // whose length word counts the recursive type's number at its end.
  const char* bytes =
      "00 00 00 03"
      "  00 0C 00 F0 00 00 00 00 00 00 00 00"
      "  00 05 00 03 00"
      "  00 14 00 F0 00 01 00 01  80 00 00 00  00 00 00 00  00 00  00 00"
      "  00 01 00 02";
  EXPECT_EQ(Flattened(f), Hex(Bytes(bytes)));
  TDR back;
  ASSERT_EQ(Read(Bytes(bytes), &back), kNoError);
  EXPECT_EQ(back.GetImp(), f.GetImp());
}

TEST_F(FunctionRecords, TheRecursiveFlagWithoutATypeIsNotWritten) {
  TDWFunction w;
  // 0x8400 is the recursive bit plus the subroutine bit; with no recursive type only 04 00 is
  // written, and the type read back has flags 0x0400.
  w.SetFlags(static_cast<int16_t>(0x8400));
  const TDRFunction f = w.CheckIn();
  const char* bytes = "00 00 00 01  00 0C 00 F0 00 00 04 00 00 00 00 00  00 01 00 00";
  EXPECT_EQ(Flattened(f), Hex(Bytes(bytes)));
  TDR back;
  ASSERT_EQ(Read(Bytes(bytes), &back), kNoError);
  EXPECT_EQ(TDRFunction(back.GetImpPtr(), 1).GetFlags(), 0x0400);
}

TEST_F(FunctionRecords, TheFlattenedTypeCacheTellsRecursiveTypesApart) {
  RecursiveTypesOn on;
  // Both functions' blocks number their records alike, so the cache must tell them apart by
  // content. Reading a, then b, then a again each returns its own type.
  qxtest::StartFlatTypeCache();
  auto withRecursive = [](const char* file) {
    TDWFunction w = FunctionOf(GetiL(), {0});
    EXPECT_EQ(w.SetRecursiveType(FunctionWithTypedef(file)), kNoError);
    return w.CheckIn();
  };
  const TDRFunction a = withRecursive("a.qv");
  const TDRFunction b = withRecursive("b.qv");
  ASSERT_NE(a.GetImp(), b.GetImp());
  // In both blocks the recursive type is record 0 and the parameter record 1.
  TDR back;
  ASSERT_EQ(Read(Bytes(Flattened(a).c_str()), &back), kNoError);
  EXPECT_EQ(back.GetImp(), a.GetImp());
  ASSERT_EQ(Read(Bytes(Flattened(b).c_str()), &back), kNoError);
  EXPECT_EQ(back.GetImp(), b.GetImp());
  ASSERT_EQ(Read(Bytes(Flattened(a).c_str()), &back), kNoError);
  EXPECT_EQ(back.GetImp(), a.GetImp());
  back = TDR();
  qxtest::StopFlatTypeCache();
}

// --- Text form ---------------------------------------------------------------------

TEST(TDFunctionTextForm, TheMakerBuildsByIndexOrInOrder) {
  // The fields of each parameter are its type, its index, its entry and a fourth value.
  const auto make = &TDTextFormMakeFunction;
  // With count 2 and one parameter at index 1, element 0 is left void and the given entry lands at
  // index 1.
  TDTextFormFunction byIndex;
  byIndex.count = 2;
  byIndex.flags = 0x0400;
  byIndex.pattern = 7;
  byIndex.params.push_back({GetStringTD(), 1, 0x100, 0});
  TDR out;
  ASSERT_EQ(make(byIndex, &out), kNoError);
  const TDRFunction f(out.GetImpPtr(), 1);
  ASSERT_FALSE(f.IsNull());
  EXPECT_TRUE(f.IsReadOnlyTD());
  EXPECT_EQ(f.GetNumElts(), 2u);
  EXPECT_TRUE(f.GetEltTD(0).IsVoid());
  EXPECT_EQ(f.GetEltTD(1).GetImp(), GetStringTD().GetImp());
  EXPECT_EQ(f.GetPTabElt(1), 0x100u);
  EXPECT_EQ(f.GetFlags(), 0x0400);
  EXPECT_EQ(f.GetPattern(), 7);

  TDTextFormFunction inOrder;
  // With no count, the parameters are placed in the order given, so the first one's entry is at
  // index 0.
  inOrder.params.push_back({GetiL(), 0, 0x1000, 3});
  inOrder.params.push_back({GetStringTD(), 0, 0x100, 4});
  ASSERT_EQ(make(inOrder, &out), kNoError);
  const TDRFunction g(out.GetImpPtr(), 1);
  EXPECT_EQ(g.GetNumElts(), 2u);
  EXPECT_EQ(g.GetPTabElt(0), 0x1000u);

  // Numbers the text spells are checked before anything is built.
  TDTextFormFunction bad = byIndex;
  // An index equal to the count, or a count of 0x10000, is refused with kOutOfRange.
  bad.params[0].index = 2;
  EXPECT_EQ(make(bad, &out), kOutOfRange);
  bad = byIndex;
  bad.count = 0x10000;
  EXPECT_EQ(make(bad, &out), kOutOfRange);
}

// A function type parsed from the text form holds only what its record
// holds, so that it is the very type its own record reads back as: parameter
// flags the record masks are masked, the recursive flag (whose type the text
// cannot spell) is cleared, flags the record keeps stay. The texts are object
// refnums of the VI class over the function; the host serves their class.
TEST_F(FunctionRecords, ATypeFromTheTextFormIsTheTypeItsRecordReadsBackAs) {
  qxtest::FakeQXObjectManager host;
  struct Case {
    const char* what;
    const char* text;
    uint32_t entry;  // the first parameter's flags
    int16_t flags;   // the function's flags
  } cases[] = {
      {"an input's flag the record drops", "#8x:::7,:,:}:[{:\"\":S,:,:1}]}", 0, 0},
      {"an output's flags beyond the record's", "#8x:::1,:0,:0}:[{:\"\":S,:0,:1073742080}]}", 0x100, 0},
      {"in order, an input's flags the record drops", "#8x:::0,:0,:0}:[{:\"p\":iL,:3,:5}]}", 0, 0},
      {"the recursive flag", "#8x:::1,:33792,:0}:[{:\"\":S,:0,:0}]}", 0, 0x0400},
      {"flags the record keeps", "#8x:::1,:6144,:0}:[{:\"\":S,:0,:102400}]}", 0x19000, 0x1800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TDR parsed = InterpretedStringToType(c.text);
    ASSERT_FALSE(parsed.IsNull());
    const TDRFunction function(TDRQXObjRefnum(parsed).GetSubTD().GetImpPtr(), 1);
    ASSERT_FALSE(function.IsNull());
    EXPECT_EQ(function.GetPTabElt(0), c.entry);
    EXPECT_EQ(function.GetFlags(), c.flags);
    EXPECT_EQ(qxtest::RoundTripOneType(&m_context, function).GetImp(), function.GetImp());
    EXPECT_EQ(qxtest::RoundTripOneType(&m_context, parsed).GetImp(), parsed.GetImp());
  }
}

// --- Debug text -----------------------------------------------------------------------

TEST(TDFunctionDebug, PrintsItsMembers) {
  // One output entry, the subsystem flag (0x0800) and pattern 0x12; timestamps stay zero.
  TDWFunction w = FunctionOf(GetiL(), {0x100});
  w.SetSubSystem(1);
  w.SetPattern(0x12);
  const TDRFunction f = w.CheckIn();
  ReportCapture capture;
  // Each printed line starts with the given prefix and a tab, and table elements are indented one
  // tab further.
  f.GetImp()->PrintDebugStr(reinterpret_cast<const unsigned char*>(">"));
  std::vector<std::string> lines;
  for (const auto& r : capture.Reports()) lines.push_back(r.text);
  auto has = [&](const std::string& text) {
    for (const auto& l : lines) {
      if (l == text) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(">\ttype = function"));
  EXPECT_TRUE(has(">\tpattern = 0x0012"));
  EXPECT_TRUE(has(">\tflags = 0x0800"));
  EXPECT_TRUE(has(">\ttimestamp seconds = 0x00000000"));
  EXPECT_TRUE(has(">\tnumber of ptab elements = 1"));
  EXPECT_TRUE(has(">\t\tptab element 0 = 0x00000100"));
  EXPECT_TRUE(has(">\tthrall map has 0 elements"));
}

}  // namespace
