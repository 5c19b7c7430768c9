// Visiting: every kind of type and every OMId class hands the visitor a
// handle on itself through the operation of its own handle class, the
// read-only one when it is checked in and the writable one otherwise; the
// operations a visitor leaves alone fall back to the plain ones (types) or do
// nothing (OMIds).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "TestApp.h"
#include "typhold/TDAlignmentMarker.h"
#include "typhold/TDAnalogWaveform.h"
#include "typhold/TDArray.h"
#include "typhold/TDAutoOMId.h"
#include "typhold/TDAutoRefnum.h"
#include "typhold/TDBlock.h"
#include "typhold/TDCluster.h"
#include "typhold/TDContainerRefnum.h"
#include "typhold/TDEventRegOMId.h"
#include "typhold/TDFixedPoint.h"
#include "typhold/TDFunction.h"
#include "typhold/TDIORefnum.h"
#include "typhold/TDIVIOMId.h"
#include "typhold/TDMapCollection.h"
#include "typhold/TDMeasureData.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDSetCollection.h"
#include "typhold/TDSimpleRefnum.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDTagBase.h"
#include "typhold/TDVariant.h"
#include "typhold/TypeManagerService.h"

namespace {

// Type constructors take names as unsigned bytes, so C string literals are reinterpreted here.
const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

using Call = std::pair<std::string, const void*>;
using Calls = std::vector<Call>;

// Records every operation called, by the name of its handle class, with the
// object the handle holds.
class RecordingVisitor : public ITDVisitor {
 public:
// For every handle class listed in the .def file, this defines both overrides, each recording the
// handle class name with its TDR or TDW prefix and the implementation pointer; the call list
// therefore shows which override ran and on which object.
#define QX_TD_HANDLE(Name)                                                                             \
  void VisitTDW##Name(TDW##Name& handle) override { calls.emplace_back("TDW" #Name, handle.GetImp()); } \
  void VisitTDR##Name(TDR##Name& handle) override { calls.emplace_back("TDR" #Name, handle.GetImp()); }
// OMId handle classes get the same pair of recording overrides as type handles.
#define QX_OMID_HANDLE(Name) QX_TD_HANDLE(Name)
#include "typhold/TDVisitedHandles.def"
#undef QX_OMID_HANDLE
#undef QX_TD_HANDLE
  // Generic fallbacks; a call recorded as bare "TDR" or "TDW" means no specific override matched.
  void VisitTDW(TDW& handle) override { calls.emplace_back("TDW", handle.GetImp()); }
  void VisitTDR(TDR& handle) override { calls.emplace_back("TDR", handle.GetImp()); }
  Calls calls;
};

// Overrides nothing but what it must.
class PlainVisitor : public ITDVisitor {
 public:
  // With only the generic overrides, every specific visit must fall back to these two for types,
  // or to nothing for OMIds.
  void VisitTDW(TDW& handle) override { calls.emplace_back("TDW", handle.GetImp()); }
  void VisitTDR(TDR& handle) override { calls.emplace_back("TDR", handle.GetImp()); }
  Calls calls;
};

// Each test runs between one Acquire and one Release of the type manager service, and SetUp fails
// the test when Acquire fails.
class VisitorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TypeManagerService()->Acquire(), kNoError); }
  void TearDown() override { TypeManagerService()->Release(); }
  qxtest::ScopedTestApp m_app;
};

// One checked-in type of a kind, and the handle class its visits name.
struct TypeCase {
  // Handle class name without its TDR or TDW prefix, as the recording visitor names it.
  std::string handle;
  TDR type;
};

// The numeric, analog waveform and simple refnum entries expand from their .def files, one per
// listed kind; every other entry is written out by hand with the smallest constructor that builds
// it.
std::vector<TypeCase> OneTypeOfEveryKind() {
  const TDR i32 = GetiL();
  std::vector<TypeCase> cases = {
#define QX_NUMERIC_KIND(Name, code, Comp, cplx, Attr, getter, debugName) {#Name, getter()},
#include "typhold/NumericKinds.def"
#undef QX_NUMERIC_KIND
      // The complex fixed-point kind passes the fixed-point views too.
      {"FixedPoint", TDRFixedPoint(1, 16, 8, 8)},
      {"FixedPoint", TDRComplexFixedPoint(1, 16, 8, 8)},
      {"String", TDRString()},
      {"Pict", TDRPict()},
      {"Path", TDRPath()},
      {"SubString", TDRSubString()},
      {"Tag", TDRTag()},
      {"UserDefinedTag", TDRUserDefinedTag(U("\005Class"))},
      {"Boolean", TDRBoolean()},
      {"BooleanU16", TDRBooleanU16()},
      {"Void", TDRVoid()},
      {"Ptr", TDRPtr()},
      {"CStr", TDRCStr()},
      {"PStr", TDRPStr()},
      {"PolyVI", TDRPolyVI(7u)},
      {"QXVariant", TDRQXVariant()},
      // A pointer-to is visited as the single container it is.
      {"SingleContainer", TDRPtrTo(i32, nullptr)},
      {"Cluster", TDRCluster(U("c"))},
      {"Block", TDRBlock()},
      {"AlignedBlock", TDRAlignedBlock(8, 4)},
      {"TypeBlock", TDRTypeBlock()},
      {"VoidBlock", TDRVoidBlock(i32)},
      {"RepeatedBlock", TDRRepeatedBlock()},
      {"AlignmentMarker", TDRAlignmentMarker()},
      {"Array", TDRArray(1, i32, nullptr)},
      {"SubArray", TDRSubArray(1, i32, nullptr)},
      {"ArrayDataPtr", TDRArrayDataPtr(1, i32, nullptr)},
      {"Function", TDRFunction()},
      {"SetCollection", TDRSetCollection(i32, nullptr)},
      {"MapCollection", TDRMapCollection(i32, GetfD(), nullptr)},
      {"Timestamp", TDRTimestamp()},
      {"DigitalTable", TDRDigitalTable()},
      {"DigitalWaveform", TDRDigitalWaveform()},
      {"VandrelDynamic", TDRVandrelDynamic()},
#define QX_ANALOG_WAVEFORM(Name, flavor, SampleKind) {#Name "Waveform", TDR##Name##Waveform()},
#include "typhold/AnalogWaveforms.def"
#undef QX_ANALOG_WAVEFORM
#define QX_SIMPLE_REFNUM(Name, kind, Predicate, debugText) {#Name "Refnum", TDR##Name##Refnum()},
#include "typhold/SimpleRefnumKinds.def"
#undef QX_SIMPLE_REFNUM
      {"DataLogRefnum", TDRDataLogRefnum(i32)},
      {"NotifierRefnum", TDRNotifierRefnum(i32, nullptr)},
      {"QueueRefnum", TDRQueueRefnum(i32, nullptr)},
      {"UserEventRefnum", TDRUserEventRefnum(i32)},
      {"DataValueRefnum", TDRDataValueRefnum(i32, nullptr)},
      {"FIFORefnum", TDRFIFORefnum(i32, nullptr)},
      {"QXObjRefnum", TDRQXObjRefnum(kQXObjClassVI)},
      {"OculRefnum", TDROculRefnum()},
      {"VisaRefnum", TDRVisaRefnum()},
      {"IVIRefnum", TDRIVIRefnum()},
      {"UserDefinedRefnum", TDRUserDefinedRefnum()},
      {"UserDefinedTagRefnum", TDRUserDefinedTagRefnum()},
      {"UserDefinedTagFlattenRefnum", TDRUserDefinedTagFlattenRefnum()},
      {"AcqzoRefnum", TDRAcqzoRefnum()},
      {"AutoRefnum", TDRAutoRefnum()},
      {"CallbackRefnum", TDRCallbackRefnum()},
      {"EventRegRefnum", TDREventRegRefnum()},
  };
  return cases;
}

// Each kind must make exactly one visit: the checked-in type names its TDR class with its own
// implementation, and a checked-out copy names its TDW class with the copy's implementation;
// Accept returns 1 in both cases.
TEST_F(VisitorTest, EveryKindOfTypeIsVisitedThroughItsOwnHandleClass) {
  for (const TypeCase& c : OneTypeOfEveryKind()) {
    SCOPED_TRACE(c.handle);
    ASSERT_FALSE(c.type.IsNull());
    ASSERT_EQ(c.type.IsReadOnlyTD(), 1);
    RecordingVisitor checkedIn;
    EXPECT_EQ(c.type.Accept(&checkedIn), 1);
    EXPECT_EQ(checkedIn.calls, (Calls{{"TDR" + c.handle, c.type.GetImp()}}));

    const TDW writable = c.type.CheckOut();
    ASSERT_FALSE(writable.IsNull());
    RecordingVisitor privateOne;
    EXPECT_EQ(writable.Accept(&privateOne), 1);
    EXPECT_EQ(privateOne.calls, (Calls{{"TDW" + c.handle, writable.GetImp()}}));
  }
}

// A visitor that overrides only the generic operations sees the checked-in type as TDR and then
// the checked-out copy as TDW, in calling order.
TEST_F(VisitorTest, TypeOperationsAVisitorLeavesAloneFallBackToThePlainOnes) {
  for (const TypeCase& c : OneTypeOfEveryKind()) {
    SCOPED_TRACE(c.handle);
    const TDW writable = c.type.CheckOut();
    PlainVisitor visitor;
    c.type.Accept(&visitor);
    writable.Accept(&visitor);
    EXPECT_EQ(visitor.calls, (Calls{{"TDR", c.type.GetImp()}, {"TDW", writable.GetImp()}}));
  }
  // Null handles return 0 from Accept and visit nothing.
  RecordingVisitor none;
  EXPECT_EQ(TDR().Accept(&none), 0);
  EXPECT_EQ(TDW().Accept(&none), 0);
  EXPECT_TRUE(none.calls.empty());
}

// One checked-in OMId of a class, and the handle class its visits name.
struct OMIdCase {
  std::string handle;
  TDROMId omId;
};

// Builds one checked-in OMId per class, using the smallest constructor that makes it.
std::vector<OMIdCase> OneOMIdOfEveryClass() {
  const TDR i32 = GetiL();
  return {
      {"BasicOMId", TDRBasicOMId(kOMIdKindOccurrence)},
      {"ContainerOMId", TDRContainerOMId(kOMIdKindQueue, i32)},
      {"IOOMId", TDRIOOMId(kOMIdKindVisa, U("Instr"))},
      {"UserDefinedOMId", TDRUserDefinedOMId(kOMIdKindUserDefined, U("Type"), U("Class"))},
      {"QXObjOMId", TDRQXObjOMId(kQXObjClassVI, i32)},
      {"AutoOMId", TDRAutoOMId()},
      {"EventRegOMId", TDREventRegOMId(TDREventRegOMIdInfo(1, 0x20, i32))},
      {"IVIOMId", TDRIVIOMId(U("IVI"))},
  };
}

// OMIds visit their own TDR or TDW class in the same way as types, but a visitor that leaves those
// operations alone receives no call at all, not even a generic one.
TEST_F(VisitorTest, EveryOMIdClassIsVisitedThroughItsOwnHandleClass) {
  for (const OMIdCase& c : OneOMIdOfEveryClass()) {
    SCOPED_TRACE(c.handle);
    ASSERT_TRUE(c.omId);
    ASSERT_EQ(c.omId.GetImp()->IsReadOnlyOMId(), 1);
    RecordingVisitor checkedIn;
    EXPECT_EQ(c.omId.Accept(&checkedIn), 1);
    EXPECT_EQ(checkedIn.calls, (Calls{{"TDR" + c.handle, c.omId.GetImp()}}));

    const TDWOMId writable = c.omId.CheckOut();
    ASSERT_TRUE(writable);
    RecordingVisitor privateOne;
    EXPECT_EQ(writable.Accept(&privateOne), 1);
    EXPECT_EQ(privateOne.calls, (Calls{{"TDW" + c.handle, writable.GetImp()}}));

    // Unless a visitor takes them, OMIds are passed by.
    PlainVisitor plain;
    c.omId.Accept(&plain);
    writable.Accept(&plain);
    EXPECT_TRUE(plain.calls.empty());
  }
  RecordingVisitor none;
  // Both a default-constructed OMId handle and the null OMId return 0 from Accept and visit
  // nothing.
  EXPECT_EQ(TDROMId().Accept(&none), 0);
  EXPECT_EQ(GNullOMId().Accept(&none), 0);
  EXPECT_TRUE(none.calls.empty());
}

// An event info built around a writable Int32 visits the interned checked-in OMId made from the
// same numbers and the checked-in Int32, so the implementation pointers must be identical.
TEST_F(VisitorTest, AnEventInfoIsVisitedAsTheInternedOMIdOfThatInfo) {
  TDW sub = GetiL().CheckOut();
  const TDWEventRegOMIdInfo info(3, 0x40, sub);
  RecordingVisitor visitor;
  info.GetImpForInternalUseOnly()->Accept(&visitor);
  const TDREventRegOMId expected{TDREventRegOMIdInfo(3, 0x40, GetiL())};
  ASSERT_TRUE(expected);
  EXPECT_EQ(visitor.calls, (Calls{{"TDREventRegOMId", expected.GetImp()}}));
}

}  // namespace
