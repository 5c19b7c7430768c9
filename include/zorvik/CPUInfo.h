// The description of the machine's processors: one machine object per process
// (made by the core's CPU information service with CreateMachineInfo), one
// description per logical processor with its vendor, model, feature flags,
// caches, TLBs and topology ids, and the hypervisor it runs under.
#pragma once

#include <cstdint>

#include "zorvik/CPUFeatureFlagSet.h"
#include "zorvik/ZVMemory.h"

// Results shared by the collectors and the machine description.
inline constexpr int32_t kCPUInfoSuccess = 0;
inline constexpr int32_t kCPUInfoNotSupported = -2;   // no CPUID, or a needed leaf is reserved
inline constexpr int32_t kCPUInfoFailed = -3;         // no collector, or nothing gathered
inline constexpr int32_t kCPUInfoException = -4;      // a standard exception inside a collector
inline constexpr int32_t kCPUInfoNotAccessible = -5;  // the process may not run on the processor

// Processor vendors (CPUVendorID).
enum CPUVendorID : uint32_t {
  kCPUVendorUnknown = 0, kCPUVendorIntel = 1, kCPUVendorAMD = 2, kCPUVendorCentaur = 3,
  kCPUVendorCyrix = 4, kCPUVendorTransmeta = 5, kCPUVendorUMC = 6, kCPUVendorNexGen = 7,
  kCPUVendorRise = 8, kCPUVendorSiS = 9, kCPUVendorNSC = 10, kCPUVendorVortex86 = 11
};

// Hypervisor vendors (HypervisorVendorID); 4 and 5 are both Xen.
enum HypervisorVendorID : uint32_t {
  kHypervisorGeneric = 0, kHypervisorMicrosoft = 1, kHypervisorVLX = 2, kHypervisorVMware = 3,
  kHypervisorXen = 4, kHypervisorXen2 = 5, kHypervisorNovellShim = 6, kHypervisorKVM = 7,
  kHypervisorVirtualBox = 8
};

// Keys of IMachineInfo::GetCPU besides an APIC id.
inline constexpr uint32_t kCurrentCPU = 0x80000000u;
inline constexpr uint32_t kFirstCPU = 0x80000001u;

// One cache or TLB of a processor.
class ICPUCacheData : public ZVHeapObject {
 public:
  virtual uint32_t GetRole() const = 0;         // 1 TLB, 2 cache
  virtual uint32_t GetLevel() const = 0;
  virtual uint32_t GetType() const = 0;         // 1 data, 2 instruction, 3 unified, 4 trace, 5 prefetch
  virtual int32_t GetAssociativity() const = 0;  // ways; -1 fully associative
  virtual uint32_t GetEntryType() const = 0;    // 1 pages, 2 lines, 3 micro-operations
  virtual uint32_t GetEntrySize() const = 0;
  virtual uint32_t GetCount() const = 0;
  virtual uint64_t GetSize() const = 0;
  virtual uint32_t GetSharingCount() const = 0;
  virtual bool IsShared() const = 0;
  virtual ~ICPUCacheData() = default;
};

// One logical processor. Descriptions belong to their machine object.
class ICPUInfo : public ZVHeapObject {
 public:
  virtual void Release() = 0;  // does nothing
  virtual const char* GetVendorName() const = 0;
  virtual uint32_t GetVendorID() const = 0;
  virtual const char* GetDescription() const = 0;
  virtual const CPUFeatureFlagSet* GetFeatureFlags() const = 0;
  virtual uint32_t GetMaxLogicalPerPackage() const = 0;
  virtual uint32_t GetCoresPerPackage() const = 0;
  virtual uint32_t GetThreadsPerCore() const = 0;
  virtual const ICPUCacheData* FindCache(uint32_t level) const = 0;
  virtual const ICPUCacheData* GetCache(uint32_t i) const = 0;
  virtual uint32_t GetAPICID() const = 0;
  virtual uint32_t GetThreadID() const = 0;
  virtual uint32_t GetCoreID() const = 0;
  virtual uint32_t GetPackageID() const = 0;
  virtual ~ICPUInfo() = default;
};

// The hypervisor a processor runs under; the caller releases it.
class IHypervisorInfo : public ZVHeapObject {
 public:
  virtual void Release() = 0;
  virtual uint32_t GetCPUNumber() const = 0;
  virtual const char* GetVendorName() const = 0;
  virtual uint32_t GetVendorID() const = 0;
  virtual uint16_t GetMajorVersion() const = 0;
  virtual uint16_t GetMinorVersion() const = 0;
  virtual uint32_t GetInterfaceSignature() const = 0;  // first character in the top byte
  virtual const char* GetInterfaceSignatureText() const = 0;
  virtual uint32_t GetReservedValue() const = 0;
  virtual ~IHypervisorInfo() = default;
};

// The machine: its processor counts and masks and the per-processor descriptions.
class IMachineInfo : public ZVHeapObject {
 public:
  virtual void Release() = 0;  // deletes the object
  virtual uint32_t GetNumLogicalCPUs() const = 0;
  virtual uint32_t GetNumProcessCPUs() const = 0;
  virtual uint32_t GetNumPackages() const = 0;
  virtual uint32_t GetActiveProcessorMask() const = 0;
  virtual uint32_t GetProcessAffinityMask() const = 0;
  virtual bool AreAllCPUsIdentical() const = 0;
  virtual ICPUInfo* GetCPU(uint32_t key) = 0;
  virtual ICPUInfo* GetCPUByIndex(uint32_t i) = 0;
  virtual bool GetReservedFlag() const = 0;
  virtual ~IMachineInfo() = default;
};

// Collects the description of every reachable processor; null when out of
// memory. The caller releases the object with Release.
IMachineInfo* CreateMachineInfo();

// Every message of the CPU information code reaches the callback with a
// report level (0 to 4, as the core's debug reports) and the formatted text.
// Without a callback messages are dropped; null removes it.
using CPUInfoErrorReportCallback = int (*)(unsigned level, const char* text);
void SetCPUInfoErrorReportCallback(CPUInfoErrorReportCallback callback);
