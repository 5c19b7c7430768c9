// The VLX hypervisor: answers its own leaf 0x5F584C56 with a version word
// such as 123 for version 1.2.
#include "CPUDataCollectors.h"

namespace {
constexpr uint32_t kVLXAnswer = 0x564C585Fu;
}

int32_t VLXHypervisorDataCollector::Initialize() {
  m_leaf = CollectRawCPUID(0x5F584C56u, 0);
  return m_leaf.eax == kVLXAnswer ? kCPUInfoSuccess : kCPUInfoFailed;
}

int32_t VLXHypervisorDataCollector::Collect(HypervisorInfo& info) {
  HypervisorDataCollector::Collect(info);
  if (m_leaf.eax != kVLXAnswer) return kCPUInfoFailed;
  const uint32_t v = m_leaf.ebx & 0xFFFF;
  info.m_majorVersion = static_cast<uint16_t>(v / 100);
  info.m_minorVersion = static_cast<uint16_t>((v % 100) / 10);
  return kCPUInfoSuccess;
}
