// Replacing a file in one step (rename over the target) and flushing a file
// to the disk, with Windows error numbers.
#include "zorvik/PlatformFileReplace.h"

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace qxplatform {

namespace {

// The handles of PlatformFiles.cpp are the descriptor plus one.
int DescriptorOf(HANDLE h) {
  // Handle 1 is descriptor 0; a null handle and INVALID_HANDLE_VALUE both give -1.
  if (!h || h == INVALID_HANDLE_VALUE) return -1;
  return static_cast<int>(reinterpret_cast<intptr_t>(h) - 1);
}

uint32_t WinErrorOf(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST:
    case ENOTEMPTY: return ERROR_ALREADY_EXISTS;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBADF: return ERROR_INVALID_HANDLE;
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace

bool MoveFileExW(const char16_t* from, const char16_t* to, uint32_t flags) {
  std::string a, b;
  if (!NativeFileName(from, &a) || !NativeFileName(to, &b)) return false;
  struct stat st;
  // lstat looks at the target entry itself, so a symbolic link there counts as existing and is
  // what rename replaces. Without MOVEFILE_REPLACE_EXISTING any existing target fails; a directory
  // target fails even with it.
  if (lstat(b.c_str(), &st) == 0) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
  }
  // rename replaces the target in one step within one file system; across file systems it fails
  // with EXDEV, reported as ERROR_NOT_SAME_DEVICE, and no copy is tried.
  if (rename(a.c_str(), b.c_str()) != 0) {
    SetLastError(WinErrorOf(errno));
    return false;
  }
  return true;
}

bool FlushFileBuffers(HANDLE file) {
  const int fd = DescriptorOf(file);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // fsync waits until the file's data and metadata reach the device.
  if (fsync(fd) != 0) {
    SetLastError(WinErrorOf(errno));
    return false;
  }
  return true;
}

}  // namespace qxplatform
