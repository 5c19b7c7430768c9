// The file system behind Windows-form names: the drive map, the translation
// of names into Linux names, and the file calls with Windows error numbers.
#include "zorvik/PlatformFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "zorvik/PlatformCodePage.h"

namespace qxplatform {

namespace {

// Holds the mode last given to SetErrorMode so that the next call can hand it back.
uint32_t g_errorMode = 0;

// errno 0 maps to ERROR_SUCCESS, and any errno not listed becomes ERROR_GEN_FAILURE.
uint32_t WinErrorOf(int e) {
  switch (e) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBADF: return ERROR_INVALID_HANDLE;
    default: return ERROR_GEN_FAILURE;
  }
}

// A missing entry is "file not found" when its folder exists, else "path not found".
uint32_t NotFoundError(const std::string& native) {
  size_t slash = native.find_last_of('/');
  // A name without a folder part, or directly under the root, is always reported as file not
  // found.
  if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
  struct stat st;
  std::string parent = native.substr(0, slash);
  return (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

bool Fail(int e, const std::string& native) {
  // ENOENT is refined by looking at the parent folder; every other errno goes through the table.
  SetLastError(e == ENOENT ? NotFoundError(native) : WinErrorOf(e));
  return false;
}

std::string Utf16ToUtf8(const char16_t* s) {
  int32_t n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  // The measured length includes the terminator, so 1 means an empty string; the string is then
  // filled and the terminator cut off.
  if (n <= 1) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  n = WideCharToMultiByte(CP_UTF8, 0, s, -1, &out[0], n, nullptr, nullptr);
  out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
  return out;
}

// The folder a drive letter stands for; false when the letter is not mapped.
bool DriveFolder(char letter, std::string* folder) {
  char upper = static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 32 : letter);
  if (upper < 'A' || upper > 'Z') return false;
  // The drive letter is upper-cased into the last character, so drive c reads QX_DRIVE_C from the
  // environment.
  char var[] = "QX_DRIVE_X";
  var[9] = upper;
  const char* mapped = std::getenv(var);
  if (mapped && *mapped) {
    *folder = mapped;
    while (folder->size() > 1 && folder->back() == '/') folder->pop_back();
    // Trailing slashes are trimmed, and a mapping of "/" becomes empty, so "C:/x" maps to "/x" and
    // not "//x".
    if (*folder == "/") folder->clear();
    return true;
  }
  // An unmapped Z: always stands for the Linux root.
  if (upper == 'Z') {
    folder->clear();
    return true;
  }
  return false;
}

}  // namespace

bool NativeFileName(const char16_t* name, std::string* native) {
  if (!name || !native) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string text = Utf16ToUtf8(name);
  // UNC names, "\\\\server\\share" or "\\\\?\\UNC\\...", are refused with ERROR_BAD_NETPATH; only
  // the "\\\\?\\" prefix of a local name is stripped.
  if (text.compare(0, 8, "\\\\?\\UNC\\") == 0 || (text.size() >= 2 && text[0] == '\\' && text[1] == '\\' &&
                                                     text.compare(0, 4, "\\\\?\\") != 0)) {
    SetLastError(ERROR_BAD_NETPATH);
    return false;
  }
  if (text.compare(0, 4, "\\\\?\\") == 0) text.erase(0, 4);
  for (char& c : text)
    if (c == '\\') c = '/';
  if (text.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  // A drive name is the drive folder plus the rest: with QX_DRIVE_C=/home/u, "C:\\dir\\f.txt"
  // gives "/home/u/dir/f.txt", "C:f.txt" gives "/home/u/f.txt", and "Z:\\" gives "/".
  if (text.size() >= 2 && text[1] == ':') {
    std::string folder;
    if (!DriveFolder(text[0], &folder)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
    std::string rest = text.substr(2);
    if (rest.empty() || rest[0] != '/') {
      // A drive-relative name: here only the root of the drive is current.
      rest.insert(0, "/");
    }
    *native = folder + rest;
    // An empty folder joined with an empty rest would leave no name, so the root is used.
    if (native->empty()) *native = "/";
    return true;
  }
  // A rooted name without a drive is taken on the drive of the current directory, whose first
  // character is its letter.
  if (text[0] == '/') {
    // A name on the current drive.
    std::string folder;
    char buffer[4096];
    uint32_t n = GetCurrentDirectoryA(sizeof(buffer), buffer);
    // A zero return is a failure and a return not below the buffer size means it did not fit;
    // either way the name cannot be resolved.
    if (n == 0 || n >= sizeof(buffer) || !DriveFolder(buffer[0], &folder)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
    *native = folder + text;
    return true;
  }
  *native = text;
  return true;
}

std::u16string LinuxPathToWindowsPath(const char* linuxPath) {
  std::u16string out;
  if (!linuxPath || !*linuxPath) return out;
  std::string text = linuxPath;
  if (text[0] == '/') {
    // The drive whose folder holds the path most closely; Z: for the rest.
    std::string mapped;
    size_t bestLength = 0;
    // Z: is left out of the search because it is the fallback for any path no other drive holds.
    for (char letter = 'A'; letter <= 'Y'; ++letter) {
      std::string folder;
      if (!DriveFolder(letter, &folder) || folder.empty()) continue;
      if (text.compare(0, folder.size(), folder) == 0 &&
          (text.size() == folder.size() || text[folder.size()] == '/') && folder.size() > bestLength) {
        bestLength = folder.size();
        mapped = std::string(1, letter) + ":" + text.substr(folder.size());
      }
    }
    text = mapped.empty() ? "Z:" + text : mapped;
    // A path equal to a drive folder gives "C:", which becomes "C:\\".
    if (text.size() == 2) text += '/';
  }
  for (char& c : text)
    if (c == '/') c = '\\';
  // The first call measures and the second fills; the terminator is counted and then removed.
  int32_t n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 1) return out;
  out.resize(static_cast<size_t>(n));
  n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
  out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
  return out;
}

uint32_t GetCurrentDirectoryA(uint32_t bufferLength, char* buffer) {
  char cwd[4096];
  if (!getcwd(cwd, sizeof(cwd))) {
    SetLastError(WinErrorOf(errno));
    return 0;
  }
  const std::u16string wide = LinuxPathToWindowsPath(cwd);
  // The name is converted to Windows-1252; characters that page lacks become '?'.
  int32_t n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  // If the buffer is missing or too small, the size needed including the terminator is returned;
  // on success the length without it, so callers tell the two apart by comparing with
  // bufferLength.
  if (!buffer || bufferLength < static_cast<uint32_t>(n)) return static_cast<uint32_t>(n);
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, buffer, n, nullptr, nullptr);
  return static_cast<uint32_t>(n - 1);
}

bool SetCurrentDirectoryW(const char16_t* name) {
  std::string native;
  if (!NativeFileName(name, &native)) return false;
  if (chdir(native.c_str()) != 0) return Fail(errno, native);
  return true;
}

namespace {
FILETIME FileTimeOf(const struct timespec& ts) {
  // Seconds between 1601-01-01 and 1970-01-01.
  const uint64_t kEpochDelta = 11644473600ull;
  // Seconds since 1970 are moved to 1601 and counted in 100-nanosecond units; time 0 gives
  // 116444736000000000.
  uint64_t t = (static_cast<uint64_t>(ts.tv_sec) + kEpochDelta) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100;
  return FILETIME{static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32)};
}

uint32_t AttributesOf(const struct stat& st) {
  uint32_t a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  // Read-only means the owner write bit is clear; with no attribute set the result is
  // FILE_ATTRIBUTE_NORMAL.
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}
}  // namespace

uint32_t GetFileAttributesW(const char16_t* name) {
  std::string native;
  if (!NativeFileName(name, &native)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (stat(native.c_str(), &st) != 0) {
    // The reason is left in the last error, while the return value only signals failure.
    Fail(errno, native);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(st);
}

bool GetFileAttributesExW(const char16_t* name, WIN32_FILE_ATTRIBUTE_DATA* data) {
  std::string native;
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!NativeFileName(name, &native)) return false;
  struct stat st;
  if (stat(native.c_str(), &st) != 0) return Fail(errno, native);
  data->dwFileAttributes = AttributesOf(st);
  data->ftCreationTime = FileTimeOf(st.st_ctim);
  data->ftLastAccessTime = FileTimeOf(st.st_atim);
  data->ftLastWriteTime = FileTimeOf(st.st_mtim);
  uint64_t size = static_cast<uint64_t>(st.st_size);
  data->nFileSizeHigh = static_cast<uint32_t>(size >> 32);
  data->nFileSizeLow = static_cast<uint32_t>(size);
  return true;
}

bool SetFileAttributesW(const char16_t* name, uint32_t attributes) {
  std::string native;
  if (!NativeFileName(name, &native)) return false;
  struct stat st;
  if (stat(native.c_str(), &st) != 0) return Fail(errno, native);
  mode_t mode = st.st_mode & 07777;
  // Only the owner write bit changes; all other permission bits are kept as they were.
  mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~static_cast<mode_t>(S_IWUSR)) : (mode | S_IWUSR);
  if (chmod(native.c_str(), mode) != 0) return Fail(errno, native);
  return true;
}

bool CreateDirectoryW(const char16_t* name, void* /*security*/) {
  std::string native;
  if (!NativeFileName(name, &native)) return false;
  if (mkdir(native.c_str(), 0777) != 0) return Fail(errno, native);
  return true;
}

bool RemoveDirectoryW(const char16_t* name) {
  std::string native;
  if (!NativeFileName(name, &native)) return false;
  if (rmdir(native.c_str()) != 0) return Fail(errno, native);
  return true;
}

bool DeleteFileW(const char16_t* name) {
  std::string native;
  if (!NativeFileName(name, &native)) return false;
  struct stat st;
  // A directory is refused before unlink, with ERROR_ACCESS_DENIED.
  if (stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (unlink(native.c_str()) != 0) return Fail(errno, native);
  return true;
}

bool MoveFileW(const char16_t* from, const char16_t* to) {
  std::string a, b;
  if (!NativeFileName(from, &a) || !NativeFileName(to, &b)) return false;
  struct stat st;
  if (lstat(b.c_str(), &st) == 0) {
    // Moving never replaces an existing entry.
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  // A missing entry is judged against the source name, since only the source must exist.
  if (rename(a.c_str(), b.c_str()) != 0) return Fail(errno, a);
  return true;
}

HANDLE CreateFileW(const char16_t* name, uint32_t access, uint32_t /*share*/, void* /*security*/,
                   uint32_t disposition, uint32_t /*flags*/, HANDLE /*templateFile*/) {
  std::string native;
  if (!NativeFileName(name, &native)) return INVALID_HANDLE_VALUE;
  // Access without GENERIC_WRITE opens read-only, even when it has no GENERIC_READ either.
  int flags = (access & GENERIC_WRITE) ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  // A FIFO opened for reading alone would block the open until a writer
  // comes; opened without blocking, it then reads in the ordinary way.
  const bool readOnly = (flags & O_ACCMODE) == O_RDONLY;
  // New files get mode 0666, reduced by the process umask.
  int fd = open(native.c_str(), flags | O_CLOEXEC | (readOnly ? O_NONBLOCK : 0), 0666);
  if (fd < 0) {
    int e = errno;
    if (e == EEXIST) {
      // An existing file under CREATE_NEW reports ERROR_FILE_EXISTS rather than the table's
      // ERROR_ALREADY_EXISTS.
      SetLastError(ERROR_FILE_EXISTS);
    } else {
      Fail(e, native);
    }
    return INVALID_HANDLE_VALUE;
  }
  if (readOnly) {
    const int status = fcntl(fd, F_GETFL);
    // Non-blocking mode is cleared again right after the open, so reads block as usual; if that
    // fails the descriptor is closed and no handle leaks.
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) {
      const int e = errno;
      close(fd);
      SetLastError(WinErrorOf(e));
      return INVALID_HANDLE_VALUE;
    }
  }
  // Handles are the descriptor plus one, so that descriptor 0 is not null.
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd) + 1);
}

namespace {
int DescriptorOf(HANDLE h) {
  if (!h || h == INVALID_HANDLE_VALUE) return -1;
  return static_cast<int>(reinterpret_cast<intptr_t>(h) - 1);
}
}  // namespace

uint32_t GetFileType(HANDLE file) {
  const int fd = DescriptorOf(file);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FILE_TYPE_UNKNOWN;
  }
  // Directories count as disk files like regular files.
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  // The last error is cleared so a caller can tell an unknown type from a failed call, which sets
  // ERROR_INVALID_HANDLE.
  SetLastError(ERROR_SUCCESS);
  return FILE_TYPE_UNKNOWN;
}

bool ReadFile(HANDLE file, void* buffer, uint32_t toRead, uint32_t* read, void* /*overlapped*/) {
  int fd = DescriptorOf(file);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // One read call: fewer bytes than asked can come back, and 0 with success means end of file.
  ssize_t n = ::read(fd, buffer, toRead);
  if (n < 0) {
    SetLastError(WinErrorOf(errno));
    return false;
  }
  if (read) *read = static_cast<uint32_t>(n);
  return true;
}

bool WriteFile(HANDLE file, const void* buffer, uint32_t toWrite, uint32_t* written, void* /*overlapped*/) {
  int fd = DescriptorOf(file);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // One write call: a partial write still succeeds, so callers must check the count written.
  ssize_t n = ::write(fd, buffer, toWrite);
  if (n < 0) {
    SetLastError(WinErrorOf(errno));
    return false;
  }
  if (written) *written = static_cast<uint32_t>(n);
  return true;
}

bool CloseHandle(HANDLE handle) {
  int fd = DescriptorOf(handle);
  // Any failure of close is reported as ERROR_INVALID_HANDLE, whatever errno says.
  if (fd < 0 || close(fd) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

uint32_t SetErrorMode(uint32_t mode) {
  uint32_t old = g_errorMode;
  // The mode is only stored; the previous value is returned, 0 before the first call.
  g_errorMode = mode;
  return old;
}

// umask sets the new mask and returns the previous one.
int32_t _umask(int32_t mask) { return static_cast<int32_t>(umask(static_cast<mode_t>(mask))); }

}  // namespace qxplatform
