// The choice of the core library's build that the type library binds.
//
// Several builds of the core library exist: with the core's own heap layer
// ("_SH") or plain run-time allocation, with or without the allocation
// tracker ("_AT"). While the type library loads, before any of its static
// initialisers, it reads "QX_USE_MALLOC", "QX_ALLOC_TRACKER" and "zorvik"
// from the command line (KEY=value before "--") or else from the preferences
// file, and settles the file name of the build; it also copies the
// memory-debug settings of the preferences file into the environment, where
// the memory manager reads them when it starts.
//
// On Linux the type library links the core library directly, so the chosen
// name is not loaded: it is kept, and reported through GetCoreBuildChoice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t kCoreBuildNameSize = 256;  // the chosen file name with its NUL
inline constexpr uint32_t kPrefFileNameSize = 261;   // the preferences file name with its NUL
inline constexpr char kCoreBuildBase[] = "zorvik";
inline constexpr char kCoreBuildVersion[] = "_21_0";
inline constexpr char kCoreBuildDefaultName[] = "zorvik_SH_21_0.dll";

struct CoreBuildChoice {
  int32_t useMalloc;     // non-zero: the build without "_SH"
  int32_t allocTracker;  // non-zero: the "_AT" build
  bool settingFound;     // a build setting was found: the default name would be replaced
  bool fromCommandLine;  // ... and it came from the command line (the file was not asked)
  char prefFile[kPrefFileNameSize];  // the preferences file consulted (empty: none)
  char chosen[kCoreBuildNameSize];   // the file name of the build to bind
};

// Finds KEY=value in a narrow command line (the first occurrence of "KEY=")
// and copies the value into `value` of `size` bytes: a single "0" or "1", or
// else the text up to the next blank. Not found (false, empty value) when the
// key is missing, lies after the first "--", has an empty value or a value
// that does not fit.
bool FindCommandLineSetting(const char* commandLine, const char* key, char* value, uint32_t size);

// The file name of a build: "zorvik", "_AT" when allocTracker is non-zero,
// "_SH" when useMalloc is 0, "_21_0", ".dll".
void BuildCoreBuildName(int32_t useMalloc, int32_t allocTracker, char (&chosen)[kCoreBuildNameSize]);

// Makes the choice for a process started with `args` (the program's path
// first) whose executable is `exePath` (Windows form; `exePathComplete` false
// when it could not be obtained whole), and copies the memory-debug settings
// of the preferences file into the environment.
void ChooseCoreBuild(const std::vector<std::string>& args, const char* exePath, bool exePathComplete,
                     CoreBuildChoice* choice);

// The choice made when the type library was loaded.
const CoreBuildChoice& GetCoreBuildChoice();
