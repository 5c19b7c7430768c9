// The floating-point constants of the core (infinities, NaN) made once at start.
#include "zorvik/FloatingPointConstants.h"

ZvErr FloatingPointConstants::Start() { return kNoError; }

FloatingPointConstants* FloatingPointConstantsService() { return FloatingPointConstants::Instance(); }
