// The example host: starts the core library's services as a program does,
// says what started, and stops them again.
#include <cstdio>

#include "zorvik/DebugStream.h"
#include "zorvik/ServiceRegistry.h"

int main() {
  ZvErr err = ZVCoreInitServices();
  std::printf("core services: start returned %d\n", static_cast<int>(err));
  if (err == kNoError) {
    for (IServiceObject** s = ZVCoreServiceList(); *s; ++s)
      std::printf("  running: %s\n", (*s)->Name());
    ZVCoreInitSecondStage();
    ZVCoreUninitSecondStage();
  }
  ZVCoreUninitServices();
  std::printf("core services: stopped\n");
  return err == kNoError ? 0 : 1;
}
