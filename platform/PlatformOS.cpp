// The operating system's version and product name on Linux: the kernel
// release from uname and the product text of the os-release file, which holds
// what Windows keeps under "SOFTWARE\Microsoft\Windows NT\CurrentVersion".
#include "zorvik/PlatformOS.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zorvik/PlatformLastError.h"

namespace qxplatform {

namespace {

// Reads the next decimal number of `p`, skipping anything before it.
uint32_t NextNumber(const char*& p) {
  while (*p && (*p < '0' || *p > '9')) {
    if (*p == '-') {  // the distribution's suffix ("6.1.0-18-amd64") is no version part
      p += std::strlen(p);
      return 0;
    }
    ++p;
  }
  if (!*p) return 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(p, &end, 10);
  p = end;
  return static_cast<uint32_t>(v);
}

// The value of an os-release assignment: quotes removed, backslash escapes
// inside them resolved.
std::string Unquote(const std::string& raw) {
  if (raw.empty() || (raw[0] != '"' && raw[0] != '\'')) {
    const size_t end = raw.find_last_not_of(" \t");
    return end == std::string::npos ? std::string() : raw.substr(0, end + 1);
  }
  const char quote = raw[0];
  std::string value;
  for (size_t i = 1; i < raw.size() && raw[i] != quote; ++i) {
    if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
    value += raw[i];
  }
  return value;
}

uint32_t CopyOut(const std::string& text, char* buffer, uint32_t size) {
  if (text.empty()) return 0;
  const uint32_t length = static_cast<uint32_t>(text.size());
  if (!buffer || length + 1 > size) return length + 1;
  std::memcpy(buffer, text.c_str(), length + 1);
  return length;
}

}  // namespace

bool GetVersionExA(OSVERSIONINFOEXA* info) {
  if (!info || (info->dwOSVersionInfoSize != 148 && info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const bool extended = info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA);
  struct utsname names;
  if (uname(&names) != 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  const char* p = names.release;
  info->dwMajorVersion = NextNumber(p);
  info->dwMinorVersion = NextNumber(p);
  info->dwBuildNumber = NextNumber(p);
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  info->szCSDVersion[0] = 0;
  if (extended) {
    info->wServicePackMajor = 0;
    info->wServicePackMinor = 0;
    info->wSuiteMask = 0;
    info->wProductType = 1;  // a workstation
    info->wReserved = 0;
  }
  return true;
}

uint32_t ReadOSReleaseProductName(const char* path, char* buffer, uint32_t size) {
  if (!path) return 0;
  FILE* f = std::fopen(path, "r");
  if (!f) return 0;
  std::string pretty, name;
  char line[1024];
  while (std::fgets(line, sizeof line, f)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = text.substr(0, eq);
    if (key == "PRETTY_NAME") pretty = Unquote(text.substr(eq + 1));
    else if (key == "NAME") name = Unquote(text.substr(eq + 1));
  }
  std::fclose(f);
  return CopyOut(pretty.empty() ? name : pretty, buffer, size);
}

uint32_t GetOSProductNameA(char* buffer, uint32_t size) {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    FILE* f = std::fopen(path, "r");
    if (!f) continue;
    std::fclose(f);
    return ReadOSReleaseProductName(path, buffer, size);
  }
  return 0;
}

}  // namespace qxplatform
