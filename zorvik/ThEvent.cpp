// Events of the core library.
#include "zorvik/ThEvent.h"

ThEvent_Service* ThEventService() { return ThEvent_Service::Instance(); }
