// Vortex86: default L1 and L2 caches.
#include "CPUDataCollectors.h"
#include "CPUInfoInternal.h"

namespace {
const CPUModelEntry kVortex86Models[] = {
    {5, 2, "Vortex86DX / PDX-600"}, {5, 5, "Vortex86DX / PDX-600"}, {5, 8, "Vortex86MX PMX-1000"}};
}

// The count 3 matches the rows; models 2 and 5 share a name.
Vortex86DataCollector::Vortex86DataCollector() : Genericx86DataCollector("Vortex86", kVortex86Models, 3) {}

void Vortex86DataCollector::CollectCaches(CPUInfo& d) {
  // Only the three table models stay silent, but every model gets the same caches.
  if (m_model != 2 && m_model != 5 && m_model != 8) {
    CPUINFO_REPORT(1, "Vortex86: Using default cache data for F:%d M:%d S:%d", m_family, m_model, m_stepping);
  }
  // The L1 caches are 16 KB, 4-way, 32-byte lines, 16384 / 32 = 512 lines. The L2 has 262144 / 64
  // = 4096 lines.
  d.m_caches.push_back(MakeDefaultCache(d, 1, CPUCacheData::kData, 16 * 1024, 4, 32, 512));
  d.m_caches.push_back(MakeDefaultCache(d, 1, CPUCacheData::kInstruction, 16 * 1024, 4, 32, 512));
  d.m_caches.push_back(MakeDefaultCache(d, 2, CPUCacheData::kUnified, 256 * 1024, 4, 64, 4096));
}
