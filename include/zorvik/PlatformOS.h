// The platform layer's description of the operating system: its version
// numbers (GetVersionExA) and its product name, the text Windows keeps as the
// registry value "ProductName". Used by the core's operating-system
// information.
#pragma once

#include <cstdint>

#include "zorvik/PlatformNamespace.h"

namespace qxplatform {

struct OSVERSIONINFOEXA {
  uint32_t dwOSVersionInfoSize;  // 156 (or 148 for the short form without the service-pack fields)
  uint32_t dwMajorVersion;
  uint32_t dwMinorVersion;
  uint32_t dwBuildNumber;
  uint32_t dwPlatformId;
  char szCSDVersion[128];  // service-pack text, empty when there is none
  uint16_t wServicePackMajor;
  uint16_t wServicePackMinor;
  uint16_t wSuiteMask;
  uint8_t wProductType;
  uint8_t wReserved;
};
static_assert(sizeof(OSVERSIONINFOEXA) == 156, "the version record has the size the callers set");

inline constexpr uint32_t VER_PLATFORM_WIN32_NT = 2;

// Fills the version record: the kernel's release numbers as major, minor and
// build (Linux 6.1.23 gives 6, 1, 23), the NT platform id (the platform layer
// offers the services of that family) and no service pack. False (last
// error 87) for a null record or a size field other than 148 or 156.
bool GetVersionExA(OSVERSIONINFOEXA* info);

// The system's product name ("Debian GNU/Linux 12 (bookworm)"): PRETTY_NAME
// of /etc/os-release (or /usr/lib/os-release), else its NAME. Copies it with
// its NUL when it fits and returns its length; when it does not fit, returns
// the size needed including the NUL and copies nothing. 0 when unknown.
uint32_t GetOSProductNameA(char* buffer, uint32_t size);
// The same from a given os-release file.
uint32_t ReadOSReleaseProductName(const char* path, char* buffer, uint32_t size);

}  // namespace qxplatform
