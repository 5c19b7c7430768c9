// String hashes of names, typedef elements and enum items. The hash is part of
// how equal attributes find each other, so it must stay the same on every
// target: 32-bit unsigned arithmetic that wraps.
#include "typhold/TDUtility.h"

namespace {

uint32_t HashBytes(const unsigned char* s, int32_t limit) {
  uint32_t h = 0;
  for (int32_t i = 0; (limit < 0 || i < limit) && s[i] != 0; ++i) {
    h = RotateLeft32(h + s[i], static_cast<uint32_t>(i + 1));
  }
  return h;
}

}  // namespace

int32_t GetCStrHashValue(const unsigned char* s) {
  return s ? static_cast<int32_t>(HashBytes(s, -1)) : 0;
}

int32_t GetPStrHashValue(const unsigned char* p) {
  return p ? static_cast<int32_t>(HashBytes(p + 1, p[0])) : 0;
}

int32_t GetNarrowStrHashValue(const std::string& s) {
  return GetCStrHashValue(reinterpret_cast<const unsigned char*>(s.c_str()));
}
