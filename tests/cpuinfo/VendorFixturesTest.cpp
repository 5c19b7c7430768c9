// Whole machines replayed from recordings of one processor per vendor and
// topology method: counts, ids, flags, caches and their sharing.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "MachineInfo.h"
#include "SimulatedMachine.h"

using cputest::CPUReports;
using cputest::SimulatedMachine;

namespace {

// Members are built in order: the machine's sources, then the capture, then the load. They are
// destroyed in reverse, so the collected machine is freed while the sources are still installed. A
// failed load is only an EXPECT, so the machine is still created.
struct Replay {
  SimulatedMachine sim;
  CPUReports reports;
  std::unique_ptr<MachineInfo> machine;
  explicit Replay(const char* recording) {
    EXPECT_TRUE(sim.LoadRecording(cputest::DataPath(recording)));
    machine.reset(static_cast<MachineInfo*>(CreateMachineInfo()));
  }
  // Indexes the collected processors in order, unlike GetCPU(kFirstCPU), which the other tests
  // use.
  const CPUInfo& CPU(uint32_t i) { return *static_cast<CPUInfo*>(machine->GetCPUByIndex(i)); }
};

// Reads m_caches directly and returns the first entry of role 2 that matches the level and type.
const CPUCacheData* Cache(const CPUInfo& d, uint32_t level, uint32_t type) {
  for (const CPUCacheData& c : d.m_caches) {
    if (c.m_role == 2 && c.m_level == level && c.m_type == type) return &c;
  }
  return nullptr;
}

}  // namespace

TEST(VendorFixtures, IntelWithLeafElevenTopology) {
  Replay r("intel/x86-64/haswell/intel-core-i7-4770-cpu.test");
  // Eight logical processors are four cores of two threads each, which is what the per-CPU checks
  // below expect.
  ASSERT_EQ(r.machine->GetNumCollectedCPUs(), 8u);
  EXPECT_EQ(r.machine->GetNumPackages(), 1u);
  EXPECT_TRUE(r.machine->AreAllCPUsIdentical());
  std::set<std::pair<uint32_t, uint32_t>> coreThread;
  for (uint32_t i = 0; i < 8; ++i) {
    const CPUInfo& d = r.CPU(i);
    SCOPED_TRACE(i);
    EXPECT_EQ(d.GetVendorID(), 1u);
    EXPECT_STREQ(d.GetDescription(), "Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz");
    EXPECT_EQ(d.m_family, 6u);
    EXPECT_EQ(d.m_model, 0x3Cu);
    EXPECT_EQ(d.m_stepping, 3u);
    EXPECT_EQ(d.GetPackageID(), 0u);
    EXPECT_EQ(d.GetCoresPerPackage(), 4u);
    EXPECT_EQ(d.GetThreadsPerCore(), 2u);
    EXPECT_EQ(d.GetMaxLogicalPerPackage(), 8u);
    EXPECT_TRUE(d.HasFeature(CPUFeatureHT()));
    EXPECT_TRUE(d.HasFeature(CPUFeatureMC()));
    EXPECT_TRUE(d.HasFeature(CPUFeatureAVX2()));
    EXPECT_TRUE(d.HasFeature(CPUFeaturex64()));
    EXPECT_EQ(d.m_physicalAddressBits, 39u);
    EXPECT_EQ(d.m_linearAddressBits, 48u);
    coreThread.insert({d.GetCoreID(), d.GetThreadID()});
  }
  // A set of size 8 proves that no (core, thread) pair repeats.
  EXPECT_EQ(coreThread.size(), 8u);  // every logical processor a distinct core and thread
  // The L1 data cache is shared by the two threads of a core, the L3 by the whole package.
  const CPUInfo& first = r.CPU(0);
  const CPUCacheData* l1 = Cache(first, 1, 1);
  ASSERT_NE(l1, nullptr);
  EXPECT_EQ(l1->GetSize(), 32u * 1024);
  // The sharing count and the number of sharing APIC ids agree here: 2 for the two threads of a
  // core.
  EXPECT_EQ(l1->GetSharingCount(), 2u);
  EXPECT_EQ(l1->GetNumSharingAPICIDs(), 2u);
  const CPUCacheData* l3 = Cache(first, 3, 3);
  ASSERT_NE(l3, nullptr);
  EXPECT_EQ(l3->GetSize(), 8u * 1024 * 1024);
  // All 8 logical processors of the package share the L3.
  EXPECT_EQ(l3->GetNumSharingAPICIDs(), 8u);
  EXPECT_EQ(r.reports.Count("did not all merge"), 0u);
  // The SIMD flags follow the saved state the operating system enabled.
  EXPECT_FALSE((*first.GetSIMDFeatureFlags() & (CPUSIMDFeatureOne() << 22)).IsEmpty());  // AVX2
}

TEST(VendorFixtures, IntelWithLegacyTopology) {
  Replay r("intel/x86-64/core/intel-xeon-cpu-x3210.test");
  // Four logical processors form four single-thread cores, so HT is expected to be absent.
  ASSERT_EQ(r.machine->GetNumCollectedCPUs(), 4u);
  EXPECT_EQ(r.machine->GetNumPackages(), 1u);
  std::set<uint32_t> cores;
  for (uint32_t i = 0; i < 4; ++i) {
    const CPUInfo& d = r.CPU(i);
    EXPECT_EQ(d.m_maxLogicalPerPackage, 4u);
    EXPECT_EQ(d.m_coresPerPackage, 4u);
    EXPECT_EQ(d.m_threadsPerCore, 1u);
    EXPECT_TRUE(d.HasFeature(CPUFeatureMC()));
    EXPECT_FALSE(d.HasFeature(CPUFeatureHT()));
    EXPECT_EQ(d.GetThreadID(), 0u);
    EXPECT_EQ(d.GetPackageID(), 0u);
    cores.insert(d.GetCoreID());
  }
  EXPECT_EQ(cores.size(), 4u);
  // Two cores share each 4 MB L2.
  const CPUCacheData* l2 = Cache(r.CPU(0), 2, 3);
  ASSERT_NE(l2, nullptr);
  EXPECT_EQ(l2->GetSize(), 4u * 1024 * 1024);
  EXPECT_EQ(l2->GetSharingCount(), 2u);
  EXPECT_EQ(l2->GetNumSharingAPICIDs(), 2u);
}

TEST(VendorFixtures, AMDWithTopologyLeaf) {
  Replay r("amd/zen/amd-ryzen-5-2500u-with-radeon-vega-mobile-gfx.test");
  // As with the Intel part, 8 logical processors are 4 cores × 2 threads.
  ASSERT_EQ(r.machine->GetNumCollectedCPUs(), 8u);
  EXPECT_EQ(r.machine->GetNumPackages(), 1u);
  for (uint32_t i = 0; i < 8; ++i) {
    const CPUInfo& d = r.CPU(i);
    SCOPED_TRACE(i);
    EXPECT_EQ(d.GetVendorID(), 2u);
    EXPECT_EQ(d.m_family, 0x17u);
    EXPECT_EQ(d.m_model, 0x11u);
    EXPECT_EQ(d.m_threadsPerCore, 2u);
    EXPECT_EQ(d.m_coresPerPackage, 4u);
    EXPECT_TRUE(d.HasFeature(CPUFeatureHT()));
    EXPECT_TRUE(d.HasFeature(CPUFeatureMC()));
    EXPECT_TRUE(d.HasFeature(CPUFeatureAVX2()));
    EXPECT_TRUE(d.HasFeature(CPUFeatureSSE4A()));
  }
  const CPUInfo& first = r.CPU(0);
  EXPECT_STREQ(first.GetDescription(), "AMD Ryzen 5 2500U with Radeon Vega Mobile Gfx  ");  // trailing blanks kept
  const CPUCacheData* l3 = Cache(first, 3, 3);
  ASSERT_NE(l3, nullptr);
  EXPECT_EQ(l3->GetSize(), 4u * 1024 * 1024);
  EXPECT_TRUE(l3->IsShared());
  // The L3 sharing count is 4, half of the 8 logical processors.
  EXPECT_EQ(l3->GetSharingCount(), 4u);
  const CPUCacheData* l2 = Cache(first, 2, 3);
  ASSERT_NE(l2, nullptr);
  EXPECT_EQ(l2->GetSize(), 512u * 1024);
  EXPECT_EQ(l2->GetAssociativity(), 8);
}

TEST(VendorFixtures, AMDLegacyDualCore) {
  Replay r("amd/k8/amd-athlon-64-x2-dual-core-processor-4000+.test");
  ASSERT_EQ(r.machine->GetNumCollectedCPUs(), 2u);
  EXPECT_EQ(r.machine->GetNumPackages(), 1u);
  for (uint32_t i = 0; i < 2; ++i) {
    const CPUInfo& d = r.CPU(i);
    EXPECT_EQ(d.m_family, 0xFu);
    EXPECT_EQ(d.m_coresPerPackage, 2u);
    EXPECT_EQ(d.m_threadsPerCore, 1u);
    // Core ids equal the collection index, so the two cores are collected in core-id order.
    EXPECT_EQ(d.GetCoreID(), i);
    EXPECT_TRUE(d.HasFeature(CPUFeatureMC()));
    EXPECT_FALSE(d.HasFeature(CPUFeatureHT()));
    EXPECT_TRUE(d.HasFeature(CPUFeature3DNow()));
  }
}

// K10 and Bobcat have a core-id width but no topology leaf: a core runs one
// thread, and every logical processor is a core of its own.
TEST(VendorFixtures, AMDCoreIDWidthWithoutTopologyLeaf) {
  struct Case {
    const char* recording;
    uint32_t cores;
  };
  const Case cases[] = {{"amd/k10/amd-phenom-ii-x6-1055t-processor.test", 6},
                        {"amd/k10/amd-athlon-ii-x2-245-processor.test", 2},
                        {"amd/bobcat/amd-c-50-processor.test", 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.recording);
    Replay r(k.recording);
    // Since each core runs one thread, the logical count equals the core count.
    ASSERT_EQ(r.machine->GetNumCollectedCPUs(), k.cores);
    EXPECT_EQ(r.machine->GetNumPackages(), 1u);
    std::set<uint32_t> cores;
    for (uint32_t i = 0; i < k.cores; ++i) {
      const CPUInfo& d = r.CPU(i);
      EXPECT_EQ(d.GetCoresPerPackage(), k.cores);
      EXPECT_EQ(d.GetThreadsPerCore(), 1u);
      EXPECT_EQ(d.GetThreadID(), 0u);
      EXPECT_FALSE(d.HasFeature(CPUFeatureHT()));
      EXPECT_TRUE(d.HasFeature(CPUFeatureMC()));
      cores.insert(d.GetCoreID());
    }
    EXPECT_EQ(cores.size(), k.cores);
  }
}

TEST(VendorFixtures, VIANanoWithCentaurRules) {
  Replay r("via/isaiah/via-nano-processor-l2200.test");
  // A single logical processor, so only the first CPU is checked.
  ASSERT_EQ(r.machine->GetNumCollectedCPUs(), 1u);
  const CPUInfo& d = r.CPU(0);
  EXPECT_EQ(d.GetVendorID(), 3u);
  EXPECT_EQ(d.m_family, 6u);
  EXPECT_EQ(d.m_model, 0xFu);
  EXPECT_FALSE(d.HasFeature(CPUFeaturex64()));  // the Centaur rules drop it
  EXPECT_FALSE(d.HasFeature(CPUFeatureSSE4_1()));
  EXPECT_TRUE(d.HasFeature(CPUFeatureSSSE3()));
  const CPUCacheData* l2 = Cache(d, 2, 1);  // these rules call the L2 a data cache
  ASSERT_NE(l2, nullptr);
  EXPECT_EQ(l2->GetSize(), 1024u * 1024);
}
