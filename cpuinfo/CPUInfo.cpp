// The description of one logical processor: what the collectors fill in,
// the counts that fall back to the topology store, the cache look-ups, and
// the hypervisor information made on request.
#include <cstring>
#include <new>

#include "CPUDataCollectors.h"
#include "CPUInfoInternal.h"
#include "CPUInfoSources.h"
#include "MachineInfo.h"

void CPUInfo::Reset() {
  m_reserved = 1;
  m_vendor = LookupVendorByID(0, false);
  m_family = 0;
  m_model = 0;
  m_stepping = 0;
  m_brandIndex = 0;
  m_fullAPICID = 0;
  m_apicID = m_threadID = m_coreID = m_packageID = 0;
  m_maxLogicalPerPackage = m_coresPerPackage = m_threadsPerCore = 1;
  m_physicalAddressBits = m_linearAddressBits = 32;
  m_features.Clear();
  m_caches.clear();
  std::memset(m_description, 0, sizeof m_description);
  m_cpuIndex = 0;
  m_affinityBit = 0;
  m_affinityMask = 1;
  m_simdFeatures.Clear();
}

void CPUInfo::SetDescription(const char* text) {
  std::strncpy(m_description, text != nullptr ? text : "", sizeof m_description - 1);
  m_description[sizeof m_description - 1] = '\0';
}

uint32_t CPUInfo::GetMaxLogicalPerPackage() const {
  return m_maxLogicalPerPackage != 0 ? m_maxLogicalPerPackage : TopologyMaxLogicalPerPackage(*this);
}

uint32_t CPUInfo::GetCoresPerPackage() const {
  return m_coresPerPackage != 0 ? m_coresPerPackage : TopologyCoresPerPackage(*this);
}

uint32_t CPUInfo::GetThreadsPerCore() const {
  return m_threadsPerCore != 0 ? m_threadsPerCore : TopologyThreadsPerCore(*this);
}

const ICPUCacheData* CPUInfo::FindCache(uint32_t level) const {
  for (const CPUCacheData& c : m_caches) {
    if (c.m_role == CPUCacheData::kRoleCache && c.m_level == level && c.m_type == CPUCacheData::kData) return &c;
  }
  for (const CPUCacheData& c : m_caches) {
    if (c.m_role == CPUCacheData::kRoleCache && c.m_level == level && c.m_type == CPUCacheData::kUnified) return &c;
  }
  return nullptr;
}

const ICPUCacheData* CPUInfo::GetCache(uint32_t i) const {
  return i < m_caches.size() ? &m_caches[i] : nullptr;
}

namespace {

// The index among the set bits of the active mask of the processor this
// description was collected on; after merging, cpuIndex is the position in
// the machine's list, which differs once a processor was out of reach.
uint32_t PinIndexOf(const CPUInfo& d) {
  const uint32_t active = QueryActiveProcessorMask(QueryNumLogicalCPUs());
  if (d.m_affinityBit < 32 && d.m_affinityMask == (1u << d.m_affinityBit) && (active & d.m_affinityMask)) {
    uint32_t index = 0;
    for (uint32_t b = 0; b < d.m_affinityBit; ++b) {
      if (active & (1u << b)) ++index;
    }
    return index;
  }
  return d.m_cpuIndex;
}

}  // namespace

IHypervisorInfo* CPUInfo::CreateHypervisorInfo() const {
  HypervisorInfo* info = nullptr;
  try {
    PutThreadOnCPU pin(PinIndexOf(*this));
    if (pin.Failed()) return nullptr;
    if (!IsHypervisorRunning() && !IsVLXHypervisorRunning()) return nullptr;
    HypervisorDataCollector* collector = CreateHypervisorDataCollector();
    if (collector == nullptr) return nullptr;
    if (collector->Initialize() == 0) {
      info = new (std::nothrow) HypervisorInfo(m_cpuIndex);
      if (info != nullptr) collector->Collect(*info);
    }
    delete collector;
  } catch (...) {
    delete info;
    return nullptr;
  }
  return info;
}
