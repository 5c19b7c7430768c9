// The memory manager: relocatable handles and pointer blocks.
#include "zorvik/MemoryManager.h"

#include "zorvik/DebugStream.h"
#include "zorvik/ProtectedAtomicOperations.h"
#include "zorvik/ThMutex.h"

void MemoryManager_Service::AddDependencies(IServiceDependencyList* list) {
  list->AddDependency(ThMutexService());
  list->AddDependency(ProtectedAtomicOperationsService());
}

ZvErr MemoryManager_Service::Start() { return kNoError; }

ZvErr MemoryManager_Service::Stop() {
  ZVPlacementNewRunDeletors();
  return kNoError;
}

MemoryManager_Service* MemoryManagerService() { return MemoryManager_Service::Instance(); }
// Until the memory manager reads its switches every malloc block is plain.
ZVMallocLayout ZVGetMallocLayout() { return ZVMallocLayout{true, 0}; }

void ZVMallocGuardCheckFailed(const void* block) {
  DebugStream ds(__FILE__, __LINE__, kDbgError, 0);
  ds << "Memory corruption detected in malloc block " << DbgFmtPtr(block);
  ds.Process();
}
