// Resource files held in memory, and the resource manager service whose lock
// guards them. The type library adds flattened lists of types as resources
// and fetches them back; a fetched resource stays the file's, so callers read
// it and never dispose it.
//
// Every file lives in the resource-file map under its reference number. A
// number that the map does not hold is the null resource file: nothing can
// be stored in it or fetched from it (13).
#include "zorvik/Resources.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <new>
#include <set>
#include <utility>

#include "zorvik/DebugStream.h"
#include "zorvik/FileManager.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/PathManager.h"
#include "zorvik/ThMutex.h"

namespace {

struct ResFileRecord {
  // (type, id) -> the handle the file owns.
  std::map<std::pair<_ResourceType, uint32_t>, UHandle> resources;
};

// The map and the handles it owns, changed and read only under the resource
// lock. Built empty at program start; the service's stop empties it.
std::map<int32_t, ResFileRecord> gResFileMap;
std::set<UHandle> gOwnedHandles;
int32_t gLastRefNum = 0;

// Exists while the service runs.
std::atomic<ThMutex*> gResourceLock{nullptr};

void DisposeResources(ResFileRecord& record) {
  for (auto& entry : record.resources) {
    gOwnedHandles.erase(entry.second);
    DSDisposeHandle(entry.second);
  }
  record.resources.clear();
}

}  // namespace

ZvErr RNewFile(int32_t* file) {
  if (!file) return kBadArgument;
  ThMutex* lock = gResourceLock.load(std::memory_order_acquire);
  if (!lock) {
    DbgReport(__FILE__, __LINE__, kDbgError, 0x2b5c91e4, "RNewFile: the resource manager is not running");
    return kGenericFailure;
  }
  ThMutexLocker locker(&lock);
  // The next number that names no open file; 0 is never handed out.
  int32_t refNum = gLastRefNum;
  do {
    refNum = refNum == INT32_MAX ? 1 : refNum + 1;
  } while (gResFileMap.count(refNum));
  try {
    gResFileMap.emplace(refNum, ResFileRecord());
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  gLastRefNum = refNum;
  *file = refNum;
  return kNoError;
}

ZvErr RCloseFile(int32_t file) {
  ThMutex* lock = gResourceLock.load(std::memory_order_acquire);
  if (!lock) return kNullResourceFile;
  ThMutexLocker locker(&lock);
  auto it = gResFileMap.find(file);
  if (it == gResFileMap.end()) return kNullResourceFile;
  DisposeResources(it->second);
  gResFileMap.erase(it);
  return kNoError;
}

ZvErr RAdd(UHandle handle, uint32_t id, _ResourceType type, int32_t file, int32_t flags) {
  ThMutex* lock = gResourceLock.load(std::memory_order_acquire);
  if (!lock) return kNullResourceFile;
  ThMutexLocker locker(&lock);
  auto it = gResFileMap.find(file);
  if (it == gResFileMap.end()) return kNullResourceFile;
  if (!handle || flags != 0) return kBadArgument;
  if (!IsDSHandle(handle)) return kNotAMemoryBlock;
  // A handle owned twice would be disposed twice.
  if (gOwnedHandles.count(handle)) return kAlreadyExists;
  auto& resources = it->second.resources;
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
  if (!lock) return kNullResourceFile;
  ThMutexLocker locker(&lock);
  auto it = gResFileMap.find(file);
  if (it == gResFileMap.end()) return kNullResourceFile;
  auto found = it->second.resources.find(std::make_pair(type, id));
  if (found == it->second.resources.end()) return kNotFound;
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
  ThMutex* lock = nullptr;
  ZvErr err = ThMutexCreate(&lock, "");
  if (err != kNoError) return err;
  gResourceLock.store(lock, std::memory_order_release);
  return kNoError;
}

ZvErr ResourceManager_Service::Stop() {
  ThMutex* lock = gResourceLock.load(std::memory_order_acquire);
  if (!lock) return kNoError;
  {
    ThMutexLocker locker(&lock);
    if (!gResFileMap.empty())
      DbgReport(__FILE__, __LINE__, kDbgInfo2, 0x5a0c7d31, "The Resource Manager is being shut down with open files!");
    for (auto& entry : gResFileMap) DisposeResources(entry.second);
    gResFileMap.clear();
    gOwnedHandles.clear();
  }
  gResourceLock.store(nullptr, std::memory_order_release);
  ThMutexDestroy(lock);
  return kNoError;
}

ResourceManager_Service* ResourceManagerService() { return ResourceManager_Service::Instance(); }
