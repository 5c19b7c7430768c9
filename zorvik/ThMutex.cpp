// Mutexes of the core library.
#include "zorvik/ThMutex.h"

#include "zorvik/ThEvent.h"

void ThMutex_Service::AddDependencies(IServiceDependencyList* list) {
  list->AddDependency(ThEventService());
}

ThMutex_Service* ThMutexService() { return ThMutex_Service::Instance(); }
