// The two stores of the configuration manager. The in-memory store is a map
// of "section.key" entries; the preferences-file store keeps an INI document
// of the file, checks at most once a second whether another party changed
// the file, and saves the whole document after every change, all under one
// hold of its lock so that two threads never interleave within the file.
#include "zorvik/ConfigOperations.h"

#include "zorvik/DebugStream.h"
#include "zorvik/FileManager.h"
#include "zorvik/Millisecs.h"
#include "zorvik/QXExcept.h"
#include "zorvik/inifile.h"

namespace {

// When set, replaces MillisecsNow as the clock for the file-change check.
ConfigClockProc g_clock = nullptr;
// Raised on a thread while its SetValue makes the file's folder; ConfigFileStoreBusyOnThisThread
// reports it.
thread_local int32_t t_fileStoreBusy = 0;

uint32_t Now() { return g_clock ? g_clock() : MillisecsNow(); }

// CheckFile treats a lone section of this name as keys written before any header.
constexpr const char* kOrphanSection = "(null)";

}  // namespace

void SetConfigFileCheckClock(ConfigClockProc clock) { g_clock = clock; }

bool ConfigFileStoreBusyOnThisThread() { return t_fileStoreBusy != 0; }

// Maps INI library results to statuses. Both 0 and 1 mean success, and an unlisted code is
// reported and treated as success too.
ZvErr IniResultToZvErr(int32_t result) {
  switch (result) {
    case 0:
    case 1: return kNoError;
    case -5021:
    case -5022:
    case -5023:
    case -5024: return kBadArgument;
    case -5002:
    case -5003:
    case -5004:
    case -5: return kIOError;
    case -5001:
    case -22: return kNotFound;
    case -28: return kDiskFull;
    case -24: return kTooManyOpenFiles;
    case -13: return kAccessDenied;
    case -12: return kConfigNoMemory;
    case -6: return kConfigTypeNotRegistered;
    case -3: return kNotSupported;
    case -2: return kGenericFailure;
    default: DbgReport(__FILE__, __LINE__, kDbgInfo2, 0x2e452ee5, "Warning, unexpected result."); return kNoError;
  }
}

// --- The default-section operations ----------------------------------------------

ZvErr ConfigOperationsInterface::GetValue(const std::string& key, std::string* value) {
  // Each of these forwards to its section overload with the store's own default section.
  return GetValue(GetDefaultSection(), key, value);
}
ZvErr ConfigOperationsInterface::SetValue(const std::string& key, const std::string& value) {
  return SetValue(GetDefaultSection(), key, value);
}
ZvErr ConfigOperationsInterface::RemoveKey(const std::string& key) { return RemoveKey(GetDefaultSection(), key); }
bool ConfigOperationsInterface::HasKey(const std::string& key) { return HasKey(GetDefaultSection(), key); }
ZvErr ConfigOperationsInterface::GetKeys(std::vector<std::string>* keys) { return GetKeys(GetDefaultSection(), keys); }

// --- In memory --------------------------------------------------------------------

namespace {
// An empty section leaves the bare key; section "net" with key "port" gives "net.port".
std::string EntryName(const std::string& section, const std::string& key) {
  return section.empty() ? key : section + "." + key;
}
}  // namespace

MemoryMapConfigOperations::MemoryMapConfigOperations(const std::string& defaultSection)
    : m_defaultSection(defaultSection) {
  ThMutexCreate(&m_lock, nullptr);
}

MemoryMapConfigOperations::~MemoryMapConfigOperations() { ThMutexDestroy(m_lock); }

const std::string& MemoryMapConfigOperations::GetDefaultSection() {
  ThMutexLocker hold(&m_lock);
  return m_defaultSection;
}

void MemoryMapConfigOperations::SetDefaultSection(const std::string& section) {
  ThMutexLocker hold(&m_lock);
  m_defaultSection = section;
}

// Every memory operation holds m_lock for its whole run, and a missing entry gives
// kConfigKeyNotFound.
ZvErr MemoryMapConfigOperations::GetValue(const std::string& section, const std::string& key, std::string* value) {
  if (key.empty() || !value) return kBadArgument;
  ThMutexLocker hold(&m_lock);
  auto it = m_entries.find(EntryName(section, key));
  if (it == m_entries.end()) return kConfigKeyNotFound;
  *value = it->second;
  return kNoError;
}

ZvErr MemoryMapConfigOperations::SetValue(const std::string& section, const std::string& key,
                                          const std::string& value) {
  if (key.empty()) return kBadArgument;
  ThMutexLocker hold(&m_lock);
  m_entries[EntryName(section, key)] = value;
  return kNoError;
}

ZvErr MemoryMapConfigOperations::RemoveKey(const std::string& section, const std::string& key) {
  if (key.empty()) return kBadArgument;
  ThMutexLocker hold(&m_lock);
  return m_entries.erase(EntryName(section, key)) ? kNoError : kConfigKeyNotFound;
}

bool MemoryMapConfigOperations::HasKey(const std::string& section, const std::string& key) {
  if (key.empty()) return false;
  ThMutexLocker hold(&m_lock);
  return m_entries.count(EntryName(section, key)) != 0;
}

// Appends without clearing: the text before the first dot of each dotted entry, once per entry, so
// a section with three keys is listed three times.
ZvErr MemoryMapConfigOperations::GetSections(std::vector<std::string>* sections) {
  if (!sections) return kBadArgument;
  ThMutexLocker hold(&m_lock);
  for (const auto& e : m_entries) {
    const size_t dot = e.first.find('.');
    if (dot != std::string::npos) sections->push_back(e.first.substr(0, dot));
  }
  return kNoError;
}

ZvErr MemoryMapConfigOperations::GetKeys(const std::string& section, std::vector<std::string>* keys) {
  if (!keys) return kBadArgument;
  ThMutexLocker hold(&m_lock);
  for (const auto& e : m_entries) {
    const size_t dot = e.first.find('.');
    if (section.empty()) {
      // Every entry reads back under its full name from the empty section,
      // so the empty section lists them all.
      keys->push_back(e.first);
      continue;
    }
    // The section must match the whole text before the first dot. Section "ab" takes "ab.c" as "c"
    // but not "abc.d", whose dot is at 3, not 2. Results are appended without clearing.
    if (dot != std::string::npos && e.first.compare(0, dot, section) == 0 && dot == section.size())
      keys->push_back(e.first.substr(dot + 1));
  }
  return kNoError;
}

// --- The preferences file -------------------------------------------------------------

VYINIConfigOperations::VYINIConfigOperations(const PathRef& file, const std::string& defaultSection)
    : m_defaultSection(defaultSection) {
  // The path is kept as command-line text, from which SetValue rebuilds it to make the folder.
  PathRef copy(file);
  m_file = copy.ToString(kPathFormatCommandLine);
  ThMutexCreate(&m_lock, nullptr);
  m_doc = IniDocumentNew(0);
  // The lock is destroyed here because the destructor does not run when the constructor throws.
  if (!m_doc) {
    ThMutexDestroy(m_lock);
    throw std::bad_alloc();
  }
  IniSetReadOptions(m_doc, kIniReadKeepComments | kIniReadColonAndOrphanKeys | kIniReadStripDoubleQuotes);
  IniSetWriteOptions(m_doc, -1, 0, kIniWriteComments | kIniWriteTempInFolder | kIniWriteSafeSave);
}

VYINIConfigOperations::~VYINIConfigOperations() {
  IniDocumentFree(m_doc);
  ThMutexDestroy(m_lock);
}

const std::string& VYINIConfigOperations::GetDefaultSection() {
  ThMutexLocker hold(&m_lock);
  return m_defaultSection;
}

void VYINIConfigOperations::SetDefaultSection(const std::string& section) {
  ThMutexLocker hold(&m_lock);
  m_defaultSection = section;
}

// Called with the lock held. 0 when the document is current, 7 when the file
// does not exist, another status when it cannot be loaded.
ZvErr VYINIConfigOperations::CheckFile() {
  const uint32_t now = Now();
  // Skips the check within a second of the last one. The unsigned difference stays right across
  // clock wraparound: a last check at 4294967000 and now at 200 give 496. A zero m_lastCheck means
  // never checked.
  if (m_lastCheck != 0 && now - m_lastCheck < 1000) return kNoError;
  const int32_t changed = IniFileChanged(m_doc);
  // The document is reloaded when the file changed, or when it has no file name yet, as on first
  // use.
  if (changed == 1 || changed == kIniErrNoFileName) {
    const int32_t loaded = IniLoadFile(m_doc, m_file.c_str());
    // A failed load, like a missing file below, returns before m_lastCheck is set, so the next
    // call checks again.
    if (loaded != 0) return IniResultToZvErr(loaded);
    const char* only = nullptr;
    // Section indexes start at 1. Only a file whose single section is the orphan one is renamed
    // and rewritten.
    if (IniSectionCount(m_doc) == 1 && IniSectionName(m_doc, 1, &only) && std::string(only) == kOrphanSection) {
      // Keys written before any header belong to the default section, and the
      // file says so from now on.
      IniRenameSection(m_doc, kOrphanSection, m_defaultSection.c_str());
      IniSaveFile(m_doc, m_file.c_str());
    }
  } else if (changed == kIniErrNoFile) {
    return kNotFound;
  }
  m_lastCheck = now;
  return kNoError;
}

ZvErr VYINIConfigOperations::Save() { return IniResultToZvErr(IniSaveFile(m_doc, m_file.c_str())); }

ZvErr VYINIConfigOperations::GetValue(const std::string& section, const std::string& key, std::string* value) {
  // Unlike the memory store, the file store rejects an empty section.
  if (section.empty() || key.empty() || !value) return kBadArgument;
  ThMutexLocker hold(&m_lock);
  const ZvErr check = CheckFile();
  // A missing file reads as key not found; any other load failure is returned as is.
  if (check == kNotFound) return kConfigKeyNotFound;
  if (check) return check;
  const char* text = nullptr;
  if (!IniGetValue(m_doc, section.c_str(), key.c_str(), &text)) return kConfigKeyNotFound;
  *value = text;
  return kNoError;
}

ZvErr VYINIConfigOperations::SetValue(const std::string& section, const std::string& key, const std::string& value) {
  if (section.empty() || key.empty()) return kBadArgument;
  ThMutexLocker hold(&m_lock);
  const ZvErr check = CheckFile();
  // A missing file is no failure here: the value goes into the document, and the save below
  // creates the file.
  if (check && check != kNotFound) return check;
  const ZvErr set = IniResultToZvErr(IniSetValue(m_doc, section.c_str(), key.c_str(), value.c_str(), 0, 0));
  if (set) return set;
  ZvErr made = kNoError;
  // Making the folder turns paths into file names, which may read settings.
  ++t_fileStoreBusy;
  // The counter is lowered on every path. A QXExcept becomes the status, and any other exception
  // is rethrown after lowering it.
  try {
    PathRef file(m_file, kPathFormatCommandLine);
    PathRef folder = file.Parent();
    made = FCreateDirectoryChain(&folder);
  } catch (const QXExcept& e) {
    made = e.GetError();
  } catch (...) {
    --t_fileStoreBusy;
    throw;
  }
  --t_fileStoreBusy;
  // The folder chain must exist before the whole document is saved.
  if (made) return made;
  return Save();
}

ZvErr VYINIConfigOperations::RemoveKey(const std::string& section, const std::string& key) {
  if (section.empty() || key.empty()) return kBadArgument;
  ThMutexLocker hold(&m_lock);
  const ZvErr check = CheckFile();
  // The file is saved only when a key was actually removed. The status is that of the check, so a
  // missing file gives kNotFound.
  if (check == kNoError && IniRemoveKey(m_doc, section.c_str(), key.c_str()) == 1) Save();
  return check;
}

bool VYINIConfigOperations::HasKey(const std::string& section, const std::string& key) {
  if (section.empty() || key.empty()) return false;
  ThMutexLocker hold(&m_lock);
  // Any failure of the check, a missing file included, reads as absent.
  if (CheckFile()) return false;
  return IniHasKey(m_doc, section.c_str(), key.c_str()) == 1;
}

ZvErr VYINIConfigOperations::GetSections(std::vector<std::string>* sections) {
  if (!sections) return kBadArgument;
  // Unlike the memory store, both listings clear their output first. Indexes run from 1 to the
  // count, and a missing file returns kNotFound.
  sections->clear();
  ThMutexLocker hold(&m_lock);
  const ZvErr check = CheckFile();
  if (check) return check;
  const int32_t count = IniSectionCount(m_doc);
  for (int32_t i = 1; i <= count; ++i) {
    const char* name = nullptr;
    if (IniSectionName(m_doc, i, &name)) sections->push_back(name);
  }
  return kNoError;
}

ZvErr VYINIConfigOperations::GetKeys(const std::string& section, std::vector<std::string>* keys) {
  if (section.empty() || !keys) return kBadArgument;
  keys->clear();
  ThMutexLocker hold(&m_lock);
  const ZvErr check = CheckFile();
  if (check) return check;
  const int32_t count = IniKeyCount(m_doc, section.c_str());
  for (int32_t i = 1; i <= count; ++i) {
    const char* name = nullptr;
    if (IniKeyName(m_doc, section.c_str(), i, &name)) keys->push_back(name);
  }
  return kNoError;
}
