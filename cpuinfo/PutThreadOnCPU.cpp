// Pinning the calling thread to one processor for the life of a scope, so
// that CPUID answers for that processor; the previous affinity comes back at
// the end of the scope.
#include "CPUInfoSources.h"
#include "MachineInfo.h"

uint32_t QueryNumLogicalCPUs() {
  const uint32_t n = CurrentOSSource().GetProcessorCount();
  return n < 1 ? 1 : n;
}

uint32_t QueryActiveProcessorMask(uint32_t numLogicalCPUs) {
  const uint32_t mask = CurrentOSSource().GetActiveProcessorMask();
  if (mask != 0) return mask;
  return numLogicalCPUs >= 32 ? 0xFFFFFFFFu : (1u << numLogicalCPUs) - 1;
}

PutThreadOnCPU::PutThreadOnCPU(uint32_t n) {
  if (n == kNoPin) {
    m_previousMask = kNoPin;
    return;
  }
  CPUOSSource& os = CurrentOSSource();
  const uint32_t numLogical = QueryNumLogicalCPUs();
  const uint32_t active = QueryActiveProcessorMask(numLogical);
  m_error = kNoSuchCPU;
  if (n >= numLogical) return;
  uint32_t seen = 0;
  uint32_t bit = 32;
  for (uint32_t b = 0; b < 32; ++b) {
    if ((active & (1u << b)) == 0) continue;
    if (seen++ == n) {
      bit = b;
      break;
    }
  }
  if (bit == 32) return;
  m_cpuBit = static_cast<uint8_t>(bit);
  m_mask = 1u << bit;
  uint32_t processMask = 0, systemMask = 0, error = 0;
  if (os.GetProcessAffinityMask(&processMask, &systemMask, &error) && (processMask & m_mask) == 0) {
    m_error = kNotAvailable;
    return;
  }
  if (!os.PinThread(bit, &m_previous, &error)) {
    m_error = error == kErrorInvalidParameter ? kNotAvailable : kRefused;
    return;
  }
  m_error = kNone;
  m_pinned = true;
  // Remember a nonzero previous mask: zero marks a failed pin.
  m_previousMask = m_previous.low32 != 0 ? m_previous.low32 : 0xFFFFFFFFu;
  os.Yield();  // resume on the target processor
}

PutThreadOnCPU::~PutThreadOnCPU() {
  if (!m_pinned) return;
  CPUOSSource& os = CurrentOSSource();
  os.RestoreThread(m_previous);
  os.Yield();
}
