// The calling thread's last error: the Windows error number that the last
// failing platform call left behind.
#pragma once

#include <cstdint>

#include "zorvik/PlatformNamespace.h"

namespace qxplatform {

// Holds only the calling thread's value; the registry calls return their error codes and leave it
// untouched.
uint32_t GetLastError();
// Changes only the calling thread's value.
void SetLastError(uint32_t error);

// GetFileType leaves this with FILE_TYPE_UNKNOWN for a kind of file it does not sort (a block
// device), which tells that case from a failure.
inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_NOT_SAME_DEVICE = 17;
inline constexpr uint32_t ERROR_NOT_READY = 21;
inline constexpr uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
inline constexpr uint32_t ERROR_LOCK_VIOLATION = 33;
inline constexpr uint32_t ERROR_HANDLE_DISK_FULL = 39;
// Every UNC file name fails with this, since no network is reached.
inline constexpr uint32_t ERROR_BAD_NETPATH = 53;
inline constexpr uint32_t ERROR_FILE_EXISTS = 80;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_DISK_FULL = 112;
inline constexpr uint32_t ERROR_INVALID_NAME = 123;
inline constexpr uint32_t ERROR_DIR_NOT_EMPTY = 145;
inline constexpr uint32_t ERROR_NOT_LOCKED = 158;
// MoveFileExW gives this when the target exists and MOVEFILE_REPLACE_EXISTING is not passed.
inline constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr uint32_t ERROR_DIRECTORY = 267;

}  // namespace qxplatform
