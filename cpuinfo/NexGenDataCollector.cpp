// NexGen: the Nx586's caches; its L2 size is known only as a range.
#include "CPUDataCollectors.h"
#include "CPUInfoInternal.h"

namespace {
const CPUModelEntry kNexGenModels[] = {{5, 0, "NexGen Nx586"}, {5, 1, "NexGen Nx586"}};
}

NexGenDataCollector::NexGenDataCollector() : Genericx86DataCollector("NexGen", kNexGenModels, 2) {}

void NexGenDataCollector::CollectCaches(CPUInfo& d) {
  if (!(m_family == 5 && (m_model == 0 || m_model == 1))) {
    CPUINFO_REPORT(1, "NexGen CPU F:%d M:%d S:%d unrecognized CPU. Using Nx586 defaults.", m_family, m_model,
                   m_stepping);
  }
  d.m_caches.push_back(MakeDefaultCache(d, 1, CPUCacheData::kInstruction, 16 * 1024, 4, 32, 512));
  d.m_caches.push_back(MakeDefaultCache(d, 1, CPUCacheData::kData, 16 * 1024, 4, 32, 512));
  CPUCacheData l2 = MakeDefaultCache(d, 2, CPUCacheData::kUnified, 256 * 1024, 4, 32, 8192);
  l2.SetUpperSizeBound(1024 * 1024);
  l2.m_shared = 1;  // a size given as a range counts as shared
  d.m_caches.push_back(l2);
}
