// Events of the core library.
#pragma once

#include "zorvik/ServiceRegistry.h"

class ThEvent_Service : public RefcountedServiceObject_T<ThEvent_Service> {
 public:
  const char* Name() const override { return "ThEvent"; }
};

ThEvent_Service* ThEventService();
