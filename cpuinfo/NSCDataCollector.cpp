// National Semiconductor (Geode): described by its brand text; one default
// unified L1 cache.
#include "CPUDataCollectors.h"
#include "CPUInfoInternal.h"

NSCDataCollector::NSCDataCollector() : x86_x64_DataCollector("NSC", nullptr, 0) {}

bool NSCDataCollector::IsReservedLeaf(uint32_t leaf) {
  return !(leaf <= 1 || (leaf >= 0x80000000u && leaf <= 0x80000005u));
}

void NSCDataCollector::CollectFeatures(CPUInfo& d) {
  x86_x64_DataCollector::CollectFeatures(d);
  CollectExtendedFeatures(d);
}

void NSCDataCollector::CollectExtendedFeatures(CPUInfo& d) {
  x86_x64_DataCollector::CollectExtendedFeatures(d);
  if (const RawCPUIDData* ext1 = Find(0x80000001u)) {
    if (ext1->edx & (1u << 24)) d.AddFeature(CPUFeature6x86MX());
  }
}

void NSCDataCollector::CollectCaches(CPUInfo& d) {
  const RawCPUIDData* l1 = Find(0x80000005u);
  if (l1 == nullptr) return;
  if (m_model != 4 && m_model != 5) {
    CPUINFO_REPORT(0, "NSC Unrecognized CPU Family:%d Model:%d Stepping:%d", d.m_family, d.m_model, d.m_stepping);
  }
  if ((l1->ecx & 0xFF) != 0x80) {
    CPUINFO_REPORT(1,
                   "NSC CPU F:%d M:%d S:%d unknown cache: %x; raw data: eax:%08x ebx:%08x ecx:%08x edx: %08x - "
                   "using defaults",
                   d.m_family, d.m_model, d.m_stepping, l1->ecx & 0xFF, l1->eax, l1->ebx, l1->ecx, l1->edx);
  }
  d.m_caches.push_back(MakeDefaultCache(d, 1, CPUCacheData::kUnified, 16 * 1024, 4, 16, 1024));
}
