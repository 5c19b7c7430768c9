// The floating-point constants of the core (infinities and an all-ones NaN)
// written once at the service's start from their bit patterns, so that they
// do not depend on how a compiler folds overflowing expressions; and the
// scale factors made from the run-time library's pow at load.
#include "zorvik/FloatingPointConstants.h"

#include <cmath>
#include <cstdint>
#include <cstring>

float gFloatPlusInfinity = 0;
float gFloatMinusInfinity = 0;
double gDoublePlusInfinity = 0;
double gDoubleMinusInfinity = 0;
double gDoubleAllBitsSet = 0;

const double gScaleTwoToMinus64 = std::pow(2.0, 0) / std::pow(2.0, 64);
const double gScaleTwoToMinus32 = std::pow(2.0, 32) / std::pow(2.0, 64);
const double gScaleOne = std::pow(2.0, 64) / std::pow(2.0, 64);
const double gScaleTwoTo32 = std::pow(2.0, 96) / std::pow(2.0, 64);

namespace {

void SetBits(float* f, uint32_t bits) { std::memcpy(f, &bits, sizeof bits); }
void SetBits(double* d, uint64_t bits) { std::memcpy(d, &bits, sizeof bits); }

}  // namespace

ZvErr FloatingPointConstants::Start() {
  SetBits(&gFloatPlusInfinity, 0x7f800000u);
  SetBits(&gFloatMinusInfinity, 0xff800000u);
  SetBits(&gDoublePlusInfinity, 0x7ff0000000000000ull);
  SetBits(&gDoubleMinusInfinity, 0xfff0000000000000ull);
  SetBits(&gDoubleAllBitsSet, 0xffffffffffffffffull);
  return kNoError;
}

FloatingPointConstants* FloatingPointConstantsService() { return FloatingPointConstants::Instance(); }
