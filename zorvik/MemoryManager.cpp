// The memory manager: relocatable handles and pointer blocks.
#include "zorvik/MemoryManager.h"

#include "zorvik/DebugStream.h"
#include "zorvik/ProtectedAtomicOperations.h"
#include "zorvik/ThMutex.h"

void MemoryManager_Service::AddDependencies(IServiceDependencyList* list) {
  list->AddDependency(ThMutexService());
  list->AddDependency(ProtectedAtomicOperationsService());
}

ZvErr MemoryManager_Service::Start() { return kNoError; }

ZvErr MemoryManager_Service::Stop() {
  ZVPlacementNewRunDeletors();
  return kNoError;
}

MemoryManager_Service* MemoryManagerService() { return MemoryManager_Service::Instance(); }
// Until the memory manager reads its switches every malloc block is plain.
ZVMallocLayout ZVGetMallocLayout() { return ZVMallocLayout{true, 0}; }

void ZVMallocGuardCheckFailed(const void* block) {
  DebugStream ds(__FILE__, __LINE__, kDbgError, 0);
  ds << "Memory corruption detected in malloc block " << DbgFmtPtr(block);
  ds.Process();
}

// --- Provisional handles ----------------------------------------------------
// A minimal handle implementation (master pointer and data from the C heap,
// the size kept before the data) so that the rest of the core can build on the
// interface until the full memory manager replaces it.
#include <cstdlib>
#include <cstring>

namespace {
struct ProvisionalBlock {
  uint64_t size;  // keeps the data 8-byte aligned on both targets
};
uint8_t* BlockData(ProvisionalBlock* b) { return reinterpret_cast<uint8_t*>(b + 1); }
ProvisionalBlock* DataBlock(uint8_t* data) { return reinterpret_cast<ProvisionalBlock*>(data) - 1; }
}  // namespace

UHandle DSNewHandle(uint32_t size) {
  auto* master = static_cast<uint8_t**>(std::malloc(sizeof(uint8_t*)));
  auto* block = static_cast<ProvisionalBlock*>(std::malloc(sizeof(ProvisionalBlock) + size));
  if (!master || !block) {
    std::free(master);
    std::free(block);
    return nullptr;
  }
  block->size = size;
  *master = BlockData(block);
  return master;
}

UHandle DSNewHClr(uint32_t size) {
  UHandle h = DSNewHandle(size);
  if (h) std::memset(*h, 0, size);
  return h;
}

UPtr DSNewPtr(uint32_t size) { return static_cast<UPtr>(std::malloc(size ? size : 1)); }

ZvErr DSDisposeHandle(UHandle h) {
  if (!h) return kNoError;
  std::free(DataBlock(*h));
  std::free(h);
  return kNoError;
}

ZvErr DSDisposePtr(UPtr p) {
  if (!p) return kBadArgument;
  std::free(p);
  return kNoError;
}

uint32_t DSGetHandleSize(UHandle h) { return h ? static_cast<uint32_t>(DataBlock(*h)->size) : 0; }

ZvErr DSSetHandleSize(UHandle h, uint32_t size) {
  if (!h) return kNotAMemoryBlock;
  auto* block = static_cast<ProvisionalBlock*>(std::realloc(DataBlock(*h), sizeof(ProvisionalBlock) + size));
  if (!block) return kOutOfMemory;
  block->size = size;
  *h = BlockData(block);
  return kNoError;
}

ZvErr DSSetHandleSizeOrNewHandle(UHandle* h, uint32_t size) {
  if (*h) return DSSetHandleSize(*h, size);
  *h = DSNewHandle(size);
  return *h ? kNoError : kOutOfMemory;
}

ZvErr DSSetHSzOrNewHClr(UHandle* h, uint32_t size) {
  if (!*h) {
    *h = DSNewHClr(size);
    return *h ? kNoError : kOutOfMemory;
  }
  uint32_t old = DSGetHandleSize(*h);
  ZvErr err = DSSetHandleSize(*h, size);
  if (err == kNoError && size > old) std::memset(**h + old, 0, size - old);
  return err;
}

ZvErr DSCopyHandle(UHandle* dest, UHandle src) {
  if (!src) {
    ZvErr err = DSDisposeHandle(*dest);
    *dest = nullptr;
    return err;
  }
  if (*dest == src) return kNoError;
  uint32_t size = DSGetHandleSize(src);
  ZvErr err = DSSetHandleSizeOrNewHandle(dest, size);
  if (err == kNoError && size) std::memcpy(**dest, *src, size);
  return err;
}

bool DSCheckHandleGuardBytes(UHandle h) { return h != nullptr; }
