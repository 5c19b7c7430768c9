// Configuration value types: a process-wide registry from a ConfigTypeTag to
// the pair of functions that turn a value text into the caller's typed
// variable and back, and the service that registers the core types.
#pragma once

#include <cstdint>
#include <string>

#include "zorvik/ServiceRegistry.h"
#include "zorvik/ZvErr.h"

// A type's four-character name, lowest byte first.
using ConfigTypeTag = int32_t;
constexpr ConfigTypeTag ConfigTypeTagOf(const char (&name)[5]) {
  return static_cast<ConfigTypeTag>(static_cast<uint32_t>(static_cast<uint8_t>(name[0])) |
                                    (static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 8) |
                                    (static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 16) |
                                    (static_cast<uint32_t>(static_cast<uint8_t>(name[3])) << 24));
}

// The core types; the comment says what the caller passes as the value
// pointer (reading / writing where they differ).
inline constexpr ConfigTypeTag kCfgNStr = ConfigTypeTagOf("NStr");  // std::string*
inline constexpr ConfigTypeTag kCfgNStV = ConfigTypeTagOf("NStV");  // std::vector<std::string>*
inline constexpr ConfigTypeTag kCfgENSV = ConfigTypeTagOf("ENSV");  // std::vector<std::string>*, escaped
inline constexpr ConfigTypeTag kCfgPStr = ConfigTypeTagOf("PStr");  // the handle of a PStr
inline constexpr ConfigTypeTag kCfgBool = ConfigTypeTagOf("Bool");  // int32_t*, 0 or 1
inline constexpr ConfigTypeTag kCfgI32 = ConfigTypeTagOf("I32 ");   // int32_t*
inline constexpr ConfigTypeTag kCfgPath = ConfigTypeTagOf("Path");  // Path* / the Path
inline constexpr ConfigTypeTag kCfgPLst = ConfigTypeTagOf("PLst");  // handle of {count, Path...}
inline constexpr ConfigTypeTag kCfgCPSt = ConfigTypeTagOf("CPSt");  // handle of a CPStr
inline constexpr ConfigTypeTag kCfgF32 = ConfigTypeTagOf("F32 ");   // float*
inline constexpr ConfigTypeTag kCfgI32L = ConfigTypeTagOf("I32L");  // handle of {count, int32_t...}
inline constexpr ConfigTypeTag kCfgLStr = ConfigTypeTagOf("LStr");  // LStrHandle* / the LStrHandle
inline constexpr ConfigTypeTag kCfgP255 = ConfigTypeTagOf("P255");  // pointer to a 256-byte PStr buffer pointer
inline constexpr ConfigTypeTag kCfgPthp = ConfigTypeTagOf("Pthp");  // Path*
inline constexpr ConfigTypeTag kCfgECPS = ConfigTypeTagOf("ECPS");  // handle of a CPStr, escaped
inline constexpr ConfigTypeTag kCfgPRfL = ConfigTypeTagOf("PRfL");  // std::list<PathRef>*

struct _ConfigTypeFuncs {
  ZvErr (*parse)(const std::string& text, void* value);
  ZvErr (*format)(void* value, std::string* text);
};

// Made and torn down by the configuration manager's service; every other
// operation answers 42 while the registry is not initialised.
ZvErr ConfigTypeRegistryInit();
ZvErr ConfigTypeRegistryTeardown();
// 42 when the tag is registered already (the first pair stays).
ZvErr ConfigTypeRegister(ConfigTypeTag tag, const _ConfigTypeFuncs& funcs);
ZvErr ConfigTypeUnregister(ConfigTypeTag tag);
// 19 for a tag that is not registered, else the conversion's result.
ZvErr ConfigTypeParse(ConfigTypeTag tag, const std::string& text, void* value);
ZvErr ConfigTypeFormat(ConfigTypeTag tag, void* value, std::string* text);

class ConfigCoreTypes_Service : public RefcountedServiceObject_T<ConfigCoreTypes_Service> {
 public:
  const char* Name() const override { return "ConfigCoreTypes"; }
  void AddDependencies(IServiceDependencyList* list) override;
  ZvErr Start() override;
  ZvErr Stop() override;
};

ConfigCoreTypes_Service* ConfigCoreTypesService();
