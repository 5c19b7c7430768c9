// Protected atomic operations and the service that checks the processor for them.
#include "zorvik/ProtectedAtomicOperations.h"

#include "zorvik/DebugStream.h"
#include "zorvik/PlatformSync.h"
#include "zorvik/ThMutex.h"

namespace {

// Whether the first processor has the 8-byte compare-exchange. The CPU
// information service is to answer this from its description of the first
// processor (no description: false); until it exists the processor is asked
// directly.
bool FirstProcessorHasCompareExchange8() { return ProcessorHasCompareExchange8(); }

}  // namespace

int32_t ProtectedAtomicExchange(volatile int32_t* address, int32_t value) {
  if (!address) {
    DbgReport(__FILE__, __LINE__, kDbgError, 0x2c9e41d7, "NULL address in ProtectedAtomicExchange");
    return 0;
  }
  return InterlockedExchange(address, value);
}

bool ProtectedAtomicCompareAndSwap(volatile int32_t* address, int32_t value, int32_t expected) {
  if (!address) {
    DbgReport(__FILE__, __LINE__, kDbgError, 0x7b5d03a6, "NULL address in ProtectedAtomicCompareAndSwap");
    return false;
  }
  return InterlockedCompareExchange(address, value, expected) == expected;
}

void ProtectedAtomicOperations_Service::AddDependencies(IServiceDependencyList* list) {
  list->AddDependency(ThMutexService());
}

ZvErr ProtectedAtomicOperations_Service::Start() {
  m_hasCompareExchange8 = FirstProcessorHasCompareExchange8();
  return kNoError;
}

ProtectedAtomicOperations_Service* ProtectedAtomicOperationsService() { return ProtectedAtomicOperations_Service::Instance(); }
