// The x87 support routines: every entry point of a family agrees with the
// others and with the reference value; conversions keep their range rules.
#include "zorvik/FloatingPointSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "TestSupport.h"
#include "zorvik/FloatingPointConstants.h"

namespace {

// The extended value of a double, built from its fields (no long double).
Extended80 FromDouble(double d) {
  // Example: 1.0 has exponent 1023 and fraction 0, giving sign-exponent 16383 (0x3fff) and
  // significand (1 << 52) << 11 = 1 << 63.
  Extended80 x;
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  uint16_t sign = (bits >> 63) ? 0x8000 : 0;
  int exponent = static_cast<int>((bits >> 52) & 0x7ff);
  uint64_t fraction = bits & 0xfffffffffffffull;
  if (exponent == 0 && fraction == 0) {
    x.Set(sign, 0);
  } else if (exponent == 0x7ff) {
    // Shifting by 11 moves the 52 fraction bits under the explicit integer bit, so a double NaN's
    // quiet bit lands on bit 62 and its payload follows.
    x.Set(sign | 0x7fff, 0x8000000000000000ull | (fraction << 11));
  } else {
    int shift = 0;
    // The smallest double denormal has fraction 1, needs a shift of 52, and gets 1 - 1023 + 16383
    // - 52 = 15309 as its exponent.
    if (exponent == 0) {  // a double denormal is normal in the extended format
      while (!(fraction & (1ull << 52))) fraction <<= 1, ++shift;
      exponent = 1;
    }
    x.Set(static_cast<uint16_t>(sign | (exponent - 1023 + 16383 - shift)), (fraction | (1ull << 52)) << 11);
  }
  return x;
}

// The result goes through the library's own double store, so every comparison below also depends
// on FPStoreDouble.
double ToDouble(const Extended80& x) {
  double d;
  FPStoreDouble(&x, &d);
  return d;
}

}  // namespace

// Each family is overloaded for extended, double and float pointers; the arguments are exact in
// float, so all three receive the same value and must land within a relative 1e-14 of the
// reference.
TEST(FloatingPointSupport, UnaryFamiliesAgreeOnEveryEntryPoint) {
  using Fn3 = Extended80 (*)(const Extended80*);
  using FnD = Extended80 (*)(const double*);
  using FnF = Extended80 (*)(const float*);
  struct Case {
    const char* name;
    Fn3 ext;
    FnD dbl;
    FnF flt;
    float arg;
    double expected;
  } cases[] = {
      {"floor", FPFloor, FPFloor, FPFloor, -2.5f, -3.0},
      {"ceil", FPCeil, FPCeil, FPCeil, -2.5f, -2.0},
      {"exp2", FPExp2, FPExp2, FPExp2, 0.5f, std::sqrt(2.0)},
      {"exp", FPExp, FPExp, FPExp, 1.0f, std::exp(1.0)},
      {"exp10", FPExp10, FPExp10, FPExp10, 3.0f, 1000.0},
      {"expm1", FPExpM1, FPExpM1, FPExpM1, 0.25f, std::expm1(0.25)},
      {"log2", FPLog2, FPLog2, FPLog2, 8.0f, 3.0},
      {"ln", FPLn, FPLn, FPLn, 2.0f, std::log(2.0)},
      {"log10", FPLog10, FPLog10, FPLog10, 1000.0f, 3.0},
      {"sin", FPSin, FPSin, FPSin, 0.5f, std::sin(0.5)},
      {"cos", FPCos, FPCos, FPCos, 0.5f, std::cos(0.5)},
      {"tan", FPTan, FPTan, FPTan, 0.5f, std::tan(0.5)},
      {"atan", FPArcTan, FPArcTan, FPArcTan, 1.0f, std::atan(1.0)},
      {"asin", FPArcSin, FPArcSin, FPArcSin, 0.5f, std::asin(0.5)},
      {"acos", FPArcCos, FPArcCos, FPArcCos, 0.5f, std::acos(0.5)},
      {"sinh", FPSinh, FPSinh, FPSinh, 0.5f, std::sinh(0.5)},
      {"cosh", FPCosh, FPCosh, FPCosh, 0.5f, std::cosh(0.5)},
      {"tanh", FPTanh, FPTanh, FPTanh, 0.5f, std::tanh(0.5)},
      {"asinh", FPArcSinh, FPArcSinh, FPArcSinh, 0.5f, std::asinh(0.5)},
      {"acosh", FPArcCosh, FPArcCosh, FPArcCosh, 1.5f, std::acosh(1.5)},
      {"atanh", FPArcTanh, FPArcTanh, FPArcTanh, 0.5f, std::atanh(0.5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Widening from float is exact, so d equals c.arg.
    double d = c.arg;
    Extended80 x = FromDouble(d);
    EXPECT_NEAR(ToDouble(c.ext(&x)), c.expected, 1e-14 * std::fabs(c.expected));
    EXPECT_NEAR(ToDouble(c.dbl(&d)), c.expected, 1e-14 * std::fabs(c.expected));
    EXPECT_NEAR(ToDouble(c.flt(&c.arg)), c.expected, 1e-14 * std::fabs(c.expected));
  }
}

// Integer exponents give exact results, and a negative base with an odd integer power stays
// negative.
TEST(FloatingPointSupport, PowerAndLogBase) {
  double two = 2.0, ten = 10.0, minus3 = -3.0, three = 3.0, half = 0.5, thousand = 1000.0;
  EXPECT_EQ(ToDouble(FPPower(&two, &ten)), 1024.0);
  EXPECT_EQ(ToDouble(FPPower(&two, &minus3)), 0.125);
  EXPECT_EQ(ToDouble(FPPower(&minus3, &three)), -27.0);  // integer path keeps the sign
  EXPECT_NEAR(ToDouble(FPPower(&two, &half)), std::sqrt(2.0), 1e-15);
  // The first argument is the value and the second the base: log base 10 of 1000 is 3.
  EXPECT_NEAR(ToDouble(FPLogBase(&thousand, &ten)), 3.0, 1e-15);
  Extended80 x = FromDouble(2.0), y = FromDouble(10.0);
  EXPECT_EQ(ToDouble(FPPower(&x, &y)), 1024.0);
  float fx = 2.0f, fy = 10.0f;
  EXPECT_EQ(ToDouble(FPPower(&fx, &fy)), 1024.0);
}

// A complex operand is a two-element array, real part first, accepted from double, float and
// extended arrays alike.
TEST(FloatingPointSupport, ComplexArithmeticOnPairs) {
  const double a[2] = {1.0, 2.0}, b[2] = {3.0, -1.0};
  ComplexExt80 product = FPComplexMultiply(a, b);  // (1+2i)(3-i) = 5+5i
  EXPECT_EQ(ToDouble(product.re), 5.0);
  EXPECT_EQ(ToDouble(product.im), 5.0);
  ComplexExt80 quotient = FPComplexDivide(a, b);  // (1+2i)/(3-i) = 0.1+0.7i
  EXPECT_NEAR(ToDouble(quotient.re), 0.1, 1e-15);
  EXPECT_NEAR(ToDouble(quotient.im), 0.7, 1e-15);
  const float minusOne[2] = {-1.0f, 0.0f};
  ComplexExt80 root = FPComplexSqrt(minusOne);
  EXPECT_EQ(ToDouble(root.re), 0.0);
  EXPECT_EQ(ToDouble(root.im), 1.0);
  const Extended80 iPi[2] = {FromDouble(0.0), FromDouble(M_PI)};
  ComplexExt80 e = FPComplexExp(iPi);  // e^(i pi) = -1
  EXPECT_NEAR(ToDouble(e.re), -1.0, 1e-15);
  EXPECT_NEAR(ToDouble(e.im), 0.0, 1e-15);
}

// On failure the output keeps its preset 7; 32767.5 rounds to 32768, one past int16, and 9.3e18 is
// above the int64 maximum of about 9.22e18.
TEST(FloatingPointSupport, RoundingToIntegersTestsTheRange) {
  struct Case {
    double value;
    bool ok16, ok32, ok64;
    int64_t expected;
  } cases[] = {
      {2.5, true, true, true, 2},  // ties to even
      {-3.5, true, true, true, -4},
      {32767.4, true, true, true, 32767},
      {32767.5, false, true, true, 32768},
      {-32768.0, true, true, true, -32768},
      {2147483648.0, false, false, true, 2147483648LL},
      {-2147483648.0, false, true, true, -2147483648LL},
      {9.3e18, false, false, false, 0},
      {std::numeric_limits<double>::quiet_NaN(), false, false, false, 0},
      {HUGE_VAL, false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Extended80 x = FromDouble(c.value);
    int16_t i16 = 7;
    int32_t i32 = 7;
    int64_t i64 = 7;
    EXPECT_EQ(FPRoundToInt16(&x, &i16), c.ok16);
    EXPECT_EQ(FPRoundToInt32(&x, &i32), c.ok32);
    EXPECT_EQ(FPRoundToInt64(&x, &i64), c.ok64);
    EXPECT_EQ(i16, c.ok16 ? c.expected : 7);
    EXPECT_EQ(i32, c.ok32 ? c.expected : 7);
    EXPECT_EQ(i64, c.ok64 ? c.expected : 7);
  }
}

// Two digits per byte, lowest digits first, with the sign in the top bit of the tenth byte: -1234
// gives "34 12 ... 80"; 99.5 rounds to 100, "00 01".
TEST(FloatingPointSupport, PackedDecimalBytes) {
  struct Case {
    double value;
    const char* bytes;
  } cases[] = {
      {-1234.0, "34 12 00 00 00 00 00 00 00 80"},
      {0.0, "00 00 00 00 00 00 00 00 00 00"},
      {99.5, "00 01 00 00 00 00 00 00 00 00"},  // rounded to even: 100
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Extended80 x = FromDouble(c.value);
    PackedDecimal80 p;
    ASSERT_TRUE(FPToPackedDecimal(&x, &p));
    EXPECT_EQ(qxtest::Hex(&p, sizeof p), c.bytes);
    Extended80 back;
    ASSERT_TRUE(FPFromPackedDecimal(&p, &back));
    EXPECT_EQ(ToDouble(back), std::nearbyint(c.value));
  }
  // The largest packed value is exact in the extended format (not in a double).
  Extended80 largest;
  // 10^18 - 1 lies between 2^59 and 2^60, so shifting it by 4 sets bit 63, and exponent 16383 + 59
  // makes the value the integer itself, 60 bits wide.
  largest.Set(16383 + 59, 999999999999999999ull << 4);
  PackedDecimal80 nines;
  ASSERT_TRUE(FPToPackedDecimal(&largest, &nines));
  EXPECT_EQ(qxtest::Hex(&nines, sizeof nines), "99 99 99 99 99 99 99 99 99 00");
  Extended80 backNines;
  ASSERT_TRUE(FPFromPackedDecimal(&nines, &backNines));
  EXPECT_EQ(qxtest::Hex(&backNines, 10), qxtest::Hex(&largest, 10));
  // 10^18 needs a nineteenth digit; a nibble above 9 is not a digit.
  Extended80 tooBig = FromDouble(1e18);
  PackedDecimal80 p;
  std::memset(&p, 0x55, sizeof p);
  // A value that does not fit leaves the output untouched, as the 0x55 fill shows.
  EXPECT_FALSE(FPToPackedDecimal(&tooBig, &p));
  EXPECT_EQ(p.bytes[0], 0x55);
  PackedDecimal80 bad = {{0x0a, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  Extended80 out = FromDouble(1.0);
  // A failed read leaves the output value as it was.
  EXPECT_FALSE(FPFromPackedDecimal(&bad, &out));
  EXPECT_EQ(ToDouble(out), 1.0);
}

TEST(FloatingPointSupport, NarrowingStoresKeepInfinitiesAndSigns) {
  // The narrowing stores run with the constants service held.
  ASSERT_EQ(FloatingPointConstantsService()->Acquire(), kNoError);
  Extended80 plus, minus, big, small;
  plus.Set(0x7fff, 0x8000000000000000ull);
  minus.Set(0xffff, 0x8000000000000000ull);
  big = FromDouble(1e300);
  small = FromDouble(-0.1);
  float f;
  FPStoreFloat(&plus, &f);
  EXPECT_EQ(f, std::numeric_limits<float>::infinity());
  FPStoreFloat(&minus, &f);
  EXPECT_EQ(f, -std::numeric_limits<float>::infinity());
  // 1e300 is beyond the float range and stores as +infinity.
  FPStoreFloat(&big, &f);
  EXPECT_EQ(f, std::numeric_limits<float>::infinity());
  FPStoreFloat(&small, &f);
  EXPECT_EQ(f, -0.1f);
  double d;
  FPStoreDouble(&minus, &d);
  EXPECT_EQ(d, -HUGE_VAL);
  FPStoreDouble(&small, &d);
  EXPECT_EQ(d, -0.1);
  FloatingPointConstantsService()->Release();
}

TEST(FloatingPointSupport, UnitStateSavesAndRestores) {
  FPResetUnit();
  FPUState state;
  // After a reset the saved state reports empty.
  FPSaveState(&state);
  EXPECT_TRUE(FPStateIsEmpty(&state));
  // The control word (byte 0) is the one the reset loaded.
  EXPECT_EQ(state.bytes[0] | (state.bytes[1] << 8), 0x037f);
  FPRestoreState(&state);
  FPUState again;
  FPSaveState(&again);
  // Restoring and saving again reproduces the first ten bytes unchanged.
  EXPECT_EQ(qxtest::Hex(&again, 10), qxtest::Hex(&state, 10));
  FPRestoreState(&again);
  FPUState notEmpty = state;
  // Changing byte 8 of a copy is enough for the state to no longer report empty.
  notEmpty.bytes[8] = 0x3f;
  EXPECT_FALSE(FPStateIsEmpty(&notEmpty));
}
