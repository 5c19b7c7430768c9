// The work of varnock: command-line options, and the skip list of the
// SmartHeap heap manager in the registry.
#include "SHPatchApp.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "zorvik/PlatformLastError.h"
#include "zorvik/ServiceRegistry.h"
#include "zorvik/UserCommandLine.h"
#include "zorvik/ZVModule.h"

namespace {

constexpr const char* kAppsKey = "SOFTWARE\\MicroQuill\\SmartHeap\\Apps";
constexpr const char* kSkipKey = "SkipDLLs";
constexpr const char* kCountValue = "FileCount";
constexpr const char* kLeakCheckWarning = "new/delete leak checking may not be enabled\n";
constexpr uint32_t kFirstNameLength = 127;
constexpr size_t kPathChars = 1024;
constexpr size_t kDllNameChars = 256;

// The positions in this array must match the three index constants below, which the parser
// compares against.
const char* const kOptions[] = {"-majorVer", "-minorVer", "-appPath"};
constexpr int32_t kMajorOption = 0;
constexpr int32_t kMinorOption = 1;
constexpr int32_t kPathOption = 2;
constexpr int32_t kOptionCount = 3;

// The only exit code besides 0.
constexpr int32_t kExitFailure = 1;

// Only the first failure is worth reporting: later ones follow from it.
void Record(SkipListError* error, const char* text, LSTATUS status) {
  // The first failure wins, so later calls leave both fields as they are.
  if (error->text) return;
  error->text = text;
  // A recorded failure never carries ERROR_SUCCESS, because the caller returns this status as its
  // result and success would hide the failure.
  error->status = status != ERROR_SUCCESS ? status : static_cast<LSTATUS>(ERROR_GEN_FAILURE);
}

bool FileNamePrefix(const char* name, uint32_t length) {
  // At most four characters are compared, so a shorter name such as "Fil" is compared whole
  // against "File" and fails; "file12" passes because the comparison ignores case.
  return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, name, static_cast<int32_t>(length < 4 ? length : 4),
                        "File", 4) == CSTR_EQUAL;
}

}  // namespace

// --- Application object ---------------------------------------------------------

bool ZVCoreSHPatchApp::PatchParseCommandLine(int32_t argc, char** argv) {
  bool havePath = false;
  if (!argv) return false;
  // Index 0 is included, so a program name that equals an option would be read as one.
  for (int32_t i = 0; i < argc; ++i) {
    const char* argument = argv[i];
    // A value can itself be one of the options after the one it belongs to.
    for (int32_t option = 0; argument && option < kOptionCount; ++option) {
      // Once an option has taken its value, that value is tested only against the options after
      // it. With "-majorVer -appPath X", "-appPath" is the major value, which is ignored because
      // it is not a digit, and then matches option 2, so X becomes the path.
      if (lstrcmpiA(argument, kOptions[option]) != 0) continue;
      // An option with no argument after it ends parsing with what was found so far.
      if (i + 1 >= argc) return havePath;
      char* value = argv[++i];
      argument = value;
      if (!value || !*value) continue;
      if (option == kMajorOption) {
        // The major version must start with 1 to 9, the minor with 0 to 9; otherwise the default
        // stays.
        if (*value >= '1' && *value <= '9') m_majorVersion = StrToIntA(value);
      } else if (option == kMinorOption) {
        if (*value >= '0' && *value <= '9') m_minorVersion = StrToIntA(value);
      } else if (option == kPathOption) {
        m_appPath = value;
        havePath = true;
      }
    }
  }
  return havePath;
}

int32_t ZVCoreSHPatchApp::Run(int32_t argc, char** argv) {
  // A nonzero m_status or a missing path returns 0, the same as success, so WinMain checks AppPath
  // to tell these cases apart.
  if (m_status != 0 || !PatchParseCommandLine(argc, argv)) return 0;
  char suffix[32];
  // With the defaults 21 and 0 this gives "_21_0", and so "zorvik_SH_21_0.dll".
  StringCchPrintfA(suffix, sizeof(suffix), "_%d_%d", static_cast<int>(m_majorVersion),
                   static_cast<int>(m_minorVersion));
  return PatchWriteSkipDLLs(m_appPath, suffix);
}

// --- Entry point --------------------------------------------------------------

int32_t WinMain(HMODULE instance, HMODULE /*previousInstance*/, const char* commandLine, int32_t /*showCommand*/) {
  ZVCoreSHPatchApp app;
  // The application object is installed before the core starts, and it is removed only after the
  // core stops, in the reverse order.
  ZVSetApp(&app);
  // A core that does not start is reported by the core itself; the registry
  // work does not need it.
  if (ZVCoreInitServices() == kNoError) ZVCoreInitSecondStage();

  // A script that runs the program learns from the exit code alone whether
  // the skip list is complete; a registry status does not fit in one.
  int32_t result = kExitFailure;
  {
    std::string programName;
    ZVModuleBaseName(programName, instance);
    int32_t argc = 0;
    char** argv = nullptr;
    // The module's base name is passed in for the program-name slot of the split.
    ZvErr split = UserCommandLineSplit(commandLine ? commandLine : "", programName.c_str(), &argc, &argv);
    if (split != kNoError) {
      std::fprintf(stderr, "varnock: the command line could not be read (status %d)\n", static_cast<int>(split));
    } else {
      int32_t status = app.Run(argc, argv);
      // A null path means Run did nothing, so the result stays 1.
      if (!app.AppPath())
        std::fprintf(stderr,
                     "varnock: no application path, nothing written (usage: varnock -appPath PATH"
                     " [-majorVer N] [-minorVer N])\n");
      else if (status != ERROR_SUCCESS)
        std::fprintf(stderr, "varnock: the skip list of %s is not complete (registry status %d)\n", app.AppPath(),
                     static_cast<int>(status));
      else
        result = 0;
    }
    // Reached on both branches, so the split arguments are released after Run is done with them,
    // including the path that points into them.
    UserCommandLineFree(argv);
  }

  ZVCoreUninitSecondStage();
  ZVCoreUninitServices();
  ZVSetApp(nullptr);
  return result;
}

// --- Registry work ----------------------------------------------------------------

LSTATUS PatchWriteSkipDLLs(const char* appPath, const char* versionSuffix) {
  HKEY appsKey = nullptr;
  HKEY appKey = nullptr;
  HKEY skipKey = nullptr;
  SkipListError error;

  // Only the right to create subkeys is asked for here, which is all that the per-application key
  // below needs.
  LSTATUS result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAppsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_CREATE_SUB_KEY, nullptr, &appsKey, nullptr);

  // The heap manager looks the application up by its path with forward slashes.
  char path[kPathChars];
  // Holds this program's own file name when no path is given, and keeps it alive while `appPath`
  // points into it.
  std::string ownPath;
  if (!appPath) {
    ZVModuleFileName(ownPath, nullptr);
    appPath = ownPath.c_str();
  }
  // Longer paths are cut to 1023 characters.
  std::strncpy(path, appPath, kPathChars - 1);
  path[kPathChars - 1] = 0;
  // "C:\Apps\x.exe" becomes "C:/Apps/x.exe"; a backslash in a subkey name would otherwise split it
  // into nested keys.
  for (char* p = path; *p; ++p)
    if (*p == '\\') *p = '/';

  if (result != ERROR_SUCCESS) {
    Record(&error, "Unable to create or access memory manager registry settings.", result);
  } else {
    LSTATUS status = RegCreateKeyExA(appsKey, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &appKey, nullptr);
    if (status != ERROR_SUCCESS) {
      // A null handle is what the later steps test for, so the skip key is not attempted under a
      // key that failed.
      appKey = nullptr;
      Record(&error, "Unable to create or access memory manager registry settings.", status);
    }
  }

  char plainName[kDllNameChars];
  char trackerName[kDllNameChars];
  if (versionSuffix) {
    StringCchPrintfA(plainName, kDllNameChars, "zorvik_SH%s.dll", versionSuffix);
    StringCchPrintfA(trackerName, kDllNameChars, "zorvik_AT_SH%s.dll", versionSuffix);
  } else {
    StringCchPrintfA(plainName, kDllNameChars, "%s", "zorvik_SH_21_0.dll");
    StringCchPrintfA(trackerName, kDllNameChars, "%s", "zorvik_AT_SH_21_0.dll");
  }
  // The null name ends the list, and both names start out as missing.
  SkipEntry entries[3] = {{plainName, 1}, {trackerName, 1}, {nullptr, 0}};

  if (appKey) {
    LSTATUS status = RegCreateKeyExA(appKey, kSkipKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &skipKey, nullptr);
    if (status != ERROR_SUCCESS) {
      skipKey = nullptr;
      Record(&error, "Unable to create SkipDLLs registry entry.", status);
    }
  }

  if (skipKey) {
    HANDLE heap = GetProcessHeap();
    // Starts at the minimum name length; PatchCountSkipEntries raises it and allocates the buffer
    // that PatchAddSkipEntries then reuses.
    uint32_t nameLength = kFirstNameLength;
    char* nameBuffer = nullptr;
    uint32_t count = PatchCountSkipEntries(skipKey, entries, &nameLength, heap, &nameBuffer, &error);
    PatchAddSkipEntries(skipKey, count, entries, nameLength, heap, &nameBuffer, &error);
    // The buffer is freed once, whichever of the two calls allocated it.
    if (nameBuffer) HeapFree(heap, 0, nameBuffer);
  }

  // Registry keys are closed with the registry's own call, which also gives
  // back what the registry holds for them.
  if (skipKey) RegCloseKey(skipKey);
  if (appKey) RegCloseKey(appKey);
  if (appsKey) RegCloseKey(appsKey);

  // The text goes out once, under the leak-check warning, and only when a failure was recorded.
  if (error.text) OutputDebugStringA((std::string(kLeakCheckWarning) + error.text).c_str());
  // Every failure after the "Apps" key left a name out of the list or its
  // count unwritten.
  return result != ERROR_SUCCESS ? result : error.status;
}

uint32_t PatchCountSkipEntries(HKEY skipKey, SkipEntry* entries, uint32_t* nameLength, HANDLE heap, char** nameBuffer,
                               SkipListError* error) {
  uint32_t values = 0;
  uint32_t longestName = 0;
  uint32_t longestData = 0;
  if (RegQueryInfoKeyA(skipKey, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &longestName,
                       &longestData, nullptr, nullptr) != ERROR_SUCCESS)
    return 0;
  if (!heap) {
    Record(error, "Unable to get process memory heap.", ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // The longest value name or 127, whichever is greater, plus one: a longest name of 10 gives 128,
  // and a buffer of 129 bytes is allocated.
  uint32_t length = (longestName > kFirstNameLength ? longestName : kFirstNameLength) + 1;
  // A buffer the caller already has is enlarged when a longer name exists:
  // the enumeration below writes names of up to `length` characters into it.
  if (*nameBuffer && length > *nameLength) {
    // The old buffer is too short for the longest name, so it is replaced rather than enlarged in
    // place.
    HeapFree(heap, 0, *nameBuffer);
    *nameBuffer = nullptr;
  }
  if (!*nameBuffer) {
    *nameBuffer = static_cast<char*>(HeapAlloc(heap, 0, length + 1));
  } else {
    // The existing buffer is at least as long as needed, so its larger length is kept.
    length = *nameLength;
  }
  // One byte more than the longest data, so that strnlen below stays inside the buffer.
  char* data = static_cast<char*>(HeapAlloc(heap, 0, static_cast<size_t>(longestData) + 1));
  if (!*nameBuffer || !data) {
    if (data) HeapFree(heap, 0, data);
    Record(error, "Unable to get process memory heap.", ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  *nameLength = length;

  uint32_t count = 0;
  // A value that fails to enumerate is skipped, not counted.
  for (uint32_t index = 0; index < values; ++index) {
    uint32_t nameRoom = length;
    uint32_t dataRoom = longestData + 1;
    uint32_t type = REG_NONE;
    if (RegEnumValueA(skipKey, index, *nameBuffer, &nameRoom, nullptr, &type, reinterpret_cast<uint8_t*>(data),
                      &dataRoom) != ERROR_SUCCESS)
      continue;
    // Only REG_SZ values named File… are counted, including ones that name other DLLs.
    if (type != REG_SZ || !FileNamePrefix(*nameBuffer, nameRoom)) continue;
    ++count;
    // The stored text may or may not carry its NUL.
    int32_t textLength = static_cast<int32_t>(strnlen(data, dataRoom));
    // A value that matches an entry, ignoring case, clears its missing mark, so
    // PatchAddSkipEntries will not write it twice.
    for (SkipEntry* entry = entries; entry && entry->dllName; ++entry) {
      if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, entry->dllName, -1, data, textLength) == CSTR_EQUAL)
        entry->missing = 0;
    }
  }
  HeapFree(heap, 0, data);
  return count;
}

bool PatchFindFreeEntryName(HKEY skipKey, char* nameBuffer, uint32_t nameLength, uint32_t* searchIndex,
                            SkipListError* error) {
  uint32_t index = *searchIndex;
  for (;;) {
    // A name that does not fit the buffer of nameLength + 1 characters ends the search as a
    // failure.
    if (StringCchPrintfA(nameBuffer, static_cast<size_t>(nameLength) + 1, "File%d", static_cast<int>(index)) !=
        S_OK) {
      Record(error, "Unable to create SkipDLLs entry name.", ERROR_GEN_FAILURE);
      return false;
    }
    uint32_t type = REG_NONE;
    LSTATUS status = RegQueryValueExA(skipKey, nameBuffer, nullptr, &type, nullptr, nullptr);
    ++index;
    // An absent name, or one holding something other than REG_SZ, is free and will be overwritten.
    // With File0 and File1 present as REG_SZ and File2 absent, the result is "File2" and
    // *searchIndex becomes 3.
    if (status == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND) || (status == ERROR_SUCCESS && type != REG_SZ)) {
      *searchIndex = index;
      return true;
    }
    // Any other status stops the search; an existing REG_SZ value moves on to the next index.
    if (status != ERROR_SUCCESS) {
      *searchIndex = index;
      Record(error, "Unexpected registry error occurred.", status);
      return false;
    }
  }
}

void PatchAddSkipEntries(HKEY skipKey, uint32_t count, SkipEntry* entries, uint32_t nameLength, HANDLE heap,
                         char** nameBuffer, SkipListError* error) {
  // Allocated here when counting returned before making the buffer.
  if (!*nameBuffer) *nameBuffer = heap ? static_cast<char*>(HeapAlloc(heap, 0, static_cast<size_t>(nameLength) + 1)) : nullptr;
  if (!*nameBuffer) {
    Record(error, "Unable to get process memory heap.", ERROR_NOT_ENOUGH_MEMORY);
    return;
  }
  // Shared across entries, so two missing names get different File names.
  uint32_t searchIndex = 0;
  for (SkipEntry* entry = entries; entry && entry->dllName; ++entry) {
    if (!entry->missing) continue;
    if (!PatchFindFreeEntryName(skipKey, *nameBuffer, nameLength, &searchIndex, error)) continue;
    size_t length = 0;
    // The name length comes without its NUL, and names longer than 1024 characters are not
    // written.
    LSTATUS status =
        StringCchLengthA(entry->dllName, kPathChars, &length) == S_OK
            ? RegSetValueExA(skipKey, *nameBuffer, 0, REG_SZ, reinterpret_cast<const uint8_t*>(entry->dllName),
                             static_cast<uint32_t>(length))
            : static_cast<LSTATUS>(ERROR_GEN_FAILURE);
    if (status == ERROR_SUCCESS) {
      // Each name written adds to the count, so with 2 names already counted and 2 added,
      // FileCount becomes 4.
      ++count;
      entry->missing = 0;
    } else {
      Record(error, "Unable to assign SkipDLLs registry entry.", status);
    }
  }
  // A DWORD value is stored low byte first.
  const uint8_t bytes[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                            static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
  // FileCount is written even after failed entries, and then holds the listed names plus those
  // added; count 4 is stored as the bytes 4, 0, 0, 0.
  LSTATUS status = RegSetValueExA(skipKey, kCountValue, 0, REG_DWORD, bytes, sizeof(bytes));
  if (status != ERROR_SUCCESS) Record(error, "Failed to update memory manager skip list count.", status);
}
