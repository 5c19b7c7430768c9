// The system code page, its locale object and the conversions between it,
// UTF-8 and UTF-16.
//
// The system code page of this build is Windows-1252: one byte a character,
// every byte value mapped to one UTF-16 unit, so narrow text of any bytes
// converts to wide text and back unchanged. Wide text is UTF-16 in char16_t,
// and every count of wide text is a count of UTF-16 units, never of code
// points. The functions keep the results of the Windows calls of the same
// names as the core library uses them.
#pragma once

#include <cstdint>

#include "zorvik/PlatformNamespace.h"

namespace qxplatform {

// Code pages: CP_ACP stands for the system code page.
inline constexpr uint32_t CP_ACP = 0;
inline constexpr uint32_t kCodePage1252 = 1252;
inline constexpr uint32_t CP_UTF8 = 65001;

// MultiByteToWideChar: fail on an invalid UTF-8 sequence instead of putting
// U+FFFD in its place.
inline constexpr uint32_t MB_ERR_INVALID_CHARS = 0x8;
// WideCharToMultiByte to UTF-8: fail on an unpaired surrogate instead of
// putting U+FFFD in its place.
inline constexpr uint32_t WC_ERR_INVALID_CHARS = 0x80;

// The system code page's lower case of a NUL-terminated text, in place;
// returns the text. Unlike the C locale's tolower it also maps the letters
// from 0x80 up (0xC0 'À' to 0xE0 'à', 0x8A 'Š' to 0x9A 'š', 0x9F 'Ÿ' to 0xFF).
char* CharLowerA(char* text);
// The same over `length` bytes (NULs included); returns `length`.
uint32_t CharLowerBuffA(char* text, uint32_t length);
// The next character of a text in the system code page: one byte on, or the
// same position at the terminator.
char* CharNextA(const char* text);

// Converts `multiByteCount` bytes (-1: up to and including the terminator) of
// the code page to UTF-16. With `wideCount` 0 returns the number of UTF-16
// units needed; else converts into `wide` and returns the units written.
// Returns 0 on failure: bad arguments, an unknown code page, a buffer too
// small, or an invalid sequence with MB_ERR_INVALID_CHARS.
int32_t MultiByteToWideChar(uint32_t codePage, uint32_t flags, const char* multiByte, int32_t multiByteCount,
                            char16_t* wide, int32_t wideCount);
// Converts `wideCount` UTF-16 units (-1: up to and including the terminator)
// to the code page. With `multiByteCount` 0 returns the number of bytes
// needed; else converts into `multiByte` and returns the bytes written; 0 on
// failure. A character the system code page lacks becomes `defaultChar` ('?'
// when null) and sets *usedDefaultChar; both must be null for UTF-8.
int32_t WideCharToMultiByte(uint32_t codePage, uint32_t flags, const char16_t* wide, int32_t wideCount,
                            char* multiByte, int32_t multiByteCount, const char* defaultChar,
                            bool* usedDefaultChar);

// A locale of the run-time library: the categories it was made for (LC_ALL
// or one category of <clocale>) and the code page of its text.
struct _locale_tstruct {
  int category;
  uint32_t codePage;
};
using _locale_t = _locale_tstruct*;

// A new locale of the categories for a locale name. The system code page
// (".ACP") is the only locale this build knows: another name, a category that
// is none of <clocale>'s, or a lack of memory gives null. Free it with
// _free_locale.
_locale_t _create_locale(int category, const char* locale);
// Frees a locale of _create_locale; null is allowed.
void _free_locale(_locale_t locale);

}  // namespace qxplatform
