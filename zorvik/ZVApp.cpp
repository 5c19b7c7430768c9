// The process-wide application object.
#include "zorvik/ZVApp.h"

#include <atomic>

namespace {

std::atomic<ZVAppInterface*> gApp{nullptr};
// The version word of gApp, asked of it once after each installation: every
// stream that is made wants it, and the running release does not change while
// one application object is installed. kUnknown stands for no answer kept (an
// application whose version word is that value is asked every time).
constexpr uint32_t kUnknown = 0xFFFFFFFFu;
std::atomic<uint32_t> gVersion{kUnknown};
// Counts the installations, so that an answer asked of an application that
// was replaced meanwhile is not kept for its successor.
std::atomic<uint32_t> gInstallations{0};

[[gnu::noinline]] uint32_t AskAppVersion() {
  const uint32_t installation = gInstallations.load();
  ZVAppInterface* app = gApp.load();
  const uint32_t version = app ? app->GetAppVersion() : 0;
  gVersion.store(version);
  if (gInstallations.load() != installation) gVersion.store(kUnknown);
  return version;
}

}  // namespace

void ZVSetApp(ZVAppInterface* app) {
  gApp.store(app);
  gInstallations.fetch_add(1);
  gVersion.store(kUnknown);
}

ZVAppInterface* ZVApp() { return gApp.load(std::memory_order_acquire); }

uint32_t ZVAppVersion() {
  const uint32_t version = gVersion.load(std::memory_order_acquire);
  return version != kUnknown ? version : AskAppVersion();
}
