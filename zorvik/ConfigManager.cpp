// The configuration manager, its service and the one-call read CfgGetDefault.
// Reads consult the in-memory store first, then the preferences file; writes
// go to the in-memory store for keys it holds or that are set for the running
// process only, else to the file. Every failure becomes a returned status.
#include "zorvik/ConfigManager.h"

#include <cstring>
#include <new>

#include "zorvik/DebugStream.h"
#include "zorvik/FileManager.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/PathManager.h"
#include "zorvik/QXExcept.h"
#include "zorvik/ThMutex.h"
#include "zorvik/UserCommandLine.h"

namespace {

// The manager made by the service's Start and cleared by Stop. GetConfigManager and CfgGetDefault
// read it, and a second Start fails while it is set.
ConfigManager* g_current = nullptr;

// Raises the failure that the operation's own catch turns into its status.
[[noreturn]] void Fail(ZvErr code, const char* text) { throw QXExcept(code, text, __FILE__, __LINE__); }

// Turns the exception being handled into its status, so it must be called only inside a catch
// block, as every operation here does.
ZvErr StatusOfException() { return GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError(); }

// Strips spaces and tabs only, from both ends: "  a b\t" gives "a b". A text of blanks alone gives
// an empty string, which callers reject as an empty token name.
std::string TrimBlanks(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string KeyOf(ConstPStr key) { return std::string(reinterpret_cast<const char*>(PStrBuf(key)), PStrLen(key)); }

void ReportUnknownType(uint32_t id, ConfigTypeTag tag) {
  DebugStream ds(__FILE__, __LINE__, kDbgInfo2, id);
  ds << "Unknown config type '" << DbgFmtQuadChar(static_cast<uint32_t>(tag)) << "'.";
  ds.Process();
}

// Stores text into the long-string handle *h, making it when null.
ZvErr StoreLStr(LStrHandle* h, const std::string& text) {
  // DSSetHandleSizeOrNewHandle resizes the handle, or makes it when null, to the header plus the
  // text. A nonzero status or a still-null handle both count as out of memory, and *h is then left
  // unchanged.
  UHandle raw = reinterpret_cast<UHandle>(*h);
  if (DSSetHandleSizeOrNewHandle(&raw, static_cast<uint32_t>(kLStrHeaderSize + text.size())) || !raw)
    return kOutOfMemory;
  *h = reinterpret_cast<LStrHandle>(raw);
  (**h)->cnt = static_cast<int32_t>(text.size());
  if (!text.empty()) std::memcpy((**h)->str, text.data(), text.size());
  return kNoError;
}

}  // namespace

// The file store takes the given section as its default and the memory store takes the empty
// section, so in-memory entries are keyed by the bare token name.
ConfigManager::ConfigManager(const PathRef& file, const std::string& section)
    : m_file(new VYINIConfigOperations(file, section)), m_memory(nullptr) {
  // No destructor runs for a partly built object, so the file store is freed here before the
  // exception goes on; otherwise it would leak.
  try {
    m_memory = new MemoryMapConfigOperations("");
  } catch (...) {
    delete m_file;
    throw;
  }
}

ConfigManager::~ConfigManager() {
  delete m_file;
  delete m_memory;
}

int32_t ConfigManager::AddRef() { return ++m_useCount; }

// The count never goes below zero. The object deletes itself on reaching zero, and also when
// Release is called at zero, so the pointer must not be used after a zero result.
int32_t ConfigManager::Release() {
  if (m_useCount > 0) --m_useCount;
  if (m_useCount == 0) {
    delete this;
    return 0;
  }
  return m_useCount;
}

// Memory wins over the file: the raw text comes from the memory store when it holds the trimmed
// key, else from the file under the file's default section, and is then parsed by the tag.
ZvErr ConfigManager::GetValue(ConfigTypeTag tag, const std::string& key, void* value) {
  if (key.empty() || !value) return kBadArgument;
  try {
    CheckKnownToken(key);
    const std::string k = TrimBlanks(key);
    if (k.empty()) Fail(kBadArgument, "Token name empty");
    std::string text;
    if (m_memory->HasKey(k)) {
      if (const ZvErr r = m_memory->GetValue(k, &text)) Fail(r, "Error while reading from memory");
    } else {
      // An absent key returns directly, without an exception. The file store also reports a key as
      // absent when its file is missing or cannot be loaded.
      if (!m_file->HasKey(k)) return kConfigKeyNotFound;
      if (const ZvErr r = m_file->GetValue(k, &text)) Fail(r, "Error while reading from file");
    }
    const ZvErr r = ParseValue(tag, text, value);
    // An unregistered tag is also logged before its failure is returned.
    if (r == kConfigTypeNotRegistered) ReportUnknownType(0xf0a6343, tag);
    if (r) Fail(r, "Error while parsing value");
    return kNoError;
  } catch (...) {
    return StatusOfException();
  }
}

// This catch covers building the key text, which can throw before the string overload's own catch
// is reached.
ZvErr ConfigManager::GetValue(ConfigTypeTag tag, ConstPStr key, void* value) {
  if (!key) return kBadArgument;
  try {
    return GetValue(tag, KeyOf(key), value);
  } catch (...) {
    return StatusOfException();
  }
}

// The value is formatted before the key is checked, so an unregistered tag fails even when the
// trimmed key would be empty. Both the key and the formatted text are trimmed.
ZvErr ConfigManager::SetValue(ConfigTypeTag tag, const std::string& key, void* value, bool inMemoryOnly) {
  if (key.empty() || !value) return kBadArgument;
  try {
    CheckKnownToken(key);
    std::string text;
    const ZvErr f = FormatValue(tag, value, &text);
    if (f == kConfigTypeNotRegistered) ReportUnknownType(0xee566eb4, tag);
    if (f) Fail(f, "Could not parse value to write into string");
    const std::string k = TrimBlanks(key);
    text = TrimBlanks(text);
    if (k.empty()) Fail(kBadArgument, "Token name empty");
    ZvErr r = kNoError;
    // A key that memory already holds is always written there. With inMemoryOnly false, it is also
    // written to the file, after a notice. A new key goes to memory only when asked, and to the
    // file alone otherwise.
    if (m_memory->HasKey(k)) {
      if (!inMemoryOnly) {
        DebugStream ds(__FILE__, __LINE__, kDbgInfo, 0);
        ds << "In Memory Config Token (" << k.c_str() << ") is now asked to persist in file! Not recommended.";
        ds.Process();
      }
      if ((r = m_memory->SetValue(k, text))) Fail(r, "Error writing key to memory");
      if (!inMemoryOnly && (r = m_file->SetValue(k, text))) Fail(r, "Error writing key to file");
    } else if (inMemoryOnly) {
      if ((r = m_memory->SetValue(k, text))) Fail(r, "Error writing key to memory");
    } else {
      if ((r = m_file->SetValue(k, text))) Fail(r, "Error writing key to file");
    }
    return r;
  } catch (...) {
    return StatusOfException();
  }
}

ZvErr ConfigManager::SetValue(ConfigTypeTag tag, ConstPStr key, void* value, bool inMemoryOnly) {
  if (!key) return kBadArgument;
  try {
    return SetValue(tag, KeyOf(key), value, inMemoryOnly);
  } catch (...) {
    return StatusOfException();
  }
}

// The tag is unused. A key held in memory is removed there, and the file is touched unless
// inMemoryOnly is set. A missing file makes the file removal return kNotFound, and that becomes
// the status.
ZvErr ConfigManager::RemoveKey(ConfigTypeTag /*tag*/, const std::string& key, bool inMemoryOnly) {
  if (key.empty()) return kBadArgument;
  try {
    CheckKnownToken(key);
    const std::string k = TrimBlanks(key);
    if (k.empty()) Fail(kBadArgument, "Token name empty");
    if (m_memory->HasKey(k)) {
      if (!inMemoryOnly) {
        DebugStream ds(__FILE__, __LINE__, kDbgInfo, 0);
        ds << "In Memory Config Token (" << k.c_str() << ") is now asked to be removed from file! Not recommended.";
        ds.Process();
      }
      if (const ZvErr r = m_memory->RemoveKey(k)) Fail(r, "Error removing key from memory");
    }
    if (!inMemoryOnly) {
      if (const ZvErr r = m_file->RemoveKey(k)) Fail(r, "Error removing key from file");
    }
    return kNoError;
  } catch (...) {
    return StatusOfException();
  }
}

ZvErr ConfigManager::RemoveKey(ConfigTypeTag tag, ConstPStr key, bool inMemoryOnly) {
  if (!key) return kBadArgument;
  try {
    return RemoveKey(tag, KeyOf(key), inMemoryOnly);
  } catch (...) {
    return StatusOfException();
  }
}

ZvErr ConfigManager::GetConfigFilePath(Path* out) {
  if (!out) return kBadArgument;
  try {
    return PathRef(m_file->FileText(), kPathFormatCommandLine).ConvertToPath(out);
  } catch (...) {
    return StatusOfException();
  }
}

ZvErr ConfigManager::GetDefaultSection(LStrHandle* out) {
  if (!out) return kBadArgument;
  try {
    return StoreLStr(out, m_file->GetDefaultSection());
  } catch (...) {
    return StatusOfException();
  }
}

ZvErr ConfigManager::SetDefaultSection(const std::string& name) {
  try {
    m_file->SetDefaultSection(name);
    return kNoError;
  } catch (...) {
    return StatusOfException();
  }
}

// The memory store's default section is empty, so GetKeys lists full entry names and GetValue
// reads each one back by that name. *count is set before the arrays are sized, so it keeps the
// count even if an allocation then fails.
ZvErr ConfigManager::GetInMemoryEntries(LStrArrayHandle* keys, LStrArrayHandle* values, int32_t* count) {
  if (!keys || !values || !count) return kBadArgument;
  try {
    std::vector<std::string> names;
    if (const ZvErr r = m_memory->GetKeys(&names)) Fail(r, "Error fetching key names from memory");
    const int32_t n = static_cast<int32_t>(names.size());
    *count = n;
    if (const ZvErr r = LStrArraySetCount(keys, n)) Fail(r, "Error allocating key array handle");
    if (const ZvErr r = LStrArraySetCount(values, n)) Fail(r, "Error allocating value array handle");
    for (int32_t i = 0; i < n; ++i) {
      std::string text;
      if (const ZvErr r = m_memory->GetValue(names[i], &text)) Fail(r, "Error reading key from memory");
      if (const ZvErr r = StoreLStr(&(**keys)->elt[i], names[i])) Fail(r, "Error allocating key array handle");
      if (const ZvErr r = StoreLStr(&(**values)->elt[i], text)) Fail(r, "Error allocating value array handle");
    }
    return kNoError;
  } catch (...) {
    return StatusOfException();
  }
}

// Text wrapped in one matching pair of double or single quotes is parsed without them: 'on' parses
// as on. A lone quote character counts as both ends and parses as an empty string.
ZvErr ConfigManager::ParseValue(ConfigTypeTag tag, const std::string& text, void* value) {
  const size_t n = text.size();
  if (n >= 1 && ((text[0] == '"' && text[n - 1] == '"') || (text[0] == '\'' && text[n - 1] == '\''))) {
    return ConfigTypeParse(tag, n >= 2 ? text.substr(1, n - 2) : std::string(), value);
  }
  return ConfigTypeParse(tag, text, value);
}

ZvErr ConfigManager::FormatValue(ConfigTypeTag tag, void* value, std::string* text) {
  return ConfigTypeFormat(tag, value, text);
}

// Accepts every key; no token is rejected here.
void ConfigManager::CheckKnownToken(const std::string& /*key*/) {}

// --- The service ------------------------------------------------------------------------

void ConfigManager_Service::AddDependencies(IServiceDependencyList* list) {
  list->AddDependency(ThMutexService());
  list->AddDependency(PathManagerService());
  list->AddDependency(FileManagerService());
  list->AddDependency(MemoryManagerService());
}

ZvErr ConfigManager_Service::Start() {
  // Only one manager may run. The type registry is set up first and torn down again if making the
  // manager fails.
  if (g_current) return kGenericFailure;
  if (const ZvErr r = ConfigTypeRegistryInit()) return r;
  try {
    PathRef file;
    // A preferences path from the command line is used first. One that cannot be parsed, or is not
    // valid, gives way to the default file in the application's folder.
    if (const char* pref = UserCommandLineFindPref()) {
      // A text that is no path falls back to the default file below.
      try {
        file = PathRef(std::string(pref), kPathFormatCommandLine);
      } catch (const QXExcept&) {
        file = PathRef();
      }
    }
    if (!file.IsValid()) file = DefaultConfigFilePath();
    ConfigManager* manager = new ConfigManager(file, ConfigSectionName());
    g_current = manager;
    // Start holds the one reference that Stop releases.
    manager->AddRef();
    return kNoError;
  } catch (...) {
    ConfigTypeRegistryTeardown();
    return StatusOfException();
  }
}

ZvErr ConfigManager_Service::Stop() {
  // With no manager running, Stop only tears down the registry, and it always returns kNoError.
  if (g_current) g_current->Release();
  g_current = nullptr;
  ConfigTypeRegistryTeardown();
  return kNoError;
}

ConfigManager_Service* ConfigManagerService() { return ConfigManager_Service::Instance(); }

// Returns the pointer without adding a reference; it is null before Start and after Stop.
ConfigManager* GetConfigManager() { return g_current; }

ZvErr CfgGetDefault(ConfigTypeTag tag, ConstPStr key, void* value) {
  ConfigManager* manager = g_current;
  // Before Start or after Stop there is no manager, so the read fails with kGenericFailure.
  if (!manager) return kGenericFailure;
  return manager->GetValue(tag, key, value);
}
