// VMware: recognised by its timing leaf 0x40000010; reported as 2.0.
#include "CPUDataCollectors.h"

int32_t VMWareHypervisorDataCollector::Collect(HypervisorInfo& info) {
  if (x86HypervisorDataCollector::Collect(info) != kCPUInfoSuccess) return kCPUInfoFailed;
  if (Find(0x40000010u) == nullptr) return kCPUInfoFailed;
  info.m_majorVersion = 2;
  info.m_minorVersion = 0;
  return kCPUInfoSuccess;
}
