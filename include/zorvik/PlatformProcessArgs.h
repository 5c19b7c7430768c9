// The process's own arguments, as the program was started with them.
//
// Windows hands a program one command line that the program splits; Linux
// hands over the arguments already split. Code that looks at the process's
// arguments before anything of the system has started (the type library's
// load-time build choice) gets them here, bounded so that an oversized
// command line cannot exhaust memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zorvik/PlatformNamespace.h"

namespace qxplatform {

// The process's arguments, the program's own path first, each in the bytes
// the program was given. At most kMaxProcessArgsBytes bytes of arguments are
// read; the arguments beyond that are left out. Empty when they cannot be read.
inline constexpr uint32_t kMaxProcessArgsBytes = 64 * 1024;
std::vector<std::string> GetProcessArguments();

// The narrow command line of the process: its arguments joined by single
// blanks, as the Windows command line of the same start would read without
// quotes. At most kMaxProcessArgsBytes bytes.
std::string GetCommandLineA();

}  // namespace qxplatform
