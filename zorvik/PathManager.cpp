// The path manager service: starts the path model at the core's start and
// tears it down, with its leak reports, at the stop. It also owns the
// character stepping with which the path readers walk double-byte text.
#include "zorvik/PathManager.h"

#include "PathInternal.h"

#include "zorvik/MemoryManager.h"
#include "zorvik/PathRef.h"
#include "zorvik/PlatformCodePage.h"
#include "zorvik/TrackedMallocFree.h"

namespace {
// Paths are stepped by character of the system code page from program start
// on; nothing turns it off.
bool g_multibytePaths = true;
}  // namespace

void PathManager_Service::AddDependencies(IServiceDependencyList* list) {
  list->AddDependency(TrackedMallocFreeService());
  list->AddDependency(MemoryManagerService());
}

ZvErr PathManager_Service::Start() {
  g_multibytePaths = true;
  return PathModelStart();
}

ZvErr PathManager_Service::Stop() { return PathModelStop(); }

PathManager_Service* PathManagerService() { return PathManager_Service::Instance(); }

int32_t NextCharPos(const std::string& text, int32_t pos) {
  if (pos >= 0 && static_cast<size_t>(pos) < text.size() && text[static_cast<size_t>(pos)] != 0) {
    const char* at = text.c_str() + pos;
    if (const char* next = CharNextA(at)) return pos + static_cast<int32_t>(next - at);
  }
  return pos + 1;
}
