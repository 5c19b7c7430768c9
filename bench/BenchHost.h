// The host of the benchmarks that run the type library the way an
// application does: the application object, the core services and the type
// manager, started once for the whole run, whichever benchmark asks first.
// They are never stopped: benchmarks of this program keep interned types in
// globals that would outlive the stop. The data layout is the host's natural
// one, so handles inside data are aligned as the host wants them.
#pragma once

#include <cstdint>

#include "typhold/TypeManager.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/ServiceRegistry.h"
#include "zorvik/ZVApp.h"
#include "zorvik/ZVCoreSHPatchApp.h"

namespace qxbench {

// The status of the start.
inline ZvErr StartHost() {
  static const ZvErr status = [] {
    ZVSetApp(new ZVCoreSHPatchAppInterface);
    ZvErr err = ZVCoreInitServices();
    if (err == kNoError) err = TypeManagerService()->Acquire();
    SetDSAlign(static_cast<int32_t>(sizeof(void*)));
    return err;
  }();
  return status;
}

}  // namespace qxbench
