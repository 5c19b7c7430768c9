// Conversions between narrow text in the system code page and UTF-16, used
// where the system meets wide-character services.
#include "zorvik/StringConverters.h"

#include "zorvik/PlatformCodePage.h"
#include "zorvik/StringUtils.h"

std::u16string NarrowToWide(const char* text) {
  // A null pointer gives an empty string; otherwise the bytes are always read as the system code
  // page and are never checked for UTF-8.
  if (!text) return std::u16string();
  return StringUtils::ToWideString(text, kInputSystemCodePage);
}

std::string WideToNarrow(const char16_t* text, int32_t count) {
  if (!text || count <= 0) return std::string();
  // The first call passes no buffer and only measures the narrow length. The second fills a string
  // of that size, and if it fails the string is cut to empty.
  int32_t n = WideCharToMultiByte(CP_ACP, 0, text, count, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string narrow(static_cast<size_t>(n), '\0');
  n = WideCharToMultiByte(CP_ACP, 0, text, count, &narrow[0], n, nullptr, nullptr);
  narrow.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return narrow;
}

std::string WideToNarrow(const std::u16string& text) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) return std::string();
  return WideToNarrow(text.data(), static_cast<int32_t>(text.size()));
}
