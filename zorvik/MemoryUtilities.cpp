// The block utilities the system uses instead of the standard ones.
#include <cstring>

#include "zorvik/ZVMemory.h"

int32_t BlockCmp(const void* a, const void* b, size_t length) {
  if (length == 0) return 0;
  int r = std::memcmp(a, b, length);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void ClearMem(void* dest, size_t length) {
  if (length) std::memset(dest, 0, length);
}

void MoveBlock(const void* src, void* dest, size_t length) {
  if (length) std::memmove(dest, src, length);
}
