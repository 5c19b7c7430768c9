// The type manager service: its start and stop through the core service
// registry, the factory and dictionary tables it fills and empties, and the
// fixed-point assertion reporter it installs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "TestApp.h"
#include "TestKinds.h"
#include "TestSupport.h"
#include "typhold/FXP.h"
#include "typhold/FlattenedTypeCache.h"
#include "typhold/PersistTDData.h"
#include "typhold/QXCMutate.h"
#include "typhold/TDCluster.h"
#include "typhold/TDEnumUnits.h"
#include "typhold/TDEventRegOMId.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TDIVIOMId.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOMId.h"
#include "typhold/TDRefnum.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDTypeFactory.h"
#include "typhold/TMTypeList.h"
#include "typhold/TypeManager.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/PathManager.h"
#include "zorvik/ProtectedAtomicOperations.h"

namespace {

using qxtest::ReportCapture;

// A host's kind: one constant factory serving two codes (codes no kind of
// the library uses), entered by the host after each start of the library.
constexpr uint16_t kTestCode = 0xC0, kTestCodeWithAttribute = 0xC1;
class TestUInt8Factory : public TDTypeFactory {
 public:
  TDImpPtr CreateTD(TDDataReader*, int16_t code, ZvErr*) const override {
    return TDImpPtr(new qxtest::TestLeafImp(code));
  }
};
const TestUInt8Factory kTestUInt8Factory;
void RegisterTestUInt8() {
  RegisterTypeFactory(kTestCode, &kTestUInt8Factory);
  RegisterTypeFactory(kTestCodeWithAttribute, &kTestUInt8Factory);
}

class TestFactory : public TDTypeFactory {
 public:
  TDImpPtr CreateTD(TDDataReader*, int16_t, ZvErr*) const override { return TDImpPtr(); }
};

bool AllFactorySlotsNull() {
  for (int32_t code = 0; code < kTypeFactoryTableSize; ++code) {
    if (GetTypeFactory(static_cast<int16_t>(code))) return false;
  }
  return true;
}

// The core's stage-1 services run for the lifetime of the object.
class CoreRunning {
 public:
  CoreRunning() { EXPECT_EQ(ZVCoreInitServices(), kNoError); }
  ~CoreRunning() { ZVCoreUninitServices(); }

 private:
  qxtest::ScopedTestApp m_app;
};

TEST(TypeManagerService, DeclaresItsDependenciesInOrder) {
  ServiceDependencyList list;
  TypeManagerService()->AddDependencies(&list);
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetAt(0), MemoryManagerService());
  EXPECT_EQ(list.GetAt(1), PathManagerService());
  EXPECT_EQ(list.GetAt(2), ProtectedAtomicOperationsService());
  EXPECT_STREQ(TypeManagerService()->Name(), "TypeManager");
  EXPECT_EQ(TypeManagerService(), TypeManagerService());
}

TEST(TypeManagerService, StartsAndStopsThroughTheRegistry) {
  CoreRunning core;
  EXPECT_TRUE(AllFactorySlotsNull());
  EXPECT_EQ(GetNumDictionaries(), 0u);

  IServiceObject* services[] = {TypeManagerService(), nullptr};
  IServiceRegistry* registry = ServiceRegistryCreate(services);
  ASSERT_NE(registry, nullptr);
  ASSERT_EQ(registry->StartServices(), kNoError);
  RegisterTestUInt8();

  // The core's dictionaries lead the table, types first.
  ASSERT_GE(GetNumDictionaries(), 3u);
  ITDDictionary* const* dicts = GetTDDictionaries();
  EXPECT_EQ(dicts[0], &GTDDictionary());
  EXPECT_EQ(dicts[1], &TheNameDictionary());
  EXPECT_EQ(dicts[2], &TheTypedefDictionary());
  EXPECT_TRUE(TDRecursiveTypesTableExists());

  // The host's factory serves both its codes; a code with an enum or units
  // shares its base code's factory; codes no kind serves stay empty.
  EXPECT_EQ(GetTypeFactory(kTestCode), &kTestUInt8Factory);
  EXPECT_EQ(GetTypeFactory(kTestCodeWithAttribute), &kTestUInt8Factory);
  EXPECT_EQ(GetTypeFactory(kTDEnumUInt8Code), GetTypeFactory(kTDUInt8Code));
  EXPECT_EQ(GetTypeFactory(kTDFloat64UnitsCode), GetTypeFactory(kTDFloat64Code));
  EXPECT_EQ(GetTypeFactory(0x18), nullptr);
  EXPECT_EQ(GetTypeFactory(0x1F), nullptr);
  // Only the low byte of a code picks the slot.
  EXPECT_EQ(GetTypeFactory(static_cast<int16_t>(0x40C1)), &kTestUInt8Factory);
  // The numeric kinds serve their codes with an enum or units attribute
  // with the factory of the plain code.
  EXPECT_EQ(GetTypeFactory(kTDUInt8Code), &kTDUInt8Factory);
  EXPECT_EQ(GetTypeFactory(kTDEnumUInt8Code), &kTDUInt8Factory);

  // Interned types, one still held by the test.
  TDR held = qxtest::NewLeaf(kTDInt32Code, 1, "held").CheckIn();
  qxtest::NewCluster({qxtest::NewLeaf(kTDInt16Code, 2)}, "dropped").CheckIn();
  EXPECT_GT(GTDDictionary().GetSize(), 0);

  ASSERT_EQ(registry->StopServices(), kNoError);
  registry->Destroy();

  EXPECT_EQ(GetNumDictionaries(), 0u);
  EXPECT_TRUE(AllFactorySlotsNull());
  EXPECT_FALSE(TDRecursiveTypesTableExists());
  EXPECT_EQ(GTDDictionary().GetSize(), 0);
  EXPECT_EQ(TheNameDictionary().GetSize(), 0);
  // What the host still holds outlives the dictionaries.
  EXPECT_EQ(held.GetImp()->GetRefCount(), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(held.GetNamePStr() + 1), held.GetNamePStr()[0]), "held");
}

TEST(TypeManagerService, ASecondStartWorksLikeTheFirst) {
  qxtest::ScopedTestApp app;
  ReportCapture capture;
  IServiceObject* service = TypeManagerService();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(service->Acquire(), kNoError);
    RegisterTestUInt8();
    EXPECT_GE(GetNumDictionaries(), 3u);
    EXPECT_EQ(GetTypeFactory(kTestCodeWithAttribute), &kTestUInt8Factory);
    EXPECT_EQ(GetTypeFactory(kTDEnumUInt8Code), &kTDUInt8Factory);
    EXPECT_EQ(service->Release(), kNoError);
    EXPECT_EQ(GetNumDictionaries(), 0u);
    EXPECT_TRUE(AllFactorySlotsNull());
  }
  for (const qxtest::Report& r : capture.Under("typhold/")) EXPECT_LT(r.level, kDbgError) << r.text;
}

// Every kind of the library, as the start must enter it. A type code and the
// code of the empty implementation its factory makes before it reads a
// record: the numeric codes with an attribute make the plain kind until the
// attribute is read, and the refnum and measurement-data factories make
// nothing without the record (kTDNullCode).
struct CodeCase {
  int16_t code, made;
};
const CodeCase kLibraryCodes[] = {
    {kTDVoidCode, kTDVoidCode},
    {kTDInt8Code, kTDInt8Code},
    {kTDInt16Code, kTDInt16Code},
    {kTDInt32Code, kTDInt32Code},
    {kTDInt64Code, kTDInt64Code},
    {kTDUInt8Code, kTDUInt8Code},
    {kTDUInt16Code, kTDUInt16Code},
    {kTDUInt32Code, kTDUInt32Code},
    {kTDUInt64Code, kTDUInt64Code},
    {kTDFloat32Code, kTDFloat32Code},
    {kTDFloat64Code, kTDFloat64Code},
    {kTDFloatExtCode, kTDFloatExtCode},
    {kTDComplex64Code, kTDComplex64Code},
    {kTDComplex128Code, kTDComplex128Code},
    {kTDComplexExtCode, kTDComplexExtCode},
    {kTDEnumUInt8Code, kTDUInt8Code},
    {kTDEnumUInt16Code, kTDUInt16Code},
    {kTDEnumUInt32Code, kTDUInt32Code},
    {kTDFloat32UnitsCode, kTDFloat32Code},
    {kTDFloat64UnitsCode, kTDFloat64Code},
    {kTDFloatExtUnitsCode, kTDFloatExtCode},
    {kTDComplex64UnitsCode, kTDComplex64Code},
    {kTDComplex128UnitsCode, kTDComplex128Code},
    {kTDComplexExtUnitsCode, kTDComplexExtCode},
    {kTDBooleanU16Code, kTDBooleanU16Code},
    {kTDBooleanCode, kTDBooleanCode},
    {kTDStringCode, kTDStringCode},
    {kTDPathCode, kTDPathCode},
    {kTDPictCode, kTDPictCode},
    {kTDCStrCode, kTDCStrCode},
    {kTDPStrCode, kTDPStrCode},
    {kTDTagCode, kTDTagCode},
    {kTDSubStringCode, kTDSubStringCode},
    {kTDArrayCode, kTDArrayCode},
    {kTDArrayDataPtrCode, kTDArrayDataPtrCode},
    {kTDSubArrayCode, kTDSubArrayCode},
    {kTDClusterCode, kTDClusterCode},
    {kTDQXVariantCode, kTDQXVariantCode},
    {kTDMeasureDataCode, kTDNullCode},
    {kTDComplexFixedPointCode, kTDComplexFixedPointCode},
    {kTDFixedPointCode, kTDFixedPointCode},
    {kTDBlockCode, kTDBlockCode},
    {kTDTypeBlockCode, kTDTypeBlockCode},
    {kTDVoidBlockCode, kTDVoidBlockCode},
    {kTDAlignedBlockCode, kTDAlignedBlockCode},
    {kTDRepeatedBlockCode, kTDRepeatedBlockCode},
    {kTDAlignmentMarkerCode, kTDAlignmentMarkerCode},
    {kTDRefnumCode, kTDNullCode},
    {kTDSetCollectionCode, kTDSetCollectionCode},
    {kTDMapCollectionCode, kTDMapCollectionCode},
    {kTDPtrCode, kTDPtrCode},
    {kTDPtrToCode, kTDPtrToCode},
    {kTDFunctionCode, kTDFunctionCode},
    {kTDPolyVICode, kTDPolyVICode},
};
// The refnum kinds; each has a refnum factory and an OMId factory.
const OMIdKind kLibraryRefnumKinds[] = {0,  1,  2,  3,  4,  5,  7,  8,  9,  11, 13, 14, 15, 16, 17,
                                        18, 19, 20, 21, 23, 25, 27, 29, 31, 32, 33, 34, 35, 36, 37};

// After each start: every code and refnum kind of the library has the
// factories that make its kind, nothing else has one, and the dictionaries
// stand in the order a collection walks them. A second start enters all of
// it again without a report; each stop leaves the type-code and dictionary
// tables empty, while the refnum kinds keep their factories (a constant
// table, there before any start).
TEST(TypeManagerService, TheStartEntersEveryKindOfTheLibrary) {
  qxtest::ScopedTestApp app;
  ReportCapture capture;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);

    bool served[kTypeFactoryTableSize] = {};
    for (const CodeCase& c : kLibraryCodes) {
      SCOPED_TRACE(c.code);
      served[c.code] = true;
      const TDTypeFactory* factory = GetTypeFactory(c.code);
      ASSERT_NE(factory, nullptr);
      const TDImpPtr made = factory->CreateTD(nullptr, c.code, nullptr);
      EXPECT_EQ(made ? made->GetTypeCode() : kTDNullCode, c.made);
    }
    for (int32_t code = 0; code < kTypeFactoryTableSize; ++code) {
      if (served[code]) continue;
      EXPECT_EQ(GetTypeFactory(static_cast<int16_t>(code)), nullptr) << code;
    }

    bool isKind[kNumOMIdKinds] = {};
    for (OMIdKind kind : kLibraryRefnumKinds) {
      SCOPED_TRACE(kind);
      isKind[kind] = true;
      const TDRefnumFactory* refnums = GetRefnumFactory(kind);
      TDOMIdFactory* omIds = GetOMIdFactory(kind);
      ASSERT_NE(refnums, nullptr);
      ASSERT_NE(omIds, nullptr);
      // The kind's default refnum, and one on an OMId of the kind's factory:
      // both of the kind, on OMIds of one class.
      const TDImpPtr byDefault = refnums->create(TDOMIdImpPtr(), nullptr);
      const TDOMIdImpPtr omId = omIds->create(kind, nullptr);
      ASSERT_TRUE(byDefault && omId);
      EXPECT_EQ(omId->GetOMIdKind(), kind);
      const TDImpPtr onOMId = refnums->create(omId, nullptr);
      ASSERT_TRUE(onOMId);
      EXPECT_EQ(TDRefnumKindOf(byDefault.get()), kind);
      EXPECT_EQ(TDRefnumKindOf(onOMId.get()), kind);
      EXPECT_EQ(TDAsRefnum(onOMId.get())->GetOMId(), omId);
      const TDOMIdImp* defaultOMId = TDAsRefnum(byDefault.get())->GetOMId().get();
      const TDOMIdImp* madeOMId = omId.get();
      ASSERT_NE(defaultOMId, nullptr);
      EXPECT_EQ(typeid(*defaultOMId), typeid(*madeOMId));
    }
    for (OMIdKind kind = 0; kind < kNumOMIdKinds; ++kind) {
      if (isKind[kind]) continue;
      EXPECT_EQ(GetRefnumFactory(kind), nullptr) << kind;
      EXPECT_EQ(GetOMIdFactory(kind), nullptr) << kind;
    }

    const std::vector<ITDDictionary*> inOrder = {&GTDDictionary(),
                                                 &TheNameDictionary(),
                                                 &TheTypedefDictionary(),
                                                 &TheEnumDictionary(),
                                                 &TheUnitsDictionary(),
                                                 &TheEventRegOMIdInfoDictionary(),
                                                 &TheIVISubTypeDictionary(),
                                                 &TheOMIdDictionary()};
    EXPECT_EQ(std::vector<ITDDictionary*>(GetTDDictionaries(), GetTDDictionaries() + GetNumDictionaries()), inOrder);

    ASSERT_EQ(TypeManagerService()->Release(), kNoError);
    EXPECT_TRUE(AllFactorySlotsNull());
    for (OMIdKind kind = 0; kind < kNumOMIdKinds; ++kind) {
      EXPECT_EQ(GetRefnumFactory(kind) != nullptr, isKind[kind]) << kind;
      EXPECT_EQ(GetOMIdFactory(kind) != nullptr, isKind[kind]) << kind;
    }
    EXPECT_EQ(GetNumDictionaries(), 0u);
  }
  for (const qxtest::Report& r : capture.Under("typhold/")) EXPECT_LT(r.level, kDbgError) << r.text;
}

// The core and the type library are stopped and started again in one
// process: each round interns, flattens, reads back through the flattened-type
// cache and collects as the first one did, with no object of an earlier round
// left behind in a destroyed state.
TEST(TypeManagerService, WorksAgainAfterTheCoreAndTheLibraryRestart) {
  const unsigned char* const name = reinterpret_cast<const unsigned char*>("pair");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    CoreRunning core;
    IServiceObject* services[] = {TypeManagerService(), nullptr};
    IServiceRegistry* registry = ServiceRegistryCreate(services);
    ASSERT_NE(registry, nullptr);
    ASSERT_EQ(registry->StartServices(), kNoError);
    InitFlatTypeCache();
    TDEnableFlatTypeCache(true);
    EXPECT_STREQ(GTDDictionary().GetName(), "TD");
    EXPECT_TRUE(GNullTD().IsNull());
    {
      TDWCluster first(name), second(name);
      first << GetiL() << GetStringTD();
      second << GetiL() << GetStringTD();
      const TDR pair = first.CheckIn();
      ASSERT_FALSE(pair.IsNull());
      EXPECT_EQ(second.CheckIn().GetImp(), pair.GetImp());

      PersistTDData context(GetRunningVersion(), nullptr);
      UHandle flat = nullptr;
      ASSERT_EQ(FlattenOneType(&context, pair, &flat, nullptr), kNoError);
      for (int read = 0; read < 2; ++read) {
        TDR back;
        EXPECT_EQ(UnFlattenOneType(&context, flat, &back, nullptr), kNoError);
        EXPECT_EQ(back.GetImp(), pair.GetImp());
      }
      EXPECT_GT(FlattenedTypeCache::GetEntryCount(), 0);
      DSDisposeHandle(flat);
    }
    // The cluster goes; the shared default types of its elements stay.
    const int32_t interned = GTDDictionary().GetSize(), cached = FlattenedTypeCache::GetEntryCount();
    GarbageCollectDictionaries();
    EXPECT_LT(GTDDictionary().GetSize(), interned);
    EXPECT_LT(FlattenedTypeCache::GetEntryCount(), cached);

    TDEnableFlatTypeCache(false);
    ASSERT_EQ(registry->StopServices(), kNoError);
    registry->Destroy();
    DestroyFlatTypeCache();
    EXPECT_EQ(GTDDictionary().GetSize(), 0);
  }
}

TEST(TypeManagerService, TheStopReleasesTheSharedDefaultTypes) {
  qxtest::ScopedTestApp app;
  ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
  static GlobalTypeEntry entry;
  TDRegisterType(&entry, qxtest::NewLeaf(kTDFloat64Code, 3).CheckIn());
  ASSERT_FALSE(entry.m_type.IsNull());
  TypeManagerService()->Release();
  EXPECT_TRUE(entry.m_type.IsNull());
  // The default type was collected with the dictionaries.
  EXPECT_EQ(GTDDictionary().GetSize(), 0);
}

TEST(RegisterTypeFactory, ReportsInvalidCodesAndReregistration) {
  const TestFactory first, second;
  ReportCapture capture;

  RegisterTypeFactory(0x100, &first);
  ASSERT_EQ(capture.From("TD80ReadWrite.cpp").size(), 1u);
  EXPECT_EQ(capture.From("TD80ReadWrite.cpp")[0].text, "Registering an invalid type factory");
  EXPECT_EQ(capture.From("TD80ReadWrite.cpp")[0].level, kDbgError);
  EXPECT_TRUE(AllFactorySlotsNull());

  capture.Clear();
  RegisterTypeFactory(kTDInt32Code, &first);
  EXPECT_TRUE(capture.From("TD80ReadWrite.cpp").empty());
  RegisterTypeFactory(kTDInt32Code, &second);
  ASSERT_EQ(capture.From("TD80ReadWrite.cpp").size(), 1u);
  EXPECT_EQ(capture.From("TD80ReadWrite.cpp")[0].text, "Reregistering a type factory");
  EXPECT_EQ(capture.From("TD80ReadWrite.cpp")[0].level, kDbgError);
  EXPECT_EQ(GetTypeFactory(kTDInt32Code), &second);
  ClearTypeFactoryTable();
  EXPECT_TRUE(AllFactorySlotsNull());
}

TEST(RegisterTypeFactory, TheDefaultUnflattenHandlerIsNull) {
  const TestFactory factory;
  EXPECT_FALSE(factory.CreateUnflattenHandler(kTDInt32Code));
}

TEST(TypeManagerServiceDeathTest, AnEleventhDictionaryEndsTheProcess) {
  EXPECT_DEATH(
      {
        for (int i = 0; i < kMaxTDDictionaries + 1; ++i) RegisterTDDictionary(&GTDDictionary());
      },
      "Too many dictionaries registered");
}

TEST(TypeManagerService, ReportsFixedPointAssertionsOnlyWhileRunning) {
  qxtest::ScopedTestApp app;
  ReportCapture capture;
  ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
  typhold::FXP(uint64_t(0), 0, 0, false);  // a word length of 0 fails a check
  bool found = false;
  for (const qxtest::Report& r : capture.From("TypeManager.cpp")) {
    if (r.text.rfind("FXP assertion failed in: ", 0) != 0) continue;
    found = true;
    EXPECT_EQ(r.level, kDbgInfo2);
    EXPECT_NE(r.text.find(".  Failed assertion was "), std::string::npos) << r.text;
    EXPECT_NE(r.text.find(" with message \""), std::string::npos) << r.text;
    EXPECT_EQ(r.text.back(), '"') << r.text;
  }
  EXPECT_TRUE(found);
  TypeManagerService()->Release();

  capture.Clear();
  typhold::FXP(uint64_t(0), 0, 0, false);
  EXPECT_TRUE(capture.From("TypeManager.cpp").empty());
}

TEST(TypeManagerService, AssertionReportFormat) {
  ReportCapture capture;
  TypeManagerFXPAssert("FXP.cpp", 42, "m_wl >= 1", "Wordlenth out of range");
  ASSERT_EQ(capture.From("TypeManager.cpp").size(), 1u);
  EXPECT_EQ(capture.From("TypeManager.cpp")[0].text,
            "FXP assertion failed in: FXP.cpp:42.  Failed assertion was m_wl >= 1 with message \"Wordlenth out of "
            "range\"");
  EXPECT_EQ(capture.From("TypeManager.cpp")[0].level, kDbgInfo2);
}

}  // namespace
