// The delayed-load mechanism through which the type library binds the core
// library.
//
// The loader binds a delayed import on its first call: it tells the
// process-wide notification hook that a library is about to be loaded, with a
// record that holds the file name, and loads the file the record then names.
// Here every build of the core library is the one shared library `zorvik`,
// so binding a build loads nothing: the name the record ends up with is kept
// as the build the core runs as, and the memory manager takes that build's
// allocation layout when it reads its switches.
//
// A library that links the core is initialised after it, yet its choice of
// build (and the memory-debug settings it copies into the environment) must
// be in place before the core reads them. So the core's earliest initialiser
// runs the pre-core initialiser that such a library exports under the name
// kPreCoreInitialiserName, before any other initialiser of the core.
#pragma once

#include <cstdint>

#include "zorvik/Platform.h"
#include "zorvik/PlatformNamespace.h"

namespace qxplatform {

// Notification codes.
inline constexpr uint32_t dliStartProcessing = 0;
inline constexpr uint32_t dliNotePreLoadLibrary = 1;
inline constexpr uint32_t dliNotePreGetProcAddress = 2;
inline constexpr uint32_t dliFailLoadLib = 3;
inline constexpr uint32_t dliFailGetProc = 4;
inline constexpr uint32_t dliNoteEndProcessing = 5;

// The record passed with every notification.
struct DelayLoadInfo {
  uint32_t cb;        // the size of the record
  const char* szDll;  // the file to load; a hook may point it at another name
};

using PfnDliHook = uintptr_t (*)(uint32_t notification, DelayLoadInfo* info);

// The process-wide notification hook; null while none is installed.
extern PfnDliHook DelayLoadNotifyHook;

// The loader's notification: the installed hook is called with the code and
// the record, and its answer returned; 0 when no hook is installed.
uintptr_t NotifyDelayLoad(uint32_t notification, DelayLoadInfo* info);

// Binds the delayed import of the core-library build `dllName` as the loader
// does on the import's first call: the pre-load notification is sent, and the
// file the record then names is the build bound. Only the first bind counts,
// and none once the core has asked for its build. Returns the name the
// record was left with.
const char* BindDelayLoadedCoreBuild(const char* dllName);

// The build the core runs as: the name the first bind left (at most 255
// characters), "" when nothing bound one. Fixed by the first call.
const char* GetBoundCoreBuild();

// The exported name of a library's pre-core initialiser, a function without
// arguments or result.
inline constexpr char kPreCoreInitialiserName[] = "ZVPreCoreInitialiser";

}  // namespace qxplatform
