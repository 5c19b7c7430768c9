// The host of the benchmarks that use the type library: the application
// object, the core services and the type manager, started once for the whole
// run by whichever benchmark asks first. They are never stopped: benchmarks
// keep interned types in globals that would outlive the stop. The data layout
// is the host's natural one, so handles inside values are aligned as the host
// wants them.
#pragma once

#include "typhold/TypeManager.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/ServiceRegistry.h"
#include "zorvik/ZVCoreSHPatchApp.h"

// kNoError once the host runs.
inline ZvErr StartBenchHost() {
  static const ZvErr status = [] {
    ZVSetApp(new ZVCoreSHPatchAppInterface);
    ZvErr err = ZVCoreInitServices();
    if (err == kNoError) err = TypeManagerService()->Acquire();
    SetDSAlign(static_cast<int32_t>(sizeof(void*)));
    return err;
  }();
  return status;
}
