// The resource manager: resource files held in memory, the null resource
// objects, and the service whose start and stop frame them. The type library
// adds flattened lists of types as resources and fetches them back; a fetched
// resource stays the file's, so callers read it and never dispose it.
//
// Every file lives in the resource-file map under its reference number and
// holds a cookie of the class-storage jar for its storage, so that the stop
// can tell from the jar whether files were left open. A number that the map
// does not hold is the null resource file: its operations answer for it.
#include "zorvik/Resources.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <new>
#include <set>
#include <utility>

#include "zorvik/ConfigManager.h"
#include "zorvik/ConfigTypeRegistry.h"
#include "zorvik/DebugStream.h"
#include "zorvik/FileManager.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/PathManager.h"
#include "zorvik/PathRef.h"
#include "zorvik/QXExcept.h"
#include "zorvik/ThMutex.h"

namespace {

constexpr uint32_t kNotRunningId = 0x2b5c91e4;
constexpr uint32_t kOpenFilesAtStopId = 0x5a0c7d31;
constexpr uint32_t kBadCookieJarId = 0x0e6f2a93;
constexpr uint32_t kReleasingNonResourceId = 0x71d4b8e0;

// The resources of one file: (type, id) -> the handle the file owns.
struct ResClassStorage {
  std::map<std::pair<_ResourceType, uint32_t>, UHandle> resources;
};

struct ResFileRecord {
  Path path = nullptr;  // files made in memory have none
  int32_t cookie = 0;   // the file's cookie in the class-storage jar
  ResClassStorage storage;
};

using ClassStorageJar = CookieJar<ResClassStorage*>;

// The map and the handles it owns, changed and read only under the resource
// lock. Built empty at program start; the service's stop empties it.
std::map<int32_t, ResFileRecord> gResFileMap;
std::set<UHandle> gOwnedHandles;
int32_t gLastRefNum = 0;

// Exists while the service runs.
std::atomic<ThMutex*> gResourceLock{nullptr};

// Made by the start and disposed by the stop; cookies are taken and returned
// under the resource lock.
ClassStorageJar* gClassStorageJar = nullptr;
ThMutex* gSharedReadOnlyLock = nullptr;
int32_t gShareReadOnlyResourceFiles = 1;
int32_t gUseWeakRsrcFileValidation = 0;

NULLResFile gNULLResFile;
NULLResource gNULLResource;

void DisposeResources(ResClassStorage& storage) {
  for (auto& entry : storage.resources) {
    gOwnedHandles.erase(entry.second);
    DSDisposeHandle(entry.second);
  }
  storage.resources.clear();
}

// The jar of the class storage; QXExcept 2 when it cannot be made.
ClassStorageJar* MakeClassStorageJar() {
  auto* jar = new ClassStorageJar();
  if (!jar->Jar()) {
    delete jar;
    throw QXExcept(kOutOfMemory, "no memory for the class-storage cookie jar", __FILE__, __LINE__);
  }
  return jar;
}

// A Bool setting, its default when no store holds it.
int32_t ReadBoolSetting(const char* key, int32_t fallback) {
  int32_t value = fallback;
  if (CfgGetDefault(kCfgBool, reinterpret_cast<ConstPStr>(key), &value) != kNoError) value = fallback;
  return value;
}

}  // namespace

NULLResFile* TheNULLResFile() { return &gNULLResFile; }
NULLResource* TheNULLResource() { return &gNULLResource; }

ZvErr NULLResource::Release() {
  DbgReport(__FILE__, __LINE__, kDbgInfo2, kReleasingNonResourceId, "Releasing a non-resource");
  return kNotAResource;
}

ZvErr RNewFile(int32_t* file) {
  if (!file) return kBadArgument;
  ThMutex* lock = gResourceLock.load(std::memory_order_acquire);
  ThMutexLocker locker(&lock);
  if (!lock || !gClassStorageJar) {
    DbgReport(__FILE__, __LINE__, kDbgError, kNotRunningId, "RNewFile: the resource manager is not running");
    return kGenericFailure;
  }
  // The next number that names no open file; 0 is never handed out.
  int32_t refNum = gLastRefNum;
  do {
    refNum = refNum == INT32_MAX ? 1 : refNum + 1;
  } while (gResFileMap.count(refNum));
  std::map<int32_t, ResFileRecord>::iterator it;
  try {
    it = gResFileMap.emplace(refNum, ResFileRecord()).first;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  ResFileRecord& record = it->second;
  const ZvErr err = gClassStorageJar->NewCookie(&record.storage, &record.cookie);
  if (err != kNoError) {
    gResFileMap.erase(it);
    return err;
  }
  gLastRefNum = refNum;
  *file = refNum;
  return kNoError;
}

ZvErr RCloseFile(int32_t file) {
  ThMutex* lock = gResourceLock.load(std::memory_order_acquire);
  if (!lock) return TheNULLResFile()->Close();
  ThMutexLocker locker(&lock);
  auto it = gResFileMap.find(file);
  if (it == gResFileMap.end()) return TheNULLResFile()->Close();
  ResFileRecord& record = it->second;
  if (gClassStorageJar) gClassStorageJar->DisposeCookie(record.cookie, nullptr);
  DisposeResources(record.storage);
  gResFileMap.erase(it);
  return kNoError;
}

ZvErr RAdd(UHandle handle, uint32_t id, _ResourceType type, int32_t file, int32_t flags) {
  ThMutex* lock = gResourceLock.load(std::memory_order_acquire);
  if (!lock) return TheNULLResFile()->AddResource(handle, type, id, flags);
  ThMutexLocker locker(&lock);
  auto it = gResFileMap.find(file);
  if (it == gResFileMap.end()) return TheNULLResFile()->AddResource(handle, type, id, flags);
  if (!handle || flags != 0) return kBadArgument;
  if (!IsDSHandle(handle)) return kNotAMemoryBlock;
  // A handle owned twice would be disposed twice.
  if (gOwnedHandles.count(handle)) return kAlreadyExists;
  auto& resources = it->second.storage.resources;
  auto key = std::make_pair(type, id);
  if (resources.count(key)) return kAlreadyExists;
  try {
    gOwnedHandles.insert(handle);
    try {
      resources.emplace(key, handle);
    } catch (const std::bad_alloc&) {
      gOwnedHandles.erase(handle);
      throw;
    }
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return kNoError;
}

ZvErr RGet(uint32_t id, _ResourceType type, int32_t file, UHandle* handle) {
  if (!handle) return kBadArgument;
  *handle = nullptr;
  ThMutex* lock = gResourceLock.load(std::memory_order_acquire);
  if (!lock) return TheNULLResFile()->GetResource(type, id, handle);
  ThMutexLocker locker(&lock);
  auto it = gResFileMap.find(file);
  if (it == gResFileMap.end()) return TheNULLResFile()->GetResource(type, id, handle);
  const auto& resources = it->second.storage.resources;
  auto found = resources.find(std::make_pair(type, id));
  if (found == resources.end()) return kNotFound;
  *handle = found->second;
  return kNoError;
}

// --- The service ---------------------------------------------------------------------

void ResourceManager_Service::AddDependencies(IServiceDependencyList* list) {
  list->AddDependency(MemoryManagerService());
  list->AddDependency(PathManagerService());
  list->AddDependency(FileManagerService());
}

ZvErr ResourceManager_Service::Start() {
  // Nothing else is made without the jar.
  try {
    gClassStorageJar = MakeClassStorageJar();
  } catch (const QXExcept& e) {
    return e.GetError();
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (...) {
    return kGenericFailure;
  }
  ThMutex* lock = nullptr;
  ZvErr err = ThMutexCreate(&lock, "");
  gShareReadOnlyResourceFiles = ReadBoolSetting("\x1aShareReadOnlyResourceFiles", 1);
  if (err == kNoError && gShareReadOnlyResourceFiles) err = ThMutexCreate(&gSharedReadOnlyLock, "");
  gUseWeakRsrcFileValidation = ReadBoolSetting("\x19UseWeakRsrcFileValidation", 0);
  // Published last: files can be opened from here on.
  if (lock) gResourceLock.store(lock, std::memory_order_release);
  return err;
}

ZvErr ResourceManager_Service::Stop() {
  ThMutex* lock = gResourceLock.load(std::memory_order_acquire);
  {
    ThMutexLocker locker(&lock);
    if (ClassStorageJar* jar = gClassStorageJar) {
      // Every open file holds a cookie.
      int32_t open = 0;
      if (GetJarCookieCount(jar->Jar(), &open) != kNoError)
        DbgReport(__FILE__, __LINE__, kDbgError, kBadCookieJarId, "ResFileMap::~ResFileMap. Bad Cookie Jar()");
      else if (open > 0)
        DbgReport(__FILE__, __LINE__, kDbgInfo2, kOpenFilesAtStopId,
                  "The Resource Manager is being shut down with open files!");
      gClassStorageJar = nullptr;
      delete jar;
    }
    for (auto it = gResFileMap.begin(); it != gResFileMap.end();) {
      ResFileRecord& record = it->second;
      Path path = record.path;
      record.path = nullptr;
      if (path) FDestroyPath(&path);
      DisposeResources(record.storage);
      it = gResFileMap.erase(it);
    }
    gOwnedHandles.clear();
  }
  gResourceLock.store(nullptr, std::memory_order_release);
  if (lock) ThMutexDestroy(lock);
  if (gSharedReadOnlyLock) ThMutexDestroy(gSharedReadOnlyLock);
  gSharedReadOnlyLock = nullptr;
  return kNoError;
}

ResourceManager_Service* ResourceManagerService() { return ResourceManager_Service::Instance(); }

MCJar ResourceClassStorageJar() {
  ClassStorageJar* jar = gClassStorageJar;
  return jar ? jar->Jar() : nullptr;
}

ThMutex* SharedReadOnlyResourceLock() { return gSharedReadOnlyLock; }
bool ShareReadOnlyResourceFiles() { return gShareReadOnlyResourceFiles != 0; }
bool UseWeakRsrcFileValidation() { return gUseWeakRsrcFileValidation != 0; }
