// The path manager service: starts the path model at the core's start and
// tears it down, with its leak reports, at the stop.
#include "zorvik/PathManager.h"

#include "zorvik/MemoryManager.h"
#include "zorvik/PathRef.h"
#include "zorvik/TrackedMallocFree.h"

namespace {
// Paths are stepped by character of the system code page from program start
// on; nothing turns it off.
bool g_multibytePaths = true;
}  // namespace

void PathManager_Service::AddDependencies(IServiceDependencyList* list) {
  list->AddDependency(TrackedMallocFreeService());
  list->AddDependency(MemoryManagerService());
}

ZvErr PathManager_Service::Start() {
  g_multibytePaths = true;
  return PathModelStart();
}

ZvErr PathManager_Service::Stop() { return PathModelStop(); }

PathManager_Service* PathManagerService() { return PathManager_Service::Instance(); }
