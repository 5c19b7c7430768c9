// Microsoft's hypervisor: the "Hv#1" interface and the version of leaf 0x40000002.
#include <cstring>

#include "CPUDataCollectors.h"

int32_t MSHypervisorDataCollector::Collect(HypervisorInfo& info) {
  if (x86HypervisorDataCollector::Collect(info) != kCPUInfoSuccess) return kCPUInfoFailed;
  const RawCPUIDData* iface = Find(0x40000001u);
  if (iface == nullptr || iface->eax != 0x31237648u) return kCPUInfoFailed;  // "Hv#1"
  // The four bytes of eax are copied in memory order, which on little-endian x86 yields the
  // interface signature text; the fifth byte terminates it.
  std::memcpy(info.m_interfaceSignature, &iface->eax, 4);
  info.m_interfaceSignature[4] = '\0';
  // Leaf 0x40000002 is optional; without it the version fields keep the values the base collector
  // left. Major is the high half of ebx, minor the low half.
  if (const RawCPUIDData* version = Find(0x40000002u)) {
    info.m_majorVersion = static_cast<uint16_t>(version->ebx >> 16);
    info.m_minorVersion = static_cast<uint16_t>(version->ebx & 0xFFFF);
  }
  return kCPUInfoSuccess;
}
