// The topology store: which package each APIC id belongs to, and per package
// the cores with their threads, counted from the collected descriptions. The
// counts of packages, cores per package and threads per core come from here
// where a collector left them open. Process-wide; grows only.
#include <map>
#include <set>

#include "CPUInfoInternal.h"
#include "MachineInfo.h"

namespace {

struct TopologyStore {
  std::map<uint32_t, uint8_t> packageOfAPICID;
  std::map<uint8_t, std::map<uint8_t, std::set<uint8_t>>> packages;  // package -> core -> threads
};

TopologyStore& Store() {
  static TopologyStore* store = new TopologyStore;  // lives until the process ends
  return *store;
}

uint32_t OneIfZero(uint32_t count, const char* what) {
  if (count != 0) return count;
  CPUINFO_REPORT(2, "No CPU information has been collected! %s count is invalid. Defaulting to 1.", what);
  return 1;
}

}  // namespace

void ResetTopologyStore() { Store() = TopologyStore(); }

void EnterIntoTopologyStore(CPUInfo& d) {
  TopologyStore& s = Store();
  auto known = s.packageOfAPICID.find(d.m_fullAPICID);
  if (known != s.packageOfAPICID.end()) {
    d.m_packageID = known->second;
    return;
  }
  auto package = s.packages.find(d.m_packageID);
  if (package == s.packages.end()) {
    s.packageOfAPICID[d.m_fullAPICID] = d.m_packageID;
    s.packages[d.m_packageID][d.m_coreID].insert(d.m_threadID);
    return;
  }
  // A second processor in a package is counted only when the package may hold several.
  if (!d.HasFeature(CPUFeatureMT())) return;
  s.packageOfAPICID[d.m_fullAPICID] = d.m_packageID;
  package->second[d.m_coreID].insert(d.m_threadID);
}

uint32_t TopologyPackageCount() { return static_cast<uint32_t>(Store().packages.size()); }
uint32_t TopologyAPICIDCount() { return static_cast<uint32_t>(Store().packageOfAPICID.size()); }

uint32_t TopologyCoresPerPackage(const CPUInfo& d) {
  const TopologyStore& s = Store();
  auto package = s.packages.find(d.m_packageID);
  if (package == s.packages.end()) return 1;
  return OneIfZero(static_cast<uint32_t>(package->second.size()), "Cores/Package");
}

uint32_t TopologyThreadsPerCore(const CPUInfo& d) {
  const TopologyStore& s = Store();
  auto package = s.packages.find(d.m_packageID);
  if (package == s.packages.end()) return 1;
  auto core = package->second.find(d.m_coreID);
  if (core == package->second.end()) return 1;
  return OneIfZero(static_cast<uint32_t>(core->second.size()), "Threads/Core");
}

uint32_t TopologyMaxLogicalPerPackage(const CPUInfo& d) {
  const TopologyStore& s = Store();
  auto package = s.packages.find(d.m_packageID);
  if (package == s.packages.end()) return 1;
  uint32_t best = 0;
  const uint32_t cores = static_cast<uint32_t>(package->second.size());
  for (const auto& core : package->second) {
    const uint32_t n = static_cast<uint32_t>(core.second.size()) * cores;
    if (n > best) best = n;
  }
  return OneIfZero(best, "MaxLogicalCores/Package");
}
