// Small helpers of the flattened-data tests: the bytes a handle buffer holds.
#pragma once

#include <cstdint>
#include <vector>

#include "zorvik/DataBuffers.h"
#include "zorvik/MemoryManager.h"

namespace qxtest {

// Takes the buffer's handle and returns its bytes (empty when nothing was
// written); the handle is disposed.
inline std::vector<uint8_t> TakeBytes(HandleOutputBuf& buffer) {
  UHandle h = buffer.GetHandle(1);
  if (!h) return {};
  std::vector<uint8_t> bytes(*h, *h + DSGetHandleSize(h));
  DSDisposeHandle(h);
  return bytes;
}

}  // namespace qxtest
