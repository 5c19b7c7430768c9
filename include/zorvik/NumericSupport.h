// Numeric routines of the core's shared build: conversion of one value between
// numeric type codes, sizes and classes of the codes, and the comparison and
// classification of extended values with the infinity constants.
//
// Numeric type codes: 0x01 to 0x04 signed 8- to 64-bit integers, 0x05 to 0x08
// unsigned ones, 0x09 float, 0x0A double, 0x0B extended, 0x0C to 0x0E the
// complex forms of the three floats. Bit 0x10 (enum and unit variants) is
// ignored everywhere.
#pragma once

#include <cstdint>

#include "zorvik/Extended80.h"
#include "zorvik/ZvErr.h"

// Converts one value from the source code into the destination code. Integers
// convert among themselves as C++ does (modulo the width); a real value into
// an integer rounds to nearest (ties to even), saturates at the integer's range
// and gives 0 for NaN; a complex source gives its real part to a real
// destination, a real source a zero imaginary part to a complex one.
// 1 for a code that is not numeric (nothing written), else 0.
ZvErr ConvertNum(int32_t srcCode, const void* src, int32_t dstCode, void* dst);

// Bytes of a value of the code in memory: 1, 2, 4, 8, 10 (extended), 16 or
// 20 (complex extended); 0 for a code that is not numeric.
int32_t NumSize(int32_t code);

// 0 signed integer, 1 unsigned integer, 2 real float, 3 complex; -1 for a code
// that is not numeric.
int32_t NumClass(int32_t code);

// Class of a float (code 9), double (10) or extended (11) value: 0 zero,
// 1 finite and not zero, 2 infinite, 3 NaN; -1 for another code.
int32_t ClassifyFloatNumber(const void* value, int32_t code);

// a < b and a > b of extended values; false when either is NaN.
bool RTfLTX(const Extended80* a, const Extended80* b);
bool RTfGTX(const Extended80* a, const Extended80* b);

// An extended value (not a NaN) as RTfLTX and RTfGTX order it: zero of either
// sign, the unnormal and denormal forms normalized, so that two values are
// equal exactly when their keys are.
struct ExtendedOrderKey {
  bool negative;
  int32_t exponent;
  uint64_t significand;
};
ExtendedOrderKey ExtendedOrderKeyOf(const Extended80& x);

// The extended zero (ten zero bytes) and the double infinities.
extern const Extended80 EZero;
extern const double DInfinity;
extern const double DNegInfinity;

// Infinity and NaN tests of extended values (the standard library answers them
// for float and double).
bool isinf(const Extended80& x);
bool isnan(const Extended80& x);

// Exact conversions between the extended value and the wider C++ types; the
// extended value to a double rounds to nearest, ties to even.
Extended80 ExtendedFromDouble(double d);
double ExtendedToDouble(const Extended80& x);
Extended80 ExtendedFromInt64(int64_t v);
Extended80 ExtendedFromUInt64(uint64_t v);
