// Xen (and the Novell shim): the version of leaf 0x40000001.
#include "CPUDataCollectors.h"

int32_t XenHypervisorDataCollector::Collect(HypervisorInfo& info) {
  if (x86HypervisorDataCollector::Collect(info) != kCPUInfoSuccess) return kCPUInfoFailed;
  const RawCPUIDData* version = Find(0x40000001u);
  if (version == nullptr) return kCPUInfoFailed;
  info.m_majorVersion = static_cast<uint16_t>(version->eax >> 16);
  info.m_minorVersion = static_cast<uint16_t>(version->eax & 0xFFFF);
  return kCPUInfoSuccess;
}
