// The floating-point constants of the core: the infinities and an all-ones
// double, written by the service's start, and four power-of-two scale factors
// made at load.
#pragma once

#include "zorvik/ServiceRegistry.h"

class FloatingPointConstants : public RefcountedServiceObject_T<FloatingPointConstants> {
 public:
  const char* Name() const override { return "FloatingPointConstants"; }
  ZvErr Start() override;
};

FloatingPointConstants* FloatingPointConstantsService();

// Zero until the service has started; constant from then on.
extern float gFloatPlusInfinity;    // bits 0x7f800000
extern float gFloatMinusInfinity;   // bits 0xff800000
extern double gDoublePlusInfinity;  // bits 0x7ff0000000000000
extern double gDoubleMinusInfinity; // bits 0xfff0000000000000
extern double gDoubleAllBitsSet;    // bits 0xffffffffffffffff (a NaN)

// 2^0 / 2^64, 2^32 / 2^64, 2^64 / 2^64 and 2^96 / 2^64: the weights of the
// 32-bit words of a 128-bit value scaled by 2^-64.
extern const double gScaleTwoToMinus64;
extern const double gScaleTwoToMinus32;
extern const double gScaleOne;
extern const double gScaleTwoTo32;
