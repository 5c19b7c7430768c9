// The registry of configuration value types: tag -> parse and format
// functions, guarded by "ConfigTypeRegistryMutex", which exists only while
// the configuration manager runs. Conversions run under the lock, so they are
// serialised process-wide.
#include "zorvik/ConfigTypeRegistry.h"

#include <map>
#include <new>

#include "zorvik/QXExcept.h"
#include "zorvik/ThMutex.h"

namespace {

std::map<ConfigTypeTag, _ConfigTypeFuncs>& Registry() {
  static std::map<ConfigTypeTag, _ConfigTypeFuncs> registry;
  return registry;
}

ThMutex* g_registryMutex = nullptr;

// Runs one conversion with the registry locked; standard exceptions become
// statuses.
template <class Call>
ZvErr WithEntry(ConfigTypeTag tag, Call call) {
  if (!g_registryMutex) return kGenericFailure;
  ThMutexLocker hold(&g_registryMutex);
  auto it = Registry().find(tag);
  if (it == Registry().end()) return kConfigTypeNotRegistered;
  try {
    return call(it->second);
  } catch (...) {
    return GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError();
  }
}

}  // namespace

ZvErr ConfigTypeRegistryInit() { return ThMutexCreate(&g_registryMutex, "ConfigTypeRegistryMutex"); }

ZvErr ConfigTypeRegistryTeardown() {
  if (g_registryMutex) {
    ThMutexLock(g_registryMutex);
    Registry().clear();
    ThMutexUnlock(g_registryMutex);
    ThMutexDestroy(g_registryMutex);
    g_registryMutex = nullptr;
  }
  return kNoError;
}

ZvErr ConfigTypeRegister(ConfigTypeTag tag, const _ConfigTypeFuncs& funcs) {
  if (!g_registryMutex) return kGenericFailure;
  ThMutexLocker hold(&g_registryMutex);
  try {
    return Registry().emplace(tag, funcs).second ? kNoError : kGenericFailure;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

ZvErr ConfigTypeUnregister(ConfigTypeTag tag) {
  if (!g_registryMutex) return kGenericFailure;
  ThMutexLocker hold(&g_registryMutex);
  Registry().erase(tag);
  return kNoError;
}

ZvErr ConfigTypeParse(ConfigTypeTag tag, const std::string& text, void* value) {
  return WithEntry(tag, [&](const _ConfigTypeFuncs& f) { return f.parse ? f.parse(text, value) : kGenericFailure; });
}

ZvErr ConfigTypeFormat(ConfigTypeTag tag, void* value, std::string* text) {
  return WithEntry(tag, [&](const _ConfigTypeFuncs& f) { return f.format ? f.format(value, text) : kGenericFailure; });
}
