// The choice of the core library's build that the type library binds.
//
// Several builds of the core library exist: with the core's own heap layer
// ("_SH") or plain run-time allocation, with or without the allocation
// tracker ("_AT"). While the type library loads, before any of its static
// initialisers, it reads "QX_USE_MALLOC", "QX_ALLOC_TRACKER" and "zorvik"
// from the command line (KEY=value before "--") or else from the preferences
// file, and settles the file name of each core file it binds; it also copies
// the memory-debug settings of the preferences file into the environment,
// where the memory manager reads them when it starts. When a build setting
// was found, a delayed-load notification hook puts the chosen name in place
// of the default one when the core file is bound.
//
// Every build is the one shared core library here: the load-time choice runs
// as the core's pre-core initialiser, before the core reads its switches, and
// the build it binds gives the core its allocation layout
// (PlatformDelayLoad.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zorvik/PlatformDelayLoad.h"

inline constexpr uint32_t kCoreBuildNameSize = 256;  // the chosen file name with its NUL
inline constexpr uint32_t kPrefFileNameSize = 261;   // the preferences file name with its NUL
inline constexpr char kCoreBuildBase[] = "zorvik";
inline constexpr char kCoreBuildVersion[] = "_21_0";
inline constexpr char kCoreBuildDefaultName[] = "zorvik_SH_21_0.dll";

// One core-library file the type library binds through a delayed import.
struct CoreBuildFile {
  const char* base;         // "zorvik"; null ends the table
  const char* version;      // "_21_0"
  const char* defaultName;  // the file the import names
  char chosen[kCoreBuildNameSize];  // the file chosen for it (empty: none)
};

inline constexpr size_t kCoreBuildFileCount = 1;

struct CoreBuildChoice {
  int32_t useMalloc;     // non-zero: the build without "_SH"
  int32_t allocTracker;  // non-zero: the "_AT" build
  bool settingFound;     // a build setting was found: the hook is installed
  bool fromCommandLine;  // ... and it came from the command line (the file was not asked)
  char prefFile[kPrefFileNameSize];  // the preferences file consulted (empty: none)
  CoreBuildFile files[kCoreBuildFileCount + 1];  // ended by an entry whose base is null
};

// Finds KEY=value in a narrow command line (the first occurrence of "KEY=")
// and copies the value into `value` of `size` bytes: a single "0" or "1", or
// else the text up to the next blank. Not found (false, empty value) when the
// key is missing, lies after the first "--", has an empty value or a value
// that does not fit.
bool FindCommandLineSetting(const char* commandLine, const char* key, char* value, uint32_t size);

// The file name of a build of `file`: its base, "_AT" when allocTracker is
// non-zero, "_SH" when useMalloc is 0, its version, ".dll". A name that would
// not fit leaves the chosen name as it was.
void BuildCoreBuildName(int32_t useMalloc, int32_t allocTracker, CoreBuildFile* file);

// Makes the choice for a process started with `args` (the program's path
// first) whose executable is `exePath` (Windows form; `exePathComplete` false
// when it could not be obtained whole), and copies the memory-debug settings
// of the preferences file into the environment.
void ChooseCoreBuild(const std::vector<std::string>& args, const char* exePath, bool exePathComplete,
                     CoreBuildChoice* choice);

// Installs the notification hook for `choice` when a build setting was found
// (the hook that was there is kept as the previous one); false otherwise.
// The hook puts a file's chosen name in place of its default name on the
// pre-load notification, and then always passes the notification on to the
// previous hook and answers what it answers (0 without one).
bool InstallCoreBuildHook(CoreBuildChoice* choice);

// The choice made when the type library was loaded.
const CoreBuildChoice& GetCoreBuildChoice();
