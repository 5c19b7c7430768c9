// The path manager service.
#include "zorvik/PathManager.h"

#include "zorvik/MemoryManager.h"
#include "zorvik/TrackedMallocFree.h"

void PathManager_Service::AddDependencies(IServiceDependencyList* list) {
  list->AddDependency(TrackedMallocFreeService());
  list->AddDependency(MemoryManagerService());
}

ZvErr PathManager_Service::Start() { return kNoError; }

ZvErr PathManager_Service::Stop() {
  return kNoError;
}

PathManager_Service* PathManagerService() { return PathManager_Service::Instance(); }
