// The system code page (Windows-1252) with its case mapping, character
// stepping and locale object, and the conversions between it, UTF-8 and
// UTF-16 that the string routines use at the edges of the system.
#include "zorvik/PlatformCodePage.h"

#include <clocale>
#include <cstring>
#include <new>

namespace qxplatform {

namespace {

// Windows-1252 bytes 0x80..0x9F. The five bytes the page leaves undefined map
// to the C1 controls of the same value, as the system's own conversion does,
// so every byte has a wide form and comes back from it.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t ByteToWide(uint8_t b) { return (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : static_cast<char16_t>(b); }

// The byte of a UTF-16 unit in the page, or -1 when the page lacks it.
int32_t WideToByte(char16_t w) {
  if (w < 0x80 || (w >= 0xA0 && w <= 0xFF)) return w;
  for (int32_t i = 0; i < 32; ++i)
    if (kHigh[i] == w) return 0x80 + i;
  return -1;
}

uint8_t LowerByte(uint8_t b) {
  if (b >= 'A' && b <= 'Z') return static_cast<uint8_t>(b + 0x20);
  if (b >= 0xC0 && b <= 0xDE && b != 0xD7) return static_cast<uint8_t>(b + 0x20);
  switch (b) {
    case 0x8A: return 0x9A;  // S caron
    case 0x8C: return 0x9C;  // OE
    case 0x8E: return 0x9E;  // Z caron
    case 0x9F: return 0xFF;  // Y diaeresis
    default: return b;
  }
}

bool IsCodePage1252(uint32_t codePage) { return codePage == CP_ACP || codePage == kCodePage1252; }

// Collects output units or bytes: counts only while `out` is null, fails once
// the capacity is exceeded.
template <class T>
struct Sink {
  T* out;
  int32_t capacity;
  int32_t count = 0;
  bool overflow = false;
  void Put(T v) {
    if (out) {
      if (count >= capacity) {
        overflow = true;
        return;
      }
      out[count] = v;
    }
    ++count;
  }
};

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Decodes one UTF-8 character at s[0..n); sets `used` to the bytes consumed.
// Returns the code point, or -1 for an invalid sequence, whose maximal valid
// prefix (at least one byte) is then consumed.
int32_t DecodeUtf8(const uint8_t* s, int32_t n, int32_t& used) {
  uint8_t b0 = s[0];
  used = 1;
  if (b0 < 0x80) return b0;
  int32_t len;
  uint32_t cp;
  uint8_t lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return -1;
  }
  for (int32_t i = 1; i < len; ++i) {
    if (i >= n) return -1;
    uint8_t b = s[i];
    if (i == 1 ? (b < lo || b > hi) : !IsContinuation(b)) return -1;
    cp = (cp << 6) | (b & 0x3F);
    used = i + 1;
  }
  return static_cast<int32_t>(cp);
}

}  // namespace

char* CharLowerA(char* text) {
  if (!text) return nullptr;
  for (char* p = text; *p; ++p) *p = static_cast<char>(LowerByte(static_cast<uint8_t>(*p)));
  return text;
}

uint32_t CharLowerBuffA(char* text, uint32_t length) {
  if (!text) return 0;
  for (uint32_t i = 0; i < length; ++i) text[i] = static_cast<char>(LowerByte(static_cast<uint8_t>(text[i])));
  return length;
}

char* CharNextA(const char* text) {
  if (!text) return nullptr;
  return const_cast<char*>(*text ? text + 1 : text);
}

int32_t MultiByteToWideChar(uint32_t codePage, uint32_t flags, const char* multiByte, int32_t multiByteCount,
                            char16_t* wide, int32_t wideCount) {
  if (!multiByte || multiByteCount == 0 || multiByteCount < -1 || wideCount < 0 || (wideCount > 0 && !wide))
    return 0;
  if (!IsCodePage1252(codePage) && codePage != CP_UTF8) return 0;
  int32_t n = multiByteCount == -1 ? static_cast<int32_t>(std::strlen(multiByte)) + 1 : multiByteCount;
  const auto* s = reinterpret_cast<const uint8_t*>(multiByte);
  Sink<char16_t> sink{wideCount ? wide : nullptr, wideCount};
  if (IsCodePage1252(codePage)) {
    for (int32_t i = 0; i < n; ++i) sink.Put(ByteToWide(s[i]));
  } else {
    for (int32_t i = 0; i < n;) {
      int32_t used;
      int32_t cp = DecodeUtf8(s + i, n - i, used);
      i += used;
      if (cp < 0) {
        if (flags & MB_ERR_INVALID_CHARS) return 0;
        cp = 0xFFFD;
      }
      if (cp >= 0x10000) {
        sink.Put(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        sink.Put(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      } else {
        sink.Put(static_cast<char16_t>(cp));
      }
    }
  }
  return sink.overflow ? 0 : sink.count;
}

int32_t WideCharToMultiByte(uint32_t codePage, uint32_t flags, const char16_t* wide, int32_t wideCount,
                            char* multiByte, int32_t multiByteCount, const char* defaultChar,
                            bool* usedDefaultChar) {
  if (!wide || wideCount == 0 || wideCount < -1 || multiByteCount < 0 || (multiByteCount > 0 && !multiByte))
    return 0;
  if (!IsCodePage1252(codePage) && codePage != CP_UTF8) return 0;
  if (codePage == CP_UTF8 && (defaultChar || usedDefaultChar)) return 0;
  int32_t n = wideCount;
  if (n == -1) {
    n = 0;
    while (wide[n]) ++n;
    ++n;
  }
  if (usedDefaultChar) *usedDefaultChar = false;
  Sink<char> sink{multiByteCount ? multiByte : nullptr, multiByteCount};
  for (int32_t i = 0; i < n; ++i) {
    uint32_t cp = wide[i];
    bool pair = cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF;
    if (pair) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    }
    if (IsCodePage1252(codePage)) {
      int32_t b = pair ? -1 : WideToByte(static_cast<char16_t>(cp));
      if (b < 0) {
        sink.Put(defaultChar ? *defaultChar : '?');
        if (usedDefaultChar) *usedDefaultChar = true;
      } else {
        sink.Put(static_cast<char>(b));
      }
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) {  // unpaired surrogate
      if (flags & WC_ERR_INVALID_CHARS) return 0;
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      sink.Put(static_cast<char>(cp));
    } else if (cp < 0x800) {
      sink.Put(static_cast<char>(0xC0 | (cp >> 6)));
      sink.Put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      sink.Put(static_cast<char>(0xE0 | (cp >> 12)));
      sink.Put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      sink.Put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      sink.Put(static_cast<char>(0xF0 | (cp >> 18)));
      sink.Put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      sink.Put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      sink.Put(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return sink.overflow ? 0 : sink.count;
}

_locale_t _create_locale(int category, const char* locale) {
  switch (category) {
    case LC_ALL:
    case LC_COLLATE:
    case LC_CTYPE:
    case LC_MONETARY:
    case LC_NUMERIC:
    case LC_TIME: break;
    default: return nullptr;
  }
  if (!locale || std::strcmp(locale, ".ACP") != 0) return nullptr;
  return new (std::nothrow) _locale_tstruct{category, kCodePage1252};
}

void _free_locale(_locale_t locale) { delete locale; }

}  // namespace qxplatform
