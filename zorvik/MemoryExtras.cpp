// Memory routines of the core's shared build, built only on the declared
// handle interface of the memory manager.
#include "zorvik/MemoryExtras.h"

#include <cstring>

#include "zorvik/DebugStream.h"

// Adds conveniences over the handle interface: cleared pointer blocks, a dispose that also nulls
// the caller's handle, handle tests, clearing and aligned resizes, a block swap and a 32-bit byte
// reversal. A cleared allocation is zeroed only when it succeeded. The aligned calls check the
// alignment, report a bad one, and otherwise make or resize an ordinary cleared handle.
UPtr DSNewPClr(uint32_t size) {
  UPtr p = DSNewPtr(size);
  if (p) std::memset(p, 0, size);
  return p;
}

ZvErr DSDisposeHandleAndNull(UHandle* h) {
  if (!h) return kBadArgument;
  // A null master pointer is nothing to dispose and counts as success; the caller's handle is
  // nulled in both cases.
  ZvErr err = *h ? DSDisposeHandle(*h) : kNoError;
  *h = nullptr;
  return err;
}

int32_t IsDSHandle(UHandle h) {
  if (!h || !*h) return 0;
  // A master pointer and data of the memory manager are pointer-aligned; an
  // odd address is no handle and is not followed any further.
  if (reinterpret_cast<uintptr_t>(h) % sizeof(void*) || reinterpret_cast<uintptr_t>(*h) % 4) return 0;
  return DSCheckHandleGuardBytes(h) ? 1 : 0;
}

ZvErr DSCheckHandle(UHandle h) { return IsDSHandle(h) ? kNoError : kNotAMemoryBlock; }

ZvErr DSSetHSzClr(UHandle h, uint32_t size) {
  if (!h) return kNotAMemoryBlock;
  // The local handle is non-null, so the call below always resizes and never makes a new handle.
  UHandle v = h;
  return DSSetHSzOrNewHClr(&v, size);
}

namespace {
bool GoodAlignment(uint32_t alignment) {
  // A power of two has exactly one bit set: 64 & 63 is 0, while 48 & 47 is 32, so 48 is rejected.
  return alignment != 0 && alignment <= 4096 && (alignment & (alignment - 1)) == 0;
}
void ReportAlignment(uint32_t alignment) {
  DebugStream ds(__FILE__, __LINE__, kDbgError, 0x6a1e0b17);
  ds << "aligned handle: alignment " << alignment << " is not a power of two up to 4096";
  ds.Process();
}
}  // namespace

UHandle DSNewAlignedHClr(uint32_t size, uint32_t alignment, uint32_t offset) {
  (void)offset;
  if (!GoodAlignment(alignment)) {
    ReportAlignment(alignment);
    return nullptr;
  }
  return DSNewHClr(size);
}

ZvErr DSSetAlignedHandleSize(UHandle h, uint32_t size, uint32_t alignment, uint32_t offset) {
  (void)offset;
  if (!GoodAlignment(alignment)) {
    ReportAlignment(alignment);
    return kBadArgument;
  }
  if (!h) return kBadArgument;
  return DSSetHSzClr(h, size);
}

ZvErr NormalHandleAllocationInterface::Resize(UHandle* h, uint32_t size) const {
  if (!h) return kBadArgument;
  // When *h is null this makes a new handle of that size instead of resizing.
  return DSSetHandleSizeOrNewHandle(h, size);
}

ZvErr NormalHandleAllocationInterface::Dispose(UHandle h) const { return DSDisposeHandle(h); }

void SwapBlock(void* a, void* b, size_t n) {
  auto* pa = static_cast<uint8_t*>(a);
  auto* pb = static_cast<uint8_t*>(b);
  uint8_t chunk[256];
  while (n) {
    // Swaps in pieces of at most 256 bytes: n = 600 runs as 256, 256, then 88.
    size_t k = n < sizeof chunk ? n : sizeof chunk;
    std::memcpy(chunk, pa, k);
    std::memcpy(pa, pb, k);
    std::memcpy(pb, chunk, k);
    pa += k;
    pb += k;
    n -= k;
  }
}

void RevBL(uint32_t* v) {
  uint32_t x = *v;
  *v = (x >> 24) | ((x >> 8) & 0xff00u) | ((x << 8) & 0xff0000u) | (x << 24);
}
