// The platform layer's heap and process-environment services used by the
// memory manager: in-place resizing of C-library heap blocks, environment
// variables, the processor count and the machine's memory figures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorvik/PlatformNamespace.h"

namespace qxplatform {

// --- Heap -------------------------------------------------------------------

// Resizes a heap block (from malloc) in place: returns the block when it can
// hold `size` bytes without moving, else null and the block is unchanged. It
// never moves data; a shrink keeps the block as it is.
void* _expand(void* block, size_t size);

// Bytes of all busy blocks of the process heap.
uint64_t GetProcessHeapBusyBytes();

// --- Environment ------------------------------------------------------------

// Copies the value of an environment variable (names compared exactly) with
// its terminating NUL when it fits and returns its length without the NUL;
// when it does not fit, returns the size needed including the NUL and copies
// nothing. Returns 0 for a variable that is not set; an empty value also
// gives 0 but stores an empty text in a buffer of at least one byte, and
// `*found` (when given) tells the two apart.
uint32_t GetEnvironmentVariableA(const char* name, char* buffer, uint32_t size, bool* found = nullptr);
// Sets a variable for this process and the processes it starts; a null value
// removes it. False when it cannot be set.
bool SetEnvironmentVariableA(const char* name, const char* value);

// --- Machine ----------------------------------------------------------------

inline constexpr uint16_t ALL_PROCESSOR_GROUPS = 0xffff;
// The number of logical processors the process may run on (at least 1).
uint32_t GetActiveProcessorCount(uint16_t group);

struct MEMORYSTATUSEX {
  uint64_t ullTotalPhys;
  uint64_t ullAvailPhys;
};
// Fills the total and available physical memory; false when unknown.
bool GlobalMemoryStatusEx(MEMORYSTATUSEX* status);

}  // namespace qxplatform
