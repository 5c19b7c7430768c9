// The string utilities' locale cache: the lower- and upper-case tables of the
// run-time library's tolower and toupper, taken once when the service starts
// so that comparison and hashing need no locale lookup per byte.
#include <cctype>

#include "StringUtilsTables.h"
#include "zorvik/StringUtils.h"

namespace {
// The C locale's mapping: only the ASCII letters change.
constexpr std::array<uint8_t, 256> CLocaleTable(bool upper) {
  std::array<uint8_t, 256> t{};
  for (int32_t i = 0; i < 256; ++i) {
    int32_t v = i;
    if (upper && i >= 'a' && i <= 'z') v = i - 0x20;
    if (!upper && i >= 'A' && i <= 'Z') v = i + 0x20;
    t[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
  }
  return t;
}
}  // namespace

// Constant-initialised with the C locale's mapping, so that the utilities give
// sound answers to code that runs before the service has started.
std::array<uint8_t, 256> gStringUtilsLowerTable = CLocaleTable(false);
std::array<uint8_t, 256> gStringUtilsUpperTable = CLocaleTable(true);

ZvErr StringUtilsLocaleCache_Service::Start() {
  for (int32_t i = 0; i < 256; ++i) {
    gStringUtilsLowerTable[static_cast<size_t>(i)] = static_cast<uint8_t>(std::tolower(i));
    gStringUtilsUpperTable[static_cast<size_t>(i)] = static_cast<uint8_t>(std::toupper(i));
  }
  return kNoError;
}

StringUtilsLocaleCache_Service* StringUtilsLocaleCacheService() { return StringUtilsLocaleCache_Service::Instance(); }
