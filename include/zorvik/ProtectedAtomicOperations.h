// Protected atomic operations and the service that checks the processor for them.
#pragma once

#include <cstdint>

#include "zorvik/ServiceRegistry.h"

class CPUInformation;

// Locked exchange; returns the value the word held. A null address is
// reported and gives 0.
int32_t ProtectedAtomicExchange(volatile int32_t* address, int32_t value);
// Locked compare-exchange: true when the word equalled `expected` and now
// holds `value`. A null address is reported and gives false.
bool ProtectedAtomicCompareAndSwap(volatile int32_t* address, int32_t value, int32_t expected);

// Whether the first processor the CPU information collected has the 8-byte
// compare-exchange; false when there is no information or no description.
bool FirstProcessorHasCompareExchange8(const CPUInformation* info);

class ProtectedAtomicOperations_Service : public RefcountedServiceObject_T<ProtectedAtomicOperations_Service> {
 public:
  const char* Name() const override { return "ProtectedAtomicOperations"; }
  void AddDependencies(IServiceDependencyList* list) override;
  ZvErr Start() override;

  // Whether the first processor has the 8-byte compare-exchange; known after Start.
  bool HasCompareExchange8() const { return m_hasCompareExchange8; }

 private:
  bool m_hasCompareExchange8 = false;
};

ProtectedAtomicOperations_Service* ProtectedAtomicOperationsService();
