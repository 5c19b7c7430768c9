// Conversions between narrow text in the system code page and UTF-16.
#pragma once

#include <cstdint>
#include <string>

// The UTF-16 form of a NUL-terminated text in the system code page (empty for
// null).
std::u16string NarrowToWide(const char* text);
// The system code page's form of `count` UTF-16 units; a character the page
// lacks becomes '?'. Empty when nothing converts.
std::string WideToNarrow(const char16_t* text, int32_t count);
std::string WideToNarrow(const std::u16string& text);
