// Start-up and shutdown of the core library: stage 1 starts the ten core
// services through a registry, stage 2 acquires the services that need
// configuration.
#include "zorvik/ConfigManager.h"
#include "zorvik/DebugStream.h"
#include "zorvik/FileManager.h"
#include "zorvik/FloatingPointConstants.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/PathManager.h"
#include "zorvik/ProtectedAtomicOperations.h"
#include "zorvik/Resources.h"
#include "zorvik/ServiceRegistry.h"
#include "zorvik/StringUtils.h"
#include "zorvik/ThEvent.h"
#include "zorvik/ThMutex.h"
#include "zorvik/ThThread.h"
#include "zorvik/TrackedMallocFree.h"

namespace {
// The registry made by ZVCoreInitServices. It is null before that runs and again after
// ZVCoreUninitServices, which lets that function be called more than once without stopping or
// destroying twice.
IServiceRegistry* gCoreRegistry = nullptr;
// True from a completed ZVCoreInitSecondStage until ZVCoreUninitSecondStage, so repeated calls to
// either one return at once.
bool gSecondStage = false;
}  // namespace

// Returns one static array, refilled on every call, holding ten services followed by a null entry
// that ends the list.
IServiceObject** ZVCoreServiceList() {
  static IServiceObject* list[11];
  list[0] = DebugStreamService();
  list[1] = FloatingPointConstantsService();
  list[2] = ThEventService();
  list[3] = ThMutexService();
  list[4] = StringUtilsLocaleCacheService();
  list[5] = ProtectedAtomicOperationsService();
  list[6] = MemoryManagerService();
  list[7] = TrackedMallocFreeService();
  list[8] = PathManagerService();
  list[9] = FileManagerService();
  list[10] = nullptr;
  return list;
}

ZvErr ZVCoreInitServices() {
  // If the registry cannot be made, nothing is started and kOutOfMemory is returned; otherwise the
  // result is what StartServices reports.
  gCoreRegistry = ServiceRegistryCreate(ZVCoreServiceList());
  if (!gCoreRegistry) return kOutOfMemory;
  return gCoreRegistry->StartServices();
}

ZvErr ZVCoreInitSecondStage() {
  if (gSecondStage) return kNoError;
  // The configuration services are acquired before any setting is read below, both the module
  // switch and the memory manager's settings.
  ConfigManagerService()->Acquire();
  ConfigCoreTypesService()->Acquire();
  // A failed read counts as false; nothing in the module is called.
  int32_t loadHevrand = 0;
  if (CfgGetDefault(kCfgBool, reinterpret_cast<ConstPStr>("\x0bLoadHevrand"), &loadHevrand) != kNoError) loadHevrand = 0;
  // LoadLibraryA's result is not checked, so start-up goes on whether or not the module loads.
  if (loadHevrand) LoadLibraryA("Hevrand.dll");
  MemoryManagerReadSettings();
  ThThreadService()->Acquire();
  ResourceManagerService()->Acquire();
  gSecondStage = true;
  return kNoError;
}

ZvErr ZVCoreUninitSecondStage() {
  if (!gSecondStage) return kNoError;
  // Releases run in the reverse order of acquisition in ZVCoreInitSecondStage, each only if that
  // service still exists.
  if (ResourceManager_Service* resources = ResourceManager_Service::Existing()) resources->Release();
  if (ThThread_Service* threads = ThThread_Service::Existing()) threads->Release();
  if (ConfigCoreTypes_Service* types = ConfigCoreTypes_Service::Existing()) types->Release();
  if (ConfigManager_Service* config = ConfigManager_Service::Existing()) config->Release();
  gSecondStage = false;
  return kNoError;
}

ZvErr ZVCoreUninitServices() {
  if (gCoreRegistry) {
    gCoreRegistry->StopServices();
    gCoreRegistry->Destroy();
    gCoreRegistry = nullptr;
  }
  return kNoError;
}
