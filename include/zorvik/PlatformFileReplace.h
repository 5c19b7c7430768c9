// Replacing one file by another and forcing a file's data to the disk: the
// two steps of a safe save that the plain file calls do not offer.
#pragma once

#include <cstdint>

#include "zorvik/PlatformFiles.h"
#include "zorvik/PlatformNamespace.h"

namespace qxplatform {

inline constexpr uint32_t MOVEFILE_REPLACE_EXISTING = 0x1;

// Moves (renames) a file; with MOVEFILE_REPLACE_EXISTING an existing file at
// the target is replaced in one step, else an existing target fails with
// ERROR_ALREADY_EXISTS. A directory is never replaced.
bool MoveFileExW(const char16_t* from, const char16_t* to, uint32_t flags);
// Writes the file's buffered data through to the disk.
bool FlushFileBuffers(HANDLE file);

}  // namespace qxplatform
