// The stand-in for the debug-help library: module and symbol names of code
// addresses from the dynamic linker (dladdr, dl_iterate_phdr), and the safe
// read of the process's own memory that the frame walk of call chains uses.
#include "zorvik/PlatformSymbols.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qxplatform {

namespace {

const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void CopyText(char* dest, size_t size, const char* text) {
  if (!dest || size == 0) return;
  size_t n = 0;
  if (text)
    for (; n + 1 < size && text[n]; ++n) dest[n] = text[n];
  dest[n] = 0;
}

// The path of the main program, which the dynamic linker lists without one.
const char* MainProgramPath() {
  static char path[4096];
  if (!path[0]) {
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = 0;
  }
  return path;
}

// Checks readability by letting the kernel copy the bytes into a pipe: a
// range that is not mapped gives EFAULT rather than a fault in this process.
// Used where the direct cross-process copy is not available (emulators).
bool ReadThroughPipe(const void* address, void* buffer, size_t size) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  bool ok = false;
  ssize_t w = ::write(fds[1], address, size);
  if (w == static_cast<ssize_t>(size)) ok = ::read(fds[0], buffer, size) == static_cast<ssize_t>(size);
  ::close(fds[0]);
  ::close(fds[1]);
  return ok;
}

bool StandInSymInitialize(HANDLE, const char*, bool) { return true; }

bool StandInSymGetModuleInfo(HANDLE, uintptr_t address, IMAGEHLP_MODULE* info) {
  Dl_info dl;
  if (!info || ::dladdr(reinterpret_cast<void*>(address), &dl) == 0 || !dl.dli_fname) return false;
  const char* path = dl.dli_fname[0] ? dl.dli_fname : MainProgramPath();
  info->BaseOfImage = reinterpret_cast<uintptr_t>(dl.dli_fbase);
  info->ImageSize = 0;
  info->TimeDateStamp = info->CheckSum = info->NumSyms = info->SymType = 0;
  CopyText(info->ModuleName, sizeof info->ModuleName, BaseName(path));
  CopyText(info->ImageName, sizeof info->ImageName, path);
  CopyText(info->LoadedImageName, sizeof info->LoadedImageName, path);
  return true;
}

bool StandInSymGetSymFromAddr(HANDLE, uintptr_t address, uintptr_t* displacement, IMAGEHLP_SYMBOL* symbol) {
  Dl_info dl;
  if (!symbol || ::dladdr(reinterpret_cast<void*>(address), &dl) == 0 || !dl.dli_sname) return false;
  int status = 0;
  char* plain = abi::__cxa_demangle(dl.dli_sname, nullptr, nullptr, &status);
  const char* name = status == 0 && plain ? plain : dl.dli_sname;
  // The name runs on past the declared one-character field.
  char* nameField = reinterpret_cast<char*>(symbol) + offsetof(IMAGEHLP_SYMBOL, Name);
  if (symbol->MaxNameLength > 0) CopyText(nameField, symbol->MaxNameLength, name);
  std::free(plain);
  symbol->Address = reinterpret_cast<uintptr_t>(dl.dli_saddr);
  symbol->Size = 0;
  symbol->Flags = 0;
  if (displacement) *displacement = address - reinterpret_cast<uintptr_t>(dl.dli_saddr);
  return true;
}

struct EnumContext {
  PENUMLOADED_MODULES_CALLBACK callback;
  void* userContext;
  bool stopped;
};

int EnumOne(struct dl_phdr_info* info, size_t, void* data) {
  auto* ctx = static_cast<EnumContext*>(data);
  // The module's base is where its first loadable segment was mapped, as
  // dladdr reports it; its size spans to the end of the last one.
  uintptr_t low = UINTPTR_MAX, high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    if (ph.p_vaddr < low) low = ph.p_vaddr;
    if (ph.p_vaddr + ph.p_memsz > high) high = ph.p_vaddr + ph.p_memsz;
  }
  if (low == UINTPTR_MAX) return 0;
  uintptr_t page = static_cast<uintptr_t>(::getpagesize());
  uintptr_t base = info->dlpi_addr + (low & ~(page - 1));
  const char* path = info->dlpi_name && info->dlpi_name[0] ? info->dlpi_name : MainProgramPath();
  if (!ctx->callback(BaseName(path), base, static_cast<uint32_t>(info->dlpi_addr + high - base), ctx->userContext)) {
    ctx->stopped = true;
    return 1;
  }
  return 0;
}

bool StandInEnumerateLoadedModules(HANDLE, PENUMLOADED_MODULES_CALLBACK callback, void* userContext) {
  if (!callback) return false;
  EnumContext ctx{callback, userContext, false};
  ::dl_iterate_phdr(EnumOne, &ctx);
  return true;
}

uintptr_t StandInSymGetModuleBase(HANDLE, uintptr_t address) {
  Dl_info dl;
  if (::dladdr(reinterpret_cast<void*>(address), &dl) == 0) return 0;
  return reinterpret_cast<uintptr_t>(dl.dli_fbase);
}

// Every loaded module is known to the stand-in already; loading one only
// answers its base (found by its base name), 0 when it is not loaded.
struct LoadContext {
  const char* name;
  uintptr_t base;
};

bool MatchModule(const char* moduleName, uintptr_t moduleBase, uint32_t, void* userContext) {
  auto* ctx = static_cast<LoadContext*>(userContext);
  if (std::strcmp(moduleName, ctx->name) != 0) return true;
  ctx->base = moduleBase;
  return false;
}

uintptr_t StandInSymLoadModule(HANDLE, HANDLE, const char* imageName, const char* moduleName, uintptr_t base,
                               uint32_t) {
  if (base) return base;
  const char* name = moduleName ? moduleName : imageName;
  if (!name) return 0;
  LoadContext ctx{BaseName(name), 0};
  StandInEnumerateLoadedModules(nullptr, MatchModule, &ctx);
  return ctx.base;
}

}  // namespace

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

bool ReadProcessMemory(HANDLE process, const void* address, void* buffer, size_t size, size_t* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  if (process != GetCurrentProcess() || !buffer) return false;
  if (size == 0) return true;
  // Once the direct copy has been refused, every later read goes the other way.
  static volatile int32_t directRefused = 0;
  bool ok = false;
  if (!directRefused) {
    struct iovec local = {buffer, size};
    struct iovec remote = {const_cast<void*>(address), size};
    ssize_t n = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    ok = n == static_cast<ssize_t>(size);
    if (n < 0 && (errno == ENOSYS || errno == EPERM)) directRefused = 1;
  }
  if (directRefused) ok = ReadThroughPipe(address, buffer, size);
  if (ok && bytesRead) *bytesRead = size;
  return ok;
}

void* GetDebugHelpProc(const char* name) {
  struct Entry {
    const char* name;
    void* proc;
  };
  static const Entry kProcs[] = {
      {"SymInitialize", reinterpret_cast<void*>(&StandInSymInitialize)},
      {"SymGetModuleInfo", reinterpret_cast<void*>(&StandInSymGetModuleInfo)},
      {"SymGetSymFromAddr", reinterpret_cast<void*>(&StandInSymGetSymFromAddr)},
      {"EnumerateLoadedModules", reinterpret_cast<void*>(&StandInEnumerateLoadedModules)},
      {"SymGetModuleBase", reinterpret_cast<void*>(&StandInSymGetModuleBase)},
      {"SymLoadModule", reinterpret_cast<void*>(&StandInSymLoadModule)},
  };
  if (!name) return nullptr;
  for (const Entry& e : kProcs)
    if (std::strcmp(e.name, name) == 0) return e.proc;
  return nullptr;
}

}  // namespace qxplatform
