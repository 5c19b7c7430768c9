// A real collection on this machine, compared with what the kernel reports
// in /proc/cpuinfo.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "CPUDataCollectors.h"
#include "MachineInfo.h"
#include "SimulatedMachine.h"

namespace {

// The first processor's fields of /proc/cpuinfo.
std::map<std::string, std::string> KernelView() {
  std::map<std::string, std::string> fields;
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    fields[key] = value;
  }
  return fields;
}

}  // namespace

TEST(NativeMachine, OneDescriptionPerReachableProcessor) {
  cputest::CPUReports reports;
  std::unique_ptr<MachineInfo> machine(static_cast<MachineInfo*>(CreateMachineInfo()));
  ASSERT_NE(machine, nullptr);
  const uint32_t n = machine->GetNumCollectedCPUs();
  EXPECT_GE(n, 1u);
  EXPECT_LE(n, std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_LE(n, machine->GetNumLogicalCPUs());
  EXPECT_GE(machine->GetNumPackages(), 1u);
  EXPECT_NE(machine->GetProcessAffinityMask(), 0u);
  for (const auto& m : reports.All()) EXPECT_LT(m.level, 3u) << m.text;

  const CPUInfo& first = *static_cast<CPUInfo*>(machine->GetCPU(kFirstCPU));
  EXPECT_TRUE(first.HasFeature(CPUFeatureCX8()));  // what the atomic operations ask
  if (sizeof(void*) == 8) {
    // The 64-bit build runs on this processor; the 32-bit one on its emulator's.
    const auto kernel = KernelView();
    ASSERT_TRUE(kernel.count("vendor_id")) << "no /proc/cpuinfo";
    EXPECT_EQ(first.GetVendorName(), kernel.at("vendor_id"));
    EXPECT_EQ(std::to_string(first.m_family), kernel.at("cpu family"));
    EXPECT_EQ(std::to_string(first.m_model), kernel.at("model"));
    EXPECT_EQ(std::to_string(first.m_stepping), kernel.at("stepping"));
    EXPECT_TRUE(first.HasFeature(CPUFeaturex64()));
    EXPECT_FALSE((*first.GetSIMDFeatureFlags() & (CPUSIMDFeatureOne() << 5)).IsEmpty());  // SSE2
  }
  // Every description is a distinct processor.
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = i + 1; j < n; ++j) {
      EXPECT_NE(machine->GetCPUByIndex(i)->GetAPICID(), machine->GetCPUByIndex(j)->GetAPICID());
    }
  }
}

TEST(NativeMachine, HypervisorInfoWhenOneAnswers) {
  std::unique_ptr<MachineInfo> machine(static_cast<MachineInfo*>(CreateMachineInfo()));
  const CPUInfo& first = *static_cast<CPUInfo*>(machine->GetCPU(kFirstCPU));
  IHypervisorInfo* info = first.CreateHypervisorInfo();
  if (!IsHypervisorRunning() && !IsVLXHypervisorRunning()) {
    EXPECT_EQ(info, nullptr);
    return;
  }
  if (info != nullptr) {
    EXPECT_EQ(info->GetCPUNumber(), 0u);
    EXPECT_EQ(info->GetReservedValue(), 1u);
    info->Release();
  }
}
