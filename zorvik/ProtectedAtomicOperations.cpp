// Protected atomic operations and the service that checks the processor for them.
#include "zorvik/ProtectedAtomicOperations.h"

#include "zorvik/ThMutex.h"

void ProtectedAtomicOperations_Service::AddDependencies(IServiceDependencyList* list) {
  list->AddDependency(ThMutexService());
}

ZvErr ProtectedAtomicOperations_Service::Start() { return kNoError; }

ProtectedAtomicOperations_Service* ProtectedAtomicOperationsService() { return ProtectedAtomicOperations_Service::Instance(); }
