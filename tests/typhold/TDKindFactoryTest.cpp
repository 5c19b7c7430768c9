// The factories of the cluster, Boolean, void, pointer, string-pointer and
// string-like kinds: what each creates, its unflatten handler, and the codes
// under which the type manager's start enters it in the factory table.
#include <gtest/gtest.h>

#include "TestApp.h"
#include "TestSupport.h"
#include "typhold/TDCluster.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDTypeFactory.h"
#include "typhold/TypeManagerService.h"

namespace {

using qxtest::ReportCapture;

struct FactoryCase {
  const char* kind;
  const TDTypeFactory* factory;
  int16_t code;
  // The shared default type the factory answers as unflatten handler, or
  // null when it answers none.
  const TDR& (*handler)();
};

const FactoryCase kFactories[] = {
    {"void", &kTDVoidFactory, kTDVoidCode, &GetVoidTD},
    {"Boolean U16", &kTDBooleanU16Factory, kTDBooleanU16Code, nullptr},
    {"Boolean", &kTDBooleanFactory, kTDBooleanCode, &GetBoolTD},
    {"string", &kTDStringFactory, kTDStringCode, &GetStringTD},
    {"path", &kTDPathFactory, kTDPathCode, &GetPathTD},
    {"picture", &kTDPictFactory, kTDPictCode, &GetPictTD},
    {"CStr", &kTDCStrFactory, kTDCStrCode, nullptr},
    {"PStr", &kTDPStrFactory, kTDPStrCode, nullptr},
    {"sub-string", &kTDSubStringFactory, kTDSubStringCode, nullptr},
    {"cluster", &kTDClusterFactory, kTDClusterCode, &GetClust0TD},
    {"pointer", &kTDPtrFactory, kTDPtrCode, nullptr},
    {"pointer to", &kTDPtrToFactory, kTDPtrToCode, &GetPtrToTD},
};

// The type manager runs for the lifetime of the fixture, so the factories
// are in the table and the shared default types can be built.
class KindFactories : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TypeManagerService()->Acquire(), kNoError); }
  void TearDown() override { TypeManagerService()->Release(); }
  qxtest::ScopedTestApp m_app;
};

TEST_F(KindFactories, CreateAnEmptyWritableImplementationOfTheirKind) {
  for (const FactoryCase& c : kFactories) {
    SCOPED_TRACE(c.kind);
    ZvErr error = kNoError;
    const TDImpPtr imp = c.factory->CreateTD(nullptr, c.code, &error);
    ASSERT_TRUE(imp);
    EXPECT_EQ(error, kNoError);
    EXPECT_EQ(imp->GetTypeCode(), c.code);
    EXPECT_FALSE(imp->IsReadOnlyTD());
    EXPECT_EQ(imp->GetFlags(), 0u);
    EXPECT_FALSE(imp->GetNameNoCopy());
    EXPECT_FALSE(imp->GetTypedefNoCopy());
    // Every call makes a new object.
    EXPECT_NE(c.factory->CreateTD(nullptr, c.code, nullptr).get(), imp.get());

    // The same empty object the kind makes of itself, so that checking it
    // in yields the kind's unnamed default where the kind has one.
    const TDImpPtr empty = imp->MakeEmptyImp();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->GetTypeCode(), c.code);
    EXPECT_TRUE(imp->IsSameAs(*empty));
    if (c.handler) {
      EXPECT_EQ(imp->CheckIn().get(), c.handler().GetImp());
    }
  }
}

TEST_F(KindFactories, EmptyStringKindsAreVariableAndContainersHaveNoElements) {
  for (const FactoryCase* c : {&kFactories[3], &kFactories[4], &kFactories[5], &kFactories[8]}) {
    SCOPED_TRACE(c->kind);
    const TDImpPtr imp = c->factory->CreateTD(nullptr, c->code, nullptr);
    ASSERT_TRUE(imp && imp->IsStringBase());
    EXPECT_EQ(static_cast<const TDStringBaseImp*>(imp.get())->GetStringLen(), -1);
  }
  const TDImpPtr cluster = kTDClusterFactory.CreateTD(nullptr, kTDClusterCode, nullptr);
  EXPECT_EQ(TDRCluster(cluster->CheckIn(), 1).GetNumElts(), 0u);
  const TDImpPtr pointer = kTDPtrToFactory.CreateTD(nullptr, kTDPtrToCode, nullptr);
  EXPECT_TRUE(TDRSingleContainer(pointer->CheckIn(), 1).GetEltTD().IsNull());
}

TEST_F(KindFactories, AnswerTheirSharedDefaultTypeAsUnflattenHandler) {
  for (const FactoryCase& c : kFactories) {
    SCOPED_TRACE(c.kind);
    const TDImpPtr handler = c.factory->CreateUnflattenHandler(c.code);
    if (c.handler) {
      EXPECT_EQ(handler.get(), c.handler().GetImp());
    } else {
      EXPECT_FALSE(handler);
    }
  }
}

TEST_F(KindFactories, TheStartEntersEachForItsCodeWithoutReregistering) {
  for (const FactoryCase& c : kFactories) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(GetTypeFactory(c.code), c.factory);
    // Through the table, as the reader of type records reaches the kind.
    const TDImpPtr imp = GetTypeFactory(c.code)->CreateTD(nullptr, c.code, nullptr);
    ASSERT_TRUE(imp);
    EXPECT_EQ(imp->GetTypeCode(), c.code);
  }
  // A second start on a stopped manager fills the table again, and no code
  // is claimed by two kinds.
  TypeManagerService()->Release();
  ReportCapture capture;
  ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
  for (const qxtest::Report& r : capture.Under("typhold/")) EXPECT_LT(r.level, kDbgError) << r.text;
  EXPECT_FALSE(capture.Has(0x3e81a105, "Reregistering a type factory"));
  for (const FactoryCase& c : kFactories) EXPECT_EQ(GetTypeFactory(c.code), c.factory) << c.kind;
  // The numeric kinds keep their own codes.
  EXPECT_EQ(GetTypeFactory(kTDInt32Code), &kTDInt32Factory);
}

}  // namespace
