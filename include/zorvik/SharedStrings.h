// String routines of the core's shared build that the type library calls:
// Pascal-string comparison and concatenation, conversions between Pascal,
// NUL-terminated and long strings, long-string comparison, Pascal printf and
// the report formatters for texts.
#pragma once

#include <cstdint>

// Long string: a signed 32-bit byte count followed by the bytes, kept in a
// relocatable handle.
struct LStr {
  int32_t cnt;
  uint8_t str[1];
};
using LStrPtr = LStr*;
using LStrHandle = LStr**;
// Pascal string: a length byte and up to 255 bytes.
using PStr = uint8_t*;
using ConstPStr = const uint8_t*;
