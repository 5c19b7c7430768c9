// The load-time choice of the core library's build and the delayed-load hook
// that puts the chosen file in place of the default one. The choice runs
// before the core library and every static constructor of this library have
// initialised, so it calls only platform functions and never a service of
// the core library. Every input (command line, preferences file) is
// untrusted: each text goes through a buffer of fixed size, and what does not
// fit counts as absent.
#include "typhold/CoreBuildChoice.h"

#include <cstdio>
#include <cstring>

#include "zorvik/PlatformCodePage.h"
#include "zorvik/PlatformHeap.h"
#include "zorvik/PlatformModule.h"
#include "zorvik/PlatformProcessArgs.h"
#include "zorvik/PlatformProfile.h"

namespace {

constexpr char kCommonSection[] = "Qexon";

// The core files this library binds, ended by an entry whose base is null.
constexpr CoreBuildFile kCoreBuildFiles[kCoreBuildFileCount + 1] = {
    {kCoreBuildBase, kCoreBuildVersion, kCoreBuildDefaultName, ""},
    {nullptr, nullptr, nullptr, ""},
};

// The memory-debug settings, copied from the preferences file into the
// environment in this order.
constexpr const char* kMemoryDebugKeys[] = {"QXGuardBytes", "QXGuardBytes_Handle", "QXGuardBytes_Ptr",
                                            "QXGuardBytes_NewDelete", "QXHandleCheck"};

// Copies a NUL-terminated text into a fixed buffer; false (buffer emptied)
// when it does not fit.
bool CopyBounded(const char* text, size_t length, char* buffer, size_t size) {
  if (length >= size) {
    buffer[0] = '\0';
    return false;
  }
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return true;
}

// The position of the file name in a path: after the last '\' or '/'.
const char* FileNamePart(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  return name;
}

// The extension of the path's file name (its last '.'), or its end.
const char* ExtensionPart(const char* path) {
  const char* name = FileNamePart(path);
  const char* dot = std::strrchr(name, '.');
  return dot ? dot : name + std::strlen(name);
}

// Puts ".ini" in place of the path's extension; false (path unchanged) when
// the result would not fit in a path.
bool RenameExtensionToIni(char (&path)[kPrefFileNameSize]) {
  const size_t stem = static_cast<size_t>(ExtensionPart(path) - path);
  if (stem + 4 >= MAX_PATH) return false;
  std::memcpy(path + stem, ".ini", 5);
  return true;
}

// The preferences file: the first "-pref FILE" before "--" that names an
// existing file, else the executable's path with ".ini".
void FindPrefFile(const std::vector<std::string>& args, const char* exePath, bool exePathComplete,
                  char (&prefFile)[kPrefFileNameSize]) {
  prefFile[0] = '\0';
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") break;
    if (args[i] != "-pref" || i + 1 >= args.size()) continue;
    const std::string& file = args[++i];
    if (!file.empty() && CopyBounded(file.data(), file.size(), prefFile, sizeof prefFile) &&
        std::strlen(prefFile) == file.size() && PathFileExistsA(prefFile))
      return;
    prefFile[0] = '\0';
  }
  if (!exePath) return;
  const size_t length = std::strlen(exePath);
  if (!CopyBounded(exePath, length, prefFile, sizeof prefFile)) {
    // An over-long path arrives cut, as the module-name call delivers it.
    std::memcpy(prefFile, exePath, sizeof prefFile - 1);
    prefFile[sizeof prefFile - 1] = '\0';
    return;
  }
  if (exePathComplete) RenameExtensionToIni(prefFile);
}

// The executable's file name without folder and extension; empty when the
// path could not be obtained.
std::string AppName(const char* exePath, bool exePathComplete) {
  if (!exePath || !exePathComplete) return std::string();
  const char* name = FileNamePart(exePath);
  return std::string(name, static_cast<size_t>(ExtensionPart(exePath) - name));
}

// Reads the build settings of one section; true when any of them counted.
bool ReadSectionSettings(const char* section, const char* prefFile, CoreBuildChoice* choice) {
  bool found = false;
  char flag[2];
  if (GetPrivateProfileStringA(section, "QX_USE_MALLOC", "", flag, sizeof flag, prefFile) == 1) {
    choice->useMalloc = flag[0] - '0';
    found = true;
  }
  if (GetPrivateProfileStringA(section, "QX_ALLOC_TRACKER", "", flag, sizeof flag, prefFile) == 1) {
    choice->allocTracker = flag[0] - '0';
    found = true;
  }
  for (CoreBuildFile* file = choice->files; file->base; ++file) {
    // Read one byte more than a name may hold, so that an over-long name is
    // seen whole and refused instead of being loaded cut short.
    char name[kCoreBuildNameSize + 1];
    const uint32_t length = GetPrivateProfileStringA(section, file->base, "", name, sizeof name, prefFile);
    if (length >= 1 && length < kCoreBuildNameSize) {
      std::memcpy(file->chosen, name, length + 1);
      found = true;
    } else {
      file->chosen[0] = '\0';
      BuildCoreBuildName(choice->useMalloc, choice->allocTracker, file);
    }
  }
  return found;
}

// Reads a memory-debug value (1 to 7 characters; longer ones arrive cut).
bool ReadMemoryDebugValue(const char* section, const char* key, const char* prefFile, char (&value)[8]) {
  if (!section || !*section) return false;
  const uint32_t length = GetPrivateProfileStringA(section, key, "", value, sizeof value, prefFile);
  return length >= 1 && length <= 7;
}

void CopyMemoryDebugSettings(const std::string& appName, const char* prefFile) {
  for (const char* key : kMemoryDebugKeys) {
    char value[8];
    if (!ReadMemoryDebugValue(appName.c_str(), key, prefFile, value) &&
        !ReadMemoryDebugValue(kCommonSection, key, prefFile, value))
      continue;
    SetEnvironmentVariableA(key, value);
  }
}

// The choice made at load, and the hook's state: zero-initialised storage,
// so no constructor of its own has to run first.
CoreBuildChoice gLoadChoice;
bool gLoadChoiceMade;
CoreBuildChoice* gHookedChoice;
PfnDliHook gPreviousHook;

uintptr_t CoreBuildNotifyHook(uint32_t notification, DelayLoadInfo* info) {
  CoreBuildChoice* choice = gHookedChoice;
  if (notification == dliNotePreLoadLibrary && info && info->szDll && choice) {
    for (CoreBuildFile* file = choice->files; file->base; ++file) {
      if (std::strcmp(file->defaultName, info->szDll) != 0) continue;
      if (file->chosen[0] && std::strcmp(file->chosen, file->defaultName) != 0) {
        info->szDll = file->chosen;
        break;
      }
    }
  }
  PfnDliHook previous = gPreviousHook;
  return previous ? previous(notification, info) : 0;
}

}  // namespace

bool FindCommandLineSetting(const char* commandLine, const char* key, char* value, uint32_t size) {
  if (!value || size == 0) return false;
  value[0] = '\0';
  if (!commandLine || !key || !*key) return false;
  const size_t keyLength = std::strlen(key);
  const size_t lineLength = std::strlen(commandLine);
  if (lineLength <= keyLength + 1) return false;
  // Look for "KEY=" without building it: the key followed by '='.
  const char* at = commandLine;
  for (;;) {
    at = std::strstr(at, key);
    if (!at) return false;
    if (at[keyLength] == '=') break;
    ++at;
  }
  const char* rest = at + keyLength + 1;
  if (!*rest) return false;
  // Settings after "--" belong to the program the process hosts.
  const char* dashes = std::strstr(commandLine, "--");
  if (dashes && dashes <= at) return false;
  if ((rest[0] == '0' || rest[0] == '1') && size >= 2) {
    value[0] = rest[0];
    value[1] = '\0';
    return true;
  }
  const char* blank = std::strchr(rest, ' ');
  const size_t length = blank ? static_cast<size_t>(blank - rest) : std::strlen(rest);
  // An empty value sets nothing, and one that does not fit is not cut.
  if (length == 0) return false;
  return CopyBounded(rest, length, value, size);
}

void BuildCoreBuildName(int32_t useMalloc, int32_t allocTracker, CoreBuildFile* file) {
  char name[kCoreBuildNameSize];
  const int n = std::snprintf(name, sizeof name, "%s%s%s%s.dll", file->base, allocTracker ? "_AT" : "",
                              useMalloc ? "" : "_SH", file->version);
  if (n < 0 || static_cast<size_t>(n) >= sizeof name) return;
  std::memcpy(file->chosen, name, static_cast<size_t>(n) + 1);
}

void ChooseCoreBuild(const std::vector<std::string>& args, const char* exePath, bool exePathComplete,
                     CoreBuildChoice* choice) {
  if (!choice) return;
  std::memset(choice, 0, sizeof *choice);
  std::memcpy(choice->files, kCoreBuildFiles, sizeof kCoreBuildFiles);
  std::string commandLine;
  for (size_t i = 0; i < args.size() && commandLine.size() < kMaxProcessArgsBytes; ++i) {
    if (i) commandLine += ' ';
    commandLine += args[i];
  }

  char flag[2];
  bool found = false;
  if (FindCommandLineSetting(commandLine.c_str(), "QX_USE_MALLOC", flag, sizeof flag)) {
    choice->useMalloc = flag[0] - '0';
    found = true;
  }
  if (FindCommandLineSetting(commandLine.c_str(), "QX_ALLOC_TRACKER", flag, sizeof flag)) {
    choice->allocTracker = flag[0] - '0';
    found = true;
  }
  for (CoreBuildFile* file = choice->files; file->base; ++file) {
    if (FindCommandLineSetting(commandLine.c_str(), file->base, file->chosen, sizeof file->chosen))
      found = true;
    else
      BuildCoreBuildName(choice->useMalloc, choice->allocTracker, file);
  }
  choice->fromCommandLine = found;

  FindPrefFile(args, exePath, exePathComplete, choice->prefFile);
  if (choice->prefFile[0]) {
    const std::string appName = AppName(exePath, exePathComplete);
    if (!found) {
      found = !appName.empty() && ReadSectionSettings(appName.c_str(), choice->prefFile, choice);
      if (!found) found = ReadSectionSettings(kCommonSection, choice->prefFile, choice);
    }
    CopyMemoryDebugSettings(appName, choice->prefFile);
  }
  choice->settingFound = found;
}

bool InstallCoreBuildHook(CoreBuildChoice* choice) {
  if (!choice || !choice->settingFound) return false;
  gHookedChoice = choice;
  // Installed again, the hook keeps the one it found the first time: as its
  // own previous hook it would call itself without end.
  if (DelayLoadNotifyHook != CoreBuildNotifyHook) {
    gPreviousHook = DelayLoadNotifyHook;
    DelayLoadNotifyHook = CoreBuildNotifyHook;
  }
  return true;
}

const CoreBuildChoice& GetCoreBuildChoice() { return gLoadChoice; }

namespace {

// The executable's path in Windows form and the system code page, as the
// module-name call delivers it; false when it came cut or not at all.
bool ExecutablePathA(char (&path)[kPrefFileNameSize]) {
  path[0] = '\0';
  char16_t wide[kPrefFileNameSize];
  const uint32_t length = GetModuleFileNameW(nullptr, wide, kPrefFileNameSize);
  if (length == 0) return false;
  if (length >= kPrefFileNameSize) wide[kPrefFileNameSize - 1] = u'\0';
  if (WideCharToMultiByte(CP_ACP, 0, wide, -1, path, sizeof path, nullptr, nullptr) <= 0) {
    path[0] = '\0';
    return false;
  }
  return length < kPrefFileNameSize;
}

// Chooses once, installs the hook when a setting was found, and binds the
// core build: on its first call into the core, the loader would send the
// pre-load notification for the default file.
void ChooseCoreBuildAtLoad() {
  if (gLoadChoiceMade) return;
  gLoadChoiceMade = true;
  // Nothing may escape while the library loads: without memory for the
  // arguments, the default build stands.
  try {
    char exePath[kPrefFileNameSize];
    const bool complete = ExecutablePathA(exePath);
    ChooseCoreBuild(GetProcessArguments(), exePath, complete, &gLoadChoice);
  } catch (...) {
    ChooseCoreBuild(std::vector<std::string>(), nullptr, false, &gLoadChoice);
  }
  InstallCoreBuildHook(&gLoadChoice);
  BindDelayLoadedCoreBuild(kCoreBuildDefaultName);
}

// Where the core was initialised first (it was loaded before this library),
// the choice still runs before every other static initialiser of this
// library (101 is the earliest priority open to programs).
__attribute__((constructor(101))) void ChooseCoreBuildWhenLoaded() { ChooseCoreBuildAtLoad(); }

}  // namespace

// The core library runs this before its own initialisers, so that the
// memory-debug settings and the bound build are in place when its memory
// manager reads its switches.
extern "C" __attribute__((visibility("default"))) void ZVPreCoreInitialiser() { ChooseCoreBuildAtLoad(); }
