// The container refnum kinds: names on the read-only and writable forms,
// the kind tests of the handles, the data value reference's external flag
// with its records by version, object references and their comparison
// options, the comparison of referenced types, the probe conversion, the
// boolean mutation of data logs, the shared data value reference type and a
// queue type's whole round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "TestApp.h"
#include "TestHostManagers.h"
#include "TestSupport.h"
#include "TestTypeRecords.h"
#include "typhold/PersistTDData.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDContainerRefnum.h"
#include "typhold/TDDataType.h"
#include "typhold/TDInterpretedString.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDSimpleRefnum.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDUtility.h"
#include "typhold/TMTypeList.h"
#include "typhold/TypeManager.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/MemoryManager.h"

namespace {

using qxtest::Bytes;
using qxtest::Hex;
using qxtest::ReportCapture;

// Adapts a C string to the unsigned char pointer that the name parameters take.
const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// Report identifiers that ReportCapture is searched for below.
constexpr uint32_t kIdNoProbeFunc = 0x0e200001;
constexpr uint32_t kIdReadOnlyMutation = 0x7d4c0303;
// The persistence version used for round trips in the current format.
constexpr uint32_t kCurrent = 0x21008000;

// Each test acquires the type manager service before it runs and releases it afterwards. The
// ASSERT in SetUp ends the test if the acquire fails.
class ContainerRefnumTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TypeManagerService()->Acquire(), kNoError); }
  void TearDown() override { TypeManagerService()->Release(); }

  // Flattens one type at the given version into a handle, copies the handle's bytes into a vector
  // and disposes of the handle. When flattening fails, the EXPECT records it and, if no handle was
  // made, the vector comes back empty.
  std::vector<uint8_t> Flattened(const TDR& type, uint32_t version) {
    PersistTDData context(version, nullptr);
    UHandle h = nullptr;
    EXPECT_EQ(FlattenOneType(&context, type, &h, nullptr), kNoError);
    std::vector<uint8_t> bytes;
    if (h) bytes.assign(*h, *h + DSGetHandleSize(h));
    DSDisposeHandle(h);
    return bytes;
  }
  // Copies the bytes into a fresh handle of the same size, unflattens one type from it and then
  // disposes of the handle. On failure the EXPECT records the error and the result stays an empty
  // TDR.
  TDR Unflattened(const std::vector<uint8_t>& bytes, uint32_t version) {
    PersistTDData context(version, nullptr);
    UHandle h = DSNewHandle(static_cast<uint32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), *h);
    TDR out;
    EXPECT_EQ(UnFlattenOneType(&context, h, &out, nullptr), kNoError);
    DSDisposeHandle(h);
    return out;
  }

  // The test application object lives as long as the fixture, for the whole test.
  qxtest::ScopedTestApp m_app;
};

// Returns the type's name as GetName writes it into a std::string.
std::string NameOf(const TD& type) {
  std::string name;
  type.GetName(&name);
  return name;
}

// --- Construction and handles -----------------------------------------------------------

TEST_F(ContainerRefnumTest, ReadOnlyFormsNameOnlyNonEmptyNames) {
  // An empty name and a null name produce the same interned type with no name. A non-empty name
  // produces a different type.
  const TDRNotifierRefnum empty(GetiL(), U(""));
  const TDRNotifierRefnum none(GetiL(), nullptr);
  ASSERT_FALSE(empty.IsNull());
  EXPECT_EQ(empty.GetImp(), none.GetImp());
  EXPECT_EQ(empty.HasName(), 0);
  EXPECT_EQ(TDRNotifierRefnum(GetiL(), U("n")).HasName(), 1);
  EXPECT_NE(TDRNotifierRefnum(GetiL(), U("n")).GetImp(), none.GetImp());
  // The writable form carries an empty name attribute all the same.
  EXPECT_EQ(TDWNotifierRefnum(GetiL().CheckOut(), U("")).HasName(), 1);
  // Unlike an empty name, a null name on the writable form adds no name attribute.
  EXPECT_EQ(TDWNotifierRefnum(GetiL().CheckOut(), nullptr).HasName(), 0);
  // Every kind answers its predicates and keeps its referenced type.
  struct Case {
    const char* what;
    TDR type;
    int32_t (TD::*predicate)() const;
    OMIdKind kind;
    // 1 for every kind except the data log, which does not report itself as a refnum with a sub
    // type.
    int32_t withSubType;
  } cases[] = {
      {"data log", TDRDataLogRefnum(GetiL()), &TD::IsDataLogRef, kOMIdKindDataLog, 0},
      {"notifier", TDRNotifierRefnum(GetiL(), nullptr), &TD::IsNotifierRef, kOMIdKindNotifier, 1},
      {"queue", TDRQueueRefnum(GetiL(), nullptr), &TD::IsQueueRef, kOMIdKindQueue, 1},
      {"user event", TDRUserEventRefnum(GetiL()), &TD::IsUserEventRef, kOMIdKindUserEvent, 1},
      {"data value", TDRDataValueRefnum(GetiL(), nullptr), &TD::IsDataValueRef, kOMIdKindDataValue, 1},
      {"FIFO", TDRFIFORefnum(GetiL(), nullptr), &TD::IsFIFORef, kOMIdKindFIFO, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.type.IsNull());
    EXPECT_EQ((c.type.*c.predicate)(), 1);
    EXPECT_EQ(c.type.IsContainerRef(), 1);
    EXPECT_EQ(c.type.IsRefnumWithSubType(), c.withSubType);
    // Wraps the same imp in the general container handle to read its kind and sub type whatever
    // the specific class.
    const TDRContainerRefnum view(c.type.GetImpPtr(), 1);
    EXPECT_EQ(view.GetRefnumKind(), c.kind);
    EXPECT_EQ(view.GetSubTD().GetImp(), GetiL().GetImp());
    EXPECT_EQ(TDEltTD(c.type, 0).GetImp(), GetiL().GetImp());
    EXPECT_TRUE(view.GetOMId());
  }
}

TEST_F(ContainerRefnumTest, HandlesHoldOnlyTheirKind) {
  const TDRDataLogRefnum log(GetiL());
  // Built with 0 as the second argument, the handle over a data log imp comes out empty; built
  // with 1 it holds the imp.
  EXPECT_TRUE(TDRDataLogRefnum(log.GetImpPtr(), 0).IsNull());
  EXPECT_FALSE(TDRDataLogRefnum(log.GetImpPtr(), 1).IsNull());
  // A queue handle built over a notifier imp comes out empty, so each specific handle accepts only
  // its own kind.
  EXPECT_TRUE(TDRQueueRefnum(TDRNotifierRefnum(GetiL(), nullptr).GetImpPtr(), 1).IsNull());
  EXPECT_TRUE(TDRContainerRefnum(TDRGenericRefnum().GetImpPtr(), 1).IsNull());
  EXPECT_FALSE(TDRContainerRefnum(TDRQXObjRefnum().GetImpPtr(), 1).IsNull());
  // An object reference's OMId is no container OMId.
  EXPECT_FALSE(TDRContainerRefnum(TDRQXObjRefnum().GetImpPtr(), 1).GetOMId());
  // Empty handles answer as empty.
  EXPECT_TRUE(TDRContainerRefnum().GetSubTD().IsNull());
  // Empty handles answer with neutral values instead of acting: SetSubTD fails with
  // kGenericFailure, the class ID is 0 and the external flag reads false.
  EXPECT_EQ(TDWContainerRefnum().SetSubTD(GetiL().CheckOut()), kGenericFailure);
  EXPECT_EQ(TDRQXObjRefnum(TDImpPtr(), 1).GetClassID(), 0);
  EXPECT_FALSE(TDRDataValueRefnum(TDImpPtr(), 1).IsExternal());
  // Only checks that setting the flag on an empty handle returns; there is nothing to read back.
  TDWDataValueRefnum(TDImpPtr(), 1).SetIsExternal(true);
}

TEST_F(ContainerRefnumTest, WritableFormsShareTheirSubTypeUntilCheckIn) {
  TDW element = GetiL().CheckOut();
  TDWQueueRefnum queue(element, U("q"));
  ASSERT_FALSE(queue.IsNull());
  // The writable sub type is not handed out as itself: the getter copies it.
  EXPECT_NE(queue.GetSubTD().GetImp(), element.GetImp());
  ASSERT_EQ(element.SetName(U("later")), kNoError);
  EXPECT_EQ(NameOf(queue.GetSubTD()), "later");
  // After the check-in the sub type is read-only and keeps the name given before it.
  const TDRQueueRefnum in = queue.CheckIn();
  EXPECT_EQ(in.GetSubTD().GetImp()->IsReadOnlyTD(), 1);
  EXPECT_EQ(NameOf(in.GetSubTD()), "later");
  // Replacing the sub type of a checked-out copy.
  TDWQueueRefnum out = in.CheckOut();
  EXPECT_EQ(out.SetSubTD(GetfD().CheckOut()), kNoError);
  // An empty writable sub type is refused with kBadArgument and leaves fD in place. That is why
  // the check-in equals the interned queue of fD named q.
  EXPECT_EQ(out.SetSubTD(TDW()), kBadArgument);
  EXPECT_EQ(out.CheckIn().GetImp(), TDRQueueRefnum(GetfD(), U("q")).GetImp());
  // An edit of the shared element after a check-in reaches the next one.
  TDW later = GetiL().CheckOut();
  TDWQueueRefnum edited(later, U("q"));
  // first is frozen at check-in, but edited still shares later. A second check-in after the rename
  // therefore yields the queue of the renamed element, not first.
  const TDRQueueRefnum first = edited.CheckIn();
  ASSERT_EQ(later.SetName(U("after")), kNoError);
  const TDRQueueRefnum expected(InterpretedStringToType("\"after\":iL"), U("q"));
  EXPECT_EQ(edited.CheckIn().GetImp(), expected.GetImp());
  EXPECT_NE(first.GetImp(), expected.GetImp());
  // A writable handle refuses a checked-in sub type.
  const TDWRefnum onInterned(TDWOMId(TDRContainerOMId(kOMIdKindQueue, GetiL()).OMIdGetImpForInternalUseOnly()));
  ASSERT_FALSE(onInterned.IsNull());
  EXPECT_TRUE(TDWContainerRefnum(onInterned.GetImpPtr(), 1).GetSubTD().IsNull());
  EXPECT_EQ(TDRContainerRefnum(onInterned.CheckIn().GetImpPtr(), 1).GetSubTD().GetImp(), GetiL().GetImp());
}

// --- Data value references ----------------------------------------------------------------

TEST_F(ContainerRefnumTest, TheExternalFlagMakesAnotherType) {
  // The external flag makes a distinct interned type: a different imp, a different hash and the
  // content bit 0x100 in CmpTD. Sorting puts the plain type before the external one.
  const TDRDataValueRefnum plain(GetiL(), nullptr);
  TDWDataValueRefnum w = plain.CheckOut();
  w.SetIsExternal(true);
  EXPECT_TRUE(w.IsExternal());
  const TDRDataValueRefnum external = w.CheckIn();
  ASSERT_FALSE(external.IsNull());
  EXPECT_TRUE(external.IsExternal());
  EXPECT_FALSE(plain.IsExternal());
  EXPECT_NE(external.GetImp(), plain.GetImp());
  EXPECT_NE(external.GetHashValue(), plain.GetHashValue());
  EXPECT_EQ(external.CmpTD(plain, 0) & 0x100, 0x100);
  // A check-out followed by a check-in of the plain type interns back to an equal type.
  EXPECT_EQ(plain.CmpTD(plain.CheckOut().CheckIn(), 0), 0);
  EXPECT_EQ(plain.CmpTD(TDRQueueRefnum(GetiL(), nullptr), 0) & 0x100, 0x100);
  // Not external sorts first.
  EXPECT_LT(plain.CompareForSorting(external), 0);
  EXPECT_GT(external.CompareForSorting(plain), 0);
  // The clone keeps the flag.
  EXPECT_TRUE(external.CheckOut().Clone().IsExternal());
  EXPECT_EQ(external.CheckOut().CheckIn().GetImp(), external.GetImp());

  // Collects the reports issued while it lives, so both debug prints below can be matched by id
  // and text.
  ReportCapture capture;
  external.GetImp()->PrintDebugStr(U(""));
  EXPECT_TRUE(capture.Has(0x0e1e000a, "\ttype = External Data Value refnum"));
  plain.GetImp()->PrintDebugStr(U(""));
  EXPECT_TRUE(capture.Has(0x0e1e000a, "\ttype = Data Value refnum"));
}

// Each row flattens the external type at one version, looks for its record inside the output and
// reads it back at the same version.
TEST_F(ContainerRefnumTest, TheExternalFlagIsPersistedFromItsRelease) {
  TDWDataValueRefnum w(GetiL().CheckOut(), nullptr);
  w.SetIsExternal(true);
  const TDRDataValueRefnum external = w.CheckIn();
  // The record: its size, the header, the OMId (kind 32, a sub type, its
  // number) and from 0x11002195 on the flag.
  struct Case {
    uint32_t version;
    const char* record;
    // False for the version before the flag is written, so the read-back type loses the external
    // flag there.
    bool readsExternal;
  } cases[] = {
      {0x11002194, "00 0a 00 70 00 20 00 01 00 00", false},
      {0x11002195, "00 0b 00 70 00 20 00 01 00 00 01", true},
      {kCurrent, "00 0b 00 70 00 20 00 01 00 00 01", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version);
    const std::vector<uint8_t> bytes = Flattened(external, c.version);
    const std::string hex = Hex(bytes);
    // The record is searched for as a substring, since the flattened output carries headers and
    // other records around it.
    EXPECT_NE(hex.find(Hex(Bytes(c.record))), std::string::npos) << hex;
    const TDR back = Unflattened(bytes, c.version);
    ASSERT_TRUE(back.IsDataValueRef());
    // IsDataValueRef is asserted first, so that wrapping the result as a data value handle holds
    // an imp.
    EXPECT_EQ(TDRDataValueRefnum(back.GetImpPtr(), 1).IsExternal(), c.readsExternal);
  }
}

// --- Object references ------------------------------------------------------------------------

// An external class without a name is not written, so a record that states
// one (type 1, a name of no elements) reads as the reference without it, and
// written back reads as itself.
TEST_F(ContainerRefnumTest, AnExternalClassWithoutANameIsNone) {
  // Kept alive for the whole test while the record is read and written back.
  qxtest::FakeQXObjectManager objects;
  const TDR read = Unflattened(Bytes("00 00 00 01  00 14 00 70 00 08 00 00 00 03 00 01 00 00 00 01 00 00 00 00"
                                     "  00 01 00 00"),
                               kCurrent);
  // The external class in the record is dropped, so the read type is the plain object reference of
  // class 3.
  EXPECT_EQ(read.GetImp(), TDRQXObjRefnum(3).GetImp());
  // Flattening the read type and reading it again yields the same interned imp.
  EXPECT_EQ(Unflattened(Flattened(read, kCurrent), kCurrent).GetImp(), read.GetImp());
}

TEST_F(ContainerRefnumTest, ObjectReferences) {
  const TDRQXObjRefnum byClass(12);
  TDWQXObjRefnum named(12);
  ASSERT_EQ(named.SetName(U("ref")), kNoError);
  // A void sub type is none.
  EXPECT_EQ(TDRQXObjRefnum(12, GetVoidTD(), U("ref")).GetImp(), named.CheckIn().GetImp());
  EXPECT_EQ(TDRQXObjRefnum(12, GetVoidTD(), U("")).GetImp(), byClass.GetImp());
  EXPECT_EQ(TDWQXObjRefnum(12, GetVoidTD().CheckOut(), U("")).HasName(), 0);
  // A default-constructed object reference has class ID 3.
  EXPECT_EQ(TDRQXObjRefnum().GetClassID(), 3);
  // 0x4000 is the lowest class ID treated as a BD class here; 0x3FFF is not.
  EXPECT_EQ(TDRQXObjRefnum(0x4000).IsQXObjBDClass(), 1);
  EXPECT_EQ(TDRQXObjRefnum(0x3FFF).IsQXObjBDClass(), 0);
  EXPECT_EQ(TDRQXObjRefnum(0xFFFF).GetClassID(), 0xFFFF);
  EXPECT_EQ(byClass.GetOMId().GetClassID(), 12);
  EXPECT_EQ(TDRQXObjRefnum(GetiL()).IsNull(), true);
  EXPECT_EQ(TDRQXObjRefnum(TDR(byClass)).GetImp(), byClass.GetImp());
  QualifiedName ext(std::string("Ext"));
  // Built with an external class name and a sub type; both are read back unchanged.
  const TDRQXObjRefnum external(12, GetiL(), 0x41424344, ext, nullptr);
  EXPECT_TRUE(external.GetOMId().GetExtClassName().Equal(ext));
  EXPECT_EQ(external.GetSubTD().GetImp(), GetiL().GetImp());

  qxtest::FakeQXObjectManager host;
  host.controlClass = 40;
  EXPECT_EQ(TDRQXObjRefnum(1).IsQXObjAppRef(), 1);
  EXPECT_EQ(TDRQXObjRefnum(138).IsQXObjComponentRef(), 1);
  EXPECT_EQ(TDRQXObjRefnum(2).IsQXObjVIRef(), 1);
  EXPECT_EQ(TDRQXObjRefnum(40, GetiL(), nullptr).IsQXObjStrictControlRef(), 1);
  EXPECT_EQ(TDRQXObjRefnum(40).IsQXObjControlRef(), 1);
  EXPECT_EQ(TDRQXObjRefnum(40).IsQXObjStrictControlRef(), 0);
  EXPECT_EQ(TDRQXObjRefnum(91).IsQXObjQXTargetRef(), 1);
  EXPECT_EQ(TDRQXObjRefnum(112).IsQXObjSceneRef(), 1);
  EXPECT_EQ(TDRQXObjRefnum(73).IsQXObjProjectRef(), 1);
  EXPECT_EQ(TDRQXObjRefnum(2).IsRecursiveType(), 0);

  ReportCapture capture;
  // The debug print reports the type line and the class ID as two separate reports.
  TDRQXObjRefnum(7).GetImp()->PrintDebugStr(U(""));
  EXPECT_TRUE(capture.Has(0x0e1e000a, "\ttype = QX object refnum"));
  EXPECT_TRUE(capture.Has(0x0e1d000b, "\tclass ID = 7"));
}

TEST_F(ContainerRefnumTest, ObjectReferenceComparisonOptions) {
  qxtest::FakeQXObjectManager host;
  // With class 50 untyped on the host, references of that class compare equal whatever their sub
  // types.
  host.untypedClass = 50;
  const TDRQXObjRefnum a(50, GetiL(), nullptr);
  const TDRQXObjRefnum b(51, GetiL(), nullptr);
  // An untyped class: equal whatever the sub types.
  EXPECT_EQ(a.CmpTD(TDRQXObjRefnum(50, GetfD(), nullptr), 0), 0);
  // Option 0x40000000 makes classes 50 and 51 compare equal, while option 0 reports 64 for them.
  EXPECT_EQ(a.GetImp()->CmpTD(b.GetImp(), 0x40000000, 0), 0);
  EXPECT_EQ(a.CmpTD(b, 0), 64);

  struct Compatible : qxtest::StubObjectManager {
    bool IsOMIdCompatible(const TDROMId&, const TDROMId&) override { return true; }
  } compatible;
  SetTDObjectManager(&compatible);
  struct Case {
    // options is the mask passed to CmpTD; result is the exact bitmask expected back.
    int32_t options, result;
  } cases[] = {
      {0, 64},                 // classes compared strictly
      {0x2000, 16},            // the host relates them
      {0x40000, 16},           // also when typedefs are ignored
      {0x2000 | 0x800000, 0},  // convertible not wanted
      {0x2000 | 0x800, 2},     // convertible reported as names
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(a.GetImp()->CmpTD(b.GetImp(), c.options, 0), c.result);
  }
  SetTDObjectManager(nullptr);

  // Either side without OMId: the types differ.
  const TDR bare(TDImpPtr(new TDQXObjRefnumImp(TDOMIdImpPtr(), TDNameImpPtr(), TDTypedefImpPtr())), 1);
  EXPECT_EQ(TDRRefnum(bare.GetImpPtr(), 1).GetRefnumKind(), kRefnumKindNone);
  EXPECT_EQ(static_cast<const TDRefnumImp*>(a.GetImp())->CmpRefnumParts(bare.GetImp(), 0), 0x100);
}

TEST_F(ContainerRefnumTest, StrictVIReferencesWithATypedefReferToTheirType) {
  qxtest::FakeQXObjectManager host;
  const TDR function =
      TDRQXObjRefnum(InterpretedStringToType("#8x0:a:b:0,c:0,d:0}e:[{f:\"p\"g:iL,h:1,i:0}]}")).GetSubTD();
  ASSERT_TRUE(function.IsFunction());
  TDW named = function.CheckOut();
  TDWTypedef typedefAttr;
  ASSERT_EQ(typedefAttr.AppendNameElement("a.qv"), kNoError);
  ASSERT_EQ(named.SetTypedef(typedefAttr), kNoError);
  const TDRQXObjRefnum withTypedef(kQXObjClassVI, named.CheckIn(), nullptr);
  const TDRQXObjRefnum plain(kQXObjClassVI, function, nullptr);
  ASSERT_EQ(withTypedef.IsQXObjStrictVIRef(), 1);
  const bool was = TDRecursiveTypesEnabled();
  TDEnableRecursiveTypes(true);
  // Only a strict VI reference whose function type carries a typedef counts as a reference to its
  // type, and only while recursive types are enabled.
  EXPECT_EQ(IsReferenceToType(withTypedef), 1);
  EXPECT_EQ(IsReferenceToType(plain), 0);
  TDEnableRecursiveTypes(false);
  EXPECT_EQ(IsReferenceToType(withTypedef), 0);
  TDEnableRecursiveTypes(was);
}

// --- Comparison of referenced types -------------------------------------------------------------

TEST_F(ContainerRefnumTest, ReferencedTypesDecideTheComparison) {
  // Differences in the referenced element types are reported as 0x4000. Queue names and the
  // element's own name do not count.
  struct Case {
    const char* what;
    TDR a, b;
    int32_t result;
  } cases[] = {
      {"equal element types", TDRQueueRefnum(GetiL(), nullptr), TDRQueueRefnum(GetiL(), U("other")), 0},
      {"other element types", TDRQueueRefnum(GetiL(), nullptr), TDRQueueRefnum(GetfD(), nullptr), 0x4000},
      {"one interned OMId without element type", TDRQueueRefnum(), TDRQueueRefnum(TDR(), U("x")), 0},
      {"only one has an element type", TDRQueueRefnum(), TDRQueueRefnum(GetiL(), nullptr), 0x4000},
      {"other kinds", TDRQueueRefnum(GetiL(), nullptr), TDRNotifierRefnum(GetiL(), nullptr), 0x4000},
      {"element names do not count", TDRFIFORefnum(GetiL(), nullptr),
       TDRFIFORefnum(InterpretedStringToType("\"e\":iL"), nullptr), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a.CmpTD(c.b, 0), c.result);
  }
  // Two OMId objects without element types: nothing says they match.
  EXPECT_EQ(TDWQueueRefnum().CmpTD(TDWQueueRefnum(), 0), 0x4000);
}

// --- Conversions and mutation -------------------------------------------------------------------

ZvErr g_probeResult = kNoError;
const TDImp* g_probeRefnum = nullptr;
QXContext* g_probeContext = nullptr;

// A probe function with the installed signature: it records the refnum and context, ignores the
// data pointers and returns the chosen result.
ZvErr RecordProbe(const TDRContainerRefnum& refnum, QXContext* context, const unsigned char*, unsigned char*) {
  g_probeRefnum = refnum.GetImp();
  g_probeContext = context;
  return g_probeResult;
}

TEST_F(ContainerRefnumTest, ProbesOfNotifiersAndQueuesAskTheHost) {
  // Option 4 in the calls below routes notifier and queue conversions to a string through the host
  // probe.
  const uint32_t cookie = 9;
  LStrHandle text = nullptr;
  const TDRNotifierRefnum notifier(GetiL(), nullptr);
  {
    ReportCapture capture;
    // With no probe function installed, the conversion fails with kGenericFailure and reports
    // which setter is missing.
    EXPECT_EQ(TDR(notifier).CopyDataConvert(GetStringTD(), &cookie, &text, 4), kGenericFailure);
    EXPECT_TRUE(capture.Has(kIdNoProbeFunc, "no host procedure installed: SetCopyDSMechToStringForProbeFunc"));
  }
  QXContext* context = reinterpret_cast<QXContext*>(0x1234);
  SetCopyDataConvertSourceContextForProbe(context);
  EXPECT_EQ(GetCopyDataConvertSourceContextForProbe(), context);
  SetCopyDSMechToStringForProbeFunc(&RecordProbe);
  g_probeResult = 7;
  // The probe's return value, 7, passes straight through CopyDataConvert.
  EXPECT_EQ(TDR(notifier).CopyDataConvert(GetStringTD(), &cookie, &text, 4), 7);
  EXPECT_EQ(g_probeRefnum, notifier.GetImp());
  EXPECT_EQ(g_probeContext, context);
  g_probeRefnum = nullptr;
  EXPECT_EQ(TDR(TDRQueueRefnum(GetiL(), nullptr)).CopyDataConvert(GetStringTD(), &cookie, &text, 4), 7);
  EXPECT_NE(g_probeRefnum, nullptr);
  // Without the option the refnum's own rules refuse a string.
  {
    ReportCapture capture;
    EXPECT_EQ(TDR(notifier).CopyDataConvert(GetStringTD(), &cookie, &text, 0), kBadArgument);
    EXPECT_FALSE(capture.WithId(0x0e1e0006).empty());
  }
  // Other kinds never probe.
  g_probeRefnum = nullptr;
  TDR(TDRFIFORefnum(GetiL(), nullptr)).CopyDataConvert(GetStringTD(), &cookie, &text, 4);
  EXPECT_EQ(g_probeRefnum, nullptr);
  // Both globals are reset so the probe does not reach later tests.
  SetCopyDSMechToStringForProbeFunc(nullptr);
  SetCopyDataConvertSourceContextForProbe(nullptr);
}

TEST_F(ContainerRefnumTest, DataLogsMutateTheirRecordType) {
  TDWDataLogRefnum log(GetBoolTD().CheckOut());
  TDImpPtr imp = log.GetImpPtr();
  // MutateBooleanTD takes the imp by address and may replace it. The data log is therefore
  // re-wrapped from imp to see its record type turned into the U16 boolean form.
  EXPECT_EQ(MutateBooleanTD(&imp, 1), 1);
  EXPECT_EQ(TDWDataLogRefnum(imp, 1).GetSubTD().IsBoolU16(), 1);
  EXPECT_EQ(log.IsDataLogFileRefType(), 1);
  // A checked-in record type is refused.
  const TDWRefnum shared(TDWOMId(TDRContainerOMId(kOMIdKindDataLog, GetBoolTD()).OMIdGetImpForInternalUseOnly()));
  ASSERT_EQ(shared.IsDataLogRef(), 1);
  ReportCapture capture;
  imp = shared.GetImpPtr();
  EXPECT_EQ(MutateBooleanTD(&imp, 1), 0);
  EXPECT_FALSE(capture.WithId(kIdReadOnlyMutation).empty());
  // Other container kinds keep their element.
  TDWQueueRefnum queue(GetBoolTD().CheckOut(), nullptr);
  imp = queue.GetImpPtr();
  EXPECT_EQ(MutateBooleanTD(&imp, 1), 0);
  EXPECT_EQ(TDRDataLogRefnum().IsDataLogFileRefType(), 0);
}

// --- Shared type and round trips ----------------------------------------------------------------

TEST_F(ContainerRefnumTest, TheSharedDataValueReferenceType) {
  // GetDataValRefTD returns the same object on every call: a data value reference named "Data
  // Value Refnum" that refers to fD.
  const TDR& shared = GetDataValRefTD();
  ASSERT_FALSE(shared.IsNull());
  EXPECT_EQ(&GetDataValRefTD(), &shared);
  EXPECT_EQ(shared.IsDataValueRef(), 1);
  EXPECT_EQ(NameOf(shared), "Data Value Refnum");
  EXPECT_EQ(TDRContainerRefnum(shared.GetImpPtr(), 1).GetSubTD().GetImp(), GetfD().GetImp());
}

TEST_F(ContainerRefnumTest, AQueueTypeRoundTripsWithItsElementRecordFirst) {
  const TDRQueueRefnum queue(GetiL(), U("q"));
  const std::vector<uint8_t> bytes = Flattened(queue, kCurrent);
  // Two records: the int32 first (number 0), then the queue, named "q",
  // whose payload is its kind 18, "has a sub type" and the number 0; then
  // one type, record 1.
  EXPECT_EQ(Hex(bytes), Hex(Bytes("00 00 00 02"
                                  " 00 05 00 03 00"
                                  " 00 0c 40 70 00 12 00 01 00 00 01 71"
                                  " 00 01 00 01")));
  const TDR back = Unflattened(bytes, kCurrent);
  // Reading the bytes back yields the interned imp of the original queue, with iL as its element.
  EXPECT_EQ(back.GetImp(), queue.GetImp());
  EXPECT_EQ(TDRQueueRefnum(back.GetImpPtr(), 1).GetSubTD().GetImp(), GetiL().GetImp());

  // An object reference with an external class name and a sub type.
  qxtest::FakeQXObjectManager host;
  // Neither the external class name nor the sub type is lost: the flattened and reread object
  // interns to the same imp.
  const TDRQXObjRefnum object(40, GetfD(), 0x41424344, QualifiedName(std::string("Lib")), U("o"));
  EXPECT_EQ(Unflattened(Flattened(object, kCurrent), kCurrent).GetImp(), object.GetImp());
}

}  // namespace
