// The 128-bit time format of timestamp data: a signed 64.64 fixed-point
// count of seconds, held as one two's-complement 128-bit integer.
#pragma once

#include <cstdint>

// Four 32-bit words, least significant first: the integer part of the time
// is in words 2 and 3, the fraction in words 0 and 1.
struct ATime128 {
  uint32_t words[4];
};

// x seconds as a 64.64 value, truncated toward zero; infinities and NaN
// saturate to the largest value of their sign.
void DoubleToATime128(double x, ATime128* out);
