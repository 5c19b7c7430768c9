// What the numeric base gives a numeric kind that is not one of the basic
// ones (the fixed-point kinds): no units, no pointer-sized mark, comparison
// and lossless conversion by range, and the representation index. A small
// fixed-point-like stand-in plays that kind here.
#include <gtest/gtest.h>

#include <new>

#include "TestApp.h"
#include "TestSupport.h"
#include "typhold/TDNumeric.h"

using namespace qxtest;
using typhold::FXP;

namespace {

// A signed 16-bit word with 8 fraction bits, under code 0x5F (or 0x5E).
class StandInFixedImp : public TDNumericImp {
 public:
  // Built with null name and typedef implementations. The code defaults to 0x5F and is kept for
  // every copy.
  explicit StandInFixedImp(int16_t code = 0x5F) : TDNumericImp(GNullNameImpPtr(), GNullTypedefImpPtr()), m_code(code) {}
  int16_t GetTypeCode() const override { return m_code; }
  // Copies keep the code. The nothrow allocation yields a null pointer on failure instead of
  // throwing.
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new (std::nothrow) StandInFixedImp(m_code)); }
  // Two bytes hold the 16-bit word.
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return 2; }
  int32_t IsFixedPoint() const override { return 1; }
  int32_t IsFractional() const override { return 1; }
  uint32_t WordLength() const override { return 16; }
  // The raw words -32768 and 32767 scaled by 2^-8 give these bounds: -32768 / 256 = -128 and 32767
  // / 256 = 127.99609375. Delta is one raw step, 1/256.
  double RangeMinF64() const override { return -128; }
  double RangeMaxF64() const override { return 127.99609375; }
  FXP RangeMin() const override { return FXP(static_cast<int64_t>(-32768), 16, 8); }
  FXP RangeMax() const override { return FXP(static_cast<int64_t>(32767), 16, 8); }
  FXP Delta() const override { return FXP(static_cast<int64_t>(1), 16, 8); }
  // -8 is the position of the lowest of the eight fraction bits.
  int16_t MinBitPos() const override { return -8; }
  void InitializeData(void* datum) const override { *static_cast<int16_t*>(datum) = 0; }
  // Every datum compares equal, so the tests only exercise type-level answers.
  int32_t CompareData(const void*, const void*) const override { return 0; }
  int32_t MSDecimalDigitPos(const void*) const override { return 0; }
  int32_t DecimalDigitsForAutoPrecision() const override { return 4; }
  // The fixed-point kinds decide comparisons with a basic numeric themselves.
  int32_t CmpTD(const TDImp* other, int32_t, int32_t) const override {
    // The same code gives 0, and any other type gets 0x4000000. The basic-kind test expects
    // exactly this value back.
    return other->GetTypeCode() == m_code ? 0 : 0x4000000;
  }

 private:
  int16_t m_code;
};

// Wraps a new implementation of the given code in a read-only handle.
TDR StandIn(int16_t code = 0x5F) { return TDR(TDImpPtr(new StandInFixedImp(code)), 1); }

class NumericBaseTest : public ::testing::Test {
 protected:
  ScopedTestApp m_app;
};

TEST_F(NumericBaseTest, NoUnitsAndNoPointerSizedMark) {
  ReportCapture capture;
  TDWNumeric fixed(StandIn().GetImpPtr(), 1);
  ASSERT_FALSE(fixed.IsNull());
  TDWUnits metres;
  metres.SetUnit(3, 1);
  // SetUnits still returns kNoError, but it reports "Units not supported" at level kDbgInfo2 and
  // leaves the type with no units. SetIntPtrT leaves IsIntPtrT at 0 as well.
  EXPECT_EQ(fixed.SetUnits(metres), kNoError);
  EXPECT_TRUE(capture.Has(0x4e750001, "Units not supported"));
  EXPECT_EQ(capture.WithId(0x4e750001)[0].level, kDbgInfo2);
  EXPECT_FALSE(static_cast<bool>(fixed.GetUnits()));
  EXPECT_EQ(fixed.RemoveUnits(), kNoError);
  EXPECT_EQ(fixed.HasUnits(), 0);
  fixed.SetIntPtrT();
  EXPECT_EQ(fixed.IsIntPtrT(), 0);
  EXPECT_EQ(static_cast<TDNumericImp*>(fixed.GetImp())->SupportsUnits(), 0);
  // The word-length answers of the base.
  EXPECT_EQ(fixed.IntegerWordLength(), 0);
  EXPECT_EQ(fixed.RealPartWordLength(), 16u);
  EXPECT_EQ(fixed.MaxBitPos(), 15);
  EXPECT_EQ(fixed.MinBitPos(), -8);
  // This kind is refused by the basic-numeric handle but accepted by the general numeric handle.
  EXPECT_TRUE(TDRBasicNumeric(StandIn()).IsNull());
  EXPECT_FALSE(TDRNumeric(StandIn()).IsNull());
}

TEST_F(NumericBaseTest, ABasicKindLetsTheFixedPointKindDecide) {
  const TDR fixed = StandIn();
  // Int32, a basic kind, returns the fixed-point kind's own answer, both on the implementation and
  // through the handle.
  EXPECT_EQ(TDRInt32().GetImp()->CmpTD(fixed.GetImp(), 0, 0), 0x4000000);
  EXPECT_EQ(TDRInt32().CmpTD(fixed, 0), 0x4000000);
}

TEST_F(NumericBaseTest, LosslessConversionOfIntegerAndFixedPointKindsByRange) {
  const TDR fixed = StandIn();  // -128 .. 127.996 in steps of 1/256
  // Int8 covers -128 to 127, which lies inside the kind's range, and every integer is a multiple
  // of 1/256.
  EXPECT_TRUE(TDRInt8().ConversionIsLossless(fixed));
  EXPECT_FALSE(TDRUInt8().ConversionIsLossless(fixed));  // 255 is beyond the range
  EXPECT_FALSE(fixed.ConversionIsLossless(TDRInt16()));   // the steps are finer
  // No lossless conversion is reported from this kind to Float64, nor from Float32 to this kind.
  EXPECT_FALSE(fixed.ConversionIsLossless(TDRFloat64()));
  EXPECT_FALSE(TDRFloat32().ConversionIsLossless(fixed));
}

TEST_F(NumericBaseTest, RepresentationIndexOfFixedPoint) {
  // Code 0x5F maps to index 14. 0x5E has no index and answers -1.
  EXPECT_EQ(TDRNumeric(StandIn(0x5F)).GetNumericRepEnumIndex(), 14);
  EXPECT_EQ(TDRNumeric(StandIn(0x5E)).GetNumericRepEnumIndex(), -1);
  ReportCapture capture;
  int16_t out = -1;
  // The invalid representation leaves the out value at its preset -1 and reports the error.
  TDRNumeric(StandIn(0x5E)).GetRepresentationEnumValue(TDRInt16(), &out);
  EXPECT_EQ(out, -1);
  EXPECT_TRUE(capture.Has(0x4e750006, "Invalid numeric representation"));
}

TEST_F(NumericBaseTest, CopyAttributesAtTheNumericLevel) {
  TDWNumeric fixed(StandIn().GetImpPtr(), 1);
  const TDR named = TDRInt16(TDRTypedef(), reinterpret_cast<const unsigned char*>("w"));
  // With option 3, CopyAttributes returns 1 and takes the typedef and the name but not an enum.
  // The name's length-prefixed form starts with 1, the length of "w".
  EXPECT_EQ(fixed.CopyAttributes(named, 3), 1);
  EXPECT_EQ(fixed.HasTypedef(), 1);
  EXPECT_EQ(fixed.GetNamePStr()[0], 1);
  EXPECT_EQ(fixed.HasEnum(), 0);
}

TEST_F(NumericBaseTest, LongDebugPrefixesAreCutToTheirBuffer) {
  std::string prefix(300, 'p');
  ReportCapture capture;
  // The 300-character prefix is cut to 254 characters before the type line is appended.
  TDRInt32().GetImp()->PrintDebugStr(reinterpret_cast<const unsigned char*>(prefix.c_str()));
  const auto reports = capture.Under("typhold/");
  ASSERT_FALSE(reports.empty());
  const std::string expected = std::string(254, 'p') + "\ttype = int32";
  EXPECT_EQ(reports[0].text, expected);
}

}  // namespace
