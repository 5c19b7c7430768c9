// The file manager service.
#include "zorvik/FileManager.h"

#include "zorvik/MemoryManager.h"
#include "zorvik/PathManager.h"

void FileManager_Service::AddDependencies(IServiceDependencyList* list) {
  list->AddDependency(PathManagerService());
  list->AddDependency(MemoryManagerService());
}

ZvErr FileManager_Service::Start() { return kNoError; }

ZvErr FileManager_Service::Stop() {
  return kNoError;
}

FileManager_Service* FileManagerService() { return FileManager_Service::Instance(); }
