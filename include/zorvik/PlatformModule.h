// Module file names in their Windows form.
//
// Inside the system every path is a Windows path. A module's Linux path is
// handed over through the drive map of the file layer (LinuxPathToWindowsPath,
// PlatformFiles.h); the file names themselves keep their Linux form (a
// program has no ".exe", a library is "libxxx.so").
#pragma once

#include <cstdint>
#include <string>

#include "zorvik/Platform.h"
#include "zorvik/PlatformFiles.h"
#include "zorvik/PlatformNamespace.h"

namespace qxplatform {

// The full path of a module (null: the executable) in `fileName`, which holds
// `size` UTF-16 units. Returns the length without the terminator; when the
// path does not fit it is cut to size - 1 units, terminated, and `size` is
// returned. Returns 0 when the module's file is unknown.
uint32_t GetModuleFileNameW(HMODULE module, char16_t* fileName, uint32_t size);

// The long form of a path. Linux has no short names, so this gives the path
// back as it stands: its length when `size` units hold it with its
// terminator (in place allowed), else the size needed including the
// terminator; 0 for a null path.
uint32_t GetLongPathNameW(const char16_t* shortPath, char16_t* longPath, uint32_t size);

}  // namespace qxplatform
