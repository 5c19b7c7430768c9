// Mutexes of the core library.
#pragma once

#include "zorvik/ServiceRegistry.h"

class ThMutex_Service : public RefcountedServiceObject_T<ThMutex_Service> {
 public:
  const char* Name() const override { return "ThMutex"; }
  void AddDependencies(IServiceDependencyList* list) override;
};

ThMutex_Service* ThMutexService();
