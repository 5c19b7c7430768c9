// The path manager service.
#pragma once

#include "zorvik/ServiceRegistry.h"

class PathManager_Service : public RefcountedServiceObject_T<PathManager_Service> {
 public:
  const char* Name() const override { return "PathManager"; }
  void AddDependencies(IServiceDependencyList* list) override;
  // The path manager starts and stops the path model (PathModelStart and PathModelStop) through
  // these two calls.
  ZvErr Start() override;
  ZvErr Stop() override;
};

PathManager_Service* PathManagerService();
