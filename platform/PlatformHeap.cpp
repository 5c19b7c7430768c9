// Heap and environment services of the platform layer on Linux. The C
// library's heap has no in-place growth of its own, so `_expand` succeeds
// exactly when the block's usable size already covers the request.
#include "zorvik/PlatformHeap.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace qxplatform {

void* _expand(void* block, size_t size) {
  if (!block) return nullptr;
  return malloc_usable_size(block) >= size ? block : nullptr;
}

uint64_t GetProcessHeapBusyBytes() {
  struct mallinfo2 info = mallinfo2();
  return static_cast<uint64_t>(info.uordblks) + static_cast<uint64_t>(info.hblkhd);
}

uint32_t GetEnvironmentVariableA(const char* name, char* buffer, uint32_t size, bool* found) {
  const char* value = name ? std::getenv(name) : nullptr;
  if (found) *found = value != nullptr;
  if (!value) return 0;
  size_t length = std::strlen(value);
  if (length >= UINT32_MAX) return 0;
  if (!buffer || length + 1 > size) return static_cast<uint32_t>(length + 1);
  std::memcpy(buffer, value, length + 1);
  return static_cast<uint32_t>(length);
}

bool SetEnvironmentVariableA(const char* name, const char* value) {
  if (!name || !*name) return false;
  return (value ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

uint32_t GetActiveProcessorCount(uint16_t /*group*/) {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<uint32_t>(n) : 1u;
}

bool GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
  if (!status) return false;
  long pages = sysconf(_SC_PHYS_PAGES);
  long avail = sysconf(_SC_AVPHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || avail < 0 || pageSize <= 0) return false;
  status->ullTotalPhys = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
  status->ullAvailPhys = static_cast<uint64_t>(avail) * static_cast<uint64_t>(pageSize);
  return true;
}

}  // namespace qxplatform
