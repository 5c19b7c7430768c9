// The machine description and what it is made of: cache records, the per-processor
// description, thread pinning, the topology store and MachineInfo itself.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <vector>

#include "zorvik/CPUFunctions.h"
#include "zorvik/CPUInfo.h"
#include "zorvik/PlatformCPU.h"

class IHypervisorInfo;

// One cache or TLB.
class CPUCacheData : public ICPUCacheData {
 public:
  static constexpr uint32_t kNumDefinedLevels = 8;
  enum Role : uint32_t { kRoleTLB = 1, kRoleCache = 2 };
  enum Type : uint32_t { kData = 1, kInstruction = 2, kUnified = 3, kTrace = 4, kPrefetch = 5 };
  enum EntryType : uint32_t { kPages = 1, kLines = 2, kMicroOps = 3 };

  uint32_t GetRole() const override { return m_role; }
  uint32_t GetLevel() const override { return m_level; }
  uint32_t GetType() const override { return m_type; }
  int32_t GetAssociativity() const override { return m_associativity; }
  uint32_t GetEntryType() const override { return m_entryType; }
  uint32_t GetEntrySize() const override { return m_entrySize; }
  uint32_t GetCount() const override { return m_count; }
  uint64_t GetSize() const override { return m_size; }
  uint32_t GetSharingCount() const override { return m_sharingCount; }
  bool IsShared() const override { return m_shared != 0; }

  uint32_t GetNumSharingAPICIDs() const { return static_cast<uint32_t>(m_sharingAPICIDs.size()); }
  int32_t GetCacheID() const { return m_cacheID; }
  int32_t GetIndexInGroup() const { return m_indexInGroup; }
  // The i-th smallest id, 0xFFFF past the end.
  uint16_t GetSharingAPICID(uint32_t i) const;

  // Levels of 8 or more are refused with a report.
  void SetLevel(uint32_t level);
  // For a cache whose size is known as a range: the upper bound.
  void SetUpperSizeBound(uint64_t bound);
  uint64_t GetUpperSizeBound() const { return static_cast<uint64_t>(m_attr3) << 32 | m_attr2; }
  // cacheID and indexInGroup from the APIC id, the low BitsToRepresent
  // (sharingCount) bits being the index; the APIC id joins the sharing set.
  void SetSharingFromAPICID(uint32_t fullAPICID, uint8_t apicID);
  // The same cache: role, level, type, associativity, entryType, entrySize,
  // size and cacheID all equal.
  bool IsSameCache(const CPUCacheData& other) const;

  uint32_t m_role = 0;
  uint32_t m_level = 0;
  uint32_t m_type = 0;
  int32_t m_associativity = 0;
  uint32_t m_entryType = 0;
  uint32_t m_entrySize = 0;
  // TLB: further page sizes. Cache: sets or lines per tag, then the upper
  // size bound (low, high).
  uint32_t m_attr1 = 0;
  uint32_t m_attr2 = 0;
  uint32_t m_attr3 = 0;
  uint32_t m_count = 0;
  uint64_t m_size = 0;
  uint8_t m_deterministic = 0;
  uint8_t m_lowerLevelsInvalidated = 1;
  uint8_t m_inclusive = 0;
  uint32_t m_sharingCount = 1;
  uint8_t m_sectored = 0;
  uint8_t m_shared = 0;
  uint8_t m_merged = 0;
  int32_t m_cacheID = -1;
  int32_t m_indexInGroup = -1;
  std::set<uint16_t> m_sharingAPICIDs;
};

// The description of one logical processor.
class CPUInfo : public ICPUInfo {
 public:
  CPUInfo() { Reset(); }

  void Release() override {}
  const char* GetVendorName() const override { return m_vendor->signature; }
  uint32_t GetVendorID() const override { return m_vendor->id; }
  const char* GetDescription() const override { return m_description; }
  const CPUFeatureFlagSet* GetFeatureFlags() const override { return &m_features; }
  uint32_t GetMaxLogicalPerPackage() const override;
  uint32_t GetCoresPerPackage() const override;
  uint32_t GetThreadsPerCore() const override;
  const ICPUCacheData* FindCache(uint32_t level) const override;
  const ICPUCacheData* GetCache(uint32_t i) const override;
  uint32_t GetAPICID() const override { return m_apicID; }
  uint32_t GetThreadID() const override { return m_threadID; }
  uint32_t GetCoreID() const override { return m_coreID; }
  uint32_t GetPackageID() const override { return m_packageID; }

  uint32_t GetFullAPICID() const { return m_fullAPICID; }
  uint32_t GetCPUNumber() const { return m_cpuIndex; }
  uint32_t GetReservedValue() const { return m_reserved; }
  // The hypervisor this processor runs under, or null; the caller releases it.
  IHypervisorInfo* CreateHypervisorInfo() const;
  const CPUFeatureFlagSet* GetSIMDFeatureFlags() const { return &m_simdFeatures; }

  // Back to the values before a collection.
  void Reset();
  bool HasFeature(const CPUFeatureFlagSet& flag) const { return !(m_features & flag).IsEmpty(); }
  void AddFeature(const CPUFeatureFlagSet& flag) { m_features |= flag; }
  void RemoveFeature(const CPUFeatureFlagSet& flag) {
    m_features = m_features & CPUFeatureFlagSet(~flag.Low(), ~flag.High());
  }
  // Copies a text into the description, cut to fit.
  void SetDescription(const char* text);

  uint32_t m_reserved;
  const CPUVendorEntry* m_vendor;
  uint8_t m_family;
  uint16_t m_model;
  uint16_t m_stepping;
  uint8_t m_brandIndex;
  uint32_t m_fullAPICID;
  uint8_t m_apicID, m_threadID, m_coreID, m_packageID;
  uint8_t m_maxLogicalPerPackage, m_coresPerPackage, m_threadsPerCore;  // 0: counted
  uint8_t m_physicalAddressBits, m_linearAddressBits;
  CPUFeatureFlagSet m_features;
  std::vector<CPUCacheData> m_caches;
  char m_description[64];
  uint32_t m_cpuIndex;
  uint8_t m_affinityBit;
  uint32_t m_affinityMask;
  CPUFeatureFlagSet m_simdFeatures;
};

// The topology store: packages, cores and threads counted from the ids of
// the collected processors; process-wide.
void EnterIntoTopologyStore(CPUInfo& description);
uint32_t TopologyPackageCount();
uint32_t TopologyAPICIDCount();
uint32_t TopologyCoresPerPackage(const CPUInfo& description);
uint32_t TopologyThreadsPerCore(const CPUInfo& description);
uint32_t TopologyMaxLogicalPerPackage(const CPUInfo& description);

// Pins the calling thread to one processor for its lifetime.
class PutThreadOnCPU {
 public:
  static constexpr uint32_t kNoPin = 0x80000000u;
  enum Error : uint32_t { kNone = 0, kNoSuchCPU = 1, kNotAvailable = 2, kRefused = 4 };

  // n: the index of a processor among the set bits of the active processor
  // mask, or kNoPin to stay where the thread is.
  explicit PutThreadOnCPU(uint32_t n);
  ~PutThreadOnCPU();
  PutThreadOnCPU(const PutThreadOnCPU&) = delete;
  PutThreadOnCPU& operator=(const PutThreadOnCPU&) = delete;

  bool Failed() const { return m_error != kNone; }
  bool Pinned() const { return m_pinned; }

  uint32_t m_mask = 0;
  uint8_t m_cpuBit = 0;
  uint32_t m_previousMask = 0;
  ThreadAffinitySave m_previous;
  uint32_t m_error = kNone;
  bool m_pinned = false;
};

// The operating system's view, as the machine description reads it.
uint32_t QueryNumLogicalCPUs();
uint32_t QueryActiveProcessorMask(uint32_t numLogicalCPUs);

class MachineInfo : public IMachineInfo {
 public:
  MachineInfo();

  void Release() override { delete this; }
  uint32_t GetNumLogicalCPUs() const override { return m_numLogicalCPUs; }
  uint32_t GetNumProcessCPUs() const override;
  uint32_t GetNumPackages() const override;
  uint32_t GetActiveProcessorMask() const override { return m_activeProcessorMask; }
  uint32_t GetProcessAffinityMask() const override;
  bool AreAllCPUsIdentical() const override { return m_allIdentical; }
  ICPUInfo* GetCPU(uint32_t key) override;
  ICPUInfo* GetCPUByIndex(uint32_t i) override;
  bool GetReservedFlag() const override { return m_reservedFlag; }

  CPUInfo* FindCPUByNumber(uint32_t n);
  uint32_t GetNumCollectedCPUs() const { return static_cast<uint32_t>(m_cpuInfos.size()); }
  uint32_t CollectRemainingCPUs(uint8_t tries);

  // Fills the description from processor n (kNoPin: the current one); a result code.
  static int32_t CollectOnCPU(uint32_t n, CPUInfo& description);
  // Adds the description unless a processor with its identity is listed.
  // newProcessor: it was collected on a processor the thread was pinned to
  // and that has no description yet, so it is added whatever its ids.
  bool MergeDescription(const CPUInfo& description, bool newProcessor = false);

 private:
  void ComputeAllIdentical();
  // Collects the current processor and merges it when its APIC id is `key`.
  ICPUInfo* CollectCurrentAndMerge(int32_t key);
  void GetProcessMasks(uint32_t* mask, uint32_t* count) const;

  // A deque keeps the descriptions in place as the list grows, so pointers
  // handed out by GetCPU stay valid.
  std::deque<CPUInfo> m_cpuInfos;
  uint32_t m_numLogicalCPUs;
  uint32_t m_activeProcessorMask;
  bool m_allIdentical = true;
  bool m_reservedFlag = false;
};
