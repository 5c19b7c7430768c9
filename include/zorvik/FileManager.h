// The file manager service and the functions that turn paths into Windows
// file names, check components against the Windows naming rules, test for
// entries, create directories and map Windows errors to statuses.
#pragma once

#include <cstdint>
#include <string>

#include "zorvik/PathRef.h"
#include "zorvik/ServiceRegistry.h"

class FileManager_Service : public RefcountedServiceObject_T<FileManager_Service> {
 public:
  const char* Name() const override { return "FileManager"; }
  void AddDependencies(IServiceDependencyList* list) override;
  ZvErr Start() override;
  ZvErr Stop() override;
};

FileManager_Service* FileManagerService();

// The status for the calling thread's last Windows error.
ZvErr WinErrToZvErr();

// Whether file names get the long-path prefix: the Bool setting
// "WindowsLongPaths" (default false), read once, on the first call made while
// a configuration source exists.
bool WindowsLongPathsEnabled();
// A reader that replaces the configuration manager as the source of the
// setting: it stores the value and answers whether it was read. Installing a
// reader (or null, which restores the configuration) makes the next call read
// again.
using LongPathsSettingReader = bool (*)(bool* value);
void SetLongPathsSettingReader(LongPathsSettingReader reader);

// Flags of a rejected component.
inline constexpr int32_t kComponentTooLong = 1;
inline constexpr int32_t kComponentBadChar = 4;
inline constexpr int32_t kComponentDeviceName = 8;
inline constexpr int32_t kComponentTrailingDot = 32;
int32_t CheckFileNameComponent(const char* name, size_t len, std::string* badChars);
// Appends name to out unless it is rejected; true when rejected.
bool AppendCheckedComponent(std::string& out, const std::string& name);

// The UTF-16 Windows file name of an absolute or UNC path; out is left empty
// on failure (1 for a bad path or component, 129 when too long).
ZvErr PathToWindowsPath(const PathRef& path, std::u16string* out, bool resolveShortcuts);

// 0 no such entry (or not usable), 1 file, 2 directory.
int32_t FPathEntryKind(Path p);
int32_t FApplyUMask(int32_t mode);
ZvErr FCreateDirectory(Path p, int32_t mode);
ZvErr FCreateDirectoryChain(Path p);
// Whether the text has a ".lnk" component (at the end or before a backslash).
bool HasShortcutComponent(const std::string& text);
