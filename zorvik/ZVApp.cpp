// The process-wide application object.
#include "zorvik/ZVApp.h"

#include <atomic>

namespace {

ZVAppInterface* gApp = nullptr;
// The version word of gApp, asked of it once after each installation: every
// stream that is made wants it, and the running release does not change while
// one application object is installed.
std::atomic<bool> gVersionKnown{false};
std::atomic<uint32_t> gVersion{0};

[[gnu::noinline]] uint32_t AskAppVersion() {
  ZVAppInterface* app = gApp;
  const uint32_t version = app ? app->GetAppVersion() : 0;
  gVersion.store(version, std::memory_order_relaxed);
  gVersionKnown.store(true, std::memory_order_release);
  return version;
}

}  // namespace

void ZVSetApp(ZVAppInterface* app) {
  gApp = app;
  gVersionKnown.store(false, std::memory_order_release);
}

ZVAppInterface* ZVApp() { return gApp; }

uint32_t ZVAppVersion() {
  if (gVersionKnown.load(std::memory_order_acquire)) return gVersion.load(std::memory_order_relaxed);
  return AskAppVersion();
}
