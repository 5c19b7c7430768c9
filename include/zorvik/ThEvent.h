// Events of the core library: a platform event with a sticky signal bit, a
// waiter count and an optional callback run before each signal.
#pragma once

#include <cstdint>

#include "zorvik/ServiceRegistry.h"

struct ThEvent;  // opaque; valid while its verifier reads "Evnt"
using ThEventCallback = void (*)();

ZvErr ThEventCreate(ThEvent** out, int32_t ignored, bool initiallySignalled);
ZvErr ThEventCreateWithCallback(ThEvent** out, int32_t ignored, bool initiallySignalled, ThEventCallback callback);
void ThEventDestroy(ThEvent* event);
// 1 when a waiter was woken, else 0 (also for null).
int32_t ThEventSignal(ThEvent* event);
// 0 signalled; 123 timed out; 1 for null or failure. A negative time-out waits forever.
ZvErr ThEventWait(ThEvent* event);
ZvErr ThEventTimedWait(ThEvent* event, int32_t timeoutMs);

class ThEvent_Service : public RefcountedServiceObject_T<ThEvent_Service> {
 public:
  const char* Name() const override { return "ThEvent"; }
};

ThEvent_Service* ThEventService();
