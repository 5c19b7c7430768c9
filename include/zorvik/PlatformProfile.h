// Profile strings and the shell's path helpers: the few Windows services the
// type library's load-time build choice calls before any service of the core
// library runs. Everything here works without the core's services.
#pragma once

#include <cstdint>

#include "zorvik/PlatformNamespace.h"

namespace qxplatform {

// The longest path the shell helpers handle, with its terminating NUL.
inline constexpr uint32_t MAX_PATH = 260;

// Reads the value of `key` in `section` of the INI file `fileName` (Windows
// form) into `buffer` of `size` bytes and returns its length without the NUL.
// Section and key names compare without case (ASCII) and without the blanks
// at their ends; the first section of that name is searched; lines starting
// with ';' are comments. The value loses the blanks at its ends and one pair
// of enclosing double or single quotes. A value that does not fit is cut to
// size - 1 bytes, and size - 1 is returned. When the file, the section or the
// key is missing, the result is `defaultValue` (null: empty) under the same
// rules. A null section or key (the Windows forms that list names) gives an
// empty result. Files above kMaxProfileFileBytes are read only that far.
inline constexpr uint32_t kMaxProfileFileBytes = 1024 * 1024;
uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue, char* buffer,
                                  uint32_t size, const char* fileName);

// True when a file or folder of that name (Windows form) exists.
bool PathFileExistsA(const char* path);

}  // namespace qxplatform
