// NUL-terminated strings: length, copying, appending, bounded comparison (byte
// order and the system code page's lower case) and character stepping.
#include <cstring>

#include "zorvik/PlatformCodePage.h"
#include "zorvik/ZVStrings.h"

namespace {
uint8_t CodePageLower(uint8_t c) {
  char buf = static_cast<char>(c);
  CharLowerBuffA(&buf, 1);
  return static_cast<uint8_t>(buf);
}

// Compares at most n bytes as unsigned; the shorter text sorts first (-its
// partner's byte, or 1). foldCase compares differing bytes by their lower-case
// form in the system code page.
int32_t CompareN(ConstCStr a, ConstCStr b, int32_t n, bool foldCase) {
  for (int32_t i = 0; i < n; ++i) {
    int32_t ca = static_cast<uint8_t>(a[i]);
    int32_t cb = static_cast<uint8_t>(b[i]);
    if (ca == cb) {
      if (ca == 0) return 0;
      continue;
    }
    if (ca == 0) return -cb;
    if (cb == 0) return 1;
    if (foldCase) {
      ca = CodePageLower(static_cast<uint8_t>(ca));
      cb = CodePageLower(static_cast<uint8_t>(cb));
      if (ca == cb) continue;
    }
    return ca - cb;
  }
  return 0;
}
}  // namespace

bool IsDigit(int32_t c) {
  int32_t low = c & 0xFF;
  return low >= '0' && low <= '9';
}

int32_t StrLen(ConstCStr s) { return static_cast<int32_t>(std::strlen(s)); }

CStr StrCpy(CStr dest, ConstCStr src) {
  std::memmove(dest, src, std::strlen(src) + 1);
  return dest;
}

int32_t StrCat(CStr dest, ConstCStr src) {
  size_t start = std::strlen(dest);
  size_t n = std::strlen(src);
  std::memmove(dest + start, src, n + 1);
  return static_cast<int32_t>(start + n);
}

int32_t StrNCmp(ConstCStr a, ConstCStr b, int32_t n) { return CompareN(a, b, n, false); }

int32_t StrNCaseCmp(ConstCStr a, ConstCStr b, int32_t n) { return CompareN(a, b, n, true); }

CStr StrNCpy(CStr dest, ConstCStr src, int32_t n) {
  int32_t i = 0;
  for (; i < n && src[i]; ++i) dest[i] = src[i];
  for (; i < n; ++i) dest[i] = 0;
  return dest;
}

int32_t CStrNextCharIndex(ConstCStr s, int32_t index) {
  const char* here = s + index;
  if (!*here) return index + 1;
  return static_cast<int32_t>(CharNextA(here) - s);
}
