// The memory manager: relocatable handles, pointer blocks, guard words, handle
// checks, the buffer cache and the leak report at stop.
//
// Every handle is the address of a master pointer inside a MasterPointerBlock
// of 10,000; free master pointers form chains whose links carry bit 0, so a
// disposed handle is recognised by its odd content. Handle data is laid out by
// size class (granularity 8, 64 or 4096 and an alignment of the data end) so
// that most resizes stay in the same heap block: blocks with a prefix keep up
// to three spare granules for later growth. The heap beneath is the C
// library's; in-place growth goes through the platform's `_expand`.
#include "zorvik/MemoryManager.h"

#include "zorvik/ConfigManager.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "zorvik/CPUInformation.h"
#include "zorvik/DebugStream.h"
#include "zorvik/PlatformDelayLoad.h"
#include "zorvik/PlatformHeap.h"
#include "zorvik/PlatformSync.h"
#include "zorvik/PlatformTextServices.h"
#include "zorvik/ProtectedAtomicOperations.h"
#include "zorvik/ThMutex.h"
#include "zorvik/ZVMemory.h"

// The steps of making and disposing a handle are inlined into the two paths,
// which then call nothing but the heap in the usual case.
#define ALWAYS_INLINE inline __attribute__((always_inline))

uint32_t gMMHandleSizeOffset = 0;

namespace {

// --- Locks --------------------------------------------------------------------
// The zone's global lock and the buckets' locks are slim reader/writer locks
// taken for writing only; the buffer cache uses the same kind. They are the
// platform's own locks rather than ThMutex because handles are served before
// any service has started and a ThMutex would itself need the heap.
class MMLock {
 public:
  MMLock() { InitializeSRWLock(&m_lock); }
  ~MMLock() { DeleteSRWLock(&m_lock); }
  MMLock(const MMLock&) = delete;
  MMLock& operator=(const MMLock&) = delete;
  void Lock() { AcquireSRWLockExclusive(&m_lock); }
  void Unlock() { ReleaseSRWLockExclusive(&m_lock); }

 private:
  SRWLOCK m_lock;
};

class MMLocker {
 public:
  explicit MMLocker(MMLock& lock) : m_lock(lock) { m_lock.Lock(); }
  ~MMLocker() { m_lock.Unlock(); }
  MMLocker(const MMLocker&) = delete;
  MMLocker& operator=(const MMLocker&) = delete;

 private:
  MMLock& m_lock;
};

// --- Guard words and the environment switches --------------------------------

constexpr uint8_t kGuardPattern[8] = {'Q', 'E', 'X', '1', '4', 'M', 'E', 'M'};
constexpr uint32_t kGuardSize = 8;
constexpr uint32_t kHeaderSize = 16;  // a handle block's header (laid out below)
constexpr uint32_t kModeHeader = 0x1;
constexpr uint32_t kModeGuards = 0x2;
constexpr uint32_t kModeCheck = 0x4;

struct Switches {
  uint32_t handleMode = 0;
  uint32_t ptrMode = 0;
  uint32_t mallocMode = 0;
  int32_t handleCheck = 2;
  bool plainLayout = false;
  // Derived once from the above for the handle paths.
  uint32_t handleGuardExtension = 0;  // bytes of guard on each side of handle data
  bool handleGuardWords = false;      // handle blocks carry guard words
};

Switches gSwitches;
std::atomic<bool> gSwitchesRead{false};
std::once_flag gSwitchesOnce;

// What the quick roads of the handle functions ask before they run, gathered
// in one word so that each asks it with one load: the switches read (and
// which checks they ask for), the master-pointer pool off, no allocation
// failure injected and buffers shrunk. Each bit follows the variable the
// general roads read, set or cleared beside it; a road that reads the bit
// before the variable changes runs as it would have a moment earlier.
constexpr uint32_t kQuickSwitchesRead = 0x1;
constexpr uint32_t kQuickNoPool = 0x2;
constexpr uint32_t kQuickNoInjection = 0x4;
constexpr uint32_t kQuickNoNeverShrink = 0x8;
// Every handle check looks the handle up in the zone, and no guard check is asked.
constexpr uint32_t kQuickZoneChecked = 0x10;
// A resize looks the handle up in the zone, and no guard check is asked.
constexpr uint32_t kQuickResizeChecked = 0x20;
// The roads' needs: a new handle, a dispose or size, a resize.
constexpr uint32_t kQuickNew = kQuickSwitchesRead | kQuickNoPool | kQuickNoInjection;
constexpr uint32_t kQuickChecked = kQuickSwitchesRead | kQuickNoPool | kQuickZoneChecked;
constexpr uint32_t kQuickResized = kQuickSwitchesRead | kQuickNoPool | kQuickResizeChecked;
std::atomic<uint32_t> gQuickRoads{kQuickNoPool | kQuickNoInjection | kQuickNoNeverShrink};

// True when every bit of `need` is set; the acquire pairs with the switches' reading.
ALWAYS_INLINE bool QuickRoadsAllow(uint32_t need) {
  return (gQuickRoads.load(std::memory_order_acquire) & need) == need;
}

// Sets or clears one bit beside the variable it follows.
void SetQuickBit(uint32_t bit, bool set) {
  if (set) gQuickRoads.fetch_or(bit, std::memory_order_release);
  else gQuickRoads.fetch_and(~bit, std::memory_order_release);
}

// Reads a variable of at most a few characters; false when it is not set.
bool ReadSwitchText(const char* name, char* text, uint32_t size) {
  bool found = false;
  uint32_t length = GetEnvironmentVariableA(name, text, size, &found);
  if (!found) return false;
  if (length >= size) text[0] = '\x01';  // too long to be any known value
  return true;
}

void ParseGuardMode(const char* text, uint32_t* mode) {
  if (std::strcmp(text, "off") == 0) *mode = 0;
  else if (std::strcmp(text, "alloc") == 0) *mode = kModeHeader | kModeGuards;
  else if (std::strcmp(text, "check") == 0) *mode = kModeHeader | kModeGuards | kModeCheck;
}

// The allocation-tracker builds of the core ("_AT"); plain and "_SH" builds
// all allocate from the C library's heap here.
bool IsAllocTrackerBuild(const char* build) {
  return lstrcmpiA(build, "zorvik_AT_21_0.dll") == 0 || lstrcmpiA(build, "zorvik_AT_SH_21_0.dll") == 0;
}

void ReadSwitches() {
  // A tracker build gives every block its header and guard words; the
  // environment still sets each kind's mode.
  if (IsAllocTrackerBuild(GetBoundCoreBuild()))
    gSwitches.handleMode = gSwitches.ptrMode = gSwitches.mallocMode = kModeHeader | kModeGuards;
  char general[16];
  bool haveGeneral = ReadSwitchText("QXGuardBytes", general, sizeof general);
  struct Kind {
    const char* name;
    uint32_t* mode;
  } kinds[] = {{"QXGuardBytes_Handle", &gSwitches.handleMode},
               {"QXGuardBytes_Ptr", &gSwitches.ptrMode},
               {"QXGuardBytes_NewDelete", &gSwitches.mallocMode}};
  for (const Kind& kind : kinds) {
    char own[16];
    if (ReadSwitchText(kind.name, own, sizeof own)) ParseGuardMode(own, kind.mode);
    else if (haveGeneral) ParseGuardMode(general, kind.mode);
  }
  char check[16];
  if (ReadSwitchText("QXHandleCheck", check, sizeof check)) {
    if (!std::strcmp(check, "all") || !std::strcmp(check, "2")) gSwitches.handleCheck = 2;
    else if (!std::strcmp(check, "resize") || !std::strcmp(check, "1")) gSwitches.handleCheck = 1;
    else if (!check[0] || !std::strcmp(check, "off") || !std::strcmp(check, "none") || !std::strcmp(check, "0"))
      gSwitches.handleCheck = 0;
  }
  if (!(gSwitches.mallocMode & kModeCheck))
    gSwitches.plainLayout = !(gSwitches.handleMode & kModeHeader) && !(gSwitches.ptrMode & kModeHeader);
  gSwitches.handleGuardExtension = ((gSwitches.handleMode & kModeHeader) && !gSwitches.plainLayout) ? kGuardSize : 0;
  gSwitches.handleGuardWords = (gSwitches.handleMode & kModeGuards) && gSwitches.handleGuardExtension;
  gMMHandleSizeOffset = kHeaderSize + gSwitches.handleGuardExtension;
  uint32_t quick = kQuickSwitchesRead;
  if (!(gSwitches.handleMode & kModeCheck)) {
    if (gSwitches.handleCheck == 2) quick |= kQuickZoneChecked;
    if (gSwitches.handleCheck == 2 || gSwitches.handleCheck == 1) quick |= kQuickResizeChecked;
  }
  gQuickRoads.fetch_or(quick, std::memory_order_release);
  gSwitchesRead.store(true, std::memory_order_release);
}

// The switches, read on first use; they never change afterwards.
inline const Switches& Sw() {
  if (!gSwitchesRead.load(std::memory_order_acquire)) std::call_once(gSwitchesOnce, ReadSwitches);
  return gSwitches;
}

// Read before any other static initialiser of this file can allocate.
const bool gSwitchesReadAtLoad = (Sw(), true);

// The guard extension of handle blocks: 8 bytes on each side of the data.
inline uint32_t HandleGuardExtension() { return Sw().handleGuardExtension; }

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// The six bytes that identify a guard; bytes 3 and 4 are the layout version.
inline bool HasGuardForm(const uint8_t* g) {
  return g[0] == 'Q' && g[1] == 'E' && g[2] == 'X' && g[5] == 'M' && g[6] == 'E' && g[7] == 'M';
}

void ReportMemoryError(ZvErr err, const char* name) {
  DebugStream ds(__FILE__, __LINE__, kDbgInfo2, 0x62e90a23);
  ds << "Memory error " << static_cast<int32_t>(err) << " in " << name;
  ds.Process();
}

void IgnoreOutOfMemory(size_t) {}

void TellOutOfMemory(size_t size) {
  OutOfMemoryProcPtr proc = OutOfMemoryProc;
  if (proc) proc(size);
}

// --- Allocation-failure injection ------------------------------------------------
// Off (0) unless a test arms it; while off nothing is counted, so the
// allocation paths pay one relaxed load.
std::atomic<uint32_t> gFailAt{0};
std::atomic<uint32_t> gCounted{0};

// Tests the guard words around a block's data. `isHandle` selects where the
// data size is kept: the capacity word of a handle header, or the size word
// just before the front guard of a pointer or malloc block.
bool CheckGuards(const uint8_t* data, bool isHandle) {
  if (!data) {
    DbgReport(__FILE__, __LINE__, kDbgError, 0x6785b00b, "NULL ptr passed to CheckGuards");
    return false;
  }
  const uint8_t* front = data - kGuardSize;
  int32_t kind = -1;
  char v1 = 0, v2 = 0;
  // The size is trusted only when the guard in front of it is whole.
  if (!HasGuardForm(front)) {
    kind = kGuardUnderrun;
    v1 = static_cast<char>(front[3]);
    v2 = static_cast<char>(front[4]);
  } else {
    uint32_t size = isHandle ? Load32(data - kGuardSize - 16 + 4) : Load32(data - kGuardSize - 4);
    const uint8_t* back = data + size;
    v1 = static_cast<char>(back[3]);
    v2 = static_cast<char>(back[4]);
    if (!HasGuardForm(back)) kind = kGuardOverrun;
    else if (front[3] != back[3] || front[4] != back[4]) kind = kGuardUnderrun;
    else if (front[3] != '1' || front[4] != '4') kind = kGuardForeignVersion;
  }
  if (kind < 0) return true;
  GuardCheckFailedProcPtr proc = GuardCheckFailedProc;
  if (proc) proc(data, kind, v1, v2);
  else DbgReport(__FILE__, __LINE__, kDbgError, 0xbfd00014, "No guard byte check failed reporting proc installed!");
  return false;
}

// --- Pointer blocks --------------------------------------------------------------
// With the header bit: [unused 4][size 4][guard 8] data [guard 8].

constexpr size_t kPtrHeaderSize = 16;

uint8_t* AllocPtrBlock(size_t size) {
  uint32_t mode = Sw().ptrMode;
  if (!(mode & kModeHeader)) {
    size_t bytes = size ? size : 1;
    auto* block = static_cast<uint8_t*>(std::malloc(bytes));
    if (!block) TellOutOfMemory(bytes);
    return block;
  }
  // The size word is 32 bits, and the extension must not wrap on 32-bit targets.
  if (size > UINT32_MAX || size > SIZE_MAX - kPtrHeaderSize - kGuardSize) return nullptr;
  size_t bytes = size + kPtrHeaderSize + kGuardSize;
  auto* raw = static_cast<uint8_t*>(std::malloc(bytes));
  if (!raw) {
    TellOutOfMemory(bytes);
    return nullptr;
  }
  Store32(raw, 0);
  Store32(raw + 4, static_cast<uint32_t>(size));
  uint8_t* data = raw + kPtrHeaderSize;
  if (mode & kModeGuards) {
    std::memcpy(data - kGuardSize, kGuardPattern, kGuardSize);
    std::memcpy(data + size, kGuardPattern, kGuardSize);
  } else {
    std::memset(raw + 8, 0, kGuardSize);
  }
  return data;
}

void FreePtrBlock(uint8_t* data) {
  if (Sw().ptrMode & kModeHeader) std::free(data - kPtrHeaderSize);
  else std::free(data);
}

// --- Size classes and handle data blocks ----------------------------------------
// Header H (16 bytes): size, capacity, and the start of the heap block when H
// is not at its start (else null). The pointer takes the last four bytes on
// 32-bit targets and the last eight (the unused word included) on 64-bit ones,
// so the header keeps its 16 bytes and every size class the same arithmetic.

constexpr size_t kHeapStartOffset = kHeaderSize - sizeof(void*);
static_assert(sizeof(void*) <= 8, "the heap start must fit in the header");

struct SizeClass {
  uint32_t granularity;
  uint32_t alignment;
};

ALWAYS_INLINE SizeClass ClassFor(uint32_t n) {
  SizeClass c;
  c.granularity = n < 1024 ? 8 : (n < 1048576 ? 64 : 4096);
  if (n == 0 || n % 8 == 0) c.alignment = 8;
  else if (n % 8 == 4) c.alignment = 4;
  else c.alignment = n < 1024 ? 8 : 0;
  return c;
}

// The heap block size for n bytes of data; 0 when it does not fit in 32 bits.
ALWAYS_INLINE uint32_t HeapSizeFor(uint32_t n, SizeClass c, uint32_t g) {
  uint64_t size;
  if (c.granularity == 8) {
    size = (static_cast<uint64_t>(n) + 2 * g + (c.alignment & 4) + kHeaderSize + 7) & ~uint64_t{7};
  } else {
    size = static_cast<uint64_t>(c.alignment) + 2 * c.granularity + ((c.alignment & 4) ? 0 : 4) + n + 2 * g + 19;
    size &= ~static_cast<uint64_t>(c.granularity - 1);
  }
  return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

struct BlockInfo {
  uint8_t* header;
  uint8_t* heap;
  SizeClass cls;
  uint32_t spare;
  bool prefix;
};

inline uint8_t* HeaderOf(uint8_t* data) { return data - kHeaderSize - HandleGuardExtension(); }

BlockInfo InfoOf(uint8_t* data) {
  BlockInfo info;
  info.header = HeaderOf(data);
  uint8_t* start;
  std::memcpy(&start, info.header + kHeapStartOffset, sizeof start);
  info.prefix = start != nullptr;
  info.heap = start ? start : info.header;
  if (info.prefix) {
    uint16_t alignWord = Load16(info.heap + 2);
    info.cls = SizeClass{Load16(info.heap), static_cast<uint32_t>(alignWord & ~3u)};
    info.spare = alignWord & 3u;
  } else {
    info.cls = SizeClass{8, 8};
    info.spare = 0;
  }
  return info;
}

ALWAYS_INLINE void WriteGuards(uint8_t* data, uint32_t n, const Switches& s) {
  if (!s.handleGuardWords) return;
  std::memcpy(data - kGuardSize, kGuardPattern, kGuardSize);
  std::memcpy(data + n, kGuardPattern, kGuardSize);
}

ALWAYS_INLINE void WriteGuards(uint8_t* data, uint32_t n) { WriteGuards(data, n, Sw()); }

// Lays out a heap block for n bytes of data of class c under the switches s;
// returns the data.
ALWAYS_INLINE uint8_t* LayOut(uint8_t* heap, uint32_t n, SizeClass c, uint32_t spare, const Switches& s) {
  const uint32_t g = s.handleGuardExtension;
  uint8_t* header;
  if (c.granularity == 8) {
    header = (c.alignment & 4) ? heap + 4 : heap;
  } else {
    uintptr_t end = reinterpret_cast<uintptr_t>(heap) + g + c.granularity + c.alignment + 20;
    uintptr_t data = (end & ~static_cast<uintptr_t>(c.granularity - 1)) - c.alignment;
    header = reinterpret_cast<uint8_t*>(data) - kHeaderSize - g;
  }
  void* start = header == heap ? nullptr : heap;
  if (start) {
    Store16(heap, static_cast<uint16_t>(c.granularity));
    Store16(heap + 2, static_cast<uint16_t>(c.alignment | spare));
  }
  Store32(header, n);
  Store32(header + 4, n);
  std::memset(header + 8, 0, 8);
  std::memcpy(header + kHeapStartOffset, &start, sizeof start);
  uint8_t* data = header + kHeaderSize + g;
  WriteGuards(data, n, s);
  return data;
}

ALWAYS_INLINE uint8_t* LayOut(uint8_t* heap, uint32_t n, SizeClass c, uint32_t spare) {
  return LayOut(heap, n, c, spare, Sw());
}

void SetSpare(const BlockInfo& info, uint32_t spare) {
  Store16(info.heap + 2, static_cast<uint16_t>(info.cls.alignment | spare));
}

inline uint32_t SizeOf(uint8_t* data) { return Load32(HeaderOf(data)); }
inline uint32_t CapacityOf(uint8_t* data) { return Load32(HeaderOf(data) + 4); }
inline void SetSizeAndCapacity(uint8_t* data, uint32_t size, uint32_t capacity) {
  Store32(HeaderOf(data), size);
  Store32(HeaderOf(data) + 4, capacity);
}

// The start of the heap block that holds a handle's data.
ALWAYS_INLINE uint8_t* HeapOf(uint8_t* data) {
  uint8_t* header = HeaderOf(data);
  uint8_t* start;
  std::memcpy(&start, header + kHeapStartOffset, sizeof start);
  return start ? start : header;
}

ALWAYS_INLINE void FreeDataBlock(uint8_t* data) { std::free(HeapOf(data)); }

// Resizes the heap block in place; the heap must never move it.
bool ReallocInPlace(uint8_t* heap, uint32_t size) {
  void* result = _expand(heap, size);
  if (result && result != heap) {
    DebugStream ds(__FILE__, __LINE__, kDbgFatal, 0x5304e01f);
    ds << "ReallocInPlace: new allocation (" << DbgFmtPtr(result) << ") is not same as original allocation ("
       << DbgFmtPtr(heap) << ")";
    ds.Process();
  }
  return result == heap;
}

// --- Settings ---------------------------------------------------------------------

std::atomic<bool> gNeverShrinkBuffers{false};
std::atomic<bool> gUseMasterPointerPool{false};
std::atomic<int32_t> gBucketThreshold{100000};

// --- The buffer cache ----------------------------------------------------------------

struct CachedBuffer : ZVHeapObject {
  uint8_t* data;
  uint32_t size;
  CachedBuffer* newer;
  CachedBuffer* older;
};

class BufferCache : public ZVHeapObject {
 public:
  ~BufferCache() {
    while (m_newest) {
      CachedBuffer* b = m_newest;
      m_newest = b->older;
      FreeDataBlock(b->data);
      delete b;
    }
  }

  bool Takes(uint32_t size) const {
    return static_cast<int64_t>(size) >= m_minBufferSize && static_cast<int64_t>(size) < m_cleanUpThreshold;
  }

  // Keeps a disposed handle's data block; false when no record could be made.
  bool Add(uint8_t* data, uint32_t size) {
    auto* entry = new (std::nothrow) CachedBuffer;
    if (!entry) return false;
    entry->data = data;
    entry->size = size;
    entry->newer = nullptr;
    {
      MMLocker lock(m_lock);
      entry->older = m_newest;
      if (m_newest) m_newest->newer = entry;
      else m_oldest = entry;
      m_newest = entry;
      ++m_count;
      m_total += size;
    }
    // Trim from the oldest end, holding the lock only while one is unlinked.
    for (;;) {
      CachedBuffer* victim = nullptr;
      {
        MMLocker lock(m_lock);
        if (m_count <= m_maxCount && m_total <= static_cast<uint64_t>(std::max<int64_t>(m_cleanUpThreshold, 0)))
          break;
        victim = m_oldest;
        if (!victim) break;
        Unlink(victim);
      }
      FreeDataBlock(victim->data);
      delete victim;
    }
    return true;
  }

  // A cached data block laid out for n bytes of class c, or null.
  uint8_t* Serve(uint32_t n, SizeClass c) {
    if (!Takes(n)) return nullptr;
    uint32_t g = HandleGuardExtension();
    MMLocker lock(m_lock);
    CachedBuffer* best = nullptr;
    for (CachedBuffer* b = m_newest; b; b = b->older)
      if (b->size >= n && (!best || b->size < best->size)) best = b;
    if (!best) return nullptr;
    uint8_t* data = best->data;
    BlockInfo info = InfoOf(data);
    if (best->size == n) {
      if (info.cls.granularity % c.granularity != 0 || info.cls.alignment != c.alignment) return nullptr;
      SetSizeAndCapacity(data, n, n);
    } else {
      if (static_cast<double>(n) * m_resizeFactor < static_cast<double>(best->size)) return nullptr;
      uint32_t size = HeapSizeFor(n, c, g);
      if (!size || !ReallocInPlace(info.heap, size)) return nullptr;
      data = LayOut(info.heap, n, c, 0);
    }
    Unlink(best);
    delete best;
    return data;
  }

  void Configure(const MemoryManagerSettings& s) {
    MMLocker lock(m_lock);
    m_maxCount = s.bufferCacheMaxSize;
    m_minBufferSize = s.bufferCacheMinBufferSize;
    m_cleanUpThreshold = s.bufferCacheCleanUpThreshold;
    m_resizeFactor = s.bufferCacheResizeFactor;
  }
  void Fill(MemoryManagerSettings* s) {
    MMLocker lock(m_lock);
    s->bufferCacheMaxSize = m_maxCount;
    s->bufferCacheMinBufferSize = m_minBufferSize;
    s->bufferCacheCleanUpThreshold = m_cleanUpThreshold;
    s->bufferCacheResizeFactor = m_resizeFactor;
  }

 private:
  void Unlink(CachedBuffer* b) {
    if (b->newer) b->newer->older = b->older;
    else m_newest = b->older;
    if (b->older) b->older->newer = b->newer;
    else m_oldest = b->newer;
    --m_count;
    m_total -= b->size;
  }

  CachedBuffer* m_newest = nullptr;
  CachedBuffer* m_oldest = nullptr;
  int32_t m_count = 0;
  uint64_t m_total = 0;
  int32_t m_minBufferSize = 16384;
  int32_t m_maxCount = 5;
  int32_t m_cleanUpThreshold = 31457280;
  float m_resizeFactor = 1.5f;
  MMLock m_lock;
};

BufferCache* gBufferCache = nullptr;

// --- Master pointers and the zone ---------------------------------------------------

constexpr int32_t kMasterPointersPerBlock = 10000;
constexpr int32_t kPreallocatedBlocks = 5;

struct MasterPointerBlock {
  MasterPointerBlock* link;  // the block allocated before this one
  UPtr masters[kMasterPointersPerBlock];
};
static_assert(sizeof(MasterPointerBlock) == sizeof(void*) * (kMasterPointersPerBlock + 1),
              "a master pointer block is a link word and 10,000 master pointers");

// A free master pointer holds the next free one with bit 0 set (1 at the end).
inline bool IsFreeLink(UPtr value) { return (reinterpret_cast<uintptr_t>(value) & 1) != 0; }
inline UPtr* NextFree(UPtr value) { return reinterpret_cast<UPtr*>(reinterpret_cast<uintptr_t>(value) & ~uintptr_t{1}); }
inline UPtr FreeLinkTo(UPtr* next) { return reinterpret_cast<UPtr>(reinterpret_cast<uintptr_t>(next) | 1); }

// Whether h is one of the master pointers of block b (not null). Its offset
// from the first master pointer, turned right by the bits of a pointer's size,
// is the master pointer's index below 10,000 only when that offset is a
// multiple of the size in range: the bits of a partial step turn into the top
// ones, and an address before the first wraps to a huge offset.
inline bool BlockHolds(const MasterPointerBlock* b, const void* h) {
  constexpr unsigned kShift = sizeof(UPtr) == 8 ? 3 : 2;
  static_assert(sizeof(UPtr) == 1u << kShift, "a master pointer is 4 or 8 bytes");
  const uintptr_t offset =
      reinterpret_cast<uintptr_t>(h) - (reinterpret_cast<uintptr_t>(b) + offsetof(MasterPointerBlock, masters));
  const uintptr_t index = (offset >> kShift) | (offset << (sizeof(uintptr_t) * 8 - kShift));
  return index < static_cast<uintptr_t>(kMasterPointersPerBlock);
}

// Two recently used blocks; a hint, updated without a lock.
struct BlockCache {
  std::atomic<MasterPointerBlock*> entries[2] = {nullptr, nullptr};
  std::atomic<int32_t> alternation{0};

  ALWAYS_INLINE MasterPointerBlock* Find(const void* h) const {
    MasterPointerBlock* b = entries[0].load(std::memory_order_relaxed);
    if (b && BlockHolds(b, h)) return b;
    b = entries[1].load(std::memory_order_relaxed);
    if (b && BlockHolds(b, h)) return b;
    return nullptr;
  }
  void Remember(MasterPointerBlock* b) {
    int32_t i = alternation.fetch_xor(1, std::memory_order_relaxed) & 1;
    entries[i].store(b, std::memory_order_relaxed);
  }
};

struct MasterPointerPoolBucket {
  std::atomic<UPtr*> freeHead{nullptr};
  int32_t freeCount = 0;
  MMLock lock;
  BlockCache cache;
};

// The ordered block addresses that handle checks search without a lock. A new
// set is built beside the published one and swapped in; superseded sets stay
// alive until the zone goes, so a reader never sees a set being changed.
struct BlockSet {
  BlockSet* superseded;
  int32_t count;
  MasterPointerBlock* blocks[1];
};

struct MemoryZone : ZVHeapObject {
  uint32_t generation = 0;  // which zone of the process run this is (from 1)
  std::atomic<MasterPointerBlock*> chain{nullptr};  // newest first
  BlockCache cache;
  UPtr* freeHead = nullptr;
  int32_t blockCount = 0;
  int32_t freeCount = 0;
  std::atomic<int32_t> handlesAllocated{0};
  std::atomic<int32_t> blocksAllocated{0};
  std::atomic<int32_t> resizes{0};
  std::atomic<int32_t> resizesMoved{0};
  MasterPointerPoolBucket* buckets = nullptr;
  int32_t bucketCount = 0;
  MMLock lock;
  std::atomic<BlockSet*> published{nullptr};
};

// The statistics are hints. Each thread counts the handle operations it makes
// and adds them to the zone's words every kStatisticsFlush of them: written by
// every thread at every operation, those words (and the zone's others on
// their cache line) would make each operation a cache miss for the other
// threads (four threads making handles ran four times slower).
enum Statistic : int32_t { kStatHandles, kStatResizes, kStatResizesMoved, kStatCount };
struct ThreadStatistics {
  int32_t pending;
  int32_t counts[kStatCount];
};
constexpr int32_t kStatisticsFlush = 256;

// A thread's free master pointers (see below); the generation is the zone's
// they came from.
struct ThreadMasterPointers {
  uint32_t generation;
  int32_t count;
  UPtr* head;
};

// A thread's kept small data blocks (see below). The largest heap size of the
// finest class (1023 bytes of data, guards, the 4-byte prefix and the header).
constexpr uint32_t kKeptBlockMost = (1023 + 2 * kGuardSize + 4 + kHeaderSize + 7) & ~7u;
constexpr uint32_t kKeptBlockSizes = kKeptBlockMost / 8 + 1;
constexpr uint8_t kKeptBlocksEach = 4;
constexpr uint32_t kKeptBytesMost = 16384;  // a thread's budget

struct ThreadBlocks {
  uint8_t* head[kKeptBlockSizes];  // linked through their first word
  uint32_t bytes;                  // kept in all
  uint8_t count[kKeptBlockSizes];
  uint8_t state;  // 0 before the first kept block, 1 keeping, 2 after the thread's end
};

// Everything a thread keeps, in one record, so that a road reaches all of it
// from one thread-pointer offset. Initial-exec: the library is linked, never
// loaded later, so the record is reached without a call.
struct ThreadRecord {
  ThreadMasterPointers masters;
  ThreadStatistics statistics;
  ThreadBlocks blocks;
};
__attribute__((tls_model("initial-exec"))) thread_local ThreadRecord t_thread = {};

__attribute__((noinline)) void FlushStatistics(MemoryZone* zone) {
  ThreadStatistics& mine = t_thread.statistics;
  zone->handlesAllocated.fetch_add(mine.counts[kStatHandles], std::memory_order_relaxed);
  zone->resizes.fetch_add(mine.counts[kStatResizes], std::memory_order_relaxed);
  zone->resizesMoved.fetch_add(mine.counts[kStatResizesMoved], std::memory_order_relaxed);
  mine = ThreadStatistics{};
}

ALWAYS_INLINE void CountHint(MemoryZone* zone, Statistic statistic) {
  ThreadStatistics& mine = t_thread.statistics;
  ++mine.counts[statistic];
  if (++mine.pending >= kStatisticsFlush) FlushStatistics(zone);
}

std::atomic<MemoryZone*> gZone{nullptr};
std::mutex gZoneCreation;
uint32_t gZoneGeneration = 0;  // written under gZoneCreation
std::atomic<uint32_t> gNextThreadSeed{0};

// The counts of a quick road that made a handle, kept apart so that the road
// ends in a jump and keeps no frame.
__attribute__((noinline)) UHandle FlushStatisticsAndAnswer(UHandle h) {
  if (MemoryZone* zone = gZone.load(std::memory_order_acquire)) FlushStatistics(zone);
  return h;
}

// Thread ids are spread over the buckets round robin.
int32_t BucketIndex(const MemoryZone* zone) {
  thread_local uint32_t threadId = 4 * (gNextThreadSeed.fetch_add(1, std::memory_order_relaxed) + 1);
  return static_cast<int32_t>((threadId / 4) % static_cast<uint32_t>(zone->bucketCount));
}

// Publishes a set holding every block of the chain (called under the lock).
bool PublishBlockSet(MemoryZone* zone) {
  int32_t count = zone->blockCount;
  size_t bytes = offsetof(BlockSet, blocks) + sizeof(MasterPointerBlock*) * static_cast<size_t>(std::max(count, 1));
  auto* set = static_cast<BlockSet*>(std::malloc(bytes));
  if (!set) return false;
  int32_t n = 0;
  for (MasterPointerBlock* b = zone->chain.load(std::memory_order_relaxed); b && n < count; b = b->link)
    set->blocks[n++] = b;
  std::sort(set->blocks, set->blocks + n);
  set->count = n;
  set->superseded = zone->published.load(std::memory_order_relaxed);
  zone->published.store(set, std::memory_order_release);
  return true;
}

// Adds a block of 10,000 free master pointers (under the zone lock).
ZvErr AllocMasterPointerBlock(MemoryZone* zone) {
  auto* block = reinterpret_cast<MasterPointerBlock*>(AllocPtrBlock(sizeof(MasterPointerBlock)));
  if (!block) {
    TellOutOfMemory(sizeof(MasterPointerBlock));
    return kOutOfMemory;
  }
  for (int32_t i = 0; i + 1 < kMasterPointersPerBlock; ++i) block->masters[i] = FreeLinkTo(&block->masters[i + 1]);
  block->masters[kMasterPointersPerBlock - 1] = FreeLinkTo(zone->freeHead);
  zone->freeHead = &block->masters[0];
  zone->freeCount += kMasterPointersPerBlock;
  block->link = zone->chain.load(std::memory_order_relaxed);
  zone->chain.store(block, std::memory_order_release);
  ++zone->blockCount;
  zone->blocksAllocated.fetch_add(1, std::memory_order_relaxed);  // under the zone lock, and rare
  // Without a new set the checks still find the block by walking the chain.
  PublishBlockSet(zone);
  return kNoError;
}

MemoryZone* CreateZone() {
  auto* zone = new (std::nothrow) MemoryZone;
  if (!zone) return nullptr;
  zone->generation = ++gZoneGeneration;
  // The CPU information is made on demand, so a zone made at the first use
  // of a handle, before any service started, is sized the same way.
  const int32_t cpus = GetPlatformInformation()->GetCPUInfo()->GetNumLogicalCPUs();
  zone->bucketCount = 2 * std::max<int32_t>(cpus, 1);
  zone->buckets = new (std::nothrow) MasterPointerPoolBucket[static_cast<size_t>(zone->bucketCount)];
  if (!zone->buckets) {
    delete zone;
    return nullptr;
  }
  for (int32_t i = 0; i < kPreallocatedBlocks; ++i) {
    MMLocker lock(zone->lock);
    AllocMasterPointerBlock(zone);
  }
  return zone;
}

void DestroyZone(MemoryZone* zone) {
  MasterPointerBlock* b = zone->chain.load(std::memory_order_relaxed);
  while (b) {
    MasterPointerBlock* next = b->link;
    FreePtrBlock(reinterpret_cast<uint8_t*>(b));
    b = next;
  }
  delete[] zone->buckets;
  BlockSet* set = zone->published.load(std::memory_order_relaxed);
  while (set) {
    BlockSet* older = set->superseded;
    std::free(set);
    set = older;
  }
  delete zone;
}

// Makes the zone on first use when a handle is needed before the service
// starts, so early allocations work instead of failing.
__attribute__((noinline)) MemoryZone* ZoneMadeOnFirstUse() {
  std::lock_guard<std::mutex> guard(gZoneCreation);
  MemoryZone* zone = gZone.load(std::memory_order_relaxed);
  if (!zone) {
    zone = CreateZone();
    gZone.store(zone, std::memory_order_release);
  }
  return zone;
}

inline MemoryZone* Zone() {
  MemoryZone* zone = gZone.load(std::memory_order_acquire);
  return zone ? zone : ZoneMadeOnFirstUse();
}

ALWAYS_INLINE UPtr* PopFree(UPtr** head, int32_t* count) {
  UPtr* mp = *head;
  if (!mp) return nullptr;
  *head = NextFree(*mp);
  --*count;
  return mp;
}

// --- A thread's own free master pointers ---------------------------------------------
// With the pool off, each thread keeps a few free master pointers of its own,
// taken from the zone's free list a batch at a time under the zone lock and
// given back a batch at a time when too many collect, so that most handles
// are made and disposed without the lock. They are free master pointers like
// those of the lists (odd links), only not counted in the zone's free count.
// A batch belongs to the zone it came from: after a stop the blocks are gone,
// and a thread of the next zone drops what it kept of the last one.

constexpr int32_t kThreadBatch = 32;
constexpr int32_t kThreadKeep = 2 * kThreadBatch;


void StartThreadMasters(MemoryZone* zone);

// This thread's free master pointers of `zone` (emptied when they were another zone's).
ALWAYS_INLINE ThreadMasterPointers& MastersOf(MemoryZone* zone) {
  ThreadMasterPointers& mine = t_thread.masters;
  if (mine.generation != zone->generation) StartThreadMasters(zone);
  return mine;
}

// Moves up to `count` free master pointers from one list to another.
void MoveFree(UPtr** fromHead, int32_t* fromCount, UPtr** toHead, int32_t* toCount, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    UPtr* mp = PopFree(fromHead, fromCount);
    if (!mp) break;
    *mp = FreeLinkTo(*toHead);
    *toHead = mp;
    ++*toCount;
  }
}

// Gives what a thread keeps back to the zone when the thread ends.
struct ThreadMastersGiveBack {
  ~ThreadMastersGiveBack() {
    ThreadMasterPointers& mine = t_thread.masters;
    MemoryZone* zone = gZone.load(std::memory_order_acquire);
    if (zone && mine.generation == zone->generation && mine.count) {
      MMLocker lock(zone->lock);
      MoveFree(&mine.head, &mine.count, &zone->freeHead, &zone->freeCount, mine.count);
    }
    mine = ThreadMasterPointers{0, 0, nullptr};
  }
};

// The thread's first use of this zone's master pointers.
__attribute__((noinline)) void StartThreadMasters(MemoryZone* zone) {
  static thread_local ThreadMastersGiveBack giveBack;
  (void)giveBack;
  t_thread.masters = ThreadMasterPointers{zone->generation, 0, nullptr};
}

__attribute__((noinline)) void RefillThreadMasters(MemoryZone* zone, ThreadMasterPointers& mine) {
  MMLocker lock(zone->lock);
  for (int32_t taken = 0; taken < kThreadBatch;) {
    if (!zone->freeHead && AllocMasterPointerBlock(zone) != kNoError) break;
    const int32_t before = mine.count;
    MoveFree(&zone->freeHead, &zone->freeCount, &mine.head, &mine.count, kThreadBatch - taken);
    taken += mine.count - before;
  }
}

__attribute__((noinline)) void GiveBackThreadMasters(MemoryZone* zone, ThreadMasterPointers& mine) {
  MMLocker lock(zone->lock);
  MoveFree(&mine.head, &mine.count, &zone->freeHead, &zone->freeCount, mine.count - kThreadBatch);
}

ALWAYS_INLINE UPtr* GetMasterPointer(MemoryZone* zone) {
  UPtr* mp = nullptr;
  if (gUseMasterPointerPool.load(std::memory_order_relaxed)) {
    MasterPointerPoolBucket& bucket = zone->buckets[BucketIndex(zone)];
    if (bucket.freeHead.load(std::memory_order_relaxed)) {
      MMLocker lock(bucket.lock);
      UPtr* head = bucket.freeHead.load(std::memory_order_relaxed);
      mp = PopFree(&head, &bucket.freeCount);
      bucket.freeHead.store(head, std::memory_order_relaxed);
    }
    if (!mp) {
      MMLocker lock(zone->lock);
      if (!zone->freeHead) AllocMasterPointerBlock(zone);
      mp = PopFree(&zone->freeHead, &zone->freeCount);
    }
  } else {
    ThreadMasterPointers& mine = MastersOf(zone);
    if (!mine.head) RefillThreadMasters(zone, mine);
    mp = PopFree(&mine.head, &mine.count);
  }
  if (mp) *mp = nullptr;
  return mp;
}

ALWAYS_INLINE void ReturnMasterPointer(MemoryZone* zone, UPtr* mp) {
  if (!gUseMasterPointerPool.load(std::memory_order_relaxed)) {
    ThreadMasterPointers& mine = MastersOf(zone);
    *mp = FreeLinkTo(mine.head);
    mine.head = mp;
    if (++mine.count > kThreadKeep) GiveBackThreadMasters(zone, mine);
    return;
  }
  MasterPointerPoolBucket& bucket = zone->buckets[BucketIndex(zone)];
  {
    MMLocker lock(bucket.lock);
    if (bucket.freeCount <= gBucketThreshold.load(std::memory_order_relaxed)) {
      *mp = FreeLinkTo(bucket.freeHead.load(std::memory_order_relaxed));
      bucket.freeHead.store(mp, std::memory_order_relaxed);
      ++bucket.freeCount;
      return;
    }
  }
  MMLocker lock(zone->lock);
  *mp = FreeLinkTo(zone->freeHead);
  zone->freeHead = mp;
  ++zone->freeCount;
}

// The part of the zone check after the block cache missed: the published
// set, then (reporting the set's miss) the chain itself.
__attribute__((noinline)) bool CheckHandleInZoneBeyondCache(MemoryZone* zone, UHandle h, BlockCache& cache) {
  MasterPointerBlock* offered = nullptr;
  MasterPointerBlock* next = nullptr;
  if (const BlockSet* set = zone->published.load(std::memory_order_acquire)) {
    auto* key = reinterpret_cast<MasterPointerBlock*>(h);
    MasterPointerBlock* const* end = set->blocks + set->count;
    MasterPointerBlock* const* above = std::lower_bound(set->blocks, end, key);
    if (above != set->blocks) offered = above[-1];
    if (above != end) next = *above;
    if (offered && BlockHolds(offered, h)) {
      cache.Remember(offered);
      return true;
    }
  }
  for (MasterPointerBlock* b = zone->chain.load(std::memory_order_acquire); b; b = b->link) {
    if (!BlockHolds(b, h)) continue;
    cache.Remember(b);
    DebugStream ds(__FILE__, __LINE__, kDbgInfo1, 0);
    ds << "FastCheckHandleInZone failed - actual masterblock " << DbgFmtPtr(b) << " expected at "
       << DbgFmtPtr(offered) << " nextBlock " << DbgFmtPtr(next);
    ds.Process();
    return true;
  }
  return false;
}

// Whether h is a master pointer of the zone: the block cache first.
inline bool CheckHandleInZone(MemoryZone* zone, UHandle h) {
  BlockCache& cache =
      gUseMasterPointerPool.load(std::memory_order_relaxed) ? zone->buckets[BucketIndex(zone)].cache : zone->cache;
  return cache.Find(h) || CheckHandleInZoneBeyondCache(zone, h, cache);
}

__attribute__((noinline)) void ReportFreedHandle(UPtr value) {
  DebugStream ds(__FILE__, __LINE__, kDbgInfo, 0);
  ds << "Deallocated or possibly invalid pointer passed to CheckHandleInZone: " << DbgFmtPtr(value);
  ds.Process();
}

// kQuery always looks the handle up in the zone before reading it, whatever
// the check level: a question about an unknown address must not follow it;
// and a freed handle is an answer to it, not a misuse to report.
enum class HandleUse { kDisposeOrSize, kResize, kQuery };

// The checks a handle passes before it is trusted.
ALWAYS_INLINE bool CheckHandle(MemoryZone* zone, UHandle h, HandleUse use, const Switches& s) {
  if (!h) return false;
  int32_t level = s.handleCheck;
  if (level == 2 || (level == 1 && use == HandleUse::kResize) || use == HandleUse::kQuery) {
    if (!zone || !CheckHandleInZone(zone, h)) return false;
  }
  UPtr value = *h;
  if (!value) return false;
  if (IsFreeLink(value)) {
    if (use != HandleUse::kQuery) ReportFreedHandle(value);  // a query asks; it does not misuse
    return false;
  }
  if ((s.handleMode & kModeCheck) && !DSCheckHandleGuardBytes(h)) return false;
  return true;
}

ALWAYS_INLINE bool CheckHandle(MemoryZone* zone, UHandle h, HandleUse use) { return CheckHandle(zone, h, use, Sw()); }

// --- A thread's own small data blocks ----------------------------------------------
// Small handles mostly come and go in turn (a buffer made, filled, handed on
// and disposed), so each thread keeps a few heap blocks of each size of the
// finest size class that its disposes gave back, and its next new handles of
// that size take them instead of asking the heap. A block is kept under the
// heap size its capacity needs in its size class, which it always holds at
// least (a resize in place never leaves a block smaller than that); it stays a
// block of the C library's heap, freed when more of its size collect, when
// the thread's kept bytes would pass their budget, or when the thread ends.
// Aligned blocks and the coarser classes are never kept.
//
// In the address sanitizer's builds a kept block is poisoned but for its link
// word, so that a use of a disposed handle's data is still told.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_KEPT_BLOCKS_POISONED 1
#endif
#endif
#if !defined(QX_KEPT_BLOCKS_POISONED) && defined(__SANITIZE_ADDRESS__)
#define QX_KEPT_BLOCKS_POISONED 1
#endif

#ifdef QX_KEPT_BLOCKS_POISONED
extern "C" void __asan_poison_memory_region(void const volatile* addr, size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile* addr, size_t size);
inline void PoisonKept(uint8_t* heap, uint32_t heapSize) {
  __asan_poison_memory_region(heap + sizeof(uint8_t*), heapSize - sizeof(uint8_t*));
}
inline void UnpoisonKept(uint8_t* heap, uint32_t heapSize) { __asan_unpoison_memory_region(heap, heapSize); }
#else
inline void PoisonKept(uint8_t*, uint32_t) {}
inline void UnpoisonKept(uint8_t*, uint32_t) {}
#endif

struct ThreadBlocksRelease {
  ~ThreadBlocksRelease() {
    ThreadBlocks& mine = t_thread.blocks;
    for (uint32_t i = 0; i < kKeptBlockSizes; ++i) {
      while (uint8_t* heap = mine.head[i]) {
        std::memcpy(&mine.head[i], heap, sizeof(uint8_t*));
        UnpoisonKept(heap, i * 8);
        std::free(heap);
      }
      mine.count[i] = 0;
    }
    mine.bytes = 0;
    // Handles disposed by later destructors of the thread go to the heap.
    mine.state = 2;
  }
};

__attribute__((noinline)) bool StartThreadBlocks() {
  ThreadBlocks& mine = t_thread.blocks;
  if (mine.state == 0) {
    static thread_local ThreadBlocksRelease release;
    (void)release;
    mine.state = 1;
  }
  return mine.state == 1;
}

// Keeps a heap block of heapSize bytes (a multiple of 8); false when it is to
// be freed. Unless `mayStart`, a thread that keeps nothing yet is answered
// false too, so that a quick road calls nothing.
template <bool mayStart = true>
ALWAYS_INLINE bool KeepBlock(uint8_t* heap, uint32_t heapSize) {
  if (heapSize > kKeptBlockMost) return false;
  ThreadBlocks& mine = t_thread.blocks;
  const uint32_t i = heapSize >> 3;
  if (mine.count[i] >= kKeptBlocksEach || mine.bytes + heapSize > kKeptBytesMost) return false;
  if (mine.state != 1 && (!mayStart || !StartThreadBlocks())) return false;
  std::memcpy(heap, &mine.head[i], sizeof(uint8_t*));
  PoisonKept(heap, heapSize);
  mine.head[i] = heap;
  ++mine.count[i];
  mine.bytes += heapSize;
  return true;
}

// A kept heap block of heapSize bytes (a multiple of 8), or null.
ALWAYS_INLINE uint8_t* TakeBlock(uint32_t heapSize) {
  if (heapSize > kKeptBlockMost) return nullptr;
  ThreadBlocks& mine = t_thread.blocks;
  const uint32_t i = heapSize >> 3;
  uint8_t* heap = mine.head[i];
  if (!heap) return nullptr;
  std::memcpy(&mine.head[i], heap, sizeof(uint8_t*));
  UnpoisonKept(heap, heapSize);
  --mine.count[i];
  mine.bytes -= heapSize;
  return heap;
}

// The heap block of a handle's data whose header is at `header` (guard
// extension g); true, with the heap size it would be kept under, when it is
// of the finest size class, whose blocks a thread may keep.
ALWAYS_INLINE bool FinestHeapOf(uint8_t* header, uint32_t g, uint8_t** heap, uint32_t* heapSize) {
  uint8_t* start;
  std::memcpy(&start, header + kHeapStartOffset, sizeof start);
  *heap = start ? start : header;
  SizeClass c{8, 8};
  if (start) {
    if (Load16(start) != 8) return false;
    c.alignment = Load16(start + 2) & ~3u;
  }
  *heapSize = HeapSizeFor(Load32(header + 4), c, g);
  return true;
}

// Frees a disposed handle's data block, or keeps it for the thread.
ALWAYS_INLINE void DisposeDataBlock(uint8_t* data, uint32_t g) {
  uint8_t* heap;
  uint32_t heapSize = 0;
  if (!FinestHeapOf(data - kHeaderSize - g, g, &heap, &heapSize) || !KeepBlock(heap, heapSize)) std::free(heap);
}

// A new data block for n bytes, from the cache when asked (or, for a new
// handle, from the thread's kept blocks); null when neither they nor the heap
// have one (`*heapSize` tells how much was wanted).
ALWAYS_INLINE uint8_t* NewDataBlock(uint32_t n, bool useCache, uint32_t* heapSize, bool kept, const Switches& s) {
  SizeClass c = ClassFor(n);
  const uint32_t g = s.handleGuardExtension;
  *heapSize = HeapSizeFor(n, c, g);
  if (!*heapSize) return nullptr;
  if (kept && c.granularity == 8) {
    if (uint8_t* heap = TakeBlock(*heapSize)) return LayOut(heap, n, c, 0, s);
  }
  if (useCache && gBufferCache) {
    if (uint8_t* data = gBufferCache->Serve(n, c)) return data;
  }
  auto* heap = static_cast<uint8_t*>(std::malloc(*heapSize));
  return heap ? LayOut(heap, n, c, 0, s) : nullptr;
}

__attribute__((noinline)) UHandle NewHandleInGeneral(uint32_t n, bool clear) {
  // The injection is off but in tests: one relaxed load decides.
  if (gFailAt.load(std::memory_order_relaxed) && MMCountAllocation()) {
    TellOutOfMemory(n);
    return nullptr;
  }
  MemoryZone* zone = Zone();
  if (!zone) return nullptr;
  UPtr* mp = GetMasterPointer(zone);
  if (!mp) return nullptr;
  uint32_t heapSize = 0;
  uint8_t* data = NewDataBlock(n, false, &heapSize, true, Sw());
  if (!data) {
    ReturnMasterPointer(zone, mp);
    if (heapSize) TellOutOfMemory(n);
    return nullptr;
  }
  *mp = data;
  if (clear) ClearMem(data, n);
  CountHint(zone, kStatHandles);
  return mp;
}

// The usual new handle, inlined into the public ones: no injected failure,
// the zone made, a master pointer of the thread's own at hand, data under
// 1024 bytes and a block of its heap size kept by the thread. It does what
// the general road does in that case, without asking again at each step;
// any other case takes the general road.
ALWAYS_INLINE UHandle NewHandle(uint32_t n, bool clear) {
  ThreadMasterPointers& mine = t_thread.masters;
  UPtr* mp = mine.head;
  const MemoryZone* zone = gZone.load(std::memory_order_acquire);
  if (n < 1024 && mp && zone && QuickRoadsAllow(kQuickNew) && mine.generation == zone->generation) {
    const Switches& s = gSwitches;
    // The finest class: alignment 4 for sizes 4 past a multiple of 8, else 8.
    const uint32_t four = (n & 7) == 4 ? 4u : 0u;
    const SizeClass c{8, 8u - four};
    const uint32_t heapSize = (n + 2 * s.handleGuardExtension + four + kHeaderSize + 7) & ~7u;
    if (uint8_t* heap = TakeBlock(heapSize)) {
      mine.head = NextFree(*mp);
      --mine.count;
      // LayOut for this class: the header at the start of the heap block, or,
      // for alignment 4, after a prefix of the class (8) and the alignment (4,
      // no spare granule).
      uint8_t* const header = heap + four;
      uint8_t* start = nullptr;
      if (four) {
        Store16(heap, 8);
        Store16(heap + 2, static_cast<uint16_t>(c.alignment));
        start = heap;
      }
      Store32(header, n);
      Store32(header + 4, n);
      std::memset(header + 8, 0, 8);
      std::memcpy(header + kHeapStartOffset, &start, sizeof start);
      uint8_t* const data = header + kHeaderSize + s.handleGuardExtension;
      WriteGuards(data, n, s);
      *mp = data;
      if (clear) ClearMem(data, n);
      // CountHint, ending in a jump when the counts are due.
      ThreadStatistics& counts = t_thread.statistics;
      ++counts.counts[kStatHandles];
      if (++counts.pending >= kStatisticsFlush) return FlushStatisticsAndAnswer(mp);
      return mp;
    }
  }
  return NewHandleInGeneral(n, clear);
}

// --- Aligned handle data -----------------------------------------------------------
// Data that must start, `offset` bytes in, on a multiple of a power of two up
// to 4096 (array data handed to vector code) gets a heap block of its own
// shape: a 16-byte prefix [class 1 (2)][0 (2)][heap size (4)][alignment (4)]
// [offset (4)], then the header and the data wherever the boundary puts them.
// No size class has granularity 1, so the block is never taken for one, and
// the stored placement lets every later resize, a plain one too, keep the
// data on its boundary. The data address stays a multiple of 4 like all
// handle data: bit 0 of a master pointer marks a free one.

constexpr uint16_t kAlignedGranularity = 1;
constexpr uint32_t kAlignedPrefixSize = 16;
constexpr uint32_t kMaxHandleAlignment = 4096;

struct Placement {
  uint32_t alignment;
  uint32_t offset;
};

inline bool IsAlignedBlock(const BlockInfo& info) {
  return info.prefix && info.cls.granularity == kAlignedGranularity;
}

inline Placement PlacementOf(const BlockInfo& info) { return Placement{Load32(info.heap + 8), Load32(info.heap + 12)}; }

// The placement for a caller's alignment and offset; false when the alignment
// is no power of two up to 4096, or when no address that is a multiple of 4
// can meet it (an offset that is not a multiple of the smaller of 4 and the
// alignment).
bool MakePlacement(uint32_t alignment, uint32_t offset, Placement* p) {
  if (alignment == 0 || alignment > kMaxHandleAlignment || (alignment & (alignment - 1)) != 0) return false;
  if (offset % std::min<uint32_t>(alignment, 4) != 0) return false;
  // Below 4 every multiple of 4 already meets the boundary.
  *p = alignment < 4 ? Placement{4, 0} : Placement{alignment, offset % alignment};
  return true;
}

uint32_t AlignedHeapSizeFor(uint32_t n, uint32_t alignment, uint32_t g) {
  uint64_t size = uint64_t{kAlignedPrefixSize} + kHeaderSize + 2 * uint64_t{g} + n + (alignment - 1);
  size = (size + 7) & ~uint64_t{7};
  return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

// The lowest data address in the heap block that meets the placement; it
// leaves room for the prefix, the header and the front guard, and the heap
// size above keeps room for the data and the back guard after it.
uint8_t* AlignedDataIn(uint8_t* heap, Placement p, uint32_t g) {
  uintptr_t lowest = reinterpret_cast<uintptr_t>(heap) + kAlignedPrefixSize + kHeaderSize + g;
  uintptr_t mask = p.alignment - 1;
  return reinterpret_cast<uint8_t*>(((lowest + p.offset + mask) & ~mask) - p.offset);
}

void StorePlacement(uint8_t* heap, Placement p) {
  Store32(heap + 8, p.alignment);
  Store32(heap + 12, p.offset);
}

uint8_t* LayOutAligned(uint8_t* heap, uint32_t heapSize, uint32_t n, Placement p) {
  uint32_t g = HandleGuardExtension();
  uint8_t* data = AlignedDataIn(heap, p, g);
  uint8_t* header = data - g - kHeaderSize;
  Store16(heap, kAlignedGranularity);
  Store16(heap + 2, 0);
  Store32(heap + 4, heapSize);
  StorePlacement(heap, p);
  Store32(header, n);
  Store32(header + 4, n);
  std::memset(header + 8, 0, 8);
  std::memcpy(header + kHeapStartOffset, &heap, sizeof heap);
  WriteGuards(data, n);
  return data;
}

// A new aligned data block; null when memory runs out (`*heapSize` tells how
// much was wanted, 0 when the size cannot be laid out at all).
uint8_t* NewAlignedDataBlock(uint32_t n, Placement p, uint32_t* heapSize) {
  *heapSize = AlignedHeapSizeFor(n, p.alignment, HandleGuardExtension());
  if (!*heapSize) return nullptr;
  auto* heap = static_cast<uint8_t*>(std::malloc(*heapSize));
  return heap ? LayOutAligned(heap, *heapSize, n, p) : nullptr;
}

UHandle NewAlignedHandle(uint32_t n, Placement p, bool clear) {
  if (MMCountAllocation()) {
    TellOutOfMemory(n);
    return nullptr;
  }
  MemoryZone* zone = Zone();
  if (!zone) return nullptr;
  UPtr* mp = GetMasterPointer(zone);
  if (!mp) return nullptr;
  uint32_t heapSize = 0;
  uint8_t* data = NewAlignedDataBlock(n, p, &heapSize);
  if (!data) {
    ReturnMasterPointer(zone, mp);
    if (heapSize) TellOutOfMemory(heapSize);
    return nullptr;
  }
  *mp = data;
  if (clear) ClearMem(data, n);
  CountHint(zone, kStatHandles);
  return mp;
}

// Resizes a checked handle's data onto the placement: in place when the data
// already meets it and the heap block holds (or grows in place to hold) the
// new size, else in a new aligned block.
ZvErr ResizeAlignedData(MemoryZone* zone, UHandle h, uint32_t n, Placement p, bool clear) {
  uint8_t* data = *h;
  uint32_t s = SizeOf(data);
  BlockInfo info = InfoOf(data);
  uint32_t g = HandleGuardExtension();
  uint32_t sizeN = AlignedHeapSizeFor(n, p.alignment, g);
  if (!sizeN) return kOutOfMemory;
  CountHint(zone, kStatResizes);

  uint8_t* result = nullptr;
  if (IsAlignedBlock(info) && (reinterpret_cast<uintptr_t>(data) + p.offset) % p.alignment == 0) {
    uint32_t heapSize = Load32(info.heap + 4);
    uint64_t needed = static_cast<uint64_t>(data - info.heap) + n + g;
    if (needed <= heapSize) {
      // A shrink that frees a page or more gives the tail back to the heap.
      if (heapSize - needed >= 4096 && ReallocInPlace(info.heap, static_cast<size_t>(needed)))
        Store32(info.heap + 4, static_cast<uint32_t>(needed));
      result = data;
    } else if (needed <= UINT32_MAX && ReallocInPlace(info.heap, static_cast<size_t>(needed))) {
      Store32(info.heap + 4, static_cast<uint32_t>(needed));
      result = data;
    }
    if (result) {
      StorePlacement(info.heap, p);
      SetSizeAndCapacity(data, n, n);
    }
  }
  if (!result) {
    uint32_t wanted = 0;
    result = NewAlignedDataBlock(n, p, &wanted);
    if (!result) {
      TellOutOfMemory(sizeN);
      return kOutOfMemory;
    }
    MoveBlock(data, result, std::min(n, s));
    FreeDataBlock(data);
    CountHint(zone, kStatResizesMoved);
  }
  WriteGuards(result, n);
  if (clear && n > s) ClearMem(result + s, n - s);
  *h = result;
  return kNoError;
}

// Resizes a checked handle's data (see the order of preference in the header
// comment of this file); 2 when no memory could be had.
__attribute__((noinline)) ZvErr ResizeData(MemoryZone* zone, UHandle h, uint32_t n, bool clear, bool useCache) {
  uint8_t* data = *h;
  uint32_t s = SizeOf(data);
  uint32_t k = CapacityOf(data);
  BlockInfo info = InfoOf(data);
  if (IsAlignedBlock(info)) return ResizeAlignedData(zone, h, n, PlacementOf(info), clear);
  SizeClass c = ClassFor(n);
  bool sameClass = info.cls.granularity == c.granularity && info.cls.alignment == c.alignment;
  if (n == s && sameClass) return kNoError;
  if (gNeverShrinkBuffers.load(std::memory_order_relaxed) && Sw().plainLayout && k >= n &&
      info.cls.granularity % c.granularity == 0 && info.cls.alignment == c.alignment) {
    Store32(info.header, n);
    if (clear && n > s) ClearMem(data + s, n - s);
    return kNoError;
  }
  uint32_t g = HandleGuardExtension();
  uint32_t sizeN = HeapSizeFor(n, c, g);
  if (!sizeN) return kOutOfMemory;
  CountHint(zone, kStatResizes);

  uint8_t* result = nullptr;
  if (sameClass) {
    uint32_t sizeK = HeapSizeFor(k, info.cls, g);
    if (sizeN == sizeK) {
      result = data;
    } else if (info.prefix && sizeN < sizeK && info.spare + (sizeK - sizeN) / c.granularity <= 3) {
      SetSpare(info, info.spare + (sizeK - sizeN) / c.granularity);
      result = data;
    } else if (info.prefix && sizeN > sizeK && info.spare >= (sizeN - sizeK) / c.granularity) {
      SetSpare(info, info.spare - (sizeN - sizeK) / c.granularity);
      result = data;
    } else if (ReallocInPlace(info.heap, sizeN)) {
      if (info.prefix) SetSpare(info, 0);
      result = data;
    }
    if (result) SetSizeAndCapacity(data, n, n);
  }
  if (!result) {
    uint32_t wanted = 0;
    result = NewDataBlock(n, useCache, &wanted, false, Sw());
    if (!result) {
      TellOutOfMemory(sizeN);
      return kOutOfMemory;
    }
    MoveBlock(data, result, std::min(n, k));
    FreeDataBlock(data);
    CountHint(zone, kStatResizesMoved);
  }
  WriteGuards(result, n);
  if (clear && n > s) ClearMem(result + s, n - s);
  *h = result;
  return kNoError;
}

// True when a checked handle already has size n in n's size class, where a
// resize does nothing (the first answer of ResizeData, without its set-up).
// Aligned blocks take the long way.
ALWAYS_INLINE bool AlreadySized(uint8_t* data, uint32_t n) {
  if (SizeOf(data) != n) return false;
  const SizeClass c = ClassFor(n);
  uint8_t* start;
  std::memcpy(&start, HeaderOf(data) + kHeapStartOffset, sizeof start);
  if (!start) return c.granularity == 8 && c.alignment == 8;
  const uint32_t granularity = Load16(start);
  return granularity != kAlignedGranularity && granularity == c.granularity &&
         (Load16(start + 2) & ~3u) == c.alignment;
}

// Counts a resize of a checked handle that grows it; true when the injected
// failure falls on it (the handle then stays as it was).
bool GrowthFails(UHandle h, uint32_t n) {
  if (n <= SizeOf(*h) || !MMCountAllocation()) return false;
  TellOutOfMemory(n);
  return true;
}

// 3 for a handle that fails the checks (no report here: the callers' differ).
// Inlined into the public resizes: a resize to the size a handle has (a
// string read again at its length) is answered after the checks alone.
ALWAYS_INLINE ZvErr Resize(UHandle h, uint32_t n, bool clear, bool useCache) {
  MemoryZone* zone = Zone();
  if (!CheckHandle(zone, h, HandleUse::kResize)) return kNotAMemoryBlock;
  if (AlreadySized(*h, n)) return kNoError;
  if (GrowthFails(h, n)) return kOutOfMemory;
  return ResizeData(zone, h, n, clear, useCache);
}

// The resize of the public functions: a bad handle is fatal, and every other
// failure is reported under the function's name.
__attribute__((noinline)) ZvErr ReportResizeError(ZvErr err, uint32_t fatalId, const char* name) {
  if (err == kNotAMemoryBlock) DbgReport(__FILE__, __LINE__, kDbgFatal, fatalId, "");
  ReportMemoryError(err, name);
  return err;
}

ALWAYS_INLINE ZvErr ReportedResize(UHandle h, uint32_t n, bool clear, bool useCache, uint32_t fatalId,
                                   const char* name) {
  ZvErr err = Resize(h, n, clear, useCache);
  return err == kNoError ? err : ReportResizeError(err, fatalId, name);
}

// Inlined into the public disposes; the switches are read once.
ALWAYS_INLINE ZvErr DisposeHandle(UHandle h, bool useCache) {
  if (!h) return kNoError;
  MemoryZone* zone = Zone();
  const Switches& s = Sw();
  if (!CheckHandle(zone, h, HandleUse::kDisposeOrSize, s)) return kNotAMemoryBlock;
  uint8_t* data = *h;
  ReturnMasterPointer(zone, h);
  if (useCache && gBufferCache) {
    uint32_t capacity = CapacityOf(data);
    if (gBufferCache->Takes(capacity) && gBufferCache->Add(data, capacity)) return kNoError;
  }
  DisposeDataBlock(data, s.handleGuardExtension);
  return kNoError;
}

ZvErr NullAddress(const char* name) {
  DebugStream ds(__FILE__, __LINE__, kDbgError, 0);
  ds << "NULL handle address passed to " << name;
  ds.Process();
  return kBadArgument;
}

// Set by nothing: makes every new pointer block check its alignment and the
// master-pointer bookkeeping.
constexpr bool kCheckEveryNewPtr = false;

}  // namespace

GuardCheckFailedProcPtr GuardCheckFailedProc = StandardGuardCheckFailedProc;
OutOfMemoryProcPtr OutOfMemoryProc = IgnoreOutOfMemory;

void StandardGuardCheckFailedProc(const void* data, int32_t kind, char version1, char version2) {
  if (kind == kGuardUnderrun || kind == kGuardOverrun) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, kind == kGuardUnderrun ? 0x8b7837a7 : 0xae240faa);
    ds << (kind == kGuardUnderrun ? "Memory corruption detected:  buffer underrun at pointer "
                                  : "Memory corruption detected:  buffer overrun at pointer ")
       << DbgFmtPtr(data);
    ds.Process();
  } else {
    DebugStream ds(__FILE__, __LINE__, kDbgError, 0x73f37a67);
    ds << "Memory misuse detected:  buffer at " << DbgFmtPtr(data) << " was passed from Qexon version " << version1
       << version2;
    ds.Process();
  }
}

// --- Handles -------------------------------------------------------------------------

UHandle DSNewHandle(uint32_t size) { return NewHandle(size, false); }

UHandle DSNewHClr(uint32_t size) { return NewHandle(size, true); }

UPtr DSNewPtr(uint32_t size) {
  if (MMCountAllocation()) {
    TellOutOfMemory(size);
    return nullptr;
  }
  UPtr p = AllocPtrBlock(size);
  if (kCheckEveryNewPtr && p) {
    if (reinterpret_cast<uintptr_t>(p) % sizeof(void*) != 0)
      DbgReport(__FILE__, __LINE__, kDbgFatal, 0x59861ee5, "Ptr block not ptr-aligned");
    MemCheck(true);
  }
  return p;
}

namespace {

// The usual dispose, inlined into DSDisposeHandle: every check on (the
// handle found through the zone's block cache), the thread's own master
// pointers with room for one more, and a block of the finest class that the
// thread keeps. It does what the general road does in that case; in any other
// case it changes nothing and returns false, and the general road starts over.
ALWAYS_INLINE bool DisposedQuickly(UHandle h) {
  MemoryZone* zone = gZone.load(std::memory_order_acquire);
  if (!h || !zone || !QuickRoadsAllow(kQuickChecked)) return false;
  const Switches& s = gSwitches;
  ThreadMasterPointers& mine = t_thread.masters;
  if (mine.generation != zone->generation || mine.count >= kThreadKeep || !zone->cache.Find(h)) return false;
  uint8_t* data = *h;
  if (!data || IsFreeLink(data)) return false;
  // FinestHeapOf, in 32 bits: a capacity of this class is under 1024 (one
  // that is not, in a damaged header, is left to the general road).
  const uint32_t g = s.handleGuardExtension;
  uint8_t* const header = data - kHeaderSize - g;
  uint8_t* start;
  std::memcpy(&start, header + kHeapStartOffset, sizeof start);
  uint32_t four = 0;
  if (start) {
    if (Load16(start) != 8) return false;
    four = Load16(start + 2) & 4u;
  }
  const uint32_t capacity = Load32(header + 4);
  if (capacity >= 1024) return false;
  const uint32_t heapSize = (capacity + 2 * g + four + kHeaderSize + 7) & ~7u;
  if (!KeepBlock<false>(start ? start : header, heapSize)) return false;
  *h = FreeLinkTo(mine.head);
  mine.head = h;
  ++mine.count;
  return true;
}

__attribute__((noinline)) ZvErr DisposeHandleInGeneral(UHandle h) {
  ZvErr err = DisposeHandle(h, false);
  if (err != kNoError) ReportMemoryError(err, "DSDisposeHandle");
  return err;
}

}  // namespace

ZvErr DSDisposeHandle(UHandle h) { return DisposedQuickly(h) ? kNoError : DisposeHandleInGeneral(h); }

ZvErr MMDisposeHandle(UHandle h, bool useBufferCache) {
  ZvErr err = DisposeHandle(h, useBufferCache);
  if (err != kNoError) ReportMemoryError(err, "DSDisposeHandle");
  return err;
}

ZvErr DSDisposePtr(UPtr p) {
  if (!p) return kBadArgument;
  const Switches& s = Sw();
  if ((s.ptrMode & kModeHeader) && (s.ptrMode & kModeCheck) && !CheckGuards(p, false)) {
    ReportMemoryError(kNotAMemoryBlock, "DSDisposePtr");
    return kNotAMemoryBlock;
  }
  FreePtrBlock(p);
  return kNoError;
}

namespace {

__attribute__((noinline)) uint32_t HandleSizeInGeneral(UHandle h) {
  if (!CheckHandle(Zone(), h, HandleUse::kDisposeOrSize)) {
    DbgReport(__FILE__, __LINE__, kDbgFatal, 0xf50efd7b, "");
    return 0;
  }
  return SizeOf(*h);
}

}  // namespace

// The usual question first: every check on (the handle found through the
// zone's block cache), the handle live, no guard check asked for. The general
// road checks the same and reads the same word; any other case, and every
// report, is its.
uint32_t DSGetHandleSize(UHandle h) {
  MemoryZone* zone = gZone.load(std::memory_order_acquire);
  if (h && zone && QuickRoadsAllow(kQuickChecked) && zone->cache.Find(h)) {
    const UPtr data = *h;
    if (data && !IsFreeLink(data)) return Load32(data - kHeaderSize - gSwitches.handleGuardExtension);
  }
  return HandleSizeInGeneral(h);
}

ZvErr DSSetHandleSize(UHandle h, uint32_t size) {
  return ReportedResize(h, size, false, false, 0x37c03d, "DSSetHandleSize");
}

ZvErr MMSetHandleSize(UHandle h, uint32_t size, bool clear, bool useBufferCache) {
  return ReportedResize(h, size, clear, useBufferCache, clear ? 0x976e549c : 0x37c03d,
                        clear ? "DSSetHSzClr" : "DSSetHandleSize");
}

namespace {

// The usual resizes of a string read again, inlined into
// DSSetHandleSizeOrNewHandle: the zone made, the handle found through the
// zone's block cache, live, with no guard check asked for, and either already
// of that size in that size's class (where the general road does nothing
// more), or of the finest class going to another size of it whose heap block
// is the one its capacity already needs (where the general road, with no
// failure injected and buffers shrunk, sets the size and capacity, writes the
// back guard and counts a resize). In any other case this changes nothing
// and answers kNotQuick, and the general road starts over.
enum class QuickResize { kNotQuick, kDone, kDoneCountsDue };

ALWAYS_INLINE QuickResize ResizedQuickly(UHandle h, uint32_t n) {
  MemoryZone* zone = gZone.load(std::memory_order_acquire);
  const uint32_t quick = gQuickRoads.load(std::memory_order_acquire);
  // Both levels that check a resize look the handle up in the zone.
  if (!zone || (quick & kQuickResized) != kQuickResized || !zone->cache.Find(h)) return QuickResize::kNotQuick;
  const Switches& s = gSwitches;
  uint8_t* data = *h;
  if (!data || IsFreeLink(data)) return QuickResize::kNotQuick;
  uint8_t* const header = data - kHeaderSize - s.handleGuardExtension;
  uint8_t* start;
  std::memcpy(&start, header + kHeapStartOffset, sizeof start);
  const uint32_t size = Load32(header);
  if (n < 1024) {
    // n's class, the finest: alignment 4 for sizes 4 past a multiple of 8, else 8.
    const uint32_t four = (n & 7) == 4 ? 4u : 0u;
    if (start ? Load16(start) != 8 || (Load16(start + 2) & ~3u) != 8u - four : four != 0)
      return QuickResize::kNotQuick;
    if (size == n) return QuickResize::kDone;
    constexpr uint32_t kOtherSize = kQuickNoInjection | kQuickNoNeverShrink;
    if ((quick & kOtherSize) != kOtherSize) return QuickResize::kNotQuick;
    // The heap sizes HeapSizeFor gives n and the capacity in that class
    // differ only by these terms (a capacity of the class is under 1024; one
    // that is not, in a damaged header, is left to the general road).
    const uint32_t capacity = Load32(header + 4);
    if (capacity >= 1024 || ((n + four + 7) >> 3) != ((capacity + four + 7) >> 3)) return QuickResize::kNotQuick;
  } else {
    if (size != n) return QuickResize::kNotQuick;
    const SizeClass c = ClassFor(n);
    if (!start) return c.granularity == 8 && c.alignment == 8 ? QuickResize::kDone : QuickResize::kNotQuick;
    const uint32_t granularity = Load16(start);
    return granularity != kAlignedGranularity && granularity == c.granularity &&
                   (Load16(start + 2) & ~3u) == c.alignment
               ? QuickResize::kDone
               : QuickResize::kNotQuick;
  }
  Store32(header, n);
  Store32(header + 4, n);
  WriteGuards(data, n, s);
  ThreadStatistics& counts = t_thread.statistics;
  ++counts.counts[kStatResizes];
  return ++counts.pending >= kStatisticsFlush ? QuickResize::kDoneCountsDue : QuickResize::kDone;
}

__attribute__((noinline)) ZvErr FlushStatisticsAndAnswerNoError() {
  FlushStatisticsAndAnswer(nullptr);
  return kNoError;
}

// Kept apart so that the quick answer above needs no frame of its own.
__attribute__((noinline)) ZvErr SetHandleSizeOrNewHandleInGeneral(UHandle* h, uint32_t size) {
  if (*h) return ReportedResize(*h, size, false, false, 0x37c03d, "DSSetHandleSize");
  *h = DSNewHandle(size);
  return *h ? kNoError : kOutOfMemory;
}

}  // namespace

ZvErr DSSetHandleSizeOrNewHandle(UHandle* h, uint32_t size) {
  if (!h) return NullAddress("DSSetHandleSizeOrNewHandle");
  if (*h) {
    const QuickResize quick = ResizedQuickly(*h, size);
    if (quick == QuickResize::kDone) return kNoError;
    if (quick == QuickResize::kDoneCountsDue) return FlushStatisticsAndAnswerNoError();
  }
  return SetHandleSizeOrNewHandleInGeneral(h, size);
}

ZvErr DSSetHSzOrNewHClr(UHandle* h, uint32_t size) {
  if (!h) return NullAddress("DSSetHSzOrNewHClr");
  if (*h) return ReportedResize(*h, size, true, false, 0x976e549c, "DSSetHSzClr");
  *h = DSNewHClr(size);
  return *h ? kNoError : kOutOfMemory;
}

ZvErr DSCopyHandle(UHandle* dest, UHandle src) {
  if (!dest) return NullAddress("DSCopyHandle");
  if (!src) {
    ZvErr err = DSDisposeHandle(*dest);
    *dest = nullptr;
    return err;
  }
  if (*dest == src) {
    DbgReport(__FILE__, __LINE__, kDbgInfo2, 0xee49a6a0, "Should call DSHandToHand. This is a no-op");
    return kNoError;
  }
  uint32_t size = DSGetHandleSize(src);
  ZvErr err = DSSetHandleSizeOrNewHandle(dest, size);
  if (err != kNoError) return err;
  MoveBlock(*src, **dest, size);
  return kNoError;
}

bool DSCheckHandleGuardBytes(UHandle h) {
  const Switches& s = Sw();
  if (s.plainLayout || !(s.handleMode & kModeGuards)) return true;
  if (!h) {
    DbgReport(__FILE__, __LINE__, kDbgError, 0x44228a61, "NULL handle passed to DSCheckHandleGuardBytes");
    return false;
  }
  return CheckGuards(*h, true);
}

// --- Allocation-failure injection ------------------------------------------------------

void MMFailNthAllocation(uint32_t n) {
  // The quick roads close before the injection is armed and open after it is off.
  if (n) SetQuickBit(kQuickNoInjection, false);
  gFailAt.store(0, std::memory_order_relaxed);
  gCounted.store(0, std::memory_order_relaxed);
  gFailAt.store(n, std::memory_order_release);
  if (!n) SetQuickBit(kQuickNoInjection, true);
}

uint32_t MMCountedAllocations() { return gCounted.load(std::memory_order_relaxed); }

uint32_t MMLiveHandleCount() {
  MemoryZone* zone = gZone.load(std::memory_order_acquire);
  if (!zone) return 0;
  MMLocker lock(zone->lock);
  int64_t free = zone->freeCount;
  for (int32_t i = 0; i < zone->bucketCount; ++i) {
    MMLocker bucketLock(zone->buckets[i].lock);
    free += zone->buckets[i].freeCount;
  }
  // The free master pointers this thread keeps for itself are no handles.
  // Those other threads keep are not reachable from here and count as live:
  // the count is meant for the thread that compares it before and after.
  const ThreadMasterPointers& mine = t_thread.masters;
  if (mine.generation == zone->generation) free += mine.count;
  return static_cast<uint32_t>(int64_t{zone->blockCount} * kMasterPointersPerBlock - free);
}

bool MMCountAllocation() {
  const uint32_t failAt = gFailAt.load(std::memory_order_acquire);
  if (failAt == 0) return false;
  return gCounted.fetch_add(1, std::memory_order_relaxed) + 1 == failAt;
}

// --- Aligned handles and the handle query ---------------------------------------------

namespace {
void ReportPlacement(uint32_t alignment, uint32_t offset) {
  DebugStream ds(__FILE__, __LINE__, kDbgError, 0x6a1e0b17);
  ds << "aligned handle: alignment " << alignment << " with offset " << offset
     << " cannot be met (a power of two up to 4096, and an offset in steps of 4)";
  ds.Process();
}
}  // namespace

UHandle MMNewAlignedHandle(uint32_t size, uint32_t alignment, uint32_t offset, bool clear) {
  Placement p;
  if (!MakePlacement(alignment, offset, &p)) {
    ReportPlacement(alignment, offset);
    return nullptr;
  }
  return NewAlignedHandle(size, p, clear);
}

ZvErr MMSetAlignedHandleSize(UHandle h, uint32_t size, uint32_t alignment, uint32_t offset, bool clear) {
  Placement p;
  if (!MakePlacement(alignment, offset, &p)) {
    ReportPlacement(alignment, offset);
    return kBadArgument;
  }
  MemoryZone* zone = Zone();
  ZvErr err = kNotAMemoryBlock;
  if (CheckHandle(zone, h, HandleUse::kResize))
    err = GrowthFails(h, size) ? kOutOfMemory : ResizeAlignedData(zone, h, size, p, clear);
  if (err == kNotAMemoryBlock) DbgReport(__FILE__, __LINE__, kDbgFatal, 0x976e549c, "");
  if (err != kNoError) ReportMemoryError(err, "DSSetAlignedHandleSize");
  return err;
}

bool MMIsHandle(UHandle h) { return CheckHandle(gZone.load(std::memory_order_acquire), h, HandleUse::kQuery); }

// --- Bookkeeping check ------------------------------------------------------------------

void MemCheck(bool heapStatistics) {
  MemoryZone* zone = gZone.load(std::memory_order_acquire);
  if (zone) {
    MMLocker lock(zone->lock);
    // Walk at most one entry past the count, so a loop in the chain ends too.
    int32_t found = 0;
    UPtr* mp = zone->freeHead;
    while (mp && found <= zone->freeCount) {
      ++found;
      UPtr value = *mp;
      if (!IsFreeLink(value)) {
        DbgReport(__FILE__, __LINE__, kDbgFatal, 0x60da8eed, "freemaster chain isn't NULL terminated!");
        break;
      }
      mp = NextFree(value);
    }
    if (found != zone->freeCount) DbgReport(__FILE__, __LINE__, kDbgFatal, 0x42edd5d2, "bad freemaster count");
    for (int32_t i = 0; i < zone->bucketCount; ++i) {
      MasterPointerPoolBucket& bucket = zone->buckets[i];
      MMLocker bucketLock(bucket.lock);
      int32_t inChain = 0;
      bool ok = true;
      for (UPtr* p = bucket.freeHead.load(std::memory_order_relaxed); p; ++inChain) {
        if (inChain > bucket.freeCount || !IsFreeLink(*p)) {
          ok = false;
          break;
        }
        p = NextFree(*p);
      }
      if (!ok || inChain != bucket.freeCount) {
        DebugStream ds(__FILE__, __LINE__, kDbgError, 0xe56abc9b);
        ds << "MasterPointerPool bucket number " << i << " is not in the right state.";
        ds.Process();
      }
    }
    int32_t blocks = 0;
    for (MasterPointerBlock* b = zone->chain.load(std::memory_order_relaxed); b && blocks <= zone->blockCount;
         b = b->link)
      ++blocks;
    if (blocks > zone->blockCount)
      DbgReport(__FILE__, __LINE__, kDbgFatal, 0xb87474bd, "MemCheck error, m.p. block chain error 1");
    else if (blocks < zone->blockCount)
      DbgReport(__FILE__, __LINE__, kDbgFatal, 0x7e8d3a65, "MemCheck error, m.p. block chain error 2");
  }
  if (!heapStatistics) return;
  MEMORYSTATUSEX status{0, 0};
  GlobalMemoryStatusEx(&status);
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, 0);
    ds << "Free: totFreeSize " << static_cast<unsigned long long>(status.ullAvailPhys) << ", maxFreeSize "
       << static_cast<unsigned long long>(0);
    ds.Process();
  }
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, 0);
    ds << "Allocated to QX: totAllocSize " << static_cast<unsigned long long>(GetProcessHeapBusyBytes());
    ds.Process();
  }
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, 0);
    ds << "Total: totPhysSize " << static_cast<unsigned long long>(status.ullTotalPhys);
    ds.Process();
  }
}

// --- Settings ---------------------------------------------------------------------------

namespace {
// The configuration read of one setting: 0 when a store held the key, 20 when
// none did, 42 while the configuration manager is not running; the variable
// keeps its value unless the read succeeds.
ZvErr ReadConfig(ConfigTypeTag tag, const char* key, void* value) {
  uint8_t name[256];
  const size_t len = std::min<size_t>(std::strlen(key), 255);
  name[0] = static_cast<uint8_t>(len);
  std::memcpy(name + 1, key, len);
  return CfgGetDefault(tag, name, value);
}
ZvErr ReadSetting(const char* key, bool* value) {
  int32_t flag = *value ? 1 : 0;
  const ZvErr r = ReadConfig(kCfgBool, key, &flag);
  if (r == kNoError) *value = flag != 0;
  return r;
}
ZvErr ReadSetting(const char* key, int32_t* value) { return ReadConfig(kCfgI32, key, value); }
ZvErr ReadSetting(const char* key, float* value) { return ReadConfig(kCfgF32, key, value); }
}  // namespace

MemoryManagerSettings MemoryManagerCurrentSettings() {
  MemoryManagerSettings s;
  s.neverShrinkBuffers = gNeverShrinkBuffers.load();
  s.useMasterPointerPool = gUseMasterPointerPool.load();
  s.masterPointerPoolBucketThreshold = gBucketThreshold.load();
  if (gBufferCache) gBufferCache->Fill(&s);
  return s;
}

void MemoryManagerApplySettings(const MemoryManagerSettings& s) {
  gNeverShrinkBuffers.store(s.neverShrinkBuffers);
  SetQuickBit(kQuickNoNeverShrink, !s.neverShrinkBuffers);
  gUseMasterPointerPool.store(s.useMasterPointerPool);
  SetQuickBit(kQuickNoPool, !s.useMasterPointerPool);
  gBucketThreshold.store(s.masterPointerPoolBucketThreshold);
  if (gBufferCache) gBufferCache->Configure(s);
}

void MemoryManagerReadSettings() {
  MemoryManagerSettings s = MemoryManagerCurrentSettings();
  if (gBufferCache) {
    ReadSetting("SelectiveDeallocation.BufferCache.MaxSize", &s.bufferCacheMaxSize);
    ReadSetting("SelectiveDeallocation.BufferCache.MinBufferSize", &s.bufferCacheMinBufferSize);
    ReadSetting("SelectiveDeallocation.BufferCache.CleanUpThreshold", &s.bufferCacheCleanUpThreshold);
    ReadSetting("SelectiveDeallocation.BufferCache.ResizeFactor", &s.bufferCacheResizeFactor);
  }
  ReadSetting("NeverShrinkBuffers", &s.neverShrinkBuffers);
  ReadSetting("MemoryManger.UseMasterPointerPool", &s.useMasterPointerPool);
  ReadSetting("MemoryManger.MasterPointerPoolBucketThreshold", &s.masterPointerPoolBucketThreshold);
  MemoryManagerApplySettings(s);
}

// --- The service --------------------------------------------------------------------------

void MemoryManager_Service::AddDependencies(IServiceDependencyList* list) {
  list->AddDependency(ThMutexService());
  list->AddDependency(ProtectedAtomicOperationsService());
}

ZvErr MemoryManager_Service::Start() {
  Sw();
  if (!gBufferCache) gBufferCache = new (std::nothrow) BufferCache;
  if (!gBufferCache || !Zone()) return kOutOfMemory;
  return kNoError;
}

ZvErr MemoryManager_Service::Stop() {
  delete gBufferCache;
  gBufferCache = nullptr;
  MemoryZone* zone = gZone.load(std::memory_order_acquire);
  uint32_t count = 0;
  uint64_t bytes = 0;
  if (zone) {
    for (MasterPointerBlock* b = zone->chain.load(std::memory_order_acquire); b; b = b->link) {
      for (UPtr& mp : b->masters) {
        if (!mp || IsFreeLink(mp)) continue;
        UHandle h = &mp;
        uint32_t size = SizeOf(mp);
        DebugStream ds(__FILE__, __LINE__, kDbgInfo, 0);
        ds << "handle " << DbgFmtPtr(h) << ", size " << size << " still allocated.";
        ds.Process();
        DSDisposeHandle(h);
        ++count;
        bytes += size;
      }
    }
    for (int32_t i = 0; i < zone->bucketCount; ++i) {
      DebugStream ds(__FILE__, __LINE__, kDbgInfo, 0);
      ds << "Pointer count for bucket " << i << " is: " << zone->buckets[i].freeCount;
      ds.Process();
    }
    gZone.store(nullptr, std::memory_order_release);
    DestroyZone(zone);
  }
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, 0);
    ds << "Recovered " << count << " Handles for " << static_cast<unsigned long long>(bytes) << " bytes.";
    ds.Process();
  }
  OutOfMemoryProc = nullptr;
  ZVPlacementNewRunDeletors();
  return kNoError;
}

MemoryManager_Service* MemoryManagerService() { return MemoryManager_Service::Instance(); }

// --- The malloc layout of the core's own allocation ----------------------------------------

ZVMallocLayout ZVGetMallocLayout() {
  const Switches& s = Sw();
  return ZVMallocLayout{s.plainLayout, s.mallocMode};
}

void ZVMallocGuardCheckFailed(const void* block) { CheckGuards(static_cast<const uint8_t*>(block), false); }
