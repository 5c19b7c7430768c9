// The machine description: visits every processor of the system once at
// construction (pinning the thread there and letting the vendor's collector
// describe it), merges the descriptions into one list by processor identity
// and answers the core's questions about counts, masks and processors.
#include "MachineInfo.h"

#include <cstring>
#include <exception>
#include <new>

#include "CPUDataCollectors.h"
#include "CPUInfoInternal.h"
#include "CPUInfoSources.h"

// The nothrow form makes a failed allocation return null instead of throwing. The object is freed
// through Release, which deletes it.
IMachineInfo* CreateMachineInfo() { return new (std::nothrow) MachineInfo(); }

MachineInfo::MachineInfo()
    : m_numLogicalCPUs(QueryNumLogicalCPUs()), m_activeProcessorMask(QueryActiveProcessorMask(m_numLogicalCPUs)) {
  CPUInfo scratch;
  // Holds only the result of the most recent collection attempt, and that alone chooses which
  // report is given below.
  int32_t last = kCPUInfoSuccess;
  // Every processor the system reports gets its own description, even one
  // that answers with an APIC id another processor gave (a hypervisor may
  // give several virtual processors one id): the walk goes by processor
  // number, and a processor once described is not visited again.
  std::vector<bool> described(m_numLogicalCPUs, false);
  // Up to four passes are made over the processors. The loops stop as soon as there are as many
  // descriptions as reported processors. scratch is reused on each call because CollectOnCPU
  // resets it.
  for (int pass = 0; m_cpuInfos.size() < m_numLogicalCPUs && pass < 4; ++pass) {
    for (uint32_t i = 0; i < m_numLogicalCPUs && m_cpuInfos.size() < m_numLogicalCPUs; ++i) {
      if (described[i]) continue;
      last = CollectOnCPU(i, scratch);
      // A processor the process may not run on is left unmarked, so the next pass tries it again.
      if (last == kCPUInfoNotAccessible) continue;
      // Not-supported and failed results are still merged, carrying the default values
      // CollectOnCPU filled in.
      MergeDescription(scratch, true);
      described[i] = true;
    }
  }
  CPUInfoProcessState& state = CPUInfoState();
  // Each kind of report is passed its own process-wide flag, which is then set.
  if (last == kCPUInfoNotSupported) {
    ReportCPUInfoMessage(state.reportedNotSupported, __FILE__, __LINE__, 0,
                         "CPU data collection is not supported. Inserting default processor description.");
    state.reportedNotSupported = true;
  } else if (last == kCPUInfoFailed) {
    ReportCPUInfoMessage(state.reportedFailedNoData, __FILE__, __LINE__, 0,
                         "CPU data collection failed, returning no valid data. Inserting default processor "
                         "description.");
    state.reportedFailedNoData = true;
  } else if (m_cpuInfos.empty()) {
    ReportCPUInfoMessage(state.reportedFailed, __FILE__, __LINE__, 0,
                         "CPU data collection failed. Inserting default processor description.");
    state.reportedFailed = true;
  }
  // An empty list still gets one default entry, so GetCPU(kFirstCPU) and GetNumPackages always
  // find a first description.
  if (m_cpuInfos.empty()) {
    scratch.Reset();
    MergeDescription(scratch);
  }
  if (m_cpuInfos.size() > m_numLogicalCPUs) {
    CPUINFO_REPORT(0,
                   "Discovered more actual CPUs than the OS reported as available (logical processors). This can "
                   "arise, for example, when a Virtual Machine limits the number of processors it will use, or a "
                   "process's access to processors is restricted.");
  }
  // When collection is not supported, m_allIdentical keeps its initial true.
  if (!state.reportedNotSupported) ComputeAllIdentical();
}

int32_t MachineInfo::CollectOnCPU(uint32_t n, CPUInfo& d) {
  d.Reset();
  // These placeholder ids remain unless the collector overwrites them. With kNoPin they come from
  // the topology store's APIC id count instead of a processor number. The 8-bit fields keep only
  // the low byte, so id 300 becomes 44.
  const uint32_t id = n == PutThreadOnCPU::kNoPin ? TopologyAPICIDCount() : n;
  d.m_cpuIndex = id;
  d.m_fullAPICID = id;
  d.m_apicID = static_cast<uint8_t>(id);
  d.m_packageID = static_cast<uint8_t>(id);
  int32_t result = kCPUInfoNotSupported;
  // Any exception during pinning or collection ends as not supported. The pin's destructor still
  // restores the previous affinity while unwinding.
  try {
    PutThreadOnCPU pin(n);
    if (pin.Failed()) {
      // kNotAvailable (outside the process affinity, or an invalid-parameter pin) counts as not
      // accessible so the caller retries later; kNoSuchCPU and kRefused count as not supported.
      result = pin.m_error == PutThreadOnCPU::kNotAvailable ? kCPUInfoNotAccessible : kCPUInfoNotSupported;
    } else {
      // With kNoPin construction succeeds without pinning, so the affinity fields keep their reset
      // values.
      if (pin.Pinned()) {
        d.m_affinityBit = pin.m_cpuBit;
        d.m_affinityMask = pin.m_mask;
      }
      // Thirteen zeroed bytes hold the 12-byte vendor text plus its terminator. CPUID leaf 0
      // returns that text in EBX, EDX, ECX order.
      char signature[13] = {};
      const bool hasCPUID = CPUIDSupportedOnce();
      if (hasCPUID) {
        uint32_t ebx = 0, ecx = 0, edx = 0;
        SafeCPUID(0, 0, &ebx, &ecx, &edx);
        std::memcpy(signature, &ebx, 4);
        std::memcpy(signature + 4, &edx, 4);
        std::memcpy(signature + 8, &ecx, 4);
      } else {
        std::memcpy(signature, LookupVendorByID(0, false)->signature, 12);
      }
      // Without CPUID the processor is described as a family-4 part and reported as not supported.
      if (!hasCPUID) {
        d.m_family = 4;
        d.SetDescription("486-class CPU");
        result = kCPUInfoNotSupported;
      } else {
        const CPUVendorEntry* vendor = LookupVendorByName(signature, false);
        d.m_vendor = vendor;
        CPUDataCollector* collector = CreateCPUDataCollector(vendor->id, signature);
        // The collector is deleted on every path, including a failed Initialize; deleting null
        // does nothing.
        if (collector == nullptr || collector->Initialize() != kCPUInfoSuccess) {
          result = kCPUInfoFailed;
        } else {
          result = collector->Collect(d);
        }
        delete collector;
      }
      if (result == kCPUInfoSuccess) {
        // XCR0 is read only when XSAVE is present and the OS has enabled it (OSXSAVE), because
        // reading it otherwise faults. Without both, 0 is passed as the mask.
        const bool saveAreaOn = d.HasFeature(CPUFeatureXSAVE()) && d.HasFeature(CPUFeatureOSXSAVE());
        const uint64_t xcr0 = saveAreaOn ? GetXCR0(true) : 0;
        d.m_simdFeatures |= DeriveSIMDFeatureFlags(d.m_features, xcr0);
      }
    }
    if (result == kCPUInfoNotSupported || result == kCPUInfoFailed || result == kCPUInfoException) {
      CPUINFO_REPORT(0, "CPU information collection failed! Assuming minimal functionality.");
    }
    // An inaccessible processor is reported once per processor number per process, since
    // set::insert returns false on a repeat. Unlike every other result, it is not entered into the
    // topology store.
    if (result == kCPUInfoNotAccessible) {
      std::set<uint32_t>& reported = CPUInfoState().inaccessibleReported;
      if (reported.insert(n).second) {
        CPUINFO_REPORT(0,
                       "Unable to gather CPU information on CPU %u. The current process cannot access the "
                       "requested processor.",
                       n);
      }
    } else {
      EnterIntoTopologyStore(d);
    }
  } catch (...) {
    result = kCPUInfoNotSupported;
  }
  return result;
}

bool MachineInfo::MergeDescription(const CPUInfo& d, bool newProcessor) {
  const bool mt = d.HasFeature(CPUFeatureMT());
  bool add = true;
  // Where the thread merely ran, the ids are all that tell processors apart:
  // without MT a package holds one processor, and the same APIC id is the
  // same processor.
  for (auto it = m_cpuInfos.begin(); add && !newProcessor && it != m_cpuInfos.end(); ++it) {
    // An entry matches when the APIC ids are equal or, without MT, when the package ids are equal.
    // For example, non-MT descriptions with package 0 and APIC ids 0 and 1 count as one processor,
    // so the second is not added.
    add = !((!mt && it->m_packageID == d.m_packageID) || it->m_apicID == d.m_apicID);
  }
  if (add) {
    CPUInfo copy = d;
    // The index becomes the list position, which keeps GetCPUByIndex and FindCPUByNumber in
    // agreement.
    copy.m_cpuIndex = static_cast<uint32_t>(m_cpuInfos.size());
    // For each matching cache in the same package, both APIC ids are added to both sharing sets.
    // Example: threads 0 and 1 with the same L2; the new entry's L2 gains 0 and the listed entry's
    // L2 gains 1.
    if (mt) {
      for (CPUInfo& listed : m_cpuInfos) {
        if (listed.m_packageID != copy.m_packageID) continue;
        for (CPUCacheData& mine : copy.m_caches) {
          for (CPUCacheData& theirs : listed.m_caches) {
            if (!mine.IsSameCache(theirs)) continue;
            mine.m_sharingAPICIDs.insert(listed.m_apicID);
            theirs.m_sharingAPICIDs.insert(copy.m_apicID);
          }
        }
      }
    }
    m_cpuInfos.push_back(copy);
  }
  // MC and HT are checked on every entry after each merge; they are only ever added here, never
  // removed.
  for (CPUInfo& listed : m_cpuInfos) {
    if (listed.GetCoresPerPackage() > 1) listed.AddFeature(CPUFeatureMC());
    if (listed.GetThreadsPerCore() > 1) listed.AddFeature(CPUFeatureHT());
  }
  return add;
}

void MachineInfo::ComputeAllIdentical() {
  m_allIdentical = true;
  // An empty list counts as identical.
  if (m_cpuInfos.empty()) return;
  const CPUInfo& first = m_cpuInfos.front();
  for (const CPUInfo& d : m_cpuInfos) {
    if (d.GetVendorID() != first.GetVendorID() || d.m_family != first.m_family || d.m_model != first.m_model ||
        d.m_stepping != first.m_stepping || d.m_brandIndex != first.m_brandIndex ||
        d.m_maxLogicalPerPackage != first.m_maxLogicalPerPackage ||
        d.m_coresPerPackage != first.m_coresPerPackage || d.m_threadsPerCore != first.m_threadsPerCore ||
        d.HasFeature(CPUFeatureHT()) != first.HasFeature(CPUFeatureHT())) {
      m_allIdentical = false;
      return;
    }
  }
}

void MachineInfo::GetProcessMasks(uint32_t* mask, uint32_t* count) const {
  uint32_t processMask = 0, systemMask = 0, error = 0;
  // If the OS query fails, the process is assumed to run on one processor with mask 1.
  if (!CurrentOSSource().GetProcessAffinityMask(&processMask, &systemMask, &error)) {
    CPUINFO_REPORT(3, "Failed to retrieve processor affinity mask for this process. OS err code %d [0x%08x]",
                   static_cast<int>(error), error);
    *mask = 1;
    *count = 1;
    return;
  }
  *mask = processMask;
  uint32_t n = 0;
  // Counts the set bits among the low 32, stopping at the logical processor count. For example,
  // mask 0xFF with 4 logical processors gives 4.
  for (uint32_t b = 0; b < 32 && n < m_numLogicalCPUs; ++b) {
    if (processMask & (1u << b)) ++n;
  }
  *count = n;
}

uint32_t MachineInfo::GetProcessAffinityMask() const {
  uint32_t mask, count;
  GetProcessMasks(&mask, &count);
  return mask;
}

uint32_t MachineInfo::GetNumProcessCPUs() const {
  uint32_t mask, count;
  GetProcessMasks(&mask, &count);
  return count;
}

uint32_t MachineInfo::GetNumPackages() const {
  uint32_t p = TopologyPackageCount();
  if (p == 0) {
    CPUINFO_REPORT(2, "No CPU information has been collected! Package count is invalid. Defaulting to 1.");
    p = 1;
  }
  // q is the number of logical processors divided by the first description's cores times threads;
  // a zero product leaves q at 1. The result is the larger of p and q, capped at the logical
  // count. Example: p=1, 8 logical, 2 cores with 2 threads each: q=4, result 4.
  uint32_t q = 1;
  if (!m_cpuInfos.empty()) {
    const CPUInfo& first = m_cpuInfos.front();
    const uint32_t perPackage = first.GetCoresPerPackage() * first.GetThreadsPerCore();
    q = perPackage != 0 ? m_numLogicalCPUs / perPackage : 1;
  }
  const uint32_t n = p > q ? p : q;
  return n < m_numLogicalCPUs ? n : m_numLogicalCPUs;
}

ICPUInfo* MachineInfo::GetCPU(uint32_t key) {
  if (key == kFirstCPU) return m_cpuInfos.empty() ? nullptr : &m_cpuInfos.front();
  // The current processor's initial APIC id is used as the key. Any other key above 255 can never
  // match, because stored APIC ids are 8 bits.
  if (key == kCurrentCPU) {
    key = GetInitialAPICID(false);
  } else if (key > 255) {
    return nullptr;
  }
  for (CPUInfo& d : m_cpuInfos) {
    if (d.m_apicID == static_cast<uint8_t>(key)) return &d;
  }
  // An unlisted id is collected on whichever processor the thread is on, and the result is
  // accepted only if that processor has this id.
  return CollectCurrentAndMerge(static_cast<int32_t>(key));
}

ICPUInfo* MachineInfo::CollectCurrentAndMerge(int32_t key) {
  CPUInfo scratch;
  if (CollectOnCPU(PutThreadOnCPU::kNoPin, scratch) != kCPUInfoSuccess) return nullptr;
  // A negative key accepts whatever processor the thread is on.
  if (key >= 0 && scratch.m_apicID != static_cast<uint8_t>(key)) return nullptr;
  const bool added = MergeDescription(scratch);
  // The identity flag is recomputed only when the list grew.
  if (added) ComputeAllIdentical();
  CPUInfo* found = nullptr;
  // The last entry with this APIC id wins. It can be absent if the merge was refused on a package
  // match with a different APIC id.
  for (CPUInfo& d : m_cpuInfos) {
    if (d.m_apicID == scratch.m_apicID) found = &d;
  }
  if (found == nullptr) {
    CPUINFO_REPORT(2, "Failed to locate new CPU data entry.");
    return nullptr;
  }
  if (m_cpuInfos.size() > m_numLogicalCPUs) {
    CPUINFO_REPORT(0,
                   "Collected data for more CPUs than the OS reported. This is possible in certain virtual "
                   "environments.");
  }
  return found;
}

ICPUInfo* MachineInfo::GetCPUByIndex(uint32_t i) {
  if (i >= m_numLogicalCPUs) {
    CPUINFO_REPORT(2, "Requested CPU description for out-of-range index.");
    return nullptr;
  }
  if (i < m_cpuInfos.size()) return &m_cpuInfos[i];
  // Collects whichever processor the thread is running on, so the entry returned need not sit at
  // index i.
  return CollectCurrentAndMerge(-1);
}

CPUInfo* MachineInfo::FindCPUByNumber(uint32_t n) {
  for (CPUInfo& d : m_cpuInfos) {
    if (d.m_cpuIndex == n) return &d;
  }
  return nullptr;
}

uint32_t MachineInfo::CollectRemainingCPUs(uint8_t tries) {
  const uint32_t size = static_cast<uint32_t>(m_cpuInfos.size());
  if (size < m_numLogicalCPUs) {
    const uint32_t missing = m_numLogicalCPUs - size;
    // Runs the larger of the missing count and tries. For example, with 8 logical processors, 5
    // collected and tries 2, there are up to 3 rounds, ending early once the list is full.
    const uint32_t rounds = missing > tries ? missing : tries;
    CPUOSSource& os = CurrentOSSource();
    for (uint32_t r = 0; r < rounds && m_cpuInfos.size() < m_numLogicalCPUs; ++r) {
      // Yielding gives the scheduler a chance to move the thread, so each round may describe a
      // different processor.
      os.Yield();
      GetCPU(kCurrentCPU);
      os.Yield();
    }
  }
  return static_cast<uint32_t>(m_cpuInfos.size());
}
