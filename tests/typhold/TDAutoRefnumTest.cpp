// The automation, callback and event-registration refnums: their default
// OMIds and names, records and round trips, the comparison of their OMIds,
// the handles, the debug lines and the text form.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestApp.h"
#include "TestHostManagers.h"
#include "TestRefnumRecords.h"
#include "TestSupport.h"
#include "TestTypeRecords.h"
#include "typhold/PersistTDData.h"
#include "typhold/TDAutoRefnum.h"
#include "typhold/TDInterpretedString.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDSimpleRefnum.h"
#include "typhold/TDTagBase.h"
#include "typhold/TypeManagerService.h"

namespace {

using qxtest::ReportCapture;

// Passed to every record written or read in this file.
constexpr uint32_t kCurrent = 0x21008000;
constexpr uint32_t kIdDebugLine = 0x0e1e000a;

// U lets string literals stand for the unsigned-char names the API takes.
const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
std::string S(const unsigned char* s) { return s ? reinterpret_cast<const char*>(s) : "<none>"; }

ZVClassID G(uint32_t first) { return ZVClassID{first, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}; }

class AutoRefnumTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TypeManagerService()->Acquire(), kNoError); }
  void TearDown() override { TypeManagerService()->Release(); }
  qxtest::ScopedTestApp m_app;
};

// GetName writes into the string; a type with no name leaves it empty.
std::string NameOf(const TD& type) {
  std::string name;
  type.GetName(&name);
  return name;
}

// An event registration of (code, type) events.
TDREventRegRefnum Registration(std::initializer_list<std::pair<uint32_t, TDR>> events, const char* name = nullptr) {
  // A null name leaves the registration unnamed; each event is appended with flags 0 and then the
  // result is checked in, so equal lists intern to one type.
  TDWEventRegRefnum w(U(name));
  for (const auto& [code, type] : events) {
    EXPECT_EQ(w.GetOMId().AppendEltInfo(TDWEventRegOMIdInfo(TDREventRegOMIdInfo(0, code, type).GetImpForInternalUseOnly())),
              kNoError);
  }
  return w.CheckIn();
}

// --- The kinds ------------------------------------------------------------------------

TEST_F(AutoRefnumTest, EachKindHasItsOMIdPredicateAndDebugText) {
  struct Case {
    const char* what;
    TDR type;
    OMIdKind kind;
    int32_t (TD::*predicate)() const;
    const char* debugText;
  } cases[] = {
      {"automation", TDRAutoRefnum(), kOMIdKindAuto, &TD::IsAutoRef, "type = automation refnum"},
      {"callback", TDRCallbackRefnum(), kOMIdKindCallback, &TD::IsCallbackRef, "type = callback refnum"},
      {"event registration", TDREventRegRefnum(), kOMIdKindEventReg, &TD::IsEventRegRef,
       "type = event registration refnum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.type.IsNull());
    EXPECT_EQ((c.type.*c.predicate)(), 1);
    EXPECT_EQ(c.type.IsRefnum(), 1);
    EXPECT_EQ(c.type.IsRCRefnum(), 0);
    EXPECT_EQ(c.type.IsIORefnum(), 0);
    // Wrapping the type as a plain refnum must report the OMId kind that matches the refnum kind.
    EXPECT_EQ(TDRRefnum(c.type.GetImpPtr(), 1).GetRefnumKind(), c.kind);
    // Checking out and then in again must give back the interned instance.
    EXPECT_EQ(c.type.CheckOut().CheckIn().GetImp(), c.type.GetImp());
    EXPECT_EQ(c.type.GetContext(), nullptr);
    ReportCapture capture;
    c.type.GetImp()->PrintDebugStr(U("  "));
    // Each debug line is the prefix followed by a tab and then the kind text.
    EXPECT_TRUE(capture.Has(kIdDebugLine, std::string("  \t") + c.debugText));
  }
  EXPECT_EQ(TDRAutoRefnum().GetOMId().GetImp(), TDRAutoOMId().GetImp());
  EXPECT_EQ(S(TDRCallbackRefnum().GetOMId().GetOMIdClassName()), "Event Callback");
  EXPECT_EQ(TDREventRegRefnum().GetOMId().GetNumElts(), 0u);
  // The handles hold only their own kind.
  EXPECT_TRUE(TDRAutoRefnum(TDRCallbackRefnum().GetImpPtr(), 1).IsNull());
  EXPECT_TRUE(TDRCallbackRefnum(TDRGenericRefnum().GetImpPtr(), 1).IsNull());
  EXPECT_TRUE(TDWEventRegRefnum(TDREventRegRefnum().GetImpPtr(), 1).IsNull());
  // An empty automation handle has no OMId and counts as dynamic.
  EXPECT_FALSE(TDRAutoRefnum(TDImpPtr(), 1).GetOMId());
  EXPECT_EQ(TDRAutoRefnum(TDImpPtr(), 1).IsStaticType(), 0);
}

TEST_F(AutoRefnumTest, AutomationRefnumsCarryTheirGUIDsVersionsAndName) {
  const TDRAutoRefnum made(1, G(4), G(2), G(1), 3, 1, U("excel"));
  ASSERT_FALSE(made.IsNull());
  EXPECT_EQ(made.IsStaticType(), 1);
  EXPECT_EQ(NameOf(made), "excel");
  const TDRAutoOMId omId = made.GetOMId();
  EXPECT_EQ(CmpGUIDs(omId.GetClassGUID(), G(4)), 0);
  EXPECT_EQ(CmpGUIDs(omId.GetCoClassGUID(), G(2)), 0);
  EXPECT_EQ(CmpGUIDs(omId.GetTypeLibGUID(), G(1)), 0);
  EXPECT_EQ(omId.GetMajorVersion(), 3);
  // The same arguments intern to the very same type.
  EXPECT_EQ(TDRAutoRefnum(1, G(4), G(2), G(1), 3, 1, U("excel")).GetImp(), made.GetImp());
  // An empty name names the type all the same.
  EXPECT_EQ(TDRAutoRefnum(0, G(4), G(2), G(1), 3, 1, U("")).HasName(), 1);
  EXPECT_EQ(TDRAutoRefnum(0, G(4), G(2), G(1), 3, 1, nullptr).HasName(), 0);
  EXPECT_EQ(TDWAutoRefnum(0, G(4), G(2), G(1), 3, 1, nullptr).IsStaticType(), 0);
}

TEST_F(AutoRefnumTest, EventRegistrationsAreNamedAsTheirHandlesSay) {
  // For event registrations the read handle drops an empty name and interns to the default, while
  // the write handle keeps it.
  EXPECT_EQ(TDREventRegRefnum(U("")).HasName(), 0);
  EXPECT_EQ(TDREventRegRefnum(U("")).GetImp(), TDREventRegRefnum().GetImp());
  EXPECT_EQ(TDWEventRegRefnum(U("")).HasName(), 1);
  EXPECT_EQ(TDWEventRegRefnum(nullptr).HasName(), 0);
  EXPECT_EQ(NameOf(TDREventRegRefnum(U("events"))), "events");
}

// --- Records ----------------------------------------------------------------------------

TEST_F(AutoRefnumTest, TheDefaultAutomationRefnumRecord) {
  // The record ends in the four bytes of the default automation OMId record.
  EXPECT_EQ(qxtest::TypeRecord(TDRAutoRefnum(), kCurrent), "00 08 00 70 00 07 00 00");
}

TEST_F(AutoRefnumTest, RecordsReadBackAsTheSameTypes) {
  TDWCallbackRefnum tagged;
  // A callback's I/O OMId may carry a tag, whose record comes first.
  ASSERT_EQ(tagged.GetOMId().SetTagTD(TDRUserDefinedTag(U("\003cls"))), kNoError);
  const TDR types[] = {
      TDRAutoRefnum(),
      TDRAutoRefnum(1, G(4), G(2), G(1), 3, 1, U("excel")),
      TDRAutoRefnum(0, G(4), NullQXGuid(), G(1), -1, -1, nullptr),
      TDRCallbackRefnum(),
      tagged.CheckIn(),
      TDREventRegRefnum(),
      Registration({{1, GetiL()}, {2, InterpretedStringToType("{B,\"s\":S}")}, {3, GetiL()}}, "events"),
  };
  // The same context serves every round trip in the loop.
  PersistTDData context(kCurrent, nullptr);
  for (const TDR& type : types) {
    SCOPED_TRACE(qxtest::TypeRecord(type, kCurrent));
    ASSERT_FALSE(type.IsNull());
    // A type that is read back must intern to the instance that was written.
    EXPECT_EQ(qxtest::RoundTripOneType(&context, type).GetImp(), type.GetImp());
  }
}

// --- Comparison ----------------------------------------------------------------------------

TEST_F(AutoRefnumTest, KindsCompareTheirOMIds) {
  const TDREventRegRefnum one = Registration({{1, GetiL()}});
  const TDREventRegRefnum two = Registration({{2, GetiL()}});
  EXPECT_EQ(one.CmpTD(Registration({{1, GetiL()}}), 0), 0);
  // Registrations whose event codes differ give 64.
  EXPECT_EQ(one.CmpTD(two, 0), 64);
  // Refnums of one kind match whatever their OMIds under this option.
  EXPECT_EQ(one.CmpTD(two, 0x40000000), 0);
  // The names of the event data do not tell registrations apart.
  const TDREventRegRefnum named = Registration({{1, InterpretedStringToType("\"n\":iL")}});
  EXPECT_NE(named.GetImp(), one.GetImp());
  EXPECT_EQ(one.CmpTD(named, 0), 0);
  // Even under option 2 the differing data names are ignored.
  EXPECT_EQ(one.CmpTD(named, 2), 0);

  // Automation types: the host decides.
  const TDRAutoRefnum a(1, G(4), G(2), G(1), 3, 1, nullptr);
  const TDRAutoRefnum b(1, G(5), G(2), G(1), 3, 1, nullptr);
  {
    // With no automation manager set the comparison reports an error; the capture keeps that
    // report out of the test output.
    ReportCapture quiet;
    // The class GUIDs differ, and with no manager the OMIds count as different, so the result is
    // 64.
    EXPECT_EQ(a.CmpTD(b, 0), 64);
  }
  EXPECT_EQ(a.CmpTD(b, 0x40000000), 0);

  // Callbacks compare their classes; with option 0x40000 bit 2 never shows.
  qxtest::StubObjectManager objects;
  // Comparing callback classes needs an object manager; the stub is a local, so it is cleared
  // again before the test ends.
  SetTDObjectManager(&objects);
  TDWCallbackRefnum renamed;
  ASSERT_EQ(renamed.GetOMId().SetOMIdClassName(U("Other")), kNoError);
  EXPECT_EQ(TDRCallbackRefnum().CmpTD(renamed.CheckIn(), 0), 64);
  EXPECT_EQ(TDRCallbackRefnum().CmpTD(renamed.CheckIn(), 0x40000) & 0x2, 0);
  SetTDObjectManager(nullptr);
}

TEST_F(AutoRefnumTest, ARefnumWithoutOMIdComparesItsPartsAs256) {
  TDWAutoRefnum w;
  ASSERT_EQ(w.SetOMId(TDWOMId()), kNoError);
  // A generic OMId in an automation refnum is not an automation OMId, so the parts compare as
  // 0x100 even under the option that ignores OMIds.
  EXPECT_EQ(static_cast<const TDRefnumImp*>(w.GetImp())->CmpRefnumParts(TDRAutoRefnum().GetImp(), 0x40000000), 0x100);
  EXPECT_EQ(w.IsStaticType(), 0);
}

// --- The text form ----------------------------------------------------------------------------

TEST_F(AutoRefnumTest, TheTextFormMakesTheseKinds) {
  EXPECT_EQ(TypeToInterpretedString(TDRAutoRefnum()), "#7");
  EXPECT_EQ(TypeToInterpretedString(TDRCallbackRefnum()), "#27");
  EXPECT_EQ(TypeToInterpretedString(Registration({{1, GetiL()}})), "#23");
  // Each bare code parses back to the shared default type of its kind.
  EXPECT_EQ(InterpretedStringToType("#27").GetImp(), TDRCallbackRefnum().GetImp());
  EXPECT_EQ(InterpretedStringToType("#23").GetImp(), TDREventRegRefnum().GetImp());

  // The list form is code, type pairs separated by semicolons; a registration built this way takes
  // the default name shown below.
  const TDR listed = InterpretedStringToType("#23:{1,iL;2,{B}}");
  ASSERT_FALSE(listed.IsNull());
  EXPECT_EQ(NameOf(listed), "Event Registration Refnum");
  const TDREventRegOMId omId = TDREventRegRefnum(listed.GetImpPtr(), 1).GetOMId();
  ASSERT_EQ(omId.GetNumElts(), 2u);
  // Events from the text form carry flags 1, while the helper above appends them with flags 0.
  EXPECT_EQ(omId.GetEltInfo(0).GetEventCodeFlags(), 1);
  EXPECT_EQ(omId.GetEltInfo(0).GetEventCode(), 1u);
  EXPECT_EQ(omId.GetEltInfo(0).GetSubTD().GetImp(), GetiL().GetImp());
  EXPECT_EQ(TypeToInterpretedString(omId.GetEltInfo(1).GetSubTD()), "{B}");
  EXPECT_EQ(InterpretedStringToType("#23:{1,iL;2,{B}}").GetImp(), listed.GetImp());
  // An event of no type is no event.
  EXPECT_TRUE(InterpretedStringToType("#23:{1,N}").IsNull());

  // Automation refnums over the host's OMId.
  static TDROMId host;
  host = TDRAutoRefnum(1, G(4), G(2), G(1), 3, 1, nullptr).GetOMId();
  // This procedure ignores its arguments and always hands back the prepared OMId.
  SetGetTDROMIdFromLibraryAndTypeClsidProc(
      [](const std::string&, int32_t, int32_t, const std::string&, const std::string&) -> const TDROMId& {
        return host;
      });
  const TDR automation = InterpretedStringToType("#7:\"lib\":1.0:\"t\":\"{c}\"");
  // The procedure is cleared as soon as the parse is done, so no later parse can reach it.
  SetGetTDROMIdFromLibraryAndTypeClsidProc(nullptr);
  ASSERT_FALSE(automation.IsNull());
  EXPECT_EQ(TDRAutoRefnum(automation.GetImpPtr(), 1).GetOMId().GetImp(), host.GetImp());
  // The parsed refnum interns to the same type as one built directly from the same GUIDs and
  // versions.
  EXPECT_EQ(automation.GetImp(), TDRAutoRefnum(1, G(4), G(2), G(1), 3, 1, nullptr).GetImp());
  // Resetting the static means it holds no OMId once the test has ended.
  host = TDROMId();
}

}  // namespace
