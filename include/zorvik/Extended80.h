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
};
static_assert(sizeof(Extended80) == 10, "the extended value is exactly ten bytes");
