// The 80-bit extended floating-point value as it is stored in memory.
//
// Ten bytes in the x87 layout: a 64-bit significand with an explicit integer
// bit (little-endian), then the 16-bit sign and exponent (bias 16383). It is a
// value of its own rather than `long double`, whose size differs between the
// targets (12 or 16 bytes), so that stored records have one layout everywhere.
#pragma once

#include <cstdint>
#include <cstring>

struct Extended80 {
  uint8_t bytes[10];

  uint64_t Significand() const {
    uint64_t s = 0;
    for (int i = 7; i >= 0; --i) s = (s << 8) | bytes[i];
    return s;
  }
  uint16_t SignExponent() const { return static_cast<uint16_t>(bytes[8] | (bytes[9] << 8)); }
  void Set(uint16_t signExponent, uint64_t significand) {
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(significand >> (8 * i));
    bytes[8] = static_cast<uint8_t>(signExponent);
    bytes[9] = static_cast<uint8_t>(signExponent >> 8);
  }

  // The same value in the encoding the processor's own arithmetic gives.
  //
  // The explicit integer bit admits encodings that no operation produces: an
  // "unnormal" (integer bit clear under an exponent that is neither 0 nor
  // the top one), a pseudo-infinity or pseudo-NaN (the same under the top
  // exponent) and a "pseudo-denormal" (integer bit set under exponent 0).
  // The 16-byte stream form has no integer bit and assumes it from the
  // exponent, so such an encoding would be written as another number, and
  // raw data would compare unequal to its own copy. Bytes that enter from
  // outside are therefore made canonical:
  // - an unnormal is shifted up until the integer bit is set, the exponent
  //   lowered by the shift; when the exponent cannot take the whole shift,
  //   it is shifted only until the exponent is 1 and stored as a denormal
  //   (exponent 0 counts as 1), so no bit is lost either way; a zero
  //   significand is a zero of the same sign;
  // - a pseudo-denormal is the normal number with exponent 1 and the same
  //   significand (its value);
  // - a pseudo-infinity or pseudo-NaN, which the processor refuses as an
  //   operand, is a quiet NaN of the same sign that keeps the payload bits.
  // Every other encoding is returned as it stands.
  Extended80 Canonical() const {
    constexpr uint16_t kExponentMask = 0x7FFF;
    constexpr uint64_t kIntegerBit = 0x8000000000000000ull;
    constexpr uint64_t kQuietBits = 0xC000000000000000ull;
    const uint16_t se = SignExponent();
    const uint16_t sign = se & 0x8000;
    const uint16_t exponent = se & kExponentMask;
    uint64_t significand = Significand();
    Extended80 out = *this;
    if (exponent == 0) {
      if (significand & kIntegerBit) out.Set(static_cast<uint16_t>(sign | 1), significand);
    } else if (!(significand & kIntegerBit)) {
      if (exponent == kExponentMask) {
        out.Set(se, significand | kQuietBits);
      } else if (significand == 0) {
        out.Set(sign, 0);
      } else {
        const int shift = __builtin_clzll(significand);
        if (exponent > shift) {
          out.Set(static_cast<uint16_t>(sign | (exponent - shift)), significand << shift);
        } else {
          out.Set(sign, significand << (exponent - 1));
        }
      }
    }
    return out;
  }
};
static_assert(sizeof(Extended80) == 10, "the extended value is exactly ten bytes");
