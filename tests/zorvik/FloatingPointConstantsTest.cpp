// The floating-point constants service and the scale factors.
#include "zorvik/FloatingPointConstants.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// memcpy gives the exact bit pattern, which value comparison cannot tell apart for signs,
// infinities or NaNs.
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}
uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

}  // namespace

// Acquire is what writes the globals, so it must come before the bit checks.
TEST(FloatingPointConstants, StartWritesTheBitPatterns) {
  FloatingPointConstants* service = FloatingPointConstantsService();
  EXPECT_STREQ(service->Name(), "FloatingPointConstants");
  ASSERT_EQ(service->Acquire(), kNoError);
  EXPECT_EQ(Bits(gFloatPlusInfinity), 0x7f800000u);
  EXPECT_EQ(Bits(gFloatMinusInfinity), 0xff800000u);
  EXPECT_EQ(Bits(gDoublePlusInfinity), 0x7ff0000000000000ull);
  EXPECT_EQ(Bits(gDoubleMinusInfinity), 0xfff0000000000000ull);
  // All bits set is a double with a full exponent and nonzero fraction, a NaN, so only its bits
  // can be compared.
  EXPECT_EQ(Bits(gDoubleAllBitsSet), 0xffffffffffffffffull);
  // The values stay after the last user leaves: the service has no stop.
  EXPECT_EQ(service->Release(), kNoError);
  EXPECT_EQ(Bits(gDoublePlusInfinity), 0x7ff0000000000000ull);
}

TEST(FloatingPointConstants, ScaleFactorsArePowersOfTwo) {
  // Each is a power of two with exponent field 1023 plus the power: 1023 - 64 = 959 = 0x3bf and
  // 1023 + 32 = 1055 = 0x41f.
  EXPECT_EQ(Bits(gScaleTwoToMinus64), 0x3bf0000000000000ull);
  EXPECT_EQ(Bits(gScaleTwoToMinus32), 0x3df0000000000000ull);
  EXPECT_EQ(Bits(gScaleOne), 0x3ff0000000000000ull);
  EXPECT_EQ(Bits(gScaleTwoTo32), 0x41f0000000000000ull);
}
