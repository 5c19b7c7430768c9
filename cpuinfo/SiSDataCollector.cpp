// SiS: default L1 caches.
#include "CPUDataCollectors.h"
#include "CPUInfoInternal.h"

namespace {
const CPUModelEntry kSiSModels[] = {{5, 0, "SiS 55x"}};
}

// The count 1 matches the single table row.
SiSDataCollector::SiSDataCollector() : Genericx86DataCollector("SiS", kSiSModels, 1) {}

void SiSDataCollector::CollectCaches(CPUInfo& d) {
  // Only model 0 is in the table. Any other model is reported but still gets the same default L1
  // pair.
  if (m_model != 0) CPUINFO_REPORT(1, "SiS: Using default cache data for F:%d M:%d S:%d", m_family, m_model, m_stepping);
  d.m_caches.push_back(MakeDefaultCache(d, 1, CPUCacheData::kData, 8 * 1024, 2, 16, 512));
  d.m_caches.push_back(MakeDefaultCache(d, 1, CPUCacheData::kInstruction, 8 * 1024, 2, 16, 512));
}
