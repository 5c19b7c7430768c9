// The analog waveform kinds: their element layouts, sample types, flavors,
// handles and kind tests, interning, and their type records.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "TestApp.h"
#include "TestStreams.h"
#include "TestTypeRecords.h"
#include "typhold/PersistTDData.h"
#include "typhold/TDAnalogWaveform.h"
#include "typhold/TDArray.h"
#include "typhold/TDDataType.h"
#include "typhold/TDNumeric.h"
#include "typhold/TypeManagerService.h"

using qxtest::kCurrentVersion;

namespace {

// NameOf copies a type's name into a std::string so element names can be compared directly.
std::string NameOf(const TD& type) {
  std::string s;
  type.GetName(&s);
  return s;
}

// Every member: its flavor, the code of its samples, its kind test and its
// handles' views of an implementation.
struct Member {
  const char* name;
  MDTFlavor flavor;
  int16_t sampleCode;
  // make returns the member's interned read-only type; two calls must give equal handles.
  TDR (*make)();
  int32_t (TD::*predicate)() const;
  // readOnlyHandleHolds builds the member's read-only handle from an implementation and tells
  // whether that handle accepted it, meaning the handle is not null.
  bool (*readOnlyHandleHolds)(const TDImpPtr&);
};

// Each entry is generated from AnalogWaveforms.def: the macro pastes the member name into the
// sample type code constant, the TDR…Waveform factory, the TD::Is…Waveform test and the handle
// lambda.
const Member kMembers[] = {
#define QX_ANALOG_WAVEFORM(Name, flavor, SampleKind)                                                            \
  {#Name, flavor, kTD##SampleKind##Code, [] { return TDR(TDR##Name##Waveform()); }, &TD::Is##Name##Waveform, \
   [](const TDImpPtr& imp) { return !TDR##Name##Waveform(imp, 1).IsNull(); }},
#include "typhold/AnalogWaveforms.def"
#undef QX_ANALOG_WAVEFORM
};

TEST(AnalogWaveformTypes, EveryMemberHasItsFlavorSamplesAndLayout) {
  for (const Member& m : kMembers) {
    SCOPED_TRACE(m.name);
    const TDR type = m.make();
    ASSERT_FALSE(type.IsNull());
    EXPECT_TRUE(type.IsReadOnlyTD());
    EXPECT_EQ(type.GetTypeCode(), kTDMeasureDataCode);
    EXPECT_EQ(TDRMeasureData(type.GetImpPtr(), 1).GetFlavor(), m.flavor);
    EXPECT_TRUE(type.IsMDT() && type.IsAnyWaveform() && type.IsAnalogWaveform());
    EXPECT_TRUE((type.*m.predicate)());
    EXPECT_FALSE(type.IsDigitalWaveform() || type.IsTimestamp() || type.IsVandrelDynamic());
    EXPECT_EQ(type, m.make());  // interned

    const TDRAnalogWaveform analog(type.GetImpPtr(), 1);
    EXPECT_EQ(analog.GetYArrayType().GetTypeCode(), m.sampleCode);
    EXPECT_FALSE(analog.GetYArrayType().HasName());
    const TDR y = analog.GetWaveformWave();
    EXPECT_EQ(NameOf(y), "Y");
    EXPECT_TRUE(y.IsArrayOnly());
    EXPECT_EQ(TDArrayNumDims(y), 1u);
    // A dimension size of -1 marks the Y array as variable length.
    EXPECT_EQ(TDArrayDimSize(y, 0), -1);

    const TDRCluster elt = analog.GetEltTD();
    // The old float64 kind keeps six elements, with a float64 t0 and an extra "hi res t0"; every
    // other kind has five elements with a timestamp t0.
    const bool old = m.flavor == kMDTFlavorOldFloat64Waveform;
    const std::vector<std::string> names =
        old ? std::vector<std::string>{"t0", "dt", "Y", "error", "hi res t0", "attributes"}
            : std::vector<std::string>{"t0", "dt", "Y", "error", "attributes"};
    ASSERT_EQ(TDNumElts(elt), names.size());
    for (uint32_t i = 0; i < names.size(); ++i) EXPECT_EQ(NameOf(TDEltTD(elt, i)), names[i]);
    EXPECT_EQ(TDEltTD(elt, 0).IsTimestamp(), !old);
    EXPECT_EQ(TDEltTD(elt, 1).GetTypeCode(), kTDFloat64Code);
    EXPECT_EQ(TDEltTD(elt, 2), y);
    EXPECT_TRUE(TDEltTD(elt, 3).IsErrorCluster(0));
    // The attributes variant is always the last element: index 5 for the old kind and 4 for the
    // others.
    EXPECT_TRUE(TDEltTD(elt, names.size() - 1).IsQxVariant());

    // Only the member's own handles (and the float64 ones for the old kind)
    // accept it.
    for (const Member& other : kMembers) {
      // A handle accepts the type when the flavors match; the float64 handle also takes the old
      // float64 kind, since that kind counts as a float64 waveform.
      const bool accepts = other.flavor == m.flavor || (old && other.flavor == kMDTFlavorFloat64Waveform);
      EXPECT_EQ(other.readOnlyHandleHolds(type.GetImpPtr()), accepts) << other.name;
    }
  }
}

TEST(AnalogWaveformTypes, TheOldFloat64WaveformKeepsTheOldLayout) {
  const TDROldFloat64Waveform old;
  ASSERT_FALSE(old.IsNull());
  EXPECT_EQ(old.GetFlavor(), kMDTFlavorOldFloat64Waveform);
  const TDRCluster elt = old.GetEltTD();
  ASSERT_EQ(TDNumElts(elt), 6u);
  EXPECT_EQ(TDEltTD(elt, 0).GetTypeCode(), kTDFloat64Code);
  EXPECT_EQ(NameOf(TDEltTD(elt, 0)), "t0");
  const TDR hiRes = TDEltTD(elt, 4);
  EXPECT_EQ(NameOf(hiRes), "hi res t0");
  ASSERT_EQ(TDNumElts(hiRes), 2u);
  // "hi res t0" is a cluster of two doubles.
  EXPECT_EQ(TDEltTD(hiRes, 0), GetfD());
  EXPECT_EQ(TDEltTD(hiRes, 1), GetfD());
  EXPECT_TRUE(old.IsFloat64Waveform());
  EXPECT_FALSE(TDRFloat64Waveform(old.GetImpPtr(), 1).IsNull());
  EXPECT_TRUE(TDRFloat32Waveform(old.GetImpPtr(), 1).IsNull());
  // The acceptance runs one way only: the current float64 waveform is not the old kind, and the
  // two types differ.
  EXPECT_FALSE(TDRFloat64Waveform().IsOldFloat64Waveform());
  EXPECT_NE(old, TDRFloat64Waveform());
}

TEST(AnalogWaveformTypes, PrivateTypesAndTheirCopies) {
  const TDRComplex128Waveform shared;
  const TDWComplex128Waveform w;
  ASSERT_FALSE(w.IsNull());
  EXPECT_FALSE(w.IsReadOnlyTD());
  // A writable handle holds a private type; checking it in, checking the interned type out and in
  // again, and cloning all yield the one interned type.
  EXPECT_EQ(w.CheckIn(), shared);
  EXPECT_EQ(shared.CheckOut().CheckIn(), shared);
  EXPECT_EQ(w.Clone().CheckIn(), shared);
  // A writable handle refuses the interned type, a kind handle another kind.
  EXPECT_TRUE(TDWComplex128Waveform(shared.GetImpPtr(), 1).IsNull());
  EXPECT_TRUE(TDRAnalogWaveform(TDRDigitalWaveform().GetImpPtr(), 1).IsNull());
  // A digital waveform is measure data but not an analog waveform, and a double is neither.
  EXPECT_FALSE(TDRMeasureData(TDRDigitalWaveform().GetImpPtr(), 1).IsNull());
  EXPECT_TRUE(TDRAnalogWaveform(GetfD().GetImpPtr(), 1).IsNull());

  // The samples of a private waveform are a new private copy each time, of
  // the interned one the one shared type.
  const TDWFloat32Waveform privateOne;
  const TDW a = privateOne.GetYArrayType();
  const TDW b = privateOne.GetYArrayType();
  ASSERT_FALSE(a.IsNull());
  // Each call on a private waveform returns a separate writable implementation.
  EXPECT_NE(a.GetImp(), b.GetImp());
  EXPECT_FALSE(a.IsReadOnlyTD());
  EXPECT_EQ(a.GetTypeCode(), kTDFloat32Code);
  const TDRFloat32Waveform interned;
  EXPECT_EQ(interned.GetYArrayType(), interned.GetYArrayType());
  EXPECT_TRUE(interned.GetYArrayType().IsReadOnlyTD());
  // A default analog waveform handle has no sample type.
  EXPECT_TRUE(TDRAnalogWaveform().GetYArrayType().IsNull());

  // Without an element there are no samples.
  TDWInt8Waveform bare;
  // Setting an empty cluster as the element removes the Y element, so both the sample type and the
  // wave come out null.
  bare.SetEltTD(TDWCluster());
  EXPECT_TRUE(bare.GetYArrayType().IsNull());
  EXPECT_TRUE(bare.GetWaveformWave().IsNull());
}

// m_app is constructed before SetUp acquires the type manager service and is destroyed after
// TearDown releases it, so the service is held for exactly the length of each test.
class AnalogWaveformRecords : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TypeManagerService()->Acquire(), kNoError); }
  void TearDown() override { TypeManagerService()->Release(); }
  qxtest::ScopedTestApp m_app;
};

TEST_F(AnalogWaveformRecords, EveryMemberRoundTripsToItsInternedType) {
  // One context at the current version serves every member's round trip.
  PersistTDData context{kCurrentVersion, nullptr};
  for (const Member& m : kMembers) {
    SCOPED_TRACE(m.name);
    const TDR type = m.make();
    // Writing a type's record and reading it back must give the very same interned type, compared
    // by handle equality.
    EXPECT_EQ(qxtest::RoundTripOneType(&context, type), type);
  }
}

}  // namespace
