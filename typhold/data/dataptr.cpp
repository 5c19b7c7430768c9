// Conversions of the 128-bit time format used by timestamp data; old
// waveform data converts its double "t0" through them while it is read.
#include "typhold/dataptr.h"

#include <cstring>

void DoubleToATime128(double x, ATime128* out) {
  if (!out) return;
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int32_t exponent = static_cast<int32_t>((bits >> 52) & 0x7FF);
  uint64_t hi = 0;
  uint64_t lo = 0;
  if (exponent == 0x7FF) {
    hi = negative ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull;
    lo = negative ? 0 : ~0ull;
  } else {
    // The 53-bit significand (the leading 1 included, even for subnormals)
    // scaled by 2^64: a shift by the exponent less 1011.
    const uint64_t significand = (bits & 0xFFFFFFFFFFFFFull) | (1ull << 52);
    const int32_t shift = exponent - 1011;
    if (shift >= 128) {
      // Every bit moves out.
    } else if (shift >= 64) {
      hi = significand << (shift - 64);
    } else if (shift > 0) {
      hi = significand >> (64 - shift);
      lo = significand << shift;
    } else if (shift > -64) {
      lo = significand >> -shift;
    }
    if (negative) {
      lo = ~lo + 1;
      hi = ~hi + (lo == 0 ? 1 : 0);
    }
  }
  out->words[0] = static_cast<uint32_t>(lo);
  out->words[1] = static_cast<uint32_t>(lo >> 32);
  out->words[2] = static_cast<uint32_t>(hi);
  out->words[3] = static_cast<uint32_t>(hi >> 32);
}
