// UMC: a default L1 data cache.
#include "CPUDataCollectors.h"
#include "CPUInfoInternal.h"

namespace {
const CPUModelEntry kUMCModels[] = {
    {4, 1, "UMC U5D (486DX)"}, {4, 2, "UMC U5S (486SX)"}, {4, 3, "UMC U486DX2"}, {4, 5, "UMC U486SX2"}};
}

// The count 4 matches the four table rows.
UMCDataCollector::UMCDataCollector() : Genericx86DataCollector("UMC", kUMCModels, 4) {}

void UMCDataCollector::CollectCaches(CPUInfo& d) {
  // Models 1 and 2 pass silently. Model 0 and anything above 2, including the table's models 3 and
  // 5, are reported.
  if (m_model == 0 || m_model > 2) {
    CPUINFO_REPORT(1, "UMC: Using default cache data for F:%d M:%d S:%d", m_family, m_model, m_stepping);
  }
  // There is only one 8 KB L1 data cache; no instruction cache is added.
  d.m_caches.push_back(MakeDefaultCache(d, 1, CPUCacheData::kData, 8 * 1024, 2, 16, 512));
}
