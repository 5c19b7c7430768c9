// The service that stands for the core's malloc and free, so that services
// allocating with them can declare the dependency.
#pragma once

#include "zorvik/ServiceRegistry.h"

class TrackedMallocFree_Service : public RefcountedServiceObject_T<TrackedMallocFree_Service> {
 public:
  const char* Name() const override { return "TrackedMallocFree"; }
  void AddDependencies(IServiceDependencyList* list) override;
};

TrackedMallocFree_Service* TrackedMallocFreeService();
