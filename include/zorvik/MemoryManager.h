// The memory manager: relocatable handles and pointer blocks.
//
// A handle is the address of a master pointer, which holds the address of the
// data; the data may move when the handle is resized, the handle never does.
// Master pointers live in blocks of 10,000; handle data is laid out by size
// class so that most resizes stay in place; every block can carry guard words
// that are checked when it is disposed; and handles are checked before they
// are trusted. The environment switches "QXGuardBytes", "QXGuardBytes_Handle",
// "QXGuardBytes_Ptr", "QXGuardBytes_NewDelete" and "QXHandleCheck" are read
// once per process, before the first allocation, over the layout of the core
// build bound at load: an allocation-tracker build starts every kind at
// "alloc".
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorvik/ServiceRegistry.h"

using UPtr = uint8_t*;
using UHandle = uint8_t**;

// Null when memory runs out (or the size cannot be laid out).
UHandle DSNewHandle(uint32_t size);
UHandle DSNewHClr(uint32_t size);
UPtr DSNewPtr(uint32_t size);
// 0 (also for null); 3 when the handle fails the checks (nothing is freed).
ZvErr DSDisposeHandle(UHandle h);
// 1 for null; 3 when the guard words are checked and damaged (nothing freed).
ZvErr DSDisposePtr(UPtr p);
// A handle that fails the checks is a fatal report.
uint32_t DSGetHandleSize(UHandle h);

// How far before a handle's data its header records the size: set once when
// the memory manager reads its settings, 0 before.
extern uint32_t gMMHandleSizeOffset;
// The size a handle's header records, read in place: for hot readers that
// only bound a count by it. `h` and `*h` are not null. A master pointer on
// the free list, or a call before the settings are read, takes
// DSGetHandleSize's checked road (and its reports).
inline uint32_t MMRecordedHandleSize(UHandle h) {
  const UPtr data = *h;
  const uint32_t offset = gMMHandleSizeOffset;
  if (!offset || (reinterpret_cast<uintptr_t>(data) & 1)) return DSGetHandleSize(h);
  uint32_t size;
  __builtin_memcpy(&size, data - offset, sizeof size);
  return size;
}
// 2 when memory runs out or the size overflows; 3 for a bad handle.
ZvErr DSSetHandleSize(UHandle h, uint32_t size);
// Resizes *h, or stores a new handle there when it holds null.
ZvErr DSSetHandleSizeOrNewHandle(UHandle* h, uint32_t size);
// The same, clearing the grown part (or the whole new handle).
ZvErr DSSetHSzOrNewHClr(UHandle* h, uint32_t size);
// Makes *dest a copy of src (created when null); a null src disposes *dest.
ZvErr DSCopyHandle(UHandle* dest, UHandle src);
// True when the handle's guard words are intact or not in use.
bool DSCheckHandleGuardBytes(UHandle h);

// The forms with the buffer-cache flag, for callers that recycle large data
// buffers: disposing puts a buffer of a cacheable capacity into the cache,
// and a resize that needs a new block looks there first.
ZvErr MMDisposeHandle(UHandle h, bool useBufferCache);
ZvErr MMSetHandleSize(UHandle h, uint32_t size, bool clear, bool useBufferCache);

// Handles whose data, `offset` bytes in, starts on a multiple of `alignment`:
// a power of two up to 4096, with an offset in steps of the smaller of 4 and
// the alignment (handle data is always at a multiple of 4). The handle keeps
// that boundary through every later resize, plain ones included, until an
// aligned resize gives it another. A refused alignment is reported; the new
// handle is then null and the resize answers 1. Otherwise as DSNewHandle or
// DSNewHClr, and as DSSetHandleSize with the bytes added cleared on request.
UHandle MMNewAlignedHandle(uint32_t size, uint32_t alignment, uint32_t offset, bool clear);
ZvErr MMSetAlignedHandleSize(UHandle h, uint32_t size, uint32_t alignment, uint32_t offset, bool clear);

// True when h is a live handle of this memory manager: a master pointer of
// its zone (looked up before it is read, whatever "QXHandleCheck" says) that
// holds data, and, while guard words are checked, whose guards are intact.
// False for null, a freed handle, and any other address.
bool MMIsHandle(UHandle h);

// Checks the master-pointer bookkeeping (fatal reports when it is broken) and,
// with `heapStatistics`, reports the machine's and the heap's memory figures.
void MemCheck(bool heapStatistics);

// --- Allocation-failure injection (a test seam) --------------------------------

// Makes the nth allocation counted from this call on (n from 1) fail as a real
// shortage does: a new handle or pointer block is null, a resize that grows a
// handle answers 2 and leaves it as it was, the core's malloc answers null and
// its operator new throws std::bad_alloc. Counted are new handles (aligned
// ones too), resizes that grow a handle, new pointer blocks and every block of
// the core's malloc and operator new. Only that one allocation fails; 0 turns
// the injection off, and nothing is counted while it is off. The count is the
// process's: with several threads allocating, the nth is whichever comes nth.
void MMFailNthAllocation(uint32_t n);
// The allocations counted since the last MMFailNthAllocation; the failure has
// happened once this reaches n.
uint32_t MMCountedAllocations();
// The handles allocated and not yet disposed, so that a test can tell that an
// operation that failed midway left none behind. Free master pointers that
// other threads keep for themselves count as handles: compare counts taken on
// one thread.
uint32_t MMLiveHandleCount();
// Called by each allocation path before it allocates: counts the allocation
// while the injection is on; true for the one that is to fail.
bool MMCountAllocation();

// --- Process hooks ------------------------------------------------------------

// Guard-check violation kinds.
inline constexpr int32_t kGuardUnderrun = 0;
inline constexpr int32_t kGuardOverrun = 1;
inline constexpr int32_t kGuardForeignVersion = 2;

// Told of every failed guard check: the data address, the kind and the two
// version characters found. Preset to the standard reporter.
using GuardCheckFailedProcPtr = void (*)(const void* data, int32_t kind, char version1, char version2);
extern GuardCheckFailedProcPtr GuardCheckFailedProc;
void StandardGuardCheckFailedProc(const void* data, int32_t kind, char version1, char version2);

// Told the size in bytes of every failed heap allocation. Preset to a
// procedure that does nothing; cleared when the memory manager stops.
using OutOfMemoryProcPtr = void (*)(size_t size);
extern OutOfMemoryProcPtr OutOfMemoryProc;

// --- Settings -------------------------------------------------------------------

// The memory manager's configuration settings with their defaults.
struct MemoryManagerSettings {
  bool neverShrinkBuffers = false;             // "NeverShrinkBuffers"
  bool useMasterPointerPool = false;           // "MemoryManger.UseMasterPointerPool"
  int32_t masterPointerPoolBucketThreshold = 100000;  // "MemoryManger.MasterPointerPoolBucketThreshold"
  int32_t bufferCacheMaxSize = 5;              // "SelectiveDeallocation.BufferCache.MaxSize"
  int32_t bufferCacheMinBufferSize = 16384;    // "SelectiveDeallocation.BufferCache.MinBufferSize"
  int32_t bufferCacheCleanUpThreshold = 31457280;  // "SelectiveDeallocation.BufferCache.CleanUpThreshold"
  float bufferCacheResizeFactor = 1.5f;        // "SelectiveDeallocation.BufferCache.ResizeFactor"
};

// Stage 2 of the core start: reads the settings from the configuration (the
// cache keys first, and only while the cache exists) and applies them. A key
// that cannot be read keeps its current value.
void MemoryManagerReadSettings();
// The settings in force, and their replacement (the cache values apply only
// while the cache exists).
MemoryManagerSettings MemoryManagerCurrentSettings();
void MemoryManagerApplySettings(const MemoryManagerSettings& settings);

// --- The service ----------------------------------------------------------------

class MemoryManager_Service : public RefcountedServiceObject_T<MemoryManager_Service> {
 public:
  const char* Name() const override { return "MemoryManager"; }
  void AddDependencies(IServiceDependencyList* list) override;
  ZvErr Start() override;
  ZvErr Stop() override;
};

MemoryManager_Service* MemoryManagerService();
