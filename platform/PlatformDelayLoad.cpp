// The delayed-load notification, the binding of a core-library build, and the
// core's earliest initialiser, which runs the pre-core initialiser of the
// library that links the core before the core initialises itself.
#include "zorvik/PlatformDelayLoad.h"

#include <dlfcn.h>

#include <cstring>

namespace qxplatform {

PfnDliHook DelayLoadNotifyHook = nullptr;

namespace {

// Zero-initialised storage: valid before any initialiser has run.
char gBoundCoreBuild[256];
bool gCoreBuildFixed = false;

}  // namespace

uintptr_t NotifyDelayLoad(uint32_t notification, DelayLoadInfo* info) {
  PfnDliHook hook = DelayLoadNotifyHook;
  return hook ? hook(notification, info) : 0;
}

const char* BindDelayLoadedCoreBuild(const char* dllName) {
  DelayLoadInfo info = {sizeof(DelayLoadInfo), dllName};
  NotifyDelayLoad(dliNotePreLoadLibrary, &info);
  if (!gCoreBuildFixed && info.szDll) {
    const size_t length = strnlen(info.szDll, sizeof gBoundCoreBuild);
    // A name that does not fit names no build.
    if (length < sizeof gBoundCoreBuild) std::memcpy(gBoundCoreBuild, info.szDll, length + 1);
    gCoreBuildFixed = true;
  }
  return info.szDll;
}

const char* GetBoundCoreBuild() {
  gCoreBuildFixed = true;
  return gBoundCoreBuild;
}

namespace {

// Runs before every other initialiser of the core (101 is the earliest
// priority open to programs).
__attribute__((constructor(101))) void RunPreCoreInitialiser() {
  using Initialiser = void (*)();
  if (void* symbol = ::dlsym(RTLD_DEFAULT, kPreCoreInitialiserName)) reinterpret_cast<Initialiser>(symbol)();
}

}  // namespace

}  // namespace qxplatform
