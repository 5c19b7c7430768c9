// Memory routines of the core's shared build, on top of the handle interface:
// cleared pointer blocks, handle checks, cleared and aligned handles, the
// handle-allocation object of the type library's data operations, and small
// block helpers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorvik/MemoryManager.h"
#include "zorvik/ZVMemory.h"
#include "zorvik/ZvErr.h"

// A pointer block of size bytes cleared to zero, or null.
UPtr DSNewPClr(uint32_t size);
// Disposes *h (null allowed) and nulls it; 1 for a null address, else the
// disposal's status.
ZvErr DSDisposeHandleAndNull(UHandle* h);
// Non-zero for a handle that has data and intact guards. It can refuse a null
// or emptied handle and a damaged block; telling a freed handle from a live
// one is the memory manager's own check.
int32_t IsDSHandle(UHandle h);
// 0 for a handle that IsDSHandle accepts, else 3.
ZvErr DSCheckHandle(UHandle h);
// Resizes the handle, clearing the bytes added; the resize's status.
ZvErr DSSetHSzClr(UHandle h, uint32_t size);

// Cleared handle for a block whose data, `offset` bytes in, is meant to start
// on a multiple of `alignment` (a power of two up to 4096; other values are
// refused with null). The handle data is placed by the memory manager: the
// boundary is met as far as it aligns handle data.
UHandle DSNewAlignedHClr(uint32_t size, uint32_t alignment, uint32_t offset);
// Resizes such a handle, keeping its content and clearing the bytes added;
// 1 for a bad alignment or a null handle, else the resize's status.
ZvErr DSSetAlignedHandleSize(UHandle h, uint32_t size, uint32_t alignment, uint32_t offset);

// How the type library's data operations resize and dispose data handles; a
// host may install its own.
class HandleAllocationInterface {
 public:
  virtual ~HandleAllocationInterface() = default;
  // Resizes *h, allocating it when null; 0 or the status (2 out of memory).
  virtual ZvErr Resize(UHandle* h, uint32_t size) const = 0;
  // Disposes h (null allowed).
  virtual ZvErr Dispose(UHandle h) const = 0;
};

// Ordinary handles of the memory manager.
class NormalHandleAllocationInterface : public HandleAllocationInterface, public ZVHeapObject {
 public:
  ZvErr Resize(UHandle* h, uint32_t size) const override;
  ZvErr Dispose(UHandle h) const override;
};

// Exchanges n bytes of a and b (the blocks must not overlap).
void SwapBlock(void* a, void* b, size_t n);
inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
// Reverses the four bytes of *v in place.
void RevBL(uint32_t* v);
