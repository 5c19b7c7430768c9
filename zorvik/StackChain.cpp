// Call chains: recording by walking the frame-pointer chain, and decoding
// through the debug-help library into "module symbol" texts.
//
// Recording reads every frame through ReadProcessMemory, so a damaged or
// foreign frame ends the chain instead of faulting. Decoding is rare (an
// exception's report, the clash file at service stop) and done by one thread
// at a time; the symbol engine and the module table are therefore process-wide
// and unlocked.
#include "zorvik/StackChain.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "zorvik/PlatformSymbols.h"

// --- Recording -------------------------------------------------------------------

// Each frame holds the caller's frame pointer and then the return address.
int32_t StackChain::Walk(uintptr_t framePointer, int32_t skip) {
  void** frames = GetFrameArray();
  const int32_t capacity = GetCapacity();
  int32_t count = 0;
  uintptr_t fp = framePointer;
  while (count < capacity) {
    uintptr_t pair[2];
    size_t got = 0;
    if (fp == 0 || fp % sizeof(void*) != 0) break;
    if (!ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(fp), pair, sizeof pair, &got) ||
        got != sizeof pair)
      break;
    if (pair[1] == 0) break;
    if (skip > 0)
      --skip;
    else
      frames[count++] = reinterpret_cast<void*>(pair[1]);
    // The stack grows down: a caller's frame lies above; anything else is not
    // a frame chain any more.
    if (pair[0] <= fp) break;
    fp = pair[0];
  }
  for (int32_t i = count; i < capacity; ++i) frames[i] = nullptr;
  return count;
}

// Not inlined: the walk starts at this function's own frame, whose return
// address is the one into the caller. The count is stored after the walk so
// that the walk is never a tail call that would release this frame first.
__attribute__((noinline)) int32_t StackChain::Record(int32_t skip) {
  int32_t n = Walk(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)), skip < 0 ? 0 : skip);
  m_count = n;
  return m_count;
}

__attribute__((noinline)) int32_t StackChain::RecordFrom(const void* framePointer, const void* address,
                                                         int32_t skip) {
  if (skip < 0) skip = 0;
  uintptr_t fp = framePointer ? reinterpret_cast<uintptr_t>(framePointer)
                              : reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  int32_t n = Walk(fp, address ? skip + 1 : skip + 2);
  m_count = n;
  return m_count;
}

StackDecoder* StackChain::FrameDecoder() const { return new Win32StackDecoder(GetFrames(), m_count); }

// --- Frame lists and the decoder base ---------------------------------------------------

StackFrameList::StackFrameList(int32_t capacity) : m_frames(nullptr), m_count(0), m_capacity(capacity > 0 ? capacity : 0) {
  if (m_capacity > 0) m_frames = static_cast<StackFrameRecord*>(ZVOperatorNewArray(sizeof(StackFrameRecord) * m_capacity));
}

StackFrameList::~StackFrameList() { ZVOperatorDeleteArray(m_frames); }

bool StackFrameList::Append(const StackFrameRecord& frame) {
  if (m_count >= m_capacity) return false;
  m_frames[m_count++] = frame;
  return true;
}

StackDecoderImp::StackDecoderImp(void* const* frames, int32_t count)
    : m_addresses(nullptr), m_count(0), m_capacity(count > 0 ? count : 0) {
  if (m_capacity > 0) {
    m_addresses = static_cast<uintptr_t*>(ZVOperatorNewArray(sizeof(uintptr_t) * m_capacity));
    for (int32_t i = 0; i < m_capacity; ++i) m_addresses[i] = reinterpret_cast<uintptr_t>(frames[i]);
    m_count = m_capacity;
  }
}

StackDecoderImp::~StackDecoderImp() { ZVOperatorDeleteArray(m_addresses); }

StackFrameList* StackDecoderImp::DecodeFrames() {
  auto* list = new StackFrameList(m_count);
  for (int32_t i = 0; i < m_count; ++i) {
    StackFrameRecord frame;
    frame.address = m_addresses[i];
    frame.offset = 0;
    frame.text[0] = 0;
    if (DecodeFrame(m_addresses[i], frame.text, sizeof frame.text, &frame.offset)) list->Append(frame);
  }
  return list;
}

// --- The symbol engine -------------------------------------------------------------------

namespace {

constexpr const char kUnknown[] = "<unknown>";
constexpr int32_t kModuleTableSize = 1000;
constexpr uint32_t kSymbolNameRoom = 100;

struct SymbolEngine : ZVHeapObject {
  int32_t mode;
  PSymInitialize symInitialize = nullptr;
  PSymGetModuleInfo symGetModuleInfo = nullptr;
  PSymGetSymFromAddr symGetSymFromAddr = nullptr;
  PEnumerateLoadedModules enumerateLoadedModules = nullptr;
  PSymGetModuleBase symGetModuleBase = nullptr;
  PSymLoadModule symLoadModule = nullptr;
  HANDLE process = nullptr;
};

struct ModuleEntry {
  char name[256];
  uintptr_t base;
};

struct ModuleTable {
  ModuleEntry* entries = nullptr;
  int32_t count = 0;
  bool built = false;
};

SymbolEngine* gEngine = nullptr;
ModuleTable gModules;  // built at most once, never freed

// Destroys the engine at process exit; the debug-help library stays loaded.
struct EngineReaper {
  ~EngineReaper() {
    delete gEngine;
    gEngine = nullptr;
  }
} gEngineReaper;

template <class P>
P Resolve(const char* name) {
  return reinterpret_cast<P>(GetDebugHelpProc(name));
}

// The core library's module name. A code address of the library itself
// names it, so the symbol engine needs nothing from the module registry.
const char* CoreModuleBaseName() {
  static char name[256];
  if (!name[0]) {
    IMAGEHLP_MODULE info;
    auto getInfo = Resolve<PSymGetModuleInfo>("SymGetModuleInfo");
    if (getInfo && getInfo(GetCurrentProcess(), reinterpret_cast<uintptr_t>(&CoreModuleBaseName), &info))
      std::snprintf(name, sizeof name, "%s", info.ModuleName);
  }
  return name;
}

SymbolEngine* MakeEngine(int32_t mode) {
  auto* e = new SymbolEngine;
  e->mode = mode;
  e->process = GetCurrentProcess();
  e->symInitialize = Resolve<PSymInitialize>("SymInitialize");
  if (mode >= 1) {
    e->symGetModuleInfo = Resolve<PSymGetModuleInfo>("SymGetModuleInfo");
    e->enumerateLoadedModules = Resolve<PEnumerateLoadedModules>("EnumerateLoadedModules");
    e->symLoadModule = Resolve<PSymLoadModule>("SymLoadModule");
  }
  if (mode == 2) e->symGetSymFromAddr = Resolve<PSymGetSymFromAddr>("SymGetSymFromAddr");
  if (e->symInitialize) {
    if (mode == 2) {
      e->symInitialize(e->process, nullptr, false);
      if (e->symLoadModule) e->symLoadModule(e->process, nullptr, nullptr, CoreModuleBaseName(), 0, 0);
    } else {
      e->symInitialize(e->process, nullptr, true);
    }
  }
  e->symGetModuleBase = Resolve<PSymGetModuleBase>("SymGetModuleBase");
  return e;
}

SymbolEngine* EngineFor(int32_t mode) {
  if (!gEngine || gEngine->mode != mode) {
    delete gEngine;
    gEngine = MakeEngine(mode);
  }
  return gEngine;
}

bool AddModule(const char* moduleName, uintptr_t moduleBase, uint32_t, void*) {
  if (gModules.count >= kModuleTableSize) return false;
  ModuleEntry& m = gModules.entries[gModules.count++];
  std::snprintf(m.name, sizeof m.name, "%s", moduleName ? moduleName : "");
  m.base = moduleBase;
  return gModules.count < kModuleTableSize;
}

void BuildModuleTable(SymbolEngine* e) {
  if (gModules.built || !e->enumerateLoadedModules) return;
  gModules.built = true;
  gModules.entries = static_cast<ModuleEntry*>(ZVMalloc(sizeof(ModuleEntry) * kModuleTableSize));
  if (!gModules.entries) return;
  e->enumerateLoadedModules(e->process, AddModule, nullptr);
}

}  // namespace

bool Win32StackDecoder::DecodeFrame(uintptr_t address, char* text, size_t length, uint32_t* offset) {
  SymbolEngine* e = EngineFor(m_mode);
  char module[256];
  char symbol[256];
  std::snprintf(module, sizeof module, "%s", kUnknown);
  std::snprintf(symbol, sizeof symbol, "%s", kUnknown);
  uint32_t off = 0;

  IMAGEHLP_MODULE info;
  std::memset(&info, 0, sizeof info);
  info.SizeOfStruct = sizeof info;
  if (e->symGetModuleInfo && e->symGetModuleInfo(e->process, address, &info)) {
    std::snprintf(module, sizeof module, "%s", info.ModuleName);
  } else {
    BuildModuleTable(e);
    uintptr_t base = e->symGetModuleBase ? e->symGetModuleBase(e->process, address) : 0;
    if (base != 0) {
      for (int32_t i = 0; i < gModules.count; ++i) {
        if (gModules.entries[i].base != base) continue;
        if (length > 0) std::snprintf(text, length, "%s %s", gModules.entries[i].name, kUnknown);
        if (offset) *offset = static_cast<uint32_t>(address - base);
        return true;
      }
    }
  }

  if (e->symGetSymFromAddr) {
    union {
      IMAGEHLP_SYMBOL sym;
      char room[sizeof(IMAGEHLP_SYMBOL) + kSymbolNameRoom];
    } buf;
    std::memset(&buf, 0, sizeof buf);
    buf.sym.SizeOfStruct = sizeof(IMAGEHLP_SYMBOL);
    buf.sym.MaxNameLength = kSymbolNameRoom;
    uintptr_t displacement = 0;
    if (e->symGetSymFromAddr(e->process, address, &displacement, &buf.sym)) {
      std::snprintf(symbol, sizeof symbol, "%s", buf.room + offsetof(IMAGEHLP_SYMBOL, Name));
      off = static_cast<uint32_t>(displacement);
    }
  }

  if (length > 0) std::snprintf(text, length, "%s %s", module, symbol);
  if (offset) *offset = off;
  return true;
}
