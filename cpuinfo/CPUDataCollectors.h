// The data collectors: each turns the CPUID leaves of the processor the
// thread is pinned to into one processor description. The base fixes the
// order of the steps; Genericx86DataCollector reads the standard leaves 0
// and 1, x86_x64_DataCollector adds the extended leaves up to the brand
// text, and the vendor collectors build on those two. The hypervisor
// collectors fill a HypervisorInfo the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MachineInfo.h"

// One executed CPUID.
struct RawCPUIDData {
  uint32_t leaf, subleaf, eax, ebx, ecx, edx;
};
using RawCPUIDList = std::vector<RawCPUIDData>;

// Registers cleared, then filled by SafeCPUID.
RawCPUIDData CollectRawCPUID(uint32_t leaf, uint32_t subleaf);
// The first record of the leaf (any subleaf), or null; every record of the
// leaf is appended to `all` when it is given.
const RawCPUIDData* FindRawCPUID(const RawCPUIDList& list, uint32_t leaf, RawCPUIDList* all = nullptr);

// One row of a vendor's model table: base family and base model.
struct CPUModelEntry {
  uint8_t family;
  uint8_t model;
  const char* name;
};

class CPUDataCollector : public ZVHeapObject {
 public:
  virtual ~CPUDataCollector() = default;
  virtual int32_t Initialize() { return -1; }
  // The five steps in order; a standard exception in any of them gives -4.
  virtual int32_t Collect(CPUInfo& description);
  virtual void SetSignature(CPUInfo&) {}
  virtual void CollectFeatures(CPUInfo&) {}
  virtual void CollectDescription(CPUInfo&) {}
  virtual void CollectTopology(CPUInfo&) {}
  virtual void CollectCaches(CPUInfo&) {}
};

// The collector for the vendor id and its signature; null when out of memory.
CPUDataCollector* CreateCPUDataCollector(uint32_t vendorID, const char* vendorSignature);

class Genericx86DataCollector : public CPUDataCollector {
 public:
  Genericx86DataCollector(const char* vendorName, const CPUModelEntry* modelTable, uint32_t modelRows);

  int32_t Initialize() override;
  int32_t Collect(CPUInfo& description) override;
  void SetSignature(CPUInfo& description) override;
  void CollectFeatures(CPUInfo& description) override;
  void CollectDescription(CPUInfo& description) override;

  virtual bool IsReservedLeaf(uint32_t leaf);
  virtual int32_t CollectData(uint32_t startLeaf, bool storeStart, uint32_t limit);
  virtual void CollectLeaf(uint32_t leaf);

  const RawCPUIDList& RawList() const { return m_raw; }
  const RawCPUIDData* Find(uint32_t leaf, RawCPUIDList* all = nullptr) const {
    return FindRawCPUID(m_raw, leaf, all);
  }

 protected:
  // The model-table name of the base family and model, or null.
  const char* ModelName() const;
  // The model-table name, else "<vendor> Family: .. Model: .. Stepping: .. CPU".
  void DescribeFromModelTable(CPUInfo& description) const;
  void Store(uint32_t leaf, uint32_t subleaf) { m_raw.push_back(CollectRawCPUID(leaf, subleaf)); }

  bool m_cpuidSupported;
  const CPUModelEntry* m_modelTable;
  uint32_t m_modelRows;
  std::string m_vendorName;
  RawCPUIDList m_raw;
  uint32_t m_signature = 0;
  uint8_t m_extFamily = 0, m_family = 0, m_model = 0, m_stepping = 0, m_extModel = 0, m_type = 0;
  uint32_t m_numLogicalCPUs;
};

class x86_x64_DataCollector : public Genericx86DataCollector {
 public:
  using Genericx86DataCollector::Genericx86DataCollector;

  int32_t Initialize() override;
  bool IsReservedLeaf(uint32_t leaf) override;
  void CollectFeatures(CPUInfo& description) override;
  void CollectDescription(CPUInfo& description) override;
  virtual void CollectExtendedFeatures(CPUInfo& description);

 protected:
  // The brand text of leaves 0x80000002 to 0x80000004 without leading
  // spaces; false when none of the three was gathered.
  bool BrandText(std::string& text) const;
  // Sets each flag whose bit is set in the register.
  struct FlagBit {
    uint32_t bit;
    const CPUFeatureFlagSet& (*flag)();
  };
  static void SetFlags(CPUInfo& description, uint32_t reg, const FlagBit* bits, size_t count);
};

class AMDDataCollector : public x86_x64_DataCollector {
 public:
  AMDDataCollector();
  bool IsReservedLeaf(uint32_t leaf) override;
  void CollectLeaf(uint32_t leaf) override;
  void SetSignature(CPUInfo& description) override;
  void CollectFeatures(CPUInfo& description) override;
  void CollectDescription(CPUInfo& description) override;
  void CollectTopology(CPUInfo& description) override;
  void CollectCaches(CPUInfo& description) override;

 private:
  int32_t Associativity(uint32_t code, uint32_t width, uint32_t level) const;
  void AddTLBs(CPUInfo& description, uint32_t reg, uint32_t level, uint32_t pageSize, uint32_t secondPageSize,
               uint32_t countBits);
  void AddCache(CPUInfo& description, uint32_t level, uint32_t type, uint64_t size, int32_t associativity,
                uint32_t linesPerTag, uint32_t lineSize);
};

class IntelDataCollector : public x86_x64_DataCollector {
 public:
  IntelDataCollector();
  bool IsReservedLeaf(uint32_t leaf) override;
  void CollectLeaf(uint32_t leaf) override;
  void SetSignature(CPUInfo& description) override;
  void CollectFeatures(CPUInfo& description) override;
  void CollectDescription(CPUInfo& description) override;
  void CollectTopology(CPUInfo& description) override;
  void CollectCaches(CPUInfo& description) override;

  bool HasBuggyCPUID2CacheEnum() const { return m_hasBuggyCPUID2CacheEnum; }

 private:
  bool IsAtomWithoutAtomBrand(const std::string& brand) const;
  bool IsAtom() const;
  void DecodeDescriptor(CPUInfo& description, uint8_t descriptor, bool& noHigherLevel, bool& useLeaf4);
  CPUCacheData DecodeLeaf4(const CPUInfo& description, const RawCPUIDData& raw) const;

  bool m_hasBuggyCPUID2CacheEnum = false;
  int32_t m_leaf0BState = -1;  // whether leaf 0x0B may be read: -1 not yet known
};

// Collectors that only add fixed default caches or a few steps.

// What Cyrix and its successor NSC share: only leaves 0, 1 and 0x80000000 to
// 0x80000005 exist, the 6x86MX flag of leaf 0x80000001, and one default
// unified L1 cache (reported under the vendor's name when leaf 0x80000005
// does not describe it as expected).
class CyrixLineDataCollector : public x86_x64_DataCollector {
 public:
  using x86_x64_DataCollector::x86_x64_DataCollector;
  bool IsReservedLeaf(uint32_t leaf) override;
  // The x86-64 features and then the extended ones, so that 6x86MX is seen.
  void CollectFeatures(CPUInfo& description) override;
  void CollectCaches(CPUInfo& description) override;
  void CollectExtendedFeatures(CPUInfo& description) override;
};

class NSCDataCollector : public CyrixLineDataCollector {
 public:
  NSCDataCollector();
};

class CyrixDataCollector : public CyrixLineDataCollector {
 public:
  CyrixDataCollector();
  void CollectDescription(CPUInfo& description) override;
};

class CentaurDataCollector : public x86_x64_DataCollector {
 public:
  CentaurDataCollector();
  bool IsReservedLeaf(uint32_t leaf) override;
  void CollectFeatures(CPUInfo& description) override;
  void CollectTopology(CPUInfo& description) override;
  void CollectCaches(CPUInfo& description) override;
  void CollectExtendedFeatures(CPUInfo& description) override;
};

class TransmetaDataCollector : public x86_x64_DataCollector {
 public:
  TransmetaDataCollector();
  int32_t Initialize() override;
  bool IsReservedLeaf(uint32_t leaf) override;
  void CollectDescription(CPUInfo& description) override;
  void CollectCaches(CPUInfo& description) override;
};

class SiSDataCollector : public Genericx86DataCollector {
 public:
  SiSDataCollector();
  void CollectCaches(CPUInfo& description) override;
};

class UMCDataCollector : public Genericx86DataCollector {
 public:
  UMCDataCollector();
  void CollectCaches(CPUInfo& description) override;
};

class RiseDataCollector : public Genericx86DataCollector {
 public:
  RiseDataCollector();
  void CollectCaches(CPUInfo& description) override;
};

class NexGenDataCollector : public Genericx86DataCollector {
 public:
  NexGenDataCollector();
  void CollectCaches(CPUInfo& description) override;
};

class Vortex86DataCollector : public Genericx86DataCollector {
 public:
  Vortex86DataCollector();
  void CollectCaches(CPUInfo& description) override;
};

// A default cache record (role 2, lines) with its sharing set from the APIC id.
CPUCacheData MakeDefaultCache(const CPUInfo& description, uint32_t level, uint32_t type, uint64_t size,
                              int32_t associativity, uint32_t lineSize, uint32_t count);

// --- Hypervisors -------------------------------------------------------------------

bool IsHypervisorRunning();
bool IsVLXHypervisorRunning();
// The hypervisor's row; writes the 12-character signature (not NUL-terminated)
// into signatureOut except under VLX.
const CPUVendorEntry* DetectHypervisorVendor(char* signatureOut);

class HypervisorInfo : public IHypervisorInfo {
 public:
  explicit HypervisorInfo(uint32_t cpuNumber);
  void Release() override { delete this; }
  uint32_t GetCPUNumber() const override { return m_cpuNumber; }
  const char* GetVendorName() const override { return m_vendor->signature; }
  uint32_t GetVendorID() const override { return m_vendor->id; }
  uint16_t GetMajorVersion() const override { return m_majorVersion; }
  uint16_t GetMinorVersion() const override { return m_minorVersion; }
  uint32_t GetInterfaceSignature() const override;
  const char* GetInterfaceSignatureText() const override { return m_interfaceSignature; }
  uint32_t GetReservedValue() const override { return m_reserved; }

  uint32_t m_cpuNumber;
  const CPUVendorEntry* m_vendor;
  uint16_t m_majorVersion = 0;
  uint16_t m_minorVersion = 0;
  uint32_t m_reserved = 1;
  char m_interfaceSignature[5] = {0, 0, 0, 0, 0};
};

class HypervisorDataCollector : public ZVHeapObject {
 public:
  explicit HypervisorDataCollector(uint32_t vendorID);
  virtual ~HypervisorDataCollector() = default;
  virtual int32_t Initialize() { return -1; }
  virtual int32_t Collect(HypervisorInfo& info);

 protected:
  const CPUVendorEntry* m_vendor;
};

class x86HypervisorDataCollector : public HypervisorDataCollector {
 public:
  explicit x86HypervisorDataCollector(uint32_t vendorID = 0) : HypervisorDataCollector(vendorID) {}
  int32_t Initialize() override;
  int32_t Collect(HypervisorInfo& info) override;

 protected:
  const RawCPUIDData* Find(uint32_t leaf) const { return FindRawCPUID(m_raw, leaf); }
  RawCPUIDList m_raw;
};

class MSHypervisorDataCollector : public x86HypervisorDataCollector {
 public:
  MSHypervisorDataCollector() : x86HypervisorDataCollector(kHypervisorMicrosoft) {}
  int32_t Collect(HypervisorInfo& info) override;
};

class XenHypervisorDataCollector : public x86HypervisorDataCollector {
 public:
  explicit XenHypervisorDataCollector(uint32_t vendorID) : x86HypervisorDataCollector(vendorID) {}
  int32_t Collect(HypervisorInfo& info) override;
};

class KVMHypervisorDataCollector : public x86HypervisorDataCollector {
 public:
  KVMHypervisorDataCollector() : x86HypervisorDataCollector(kHypervisorKVM) {}
  int32_t Collect(HypervisorInfo& info) override;
};

class VMWareHypervisorDataCollector : public x86HypervisorDataCollector {
 public:
  VMWareHypervisorDataCollector() : x86HypervisorDataCollector(kHypervisorVMware) {}
  int32_t Collect(HypervisorInfo& info) override;
};

class VLXHypervisorDataCollector : public HypervisorDataCollector {
 public:
  VLXHypervisorDataCollector() : HypervisorDataCollector(kHypervisorVLX) {}
  int32_t Initialize() override;
  int32_t Collect(HypervisorInfo& info) override;

 private:
  RawCPUIDData m_leaf{};
};

// The collector for the detected hypervisor, or null when out of memory.
HypervisorDataCollector* CreateHypervisorDataCollector();
