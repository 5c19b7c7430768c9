// Cyrix: model-table descriptions (the 6x86L by its CX8 flag), and what the
// Cyrix line (Cyrix and NSC) shares: the leaves it has, the 6x86MX flag and
// one default unified L1 cache.
#include "CPUDataCollectors.h"
#include "CPUInfoInternal.h"

namespace {
// Rows are matched on the base family and model from leaf 1 by DescribeFromModelTable. A family
// and model pair missing here falls back to the formatted vendor, family, model and stepping text.
const CPUModelEntry kCyrixModels[] = {
    {4, 4, "Cyrix MediaGX / GXm"},
    {4, 9, "Cyrix 5x86"},
    {5, 2, "Cyrix M1 6x86"},
    {5, 4, "Cyrix M1 WinChip (C6) MediaGX MMX Enhanced (GXm)"},
    {5, 8, "Cyrix M1 WinChip 2 (C6-2)"},
    {5, 9, "Cyrix M1 WinChip 3 (C6-2)"},
    {6, 0, "Cyrix MII (6x86MX)"},
    {6, 5, "Cyrix M2 (Cyrix III)"},
    {6, 6, "Cyrix WinChip C5A"},
    {6, 7, "Cyrix WinChip C5B / WinChip C5C"},
    {6, 8, "Cyrix WinChip C5N"},
    {6, 9, "Cyrix WinChip C5XL / WinChip C5P"},
};
}  // namespace

CyrixDataCollector::CyrixDataCollector()
    : CyrixLineDataCollector("Cyrix", kCyrixModels, sizeof kCyrixModels / sizeof kCyrixModels[0]) {}

void CyrixDataCollector::CollectDescription(CPUInfo& d) {
  // Family 5 model 2 is listed in the table as the 6x86. It is named 6x86L only when d already
  // carries the CX8 flag, so this depends on the features having been collected into d beforehand.
  if (m_family == 5 && m_model == 2 && d.HasFeature(CPUFeatureCX8())) {
    d.SetDescription("Cyrix 6x86L");
    return;
  }
  DescribeFromModelTable(d);
}

// --- The Cyrix line ---------------------------------------------------------

bool CyrixLineDataCollector::IsReservedLeaf(uint32_t leaf) {
  // Only leaves 0, 1 and 0x80000000 through 0x80000005 are collected. Every other leaf, including
  // 2 through 0x7FFFFFFF, counts as reserved.
  return !(leaf <= 1 || (leaf >= 0x80000000u && leaf <= 0x80000005u));
}

void CyrixLineDataCollector::CollectFeatures(CPUInfo& d) {
  x86_x64_DataCollector::CollectFeatures(d);
  CollectExtendedFeatures(d);
}

void CyrixLineDataCollector::CollectExtendedFeatures(CPUInfo& d) {
  x86_x64_DataCollector::CollectExtendedFeatures(d);
  if (const RawCPUIDData* ext1 = Find(0x80000001u)) {
    // EDX bit 24 of leaf 0x80000001 is read as the 6x86MX flag, added on top of the shared
    // extended flags.
    if (ext1->edx & (1u << 24)) d.AddFeature(CPUFeature6x86MX());
  }
}

void CyrixLineDataCollector::CollectCaches(CPUInfo& d) {
  const RawCPUIDData* l1 = Find(0x80000005u);
  if (l1 == nullptr) return;
  // Only models 4 and 5 are expected. Any other model is reported but still gets the default cache
  // below.
  if (m_model != 4 && m_model != 5) {
    CPUINFO_REPORT(0, "%s Unrecognized CPU Family:%d Model:%d Stepping:%d", m_vendorName.c_str(), d.m_family,
                   d.m_model, d.m_stepping);
  }
  // A low ECX byte other than 0x80 is reported, but the same default record is added either way.
  if ((l1->ecx & 0xFF) != 0x80) {
    CPUINFO_REPORT(1,
                   "%s CPU F:%d M:%d S:%d unknown cache: %x; raw data: eax:%08x ebx:%08x ecx:%08x edx: %08x - "
                   "using defaults",
                   m_vendorName.c_str(), d.m_family, d.m_model, d.m_stepping, l1->ecx & 0xFF, l1->eax, l1->ebx,
                   l1->ecx, l1->edx);
  }
  // The record is a 16 KB (16 * 1024) level-1 unified cache. Beyond the low-byte check above,
  // nothing read from leaf 0x80000005 shapes it.
  d.m_caches.push_back(MakeDefaultCache(d, 1, CPUCacheData::kUnified, 16 * 1024, 4, 16, 1024));
}
