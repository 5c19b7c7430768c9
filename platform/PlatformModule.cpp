// Module file names on Linux: the executable from /proc/self/exe, a loaded
// library from its link map, both handed over in Windows form through the
// file layer's drive map.
#include "zorvik/PlatformModule.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "zorvik/PlatformFiles.h"

namespace qxplatform {

namespace {

std::string ExecutablePath() {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

std::string ModulePath(HMODULE module) {
  if (!module) return ExecutablePath();
  struct link_map* map = nullptr;
  if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) return std::string();
  // The main program's entry carries an empty name.
  if (!map->l_name || !*map->l_name) return ExecutablePath();
  return map->l_name;
}

}  // namespace

uint32_t GetModuleFileNameW(HMODULE module, char16_t* fileName, uint32_t size) {
  if (!fileName || size == 0) return 0;
  std::string path = ModulePath(module);
  if (path.empty()) return 0;
  std::u16string wide = LinuxPathToWindowsPath(path.c_str());
  if (wide.size() < size) {
    std::memcpy(fileName, wide.data(), wide.size() * sizeof(char16_t));
    fileName[wide.size()] = 0;
    return static_cast<uint32_t>(wide.size());
  }
  std::memcpy(fileName, wide.data(), (size - 1) * sizeof(char16_t));
  fileName[size - 1] = 0;
  return size;
}

uint32_t GetLongPathNameW(const char16_t* shortPath, char16_t* longPath, uint32_t size) {
  if (!shortPath) return 0;
  uint32_t length = 0;
  while (shortPath[length]) ++length;
  if (!longPath || size <= length) return length + 1;
  std::memmove(longPath, shortPath, length * sizeof(char16_t));
  longPath[length] = 0;
  return length;
}

}  // namespace qxplatform
