// The type library's service object: the host fetches it with
// TypeManagerService() and starts it as a core service.
//
// The start wires the library together (the dispatch-table cache's lock, the
// recursive-types table, the dictionary table and the type-code factory
// table, which the kind registry of the core fills with every kind of the
// library, "RegisterMutex" and the fixed-point assertion reporter); the stop
// undoes it, collects and empties every dictionary, empties the type-code
// factory table and empties the flattened-type cache. A host enters
// type-code factories of its own after each start; its refnum and OMId
// factories stay entered. There is no user count:
// every Acquire runs the whole start and every Release the whole stop, so
// exactly one registry may drive it.
#pragma once

#include <cstdint>

#include "zorvik/ServiceRegistry.h"
#include "zorvik/ZvErr.h"

class TypeManager_Service : public IServiceObject {
 public:
  ZvErr Acquire() override;
  ZvErr Release() override;
  const char* Name() const override { return "TypeManager"; }
  // MemoryManager, PathManager and ProtectedAtomicOperations, in that order.
  void AddDependencies(IServiceDependencyList* list) override;
};

IServiceObject* TypeManagerService();

// The reporter the start installs for failed fixed-point checks.
void TypeManagerFXPAssert(const char* file, uint32_t line, const char* condition, const char* message);
