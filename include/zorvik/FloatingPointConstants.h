// The floating-point constants of the core (infinities, NaN) made once at start.
#pragma once

#include "zorvik/ServiceRegistry.h"

class FloatingPointConstants : public RefcountedServiceObject_T<FloatingPointConstants> {
 public:
  const char* Name() const override { return "FloatingPointConstants"; }
  ZvErr Start() override;
};

FloatingPointConstants* FloatingPointConstantsService();
