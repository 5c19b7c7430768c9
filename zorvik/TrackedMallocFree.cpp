// Tracked malloc and free and the core's operator new and delete.
//
// With the memory manager's malloc guard mode a block gets a 16-byte header
// (a spare word, the size, and optionally the guard words "QEX1" "4MEM") and
// the 8 guard bytes "QEX14MEM" after its data, so that overruns of plain
// blocks are caught on free.
#include <cstdlib>
#include <cstring>

#include "zorvik/TrackedMallocFree.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/ZVMemory.h"

namespace {

constexpr size_t kHeaderSize = 16;
constexpr size_t kTrailerSize = 8;
constexpr char kGuardText[8] = {'Q', 'E', 'X', '1', '4', 'M', 'E', 'M'};

struct MallocHeader {
  uint32_t unused;
  uint32_t size;
  char guards[8];
};
static_assert(sizeof(MallocHeader) == kHeaderSize, "the malloc header is 16 bytes on every target");

}  // namespace

void* ZVMalloc(size_t size) {
  if (MMCountAllocation()) return nullptr;
  ZVMallocLayout layout = ZVGetMallocLayout();
  if (layout.plainLayout || !(layout.mode & kMallocModeHeader)) return std::malloc(size);
  // The header stores the size in 32 bits; a larger request cannot be described.
  if (size > UINT32_MAX - kHeaderSize - kTrailerSize) return nullptr;
  auto* raw = static_cast<unsigned char*>(std::malloc(size + kHeaderSize + kTrailerSize));
  if (!raw) return nullptr;
  auto* header = reinterpret_cast<MallocHeader*>(raw);
  header->unused = 0;
  header->size = static_cast<uint32_t>(size);
  if (layout.mode & kMallocModeGuards) {
    std::memcpy(header->guards, kGuardText, 8);
    std::memcpy(raw + kHeaderSize + size, kGuardText, 8);
  } else {
    std::memset(header->guards, 0, 8);
  }
  return raw + kHeaderSize;
}

bool ZVCheckMallocGuards(const void* block) {
  ZVMallocLayout layout = ZVGetMallocLayout();
  if (!block || layout.plainLayout || !(layout.mode & kMallocModeHeader) || !(layout.mode & kMallocModeGuards))
    return true;
  const auto* data = static_cast<const unsigned char*>(block);
  const auto* header = reinterpret_cast<const MallocHeader*>(data - kHeaderSize);
  return std::memcmp(header->guards, kGuardText, 8) == 0 && std::memcmp(data + header->size, kGuardText, 8) == 0;
}

void ZVFree(void* block) {
  if (!block) return;
  ZVMallocLayout layout = ZVGetMallocLayout();
  if (layout.plainLayout || !(layout.mode & kMallocModeHeader)) {
    std::free(block);
    return;
  }
  // A damaged block is reported by the check and freed all the same.
  if ((layout.mode & kMallocModeCheck) && !ZVCheckMallocGuards(block)) ZVMallocGuardCheckFailed(block);
  std::free(static_cast<unsigned char*>(block) - kHeaderSize);
}

void* ZVOperatorNew(size_t size) {
  void* p = ZVMalloc(size == 0 ? 1 : size);
  if (!p) throw ZVBadAlloc();
  return p;
}

void* ZVOperatorNew(size_t size, const std::nothrow_t&) noexcept { return ZVMalloc(size == 0 ? 1 : size); }

void ZVOperatorDelete(void* block) noexcept { ZVFree(block); }

void* ZVOperatorNewArray(size_t size) { return ZVOperatorNew(size); }

void* ZVOperatorNewArray(size_t size, const std::nothrow_t& nt) noexcept { return ZVOperatorNew(size, nt); }

void ZVOperatorDeleteArray(void* block) noexcept { ZVFree(block); }

TrackedMallocFree_Service* TrackedMallocFreeService() { return TrackedMallocFree_Service::Instance(); }

void TrackedMallocFree_Service::AddDependencies(IServiceDependencyList* list) {
  list->AddDependency(MemoryManagerService());
}
