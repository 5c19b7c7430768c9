// The memory manager: relocatable handles and pointer blocks.
#pragma once

#include <cstdint>

#include "zorvik/ServiceRegistry.h"

// A handle is the address of a master pointer, which holds the address of the
// data; the data may move when resized, the handle never does.
using UPtr = uint8_t*;
using UHandle = uint8_t**;

UHandle DSNewHandle(uint32_t size);
UHandle DSNewHClr(uint32_t size);
UPtr DSNewPtr(uint32_t size);
ZvErr DSDisposeHandle(UHandle h);
ZvErr DSDisposePtr(UPtr p);
uint32_t DSGetHandleSize(UHandle h);
ZvErr DSSetHandleSize(UHandle h, uint32_t size);
ZvErr DSSetHandleSizeOrNewHandle(UHandle* h, uint32_t size);
ZvErr DSSetHSzOrNewHClr(UHandle* h, uint32_t size);
ZvErr DSCopyHandle(UHandle* dest, UHandle src);
bool DSCheckHandleGuardBytes(UHandle h);

class MemoryManager_Service : public RefcountedServiceObject_T<MemoryManager_Service> {
 public:
  const char* Name() const override { return "MemoryManager"; }
  void AddDependencies(IServiceDependencyList* list) override;
  ZvErr Start() override;
  ZvErr Stop() override;
};

MemoryManager_Service* MemoryManagerService();
