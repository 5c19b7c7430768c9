// The platform layer's stand-in for the debug-help library and for reading
// the process's own memory: what call chains need to walk frames safely and
// to name the code addresses they hold.
//
// The debug-help procedures are looked up by name (GetDebugHelpProc), as the
// system looks them up in the library it loads; each answers from the dynamic
// linker's view of the loaded modules (exported symbols only).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorvik/Platform.h"
#include "zorvik/PlatformNamespace.h"

namespace qxplatform {

using HANDLE = void*;

// The pseudo handle of the current process.
HANDLE GetCurrentProcess();
// Copies `size` bytes of the process's memory at `address`; false, with
// nothing copied, when any of it cannot be read. Only the current process.
bool ReadProcessMemory(HANDLE process, const void* address, void* buffer, size_t size, size_t* bytesRead);

// --- Debug help -----------------------------------------------------------------

struct IMAGEHLP_MODULE {
  uint32_t SizeOfStruct;
  uintptr_t BaseOfImage;
  uint32_t ImageSize;
  uint32_t TimeDateStamp;
  uint32_t CheckSum;
  uint32_t NumSyms;
  uint32_t SymType;
  char ModuleName[32];
  char ImageName[256];
  char LoadedImageName[256];
};

// A symbol record; the name continues past the end of the structure for
// MaxNameLength characters in all.
struct IMAGEHLP_SYMBOL {
  uint32_t SizeOfStruct;
  uintptr_t Address;
  uint32_t Size;
  uint32_t Flags;
  uint32_t MaxNameLength;
  char Name[1];
};

// Called once a loaded module; returning false stops the enumeration.
using PENUMLOADED_MODULES_CALLBACK = bool (*)(const char* moduleName, uintptr_t moduleBase, uint32_t moduleSize,
                                              void* userContext);

using PSymInitialize = bool (*)(HANDLE process, const char* searchPath, bool invadeProcess);
using PSymGetModuleInfo = bool (*)(HANDLE process, uintptr_t address, IMAGEHLP_MODULE* info);
using PSymGetSymFromAddr = bool (*)(HANDLE process, uintptr_t address, uintptr_t* displacement,
                                    IMAGEHLP_SYMBOL* symbol);
using PEnumerateLoadedModules = bool (*)(HANDLE process, PENUMLOADED_MODULES_CALLBACK callback, void* userContext);
using PSymGetModuleBase = uintptr_t (*)(HANDLE process, uintptr_t address);
using PSymLoadModule = uintptr_t (*)(HANDLE process, HANDLE file, const char* imageName, const char* moduleName,
                                     uintptr_t baseOfDll, uint32_t sizeOfDll);

// The debug-help procedure of this name ("SymInitialize", "SymGetModuleInfo",
// "SymGetSymFromAddr", "EnumerateLoadedModules", "SymGetModuleBase",
// "SymLoadModule"), or null for any other name.
void* GetDebugHelpProc(const char* name);

}  // namespace qxplatform
