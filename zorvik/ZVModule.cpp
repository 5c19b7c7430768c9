// Module file names: the full path of a module as the system sees it (Windows
// form, long names, system code page) and its base name.
#include "zorvik/ZVModule.h"

#include <vector>

#include "zorvik/PlatformCodePage.h"
#include "zorvik/PlatformModule.h"
#include "zorvik/StringConverters.h"

namespace {
constexpr uint32_t kPathStep = 260;
}

HMODULE ZVAppModuleHandle() { return nullptr; }
HMODULE ZVCoreModuleHandle() { return nullptr; }

void ZVModuleFileName(std::string& out, HMODULE module) {
  out.clear();
  std::vector<char16_t> buf(kPathStep);
  uint32_t length;
  for (;;) {
    const auto size = static_cast<uint32_t>(buf.size());
    length = GetModuleFileNameW(module, buf.data(), size);
    if (length < size) break;
    buf.resize(buf.size() + kPathStep);
  }
  if (length == 0) return;
  // The buffer grows to the length the long form asks for; a failure keeps
  // the short form.
  for (;;) {
    const auto size = static_cast<uint32_t>(buf.size());
    uint32_t needed = GetLongPathNameW(buf.data(), buf.data(), size);
    if (needed <= size) break;
    buf.resize(needed);
  }
  size_t end = 0;
  while (end < buf.size() && buf[end]) ++end;
  out = WideToNarrow(buf.data(), static_cast<int32_t>(end));
}

void ZVModuleBaseName(std::string& out, HMODULE module) {
  std::string path;
  ZVModuleFileName(path, module);
  ZVModuleBaseNameOfPath(out, path);
}

void ZVModuleBaseNameOfPath(std::string& out, const std::string& path) {
  if (path.size() < 7) {
    out.clear();
    return;
  }
  // Only a one-byte character of the code page counts as a backslash.
  const char* text = path.c_str();
  const char* name = text;
  for (const char* p = text; *p; p = CharNextA(p))
    if (*p == '\\') name = p + 1;
  size_t end = path.size();
  if (path[end - 4] == '.' && static_cast<size_t>(name - text) <= end - 4) end -= 4;
  out = std::string(name, static_cast<size_t>(text + end - name));
}
