// The process-wide application object.
#include "zorvik/ZVApp.h"

namespace {
ZVAppInterface* gApp = nullptr;
}

void ZVSetApp(ZVAppInterface* app) { gApp = app; }

ZVAppInterface* ZVApp() { return gApp; }
