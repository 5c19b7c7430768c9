// The file system, as the system sees it: Windows-form file names on drives.
//
// The drive map: Z:\ stands for the Linux root "/", and any drive letter X
// can be mapped to a folder through the environment variable QX_DRIVE_X
// (which also overrides Z). A name with the long-path prefix \\?\ is taken
// without it; UNC names reach no network here and fail with
// ERROR_BAD_NETPATH. Every failure sets the thread's last error
// (PlatformLastError.h) to the Windows error number of the cause.
#pragma once

#include <cstdint>
#include <string>

#include "zorvik/PlatformLastError.h"
#include "zorvik/PlatformNamespace.h"

namespace qxplatform {

using HANDLE = void*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

inline constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

inline constexpr uint32_t GENERIC_READ = 0x80000000u;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr uint32_t CREATE_NEW = 1;
inline constexpr uint32_t CREATE_ALWAYS = 2;
inline constexpr uint32_t OPEN_EXISTING = 3;
inline constexpr uint32_t OPEN_ALWAYS = 4;
inline constexpr uint32_t TRUNCATE_EXISTING = 5;

inline constexpr uint32_t FILE_TYPE_UNKNOWN = 0;
inline constexpr uint32_t FILE_TYPE_DISK = 1;
inline constexpr uint32_t FILE_TYPE_CHAR = 2;
inline constexpr uint32_t FILE_TYPE_PIPE = 3;

inline constexpr uint32_t SEM_FAILCRITICALERRORS = 0x0001;

// 100-nanosecond intervals since 1 January 1601 (UTC).
struct FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};

struct WIN32_FILE_ATTRIBUTE_DATA {
  uint32_t dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  uint32_t nFileSizeHigh;
  uint32_t nFileSizeLow;
};

// The current directory in Windows form ("C:\dir" for a folder under a
// mapped drive, else under Z:). Returns the length without the NUL; when the
// buffer is too small, the size needed including the NUL; 0 on failure.
uint32_t GetCurrentDirectoryA(uint32_t bufferLength, char* buffer);
bool SetCurrentDirectoryW(const char16_t* name);

uint32_t GetFileAttributesW(const char16_t* name);
bool GetFileAttributesExW(const char16_t* name, WIN32_FILE_ATTRIBUTE_DATA* data);
// Read-only is the only attribute that changes anything (the owner's write bit).
bool SetFileAttributesW(const char16_t* name, uint32_t attributes);
bool CreateDirectoryW(const char16_t* name, void* security);
bool RemoveDirectoryW(const char16_t* name);
bool DeleteFileW(const char16_t* name);
bool MoveFileW(const char16_t* from, const char16_t* to);

// Opening for reading never waits for the other end of a pipe: a FIFO
// without a writer opens at once, and its reads then find its end.
HANDLE CreateFileW(const char16_t* name, uint32_t access, uint32_t share, void* security, uint32_t disposition,
                   uint32_t flags, HANDLE templateFile);
// What an open handle reads from: FILE_TYPE_DISK for a regular file or a
// folder, FILE_TYPE_CHAR for a character device (a console, /dev/zero),
// FILE_TYPE_PIPE for a FIFO or a socket. FILE_TYPE_UNKNOWN for anything else
// (a block device) with the last error ERROR_SUCCESS, or on failure with the
// last error set.
uint32_t GetFileType(HANDLE file);
bool ReadFile(HANDLE file, void* buffer, uint32_t toRead, uint32_t* read, void* overlapped);
bool WriteFile(HANDLE file, const void* buffer, uint32_t toWrite, uint32_t* written, void* overlapped);
bool CloseHandle(HANDLE handle);

// The process's critical-error mode; returns the previous one. Nothing here
// ever shows a dialog, so it is only remembered.
uint32_t SetErrorMode(uint32_t mode);
// Sets the process umask and returns the previous one.
int32_t _umask(int32_t mask);

// The drive map in its two directions. NativeFileName gives the Linux name of
// a Windows-form file name; false (with the last error set) when it cannot be
// mapped. LinuxPathToWindowsPath gives the Windows form of a Linux path (its
// bytes taken as UTF-8): an absolute path goes under the mapped drive whose
// folder holds it most closely, else under Z:; a relative one only has its
// slashes turned into backslashes. Empty for a null or empty path.
bool NativeFileName(const char16_t* name, std::string* native);
std::u16string LinuxPathToWindowsPath(const char* linuxPath);

}  // namespace qxplatform
