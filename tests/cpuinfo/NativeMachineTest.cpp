// A real collection on the machine the tests run on. What is asserted holds
// on any x86 machine: any vendor and family, any number of processors, under
// any hypervisor (which may give its processors one APIC id) and in a
// restricted affinity mask. The kernel's /proc/cpuinfo is compared only
// where both read the same CPUID bits.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CPUDataCollectors.h"
#include "MachineInfo.h"

namespace {

using Fields = std::map<std::string, std::string>;

// The fields /proc/cpuinfo gives for the processor numbered `cpu`, or for
// the first one listed when none has that number (a container may renumber).
Fields KernelView(uint32_t cpu) {
  std::ifstream in("/proc/cpuinfo");
  std::vector<Fields> blocks(1);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) {
      if (!blocks.back().empty()) blocks.emplace_back();
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    blocks.back()[key] = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
  }
  for (const Fields& block : blocks) {
    if (block.count("processor") != 0 && block.at("processor") == std::to_string(cpu)) return block;
  }
  return blocks.front();
}

// The processors the process may be pinned to: the set bits of the active
// mask (as many as the system counts, among bits 0 to 31) that the process's
// affinity mask holds.
std::set<uint32_t> ReachableMasks(const MachineInfo& m) {
  std::set<uint32_t> masks;
  const uint32_t active = m.GetActiveProcessorMask(), process = m.GetProcessAffinityMask();
  uint32_t seen = 0;
  for (uint32_t b = 0; b < 32 && seen < m.GetNumLogicalCPUs(); ++b) {
    if ((active & (1u << b)) == 0) continue;
    ++seen;
    if (process & (1u << b)) masks.insert(1u << b);
  }
  return masks;
}

}  // namespace

TEST(NativeMachine, OneDescriptionPerReachableProcessor) {
  std::unique_ptr<MachineInfo> machine(static_cast<MachineInfo*>(CreateMachineInfo()));
  ASSERT_NE(machine, nullptr);
  const uint32_t n = machine->GetNumCollectedCPUs();
  EXPECT_GE(n, 1u);
  EXPECT_LE(n, machine->GetNumLogicalCPUs());
  EXPECT_GE(machine->GetNumPackages(), 1u);
  EXPECT_LE(machine->GetNumPackages(), machine->GetNumLogicalCPUs());
  // Each reachable processor is described once, whatever ids it answers;
  // each description is numbered by its place in the list.
  const std::set<uint32_t> reachable = ReachableMasks(*machine);
  std::set<uint32_t> described;
  const CPUInfo* first = nullptr;  // the first one collected on its own processor
  for (uint32_t i = 0; i < n; ++i) {
    const CPUInfo* d = static_cast<const CPUInfo*>(machine->GetCPUByIndex(i));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetCPUNumber(), i);
    if (reachable.count(d->m_affinityMask) == 0) continue;
    EXPECT_TRUE(described.insert(d->m_affinityMask).second) << "processor bit " << unsigned{d->m_affinityBit};
    if (first == nullptr) first = d;
  }
  EXPECT_EQ(described, reachable);
  if (first == nullptr) return;  // the process runs only on processors above the 32 the masks cover

  EXPECT_TRUE(first->HasFeature(CPUFeatureCX8()));  // what the atomic operations ask
  if (sizeof(void*) != 8) return;  // the 32-bit build runs on its emulator's processor
  const Fields kernel = KernelView(first->m_affinityBit);
  ASSERT_TRUE(kernel.count("vendor_id") && kernel.count("cpu family") && kernel.count("model") &&
              kernel.count("stepping"))
      << "no /proc/cpuinfo";
  const uint32_t id = LookupVendorByName(kernel.at("vendor_id").c_str(), false)->id;
  EXPECT_EQ(first->GetVendorID(), id);
  const int family = std::stoi(kernel.at("cpu family"));
  const int model = std::stoi(kernel.at("model"));
  EXPECT_EQ(std::to_string(first->m_stepping), kernel.at("stepping"));
  if (id == 1 || id == 2) {
    // Intel's and AMD's collectors add the extended family and model as the kernel does.
    EXPECT_STREQ(first->GetVendorName(), kernel.at("vendor_id").c_str());
    EXPECT_EQ(first->m_family, family);
    EXPECT_EQ(first->m_model, model);
    EXPECT_TRUE(first->HasFeature(CPUFeaturex64()));
    EXPECT_FALSE((*first->GetSIMDFeatureFlags() & (CPUSIMDFeatureOne() << 5)).IsEmpty());  // SSE2
  } else {
    // The other collectors keep the base family and model.
    EXPECT_EQ(first->m_family, family < 15 ? family : 15);
    EXPECT_EQ(first->m_model, model & 0xF);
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
  // Some hypervisors have no collector, and the first processor may be out
  // of the process's reach: then there is no info.
  if (info != nullptr) {
    EXPECT_EQ(info->GetCPUNumber(), 0u);
    EXPECT_EQ(info->GetReservedValue(), 1u);
    info->Release();
  }
}
