// The string utilities' locale cache.
#pragma once

#include "zorvik/ServiceRegistry.h"

class StringUtilsLocaleCache_Service : public RefcountedServiceObject_T<StringUtilsLocaleCache_Service> {
 public:
  const char* Name() const override { return "StringUtilsLocaleCache"; }
  ZvErr Start() override;
};

StringUtilsLocaleCache_Service* StringUtilsLocaleCacheService();
