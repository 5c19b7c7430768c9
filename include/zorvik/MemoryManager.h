// The memory manager: relocatable handles and pointer blocks.
#pragma once

#include "zorvik/ServiceRegistry.h"

class MemoryManager_Service : public RefcountedServiceObject_T<MemoryManager_Service> {
 public:
  const char* Name() const override { return "MemoryManager"; }
  void AddDependencies(IServiceDependencyList* list) override;
  ZvErr Start() override;
  ZvErr Stop() override;
};

MemoryManager_Service* MemoryManagerService();
