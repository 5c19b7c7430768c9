// The configuration manager: the core library's one store of typed settings.
// It joins an in-memory store, consulted first and lost at the end of the
// process, and the application's preferences file, and turns typed values
// into value texts and back through the configuration type registry.
//
// Settings are read where they are used, the caller's variable holding the
// default: CfgGetDefault answers 0 when a store held the key, 20 when none
// did (the default stays) and 42 while the manager is not running.
#pragma once

#include <cstdint>
#include <string>

#include "zorvik/ConfigOperations.h"
#include "zorvik/ConfigTypeRegistry.h"
#include "zorvik/PathRef.h"
#include "zorvik/ServiceRegistry.h"
#include "zorvik/ZVStrings.h"

class ConfigManager : public ZVHeapObject {
 public:
  // The preferences file and its section (the in-memory store's section is
  // the empty name).
  ConfigManager(const PathRef& file, const std::string& section);
  virtual ~ConfigManager();
  ConfigManager(const ConfigManager&) = delete;
  ConfigManager& operator=(const ConfigManager&) = delete;

  virtual int32_t AddRef();
  // Deletes the manager when the count drops to 0.
  virtual int32_t Release();
  virtual ZvErr GetValue(ConfigTypeTag tag, const std::string& key, void* value);
  virtual ZvErr GetValue(ConfigTypeTag tag, ConstPStr key, void* value);
  virtual ZvErr SetValue(ConfigTypeTag tag, const std::string& key, void* value, bool inMemoryOnly);
  virtual ZvErr SetValue(ConfigTypeTag tag, ConstPStr key, void* value, bool inMemoryOnly);
  virtual ZvErr RemoveKey(ConfigTypeTag tag, const std::string& key, bool inMemoryOnly);
  virtual ZvErr RemoveKey(ConfigTypeTag tag, ConstPStr key, bool inMemoryOnly);
  virtual ZvErr GetConfigFilePath(Path* out);
  virtual ZvErr GetDefaultSection(LStrHandle* out);
  virtual ZvErr SetDefaultSection(const std::string& name);
  // The keys of the in-memory store and their value texts, in the store's
  // order, as two arrays of long strings.
  virtual ZvErr GetInMemoryEntries(LStrArrayHandle* keys, LStrArrayHandle* values, int32_t* count);
  // Takes one pair of surrounding double or single quotes off the text.
  virtual ZvErr ParseValue(ConfigTypeTag tag, const std::string& text, void* value);
  virtual ZvErr FormatValue(ConfigTypeTag tag, void* value, std::string* text);
  // Every key passes here; no list of known keys exists, so nothing happens.
  virtual void CheckKnownToken(const std::string& key);

 private:
  int32_t m_useCount = 0;
  VYINIConfigOperations* m_file;
  MemoryMapConfigOperations* m_memory;
};

class ConfigManager_Service : public RefcountedServiceObject_T<ConfigManager_Service> {
 public:
  const char* Name() const override { return "ConfigManager"; }
  void AddDependencies(IServiceDependencyList* list) override;
  ZvErr Start() override;
  ZvErr Stop() override;
};

ConfigManager_Service* ConfigManagerService();
// The running manager, or null while the service is stopped.
ConfigManager* GetConfigManager();
// Reads one setting over the default in *value; key is a PStr.
ZvErr CfgGetDefault(ConfigTypeTag tag, ConstPStr key, void* value);

// The preferences file's name and section, from the application object.
std::string ConfigFileName();
// The application's folder with ConfigFileName appended; throws QXExcept.
PathRef DefaultConfigFilePath();
std::string ConfigSectionName();
