// The file manager service.
#pragma once

#include "zorvik/ServiceRegistry.h"

class FileManager_Service : public RefcountedServiceObject_T<FileManager_Service> {
 public:
  const char* Name() const override { return "FileManager"; }
  void AddDependencies(IServiceDependencyList* list) override;
  ZvErr Start() override;
  ZvErr Stop() override;
};

FileManager_Service* FileManagerService();
