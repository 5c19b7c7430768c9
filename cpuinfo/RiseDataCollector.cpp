// Rise: default caches, with an L2 on the iDragon II.
#include "CPUDataCollectors.h"

namespace {
// Each row maps family 5 and a model number to a name; models 8 and 9 are the iDragon II rows that
// CollectCaches gives an L2.
const CPUModelEntry kRiseModels[] = {{5, 0, "Rise mP6 iDragon (.25u)"},
                                     {5, 1, "Rise mP6 iDragon"},
                                     {5, 2, "Rise mP6 iDragon (.18u)"},
                                     {5, 8, "Rise mP6 iDragon II (.25u)"},
                                     {5, 9, "Rise mP6 iDragon II (.18u)"}};
}

// The literal 5 is the row count of kRiseModels and must be changed along with the table.
RiseDataCollector::RiseDataCollector() : Genericx86DataCollector("Rise", kRiseModels, 5) {}

void RiseDataCollector::CollectCaches(CPUInfo& d) {
  if (m_model == 8 || m_model == 9) {
    // The L2 is pushed before the two L1 caches. Its last argument, 8192, is size over line size:
    // 262144 / 32.
    d.m_caches.push_back(MakeDefaultCache(d, 2, CPUCacheData::kUnified, 256 * 1024, 2, 32, 8192));
  }
  // Every model gets the same L1 pair: 8 KB, 2-way, 16-byte lines, 8192 / 16 = 512 lines each.
  d.m_caches.push_back(MakeDefaultCache(d, 1, CPUCacheData::kData, 8 * 1024, 2, 16, 512));
  d.m_caches.push_back(MakeDefaultCache(d, 1, CPUCacheData::kInstruction, 8 * 1024, 2, 16, 512));
}
