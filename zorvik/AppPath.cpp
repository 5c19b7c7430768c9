// The application's path as the system sees it.
#include "zorvik/AppPath.h"

#include <cstring>
#include <string>

#include "zorvik/DebugStream.h"
#include "zorvik/PlatformCodePage.h"
#include "zorvik/ZVApp.h"
#include "zorvik/ZVModule.h"

namespace {
// The application is expected to be a ".exe"; a Linux program has no
// extension at all, which is its normal form and passes.
// The application's module name, taken by the first successful GetAppPath
// (made by the start-up thread) and only read afterwards.
char g_appPath[260];
bool g_appPathCached = false;

bool HasExpectedExtension(const std::string& path) {
  const char* text = path.c_str();
  const char* name = text;
  for (const char* p = text; *p; p = CharNextA(p))
    if (*p == '\\') name = p + 1;
  if (!std::strchr(name, '.')) return true;
  return path.size() >= 4 && path[path.size() - 4] == '.';
}
}  // namespace

ZvErr GetAppPathName(char* buf, int32_t size) {
  if (!buf || size < 1) return kBadArgument;
  std::string path;
  ZVModuleFileName(path, ZVAppModuleHandle());
  if (!HasExpectedExtension(path)) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, 0x689b04bc);
    ds << "app name should end in .EXE: \"" << path.c_str() << "\"";
    ds.Process();
  }
  size_t n = path.size() < static_cast<size_t>(size) ? path.size() : static_cast<size_t>(size) - 1;
  std::memcpy(buf, path.data(), n);
  buf[n] = 0;
  return kNoError;
}

ZvErr GetAppPath(Path path) {
  if (!path) return kBadArgument;
  if (!g_appPathCached) {
    ZVAppInterface* app = ZVApp();
    if (app && app->IsQxrtEngine()) (void)app->PrepareAppPath();
    ZvErr err = GetAppPathName(g_appPath, static_cast<int32_t>(sizeof(g_appPath)));
    if (err) return err;
    g_appPathCached = true;
  }
  return FDisplayTextToPath(g_appPath, static_cast<int32_t>(std::strlen(g_appPath)), &path);
}

void GetAppDir(Path path) {
  if (GetAppPath(path) == kNoError) (void)FParentPath(path, path);
}
