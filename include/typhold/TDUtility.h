// Free functions around type descriptors: the string hashes behind every
// name's, typedef's and enum's hash value.
#pragma once

#include <cstdint>
#include <string>

inline uint32_t RotateLeft32(uint32_t x, uint32_t n) {
  n &= 31;
  return n ? (x << n) | (x >> (32 - n)) : x;
}

// 0 for null; h = RotateLeft32(h + s[i], i + 1) over the bytes up to the NUL.
int32_t GetCStrHashValue(const unsigned char* s);
// The same over a Pascal string's bytes, stopping early at a 0 byte.
int32_t GetPStrHashValue(const unsigned char* p);
// GetCStrHashValue of the characters (up to an embedded 0).
int32_t GetNarrowStrHashValue(const std::string& s);
