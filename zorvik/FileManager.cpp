// The file manager service: Windows file names from paths, the naming rules
// of components, entry tests, directory creation and the mapping of Windows
// errors to statuses.
#include "zorvik/FileManager.h"

#include <cstring>

#include "PathInternal.h"
#include "zorvik/ConfigManager.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/PathManager.h"
#include "zorvik/PlatformCodePage.h"
#include "zorvik/PlatformFiles.h"
#include "zorvik/Shortcut.h"
#include "zorvik/StringUtils.h"

namespace {
// Created by Start when absent and destroyed by Stop; FApplyUMask holds it while it reads the
// process umask.
ThMutex* g_fileManagerLock = nullptr;
// Cached long-paths setting: the value, whether it is settled, and an optional host reader that
// replaces the configuration manager as its source.
bool g_longPaths = false;
bool g_longPathsRead = false;
LongPathsSettingReader g_longPathsReader = nullptr;

// Byte limits for one component and, without long paths, for a whole name; with long paths the
// limit counts UTF-16 units.
constexpr size_t kMaxComponent = 256;
constexpr size_t kMaxPathBytes = 260;
constexpr size_t kMaxLongPathUnits = 0x7FFF;

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

// --- Service ----------------------------------------------------------------------------

void FileManager_Service::AddDependencies(IServiceDependencyList* list) {
  list->AddDependency(PathManagerService());
  list->AddDependency(MemoryManagerService());
}

ZvErr FileManager_Service::Start() {
  SetErrorMode(SEM_FAILCRITICALERRORS);
  if (!g_fileManagerLock) (void)ThMutexCreate(&g_fileManagerLock, nullptr);
  return kNoError;
}

ZvErr FileManager_Service::Stop() {
  ThMutexDestroy(g_fileManagerLock);
  g_fileManagerLock = nullptr;
  return kNoError;
}

FileManager_Service* FileManagerService() { return FileManager_Service::Instance(); }

// --- Errors and settings ------------------------------------------------------------------

ZvErr WinErrToZvErr() {
  // Reads the thread's last Windows error, so it must run straight after the failing call; every
  // unlisted code becomes kIOError.
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NOT_READY:
    case ERROR_BAD_NETPATH:
    case ERROR_DIRECTORY:
      return kNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_LOCK_VIOLATION:
      return kAccessDenied;
    case ERROR_NOT_ENOUGH_MEMORY:
      return kOutOfMemory;
    case ERROR_SHARING_VIOLATION:
      return kFileInUse;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return kDiskFull;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return kAlreadyExists;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_NOT_LOCKED:
      return kBadArgument;
    case ERROR_FILENAME_EXCED_RANGE:
      return kFileNameTooLong;
    default:
      return kIOError;
  }
}

void SetLongPathsSettingReader(LongPathsSettingReader reader) {
  // Clearing the cache makes the next WindowsLongPathsEnabled ask the new reader; a null reader
  // hands the question back to the configuration manager.
  g_longPathsReader = reader;
  g_longPathsRead = false;
  g_longPaths = false;
}

namespace {
// The setting from the running configuration manager: true when it is
// settled (read, or no store holds the key), false while it cannot be read
// yet (the types are not registered, or the file store's lock is held).
bool ReadLongPathsFromConfiguration(bool* value) {
  ConfigManager* manager = GetConfigManager();
  if (!manager || ConfigFileStoreBusyOnThisThread()) return false;
  int32_t flag = *value ? 1 : 0;
  const ZvErr r = manager->GetValue(kCfgBool, std::string("WindowsLongPaths"), &flag);
  if (r == kNoError) *value = flag != 0;
  return r == kNoError || r == kConfigKeyNotFound;
}
}  // namespace

bool WindowsLongPathsEnabled() {
  // A host reader settles the setting on its first call even when it fails, keeping the previous
  // value; the configuration manager settles it only once it can answer.
  if (g_longPathsRead) return g_longPaths;
  bool value = g_longPaths;
  if (!g_longPathsReader) {
    // Not settled: the default for now, and the next call tries again.
    if (!ReadLongPathsFromConfiguration(&value)) return false;
    g_longPaths = value;
  } else if (g_longPathsReader(&value)) {
    g_longPaths = value;
  }
  g_longPathsRead = true;
  return g_longPaths;
}

// --- Components -------------------------------------------------------------------------------

int32_t CheckFileNameComponent(const char* name, size_t len, std::string* badChars) {
  int32_t flags = 0;
  // Length is tested first, so an over-long component is never also flagged for its trailing dot.
  if (len > kMaxComponent)
    flags |= kComponentTooLong;
  else if (len > 0 && name[len - 1] == '.')
    flags |= kComponentTrailingDot;
  const std::string text(name, len);
  // Steps by whole characters so bytes inside a multibyte character are never taken for forbidden
  // ones; name[p] != 0 is tested because strchr also finds the terminator.
  for (int32_t p = 0; p < static_cast<int32_t>(len);) {
    int32_t next = NextCharPos(text, p);
    if (next == p + 1 && std::strchr("\"*/:<>?\\|", name[p]) && name[p] != 0) {
      flags |= kComponentBadChar;
      if (badChars) badChars->push_back(name[p]);
    }
    p = next;
  }
  auto is = [&](const char* word) { return PathRef::NamesEqual(name, len, word, std::strlen(word), PathRef::kNoCase); };
  // Device names must fill the whole component, without regard to case: "Com1" is flagged, while
  // "con.txt" and "COM10" are not.
  if ((len == 3 && (is("AUX") || is("CON") || is("NUL") || is("PRN"))) || is("CLOCK$") ||
      (len == 4 && (PathRef::NamesEqual(name, 3, "COM", 3, PathRef::kNoCase) ||
                    PathRef::NamesEqual(name, 3, "LPT", 3, PathRef::kNoCase)) &&
       name[3] >= '0' && name[3] <= '9'))
    flags |= kComponentDeviceName;
  return flags;
}

bool AppendCheckedComponent(std::string& out, const std::string& name) {
  // Returns true on failure (an empty name or any flag) and leaves out untouched then.
  if (name.empty() || CheckFileNameComponent(name.data(), name.size(), nullptr) != 0) return true;
  out += name;
  return false;
}

bool HasShortcutComponent(const std::string& text) {
  const char* ext = ".lnk";
  for (size_t i = 0; i + 4 <= text.size(); ++i) {
    bool match = true;
    for (size_t j = 0; j < 4 && match; ++j) {
      char one[2] = {text[i + j], 0};
      match = *CharLowerA(one) == ext[j];
    }
    if (match && (i + 4 == text.size() || text[i + 4] == '\\')) return true;
  }
  return false;
}

// --- Windows file names ---------------------------------------------------------------------------

ZvErr PathToWindowsPath(const PathRef& path, std::u16string* out, bool resolveShortcuts) {
  if (!out) return kBadArgument;
  out->clear();
  try {
    const bool absolute = path.IsUnder(kPathAbsolute);
    if ((!absolute && !path.IsUnder(kPathUNC)) || path.Depth() < 1) return kBadArgument;
    const uint32_t depth = path.Depth();
    const std::string& first = path.NameAt(0);
    const bool longPaths = WindowsLongPathsEnabled();
    std::string text;
    if (absolute) {
      if (first.size() != 1 || !IsAsciiLetter(first[0])) return kBadArgument;
      // A drive is one ASCII letter: "c" becomes "c:", or "\\?\c:" with long paths.
      text = longPaths ? "\\\\?\\" + first : first;
      text += ':';
    } else {
      if (first.size() < 5 || first[0] != '\\' || first[1] != '\\') return kBadArgument;
      // A UNC first name keeps its leading backslashes, as in "\\srv\sh"; with long paths they
      // become "\\?\UNC\", giving "\\?\UNC\srv\sh".
      text = longPaths ? "\\\\?\\UNC\\" + first.substr(2) : first;
    }
    // A lone drive gets a backslash, since "c:" alone names the drive's current directory, not its
    // root.
    if (depth == 1) text += '\\';
    for (uint32_t i = 1; i < depth; ++i) {
      text += '\\';
      if (AppendCheckedComponent(text, path.NameAt(static_cast<int32_t>(i)))) return kBadArgument;
    }
    // The byte limit is checked on the code page text before conversion; the long-path limit is
    // checked on the UTF-16 text after it.
    if (!longPaths && text.size() > kMaxPathBytes) return kFileNameTooLong;
    ZvErr err = StringUtils::ToWideStringNoThrow(text, out, kInputSystemCodePage);
    if (err) {
      out->clear();
      return err;
    }
    if (longPaths && out->size() > kMaxLongPathUnits) {
      out->clear();
      return kFileNameTooLong;
    }
    // Runs only when some component ends in ".lnk", case aside; its status is ignored and the call
    // still succeeds.
    if (resolveShortcuts && HasShortcutComponent(text)) (void)ResolveShortcutsInPath(*out);
    return kNoError;
  } catch (...) {
    out->clear();
    return GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError();
  }
}

int32_t FPathEntryKind(Path p) {
  // Returns 0 when nothing is there or the name cannot be built, 1 for a file and 2 for a
  // directory; depth 0 counts as a directory without asking the disk.
  if (!FIsRootedPath(p)) return 0;
  if (p->Depth() == 0) return 2;
  std::u16string w;
  if (PathToWindowsPath(*p, &w, true) != kNoError) return 0;
  uint32_t attributes = GetFileAttributesW(w.c_str());
  // A sharing violation means an entry exists but is held open, so it counts as a file.
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_SHARING_VIOLATION ? 1 : 0;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 2 : 1;
}

int32_t FApplyUMask(int32_t mode) {
  // Reading the umask changes it for an instant; the lock keeps two readers apart.
  ThMutexLocker hold(&g_fileManagerLock);
  // _umask(0) installs a zero mask and returns the old one, which the next line restores; mask 022
  // and mode 0777 give 0755.
  int32_t mask = _umask(0);
  _umask(mask);
  return mode & ~mask;
}

ZvErr FCreateDirectory(Path p, int32_t /*mode*/) {
  if (!p) return kBadArgument;
  FlushCachedTexts(p);
  std::u16string w;
  ZvErr err = PathToWindowsPath(*p, &w, true);
  if (err) return err;
  if (CreateDirectoryW(w.c_str(), nullptr)) return kNoError;
  return WinErrToZvErr();
}

ZvErr FCreateDirectoryChain(Path p) {
  if (!FIsRootedPath(p)) return kBadArgument;
  // An existing directory ends the recursion, at the root at the latest since depth 0 counts as a
  // directory; an existing file in the way gives kGenericFailure.
  switch (FPathEntryKind(p)) {
    case 2:
      return kNoError;
    case 1:
      return kGenericFailure;
    default:
      break;
  }
  Path copy = nullptr;
  // Parents come first, on a copy turned into its own parent: for C:\a\b\c with only C:\a present,
  // b is made, then c. The copy is destroyed on every outcome.
  ZvErr err = p->ConvertToPath(&copy);
  if (!err) err = FParentPath(copy, copy);
  if (!err) err = FCreateDirectoryChain(copy);
  if (!err) err = FCreateDirectory(p, FApplyUMask(0777));
  FDestroyPath(&copy);
  return err;
}
