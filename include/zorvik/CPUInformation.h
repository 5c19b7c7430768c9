// The core library's description of the machine it runs on: the CPU
// information (one machine description made on first use, with the processor
// counts the library needs), the operating system (name, product text,
// version numbers, feature flags) and the platform object that hands out
// both. The atomic operations service asks it for the 8-byte compare-exchange,
// the memory manager for the number of logical processors; every message of
// the CPU information code reaches the debug reports through it.
#pragma once

#include <cstdint>
#include <string>

#include "zorvik/CPUFeatureFlagSet.h"
#include "zorvik/CPUInfo.h"
#include "zorvik/ZVMemory.h"

class DebugStream;

// CPU architectures; the name of a value outside the table is "<unknown value>".
enum CPUArchitecture : int32_t {
  kCPUArchInvalid = 0, kCPUArch68K = 1, kCPUArchPowerPC = 2, kCPUArchX86 = 3, kCPUArchSparc = 4,
  kCPUArchPARisc = 5, kCPUArchMIPS = 6, kCPUArchAlpha = 7, kCPUArchARM = 8, kCPUArchX64 = 9, kCPUArchPIC = 10
};
const char* CPUArchitectureName(int32_t architecture);

class CPUInformation : public ZVHeapObject {
 public:
  virtual int32_t GetArchitecture() const = 0;
  virtual const std::string& GetArchitectureName() const = 0;
  virtual int32_t GetNumLogicalCPUs() const = 0;
  virtual int32_t GetNumCores() const = 0;
  virtual int32_t GetNumPackages() const = 0;
  virtual uint32_t GetActiveProcessorMask() const = 0;
  // The machine's description of a processor (kFirstCPU, kCurrentCPU or an
  // APIC id); null when there is no machine description.
  virtual ICPUInfo* GetCPU(uint32_t key) const = 0;
  virtual IMachineInfo* GetMachineInfo() const = 0;
  // Appends "CPUArch: <name>, NumLogicalCPUs: <count>".
  virtual void Describe(DebugStream& ds) const = 0;
  virtual ~CPUInformation() = default;
};

// The CPU information of this process. It collects the machine description
// once, at construction; without one every count and the mask are 1.
class DefCPUInfo : public CPUInformation {
 public:
  // Routes the CPU information code's messages into the debug reports, then
  // collects the machine description.
  DefCPUInfo();
  // Takes over a machine description already made (null: none).
  explicit DefCPUInfo(IMachineInfo* machine);
  ~DefCPUInfo() override;
  DefCPUInfo(const DefCPUInfo&) = delete;
  DefCPUInfo& operator=(const DefCPUInfo&) = delete;

  int32_t GetArchitecture() const override { return m_architecture; }
  const std::string& GetArchitectureName() const override { return m_architectureName; }
  int32_t GetNumLogicalCPUs() const override { return m_numLogicalCPUs; }
  int32_t GetNumCores() const override { return m_numCores; }
  int32_t GetNumPackages() const override { return m_numPackages; }
  uint32_t GetActiveProcessorMask() const override { return m_activeProcessorMask; }
  ICPUInfo* GetCPU(uint32_t key) const override;
  IMachineInfo* GetMachineInfo() const override { return m_machine; }
  void Describe(DebugStream& ds) const override;

 private:
  int32_t m_architecture;
  std::string m_architectureName;
  IMachineInfo* m_machine;
  int32_t m_numLogicalCPUs;
  int32_t m_numCores;
  int32_t m_numPackages;
  uint32_t m_activeProcessorMask;
};

// Made with the core's operator new on the first call (std::bad_alloc when
// that fails) and kept for the life of the process; deleting it clears the
// process-wide pointer, so that the next call makes a new one.
DefCPUInfo* GetDefCPUInfo();

class OpSystemInfo {
 public:
  virtual ~OpSystemInfo() = default;
  virtual int32_t GetKind() const = 0;
  virtual const std::string& GetName() const = 0;
  virtual const std::string& GetDescription() const = 0;
  virtual const std::string& GetVersionText() const = 0;
  virtual const std::string& GetBuildText() const = 0;
  virtual uint32_t GetMajorVersion() const = 0;
  virtual uint32_t GetMinorVersion() const = 0;
  virtual uint32_t GetBuildNumber() const = 0;
  virtual uint16_t GetServicePackMajor() const = 0;
  virtual uint16_t GetServicePackMinor() const = 0;
  virtual const CPUFeatureFlagSet& GetFeatureFlags() const = 0;
};

// The operating system, read once at construction. The product text is the
// system's product name followed by a blank and the service-pack text.
class DefOpSystemInfo : public OpSystemInfo {
 public:
  DefOpSystemInfo();

  int32_t GetKind() const override { return m_kind; }
  const std::string& GetName() const override { return m_name; }
  const std::string& GetDescription() const override { return m_description; }
  const std::string& GetVersionText() const override { return m_versionText; }
  const std::string& GetBuildText() const override { return m_buildText; }
  uint32_t GetMajorVersion() const override { return m_majorVersion; }
  uint32_t GetMinorVersion() const override { return m_minorVersion; }
  uint32_t GetBuildNumber() const override { return m_buildNumber; }
  uint16_t GetServicePackMajor() const override { return m_servicePackMajor; }
  uint16_t GetServicePackMinor() const override { return m_servicePackMinor; }
  const CPUFeatureFlagSet& GetFeatureFlags() const override { return m_featureFlags; }

 private:
  void Read();

  int32_t m_kind;
  std::string m_name;
  std::string m_description;
  std::string m_versionText;
  std::string m_buildText;
  uint32_t m_majorVersion;
  uint32_t m_minorVersion;
  uint32_t m_buildNumber;
  uint16_t m_servicePackMajor;
  uint16_t m_servicePackMinor;
  CPUFeatureFlagSet m_featureFlags;
};

DefOpSystemInfo* GetDefOpSystemInfo();

// The feature flags of every Windows NT-family system: bit 16 alone.
const CPUFeatureFlagSet& OpSystemFeatureFlags();

class PlatformInformation {
 public:
  virtual OpSystemInfo* GetOpSystemInfo() const = 0;
  virtual CPUInformation* GetCPUInfo() const = 0;

 protected:
  ~PlatformInformation() = default;
};

// Hands out the two descriptions; owns neither.
class DefPlatformInfo : public PlatformInformation {
 public:
  DefPlatformInfo(OpSystemInfo* os, CPUInformation* cpu) : m_os(os), m_cpu(cpu) {}
  OpSystemInfo* GetOpSystemInfo() const override { return m_os; }
  CPUInformation* GetCPUInfo() const override { return m_cpu; }

 private:
  OpSystemInfo* m_os;
  CPUInformation* m_cpu;
};

DefPlatformInfo* GetPlatformInformation();

// The callbacks through which the CPU information code reports: levels 1 to 4
// become the debug report of the same level, any other level 0. The detailed
// form names the reporting file and line; its id is not used.
using CPUInfoDetailedErrorReportCallback = int (*)(unsigned level, const char* file, int32_t line, uint32_t id,
                                                   const char* text);
int CoreCPUInfoReport(unsigned level, const char* text);
int CoreCPUInfoDetailedReport(unsigned level, const char* file, int32_t line, uint32_t id, const char* text);
