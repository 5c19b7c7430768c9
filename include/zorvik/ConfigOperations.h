// The stores of the configuration manager: value texts by section and key,
// in memory (consulted first, lost with the manager) or in the application's
// preferences file (an INI file, loaded lazily, reloaded when another party
// changed it, saved after every change). The stores know nothing of types.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zorvik/PathRef.h"
#include "zorvik/ThMutex.h"
#include "zorvik/ZVMemory.h"
#include "zorvik/ZvErr.h"

struct IniDocument;

class ConfigOperationsInterface : public ZVHeapObject {
 public:
  virtual ~ConfigOperationsInterface() = default;
  virtual const std::string& GetDefaultSection() = 0;
  virtual void SetDefaultSection(const std::string& section) = 0;
  virtual ZvErr GetValue(const std::string& section, const std::string& key, std::string* value) = 0;
  virtual ZvErr GetValue(const std::string& key, std::string* value);
  virtual ZvErr SetValue(const std::string& section, const std::string& key, const std::string& value) = 0;
  virtual ZvErr SetValue(const std::string& key, const std::string& value);
  virtual ZvErr RemoveKey(const std::string& section, const std::string& key) = 0;
  virtual ZvErr RemoveKey(const std::string& key);
  virtual bool HasKey(const std::string& section, const std::string& key) = 0;
  virtual bool HasKey(const std::string& key);
  virtual ZvErr GetSections(std::vector<std::string>* sections) = 0;
  virtual ZvErr GetKeys(const std::string& section, std::vector<std::string>* keys) = 0;
  virtual ZvErr GetKeys(std::vector<std::string>* keys);
};

// The in-memory store: entries named "section.key", or the key alone in the
// empty section.
class MemoryMapConfigOperations : public ConfigOperationsInterface {
 public:
  explicit MemoryMapConfigOperations(const std::string& defaultSection);
  ~MemoryMapConfigOperations() override;
  MemoryMapConfigOperations(const MemoryMapConfigOperations&) = delete;
  MemoryMapConfigOperations& operator=(const MemoryMapConfigOperations&) = delete;

  using ConfigOperationsInterface::GetKeys;
  using ConfigOperationsInterface::GetValue;
  using ConfigOperationsInterface::HasKey;
  using ConfigOperationsInterface::RemoveKey;
  using ConfigOperationsInterface::SetValue;
  const std::string& GetDefaultSection() override;
  void SetDefaultSection(const std::string& section) override;
  ZvErr GetValue(const std::string& section, const std::string& key, std::string* value) override;
  ZvErr SetValue(const std::string& section, const std::string& key, const std::string& value) override;
  ZvErr RemoveKey(const std::string& section, const std::string& key) override;
  bool HasKey(const std::string& section, const std::string& key) override;
  // Lists the section of every entry that has one, once per entry.
  ZvErr GetSections(std::vector<std::string>* sections) override;
  // The keys of a section; the empty section lists every entry by its full
  // name, so that each listed key reads back from the empty section.
  ZvErr GetKeys(const std::string& section, std::vector<std::string>* keys) override;

 private:
  std::map<std::string, std::string> m_entries;
  std::string m_defaultSection;
  ThMutex* m_lock = nullptr;
};

// The preferences-file store.
class VYINIConfigOperations : public ConfigOperationsInterface {
 public:
  VYINIConfigOperations(const PathRef& file, const std::string& defaultSection);
  ~VYINIConfigOperations() override;
  VYINIConfigOperations(const VYINIConfigOperations&) = delete;
  VYINIConfigOperations& operator=(const VYINIConfigOperations&) = delete;

  using ConfigOperationsInterface::GetKeys;
  using ConfigOperationsInterface::GetValue;
  using ConfigOperationsInterface::HasKey;
  using ConfigOperationsInterface::RemoveKey;
  using ConfigOperationsInterface::SetValue;
  const std::string& GetDefaultSection() override;
  void SetDefaultSection(const std::string& section) override;
  ZvErr GetValue(const std::string& section, const std::string& key, std::string* value) override;
  ZvErr SetValue(const std::string& section, const std::string& key, const std::string& value) override;
  ZvErr RemoveKey(const std::string& section, const std::string& key) override;
  bool HasKey(const std::string& section, const std::string& key) override;
  ZvErr GetSections(std::vector<std::string>* sections) override;
  ZvErr GetKeys(const std::string& section, std::vector<std::string>* keys) override;

  // The file's path text in the "pathref_commandline" form.
  const std::string& FileText() const { return m_file; }

 private:
  ZvErr CheckFile();
  ZvErr Save();

  std::string m_file;
  std::string m_defaultSection;
  ThMutex* m_lock = nullptr;
  uint32_t m_lastCheck = 0;
  IniDocument* m_doc = nullptr;
};

// Whether the calling thread is inside the preferences-file store with its
// lock held: a setting read from there would wait for that lock forever.
bool ConfigFileStoreBusyOnThisThread();

// The status of an INI-library result.
ZvErr IniResultToZvErr(int32_t result);

// The millisecond clock of the preferences-file check; null restores
// MillisecsNow. Lets tests step over the one-second check interval.
using ConfigClockProc = uint32_t (*)();
void SetConfigFileCheckClock(ConfigClockProc clock);
