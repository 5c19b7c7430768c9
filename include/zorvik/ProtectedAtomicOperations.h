// Protected atomic operations and the service that checks the processor for them.
#pragma once

#include "zorvik/ServiceRegistry.h"

class ProtectedAtomicOperations_Service : public RefcountedServiceObject_T<ProtectedAtomicOperations_Service> {
 public:
  const char* Name() const override { return "ProtectedAtomicOperations"; }
  void AddDependencies(IServiceDependencyList* list) override;
  ZvErr Start() override;
};

ProtectedAtomicOperations_Service* ProtectedAtomicOperationsService();
