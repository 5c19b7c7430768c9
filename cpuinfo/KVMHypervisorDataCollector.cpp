// KVM: announces no version; reported as 2.6.
#include "CPUDataCollectors.h"

int32_t KVMHypervisorDataCollector::Collect(HypervisorInfo& info) {
  if (x86HypervisorDataCollector::Collect(info) != kCPUInfoSuccess) return kCPUInfoFailed;
  // Only the presence of leaf 0x40000001 is checked, not its contents; without it the collection
  // fails.
  if (Find(0x40000001u) == nullptr) return kCPUInfoFailed;
  info.m_majorVersion = 2;
  info.m_minorVersion = 6;
  return kCPUInfoSuccess;
}
