// Protected atomic operations and the service that checks the processor for them.
#include "zorvik/ProtectedAtomicOperations.h"

#include "zorvik/CPUInformation.h"
#include "zorvik/DebugStream.h"
#include "zorvik/PlatformSync.h"
#include "zorvik/ThMutex.h"

// Wraps the platform's interlocked exchange and compare-exchange so that a null address is
// reported and answered with 0 or false instead of being dereferenced. The service, which depends
// on the thread-mutex service, records at start whether the first processor's feature flags
// include the 8-byte compare-exchange bit. A missing CPU information block, first CPU or flag set
// counts as no.
bool FirstProcessorHasCompareExchange8(const CPUInformation* info) {
  const ICPUInfo* first = info ? info->GetCPU(kFirstCPU) : nullptr;
  if (!first) return false;
  const CPUFeatureFlagSet* flags = first->GetFeatureFlags();
  return flags && !(*flags & CPUFeatureCX8()).IsEmpty();
}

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
  // InterlockedCompareExchange returns the value held before the call, so the swap happened only
  // when that equals expected.
  return InterlockedCompareExchange(address, value, expected) == expected;
}

void ProtectedAtomicOperations_Service::AddDependencies(IServiceDependencyList* list) {
  list->AddDependency(ThMutexService());
}

ZvErr ProtectedAtomicOperations_Service::Start() {
  m_hasCompareExchange8 = FirstProcessorHasCompareExchange8(GetDefCPUInfo());
  return kNoError;
}

ProtectedAtomicOperations_Service* ProtectedAtomicOperationsService() { return ProtectedAtomicOperations_Service::Instance(); }
