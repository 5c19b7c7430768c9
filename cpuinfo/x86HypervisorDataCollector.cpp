// The generic hypervisor collector: stores the hypervisor leaves above
// 0x40000000 that the hypervisor announces. Base of the vendor ones.
#include "CPUDataCollectors.h"

int32_t x86HypervisorDataCollector::Initialize() {
  const RawCPUIDData base = CollectRawCPUID(0x40000000u, 0);
  if (base.eax >= 0x40000001u && base.eax <= 0x400000FFu) {
    for (uint32_t leaf = 0x40000001u; leaf <= base.eax; ++leaf) m_raw.push_back(CollectRawCPUID(leaf, 0));
  }
  return m_raw.empty() ? kCPUInfoFailed : kCPUInfoSuccess;
}

int32_t x86HypervisorDataCollector::Collect(HypervisorInfo& info) {
  HypervisorDataCollector::Collect(info);
  return m_raw.size() < 2 ? kCPUInfoFailed : kCPUInfoSuccess;
}
