// The AMD collector on hand-written tables: signature, features, topology,
// caches and TLBs with their associativity codes.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "CPUDataCollectors.h"
#include "MachineInfo.h"
#include "SimulatedMachine.h"

using cputest::CPUReports;
using cputest::ProcessorTable;
using cputest::SimulatedMachine;

namespace {

// A dual-core Athlon 64 X2 (family 0xF, model 0x6B) without caches.
ProcessorTable& AddAthlon(SimulatedMachine& m, uint32_t apicID = 1) {
  // Returns the table so that tests can chain more leaves onto it. apicID goes into bits 24-31 of
  // leaf 1 EBX. Leaf 0x80000000 caps the extended leaves at 0x80000008, so the tests raise that
  // cap to reach leaves 0x8000001D and 0x8000001E.
  return m.AddProcessor()
      .SetVendor(0, 1, "AuthenticAMD")
      .Set(1, {0x00060FB2, apicID << 24 | 0x00020800, 0x00002001, 0x178BFBFF})
      .Set(0x80000000u, {0x80000008u, 0, 0, 0})
      .Set(0x80000001u, {0x00060FB2, 0, 0x0000011F, 0xEBD3FBFF});
}

// The machine argument is not read. A new collector runs on each call, so edits to the machine
// between calls show up. EXPECT rather than ASSERT lets the info still return for the checks that
// follow.
CPUInfo Collect(SimulatedMachine&) {
  AMDDataCollector c;
  CPUInfo d;
  EXPECT_EQ(c.Initialize(), kCPUInfoSuccess);
  EXPECT_EQ(c.Collect(d), kCPUInfoSuccess);
  return d;
}

// Returns the first entry with this role, level and type, or null. The tests use role 2 with type
// 3 for caches and role 1 for TLBs.
const CPUCacheData* Cache(const CPUInfo& d, uint32_t role, uint32_t level, uint32_t type) {
  for (const CPUCacheData& c : d.m_caches) {
    if (c.m_role == role && c.m_level == level && c.m_type == type) return &c;
  }
  return nullptr;
}

}  // namespace

TEST(AMDDataCollector, SignatureFeaturesAndLegacyTopology) {
  SimulatedMachine sim;
  AddAthlon(sim).SetBrand("AMD Athlon(tm) 64 X2 Dual Core Processor 4000+");
  const CPUInfo d = Collect(sim);
  // Signature 0x00060FB2 gives stepping 2, model nibble B and family F. The extended model 6 lifts
  // the model to 0x6B.
  EXPECT_EQ(d.m_family, 0xFu);
  EXPECT_EQ(d.m_model, 0x6Bu);
  EXPECT_EQ(d.m_stepping, 2u);
  EXPECT_STREQ(d.GetDescription(), "AMD Athlon(tm) 64 X2 Dual Core Processor 4000+");
  for (auto flag : {CPUFeaturex64, CPUFeatureXD, CPUFeatureSyscall, CPUFeatureRDTSCP, CPUFeatureMMXX,
                    CPUFeature3DNow, CPUFeature3DNowExt, CPUFeatureSVM, CPUFeatureSSE3, CPUFeatureMT,
                    CPUFeatureMC}) {
    EXPECT_TRUE(d.HasFeature(flag()));
  }
  EXPECT_FALSE(d.HasFeature(CPUFeatureSSE4A()));
  // Leaf 1 EBX bits 16-23 hold 2 logical processors, so APIC id 1 is core 1 in package 0.
  EXPECT_EQ(d.m_maxLogicalPerPackage, 2u);
  EXPECT_EQ(d.m_coresPerPackage, 2u);
  EXPECT_EQ(d.m_threadsPerCore, 1u);
  EXPECT_EQ(d.GetCoreID(), 1u);
  EXPECT_EQ(d.GetPackageID(), 0u);
  EXPECT_EQ(d.GetThreadID(), 0u);
}

TEST(AMDDataCollector, CoreIDWidthWithoutTopologyLeafMeansOneThreadPerCore) {
  SimulatedMachine sim;
  // ECX low byte 7 means 8 logical processors, with core-id width 3. APIC id 0x0B is binary 1011:
  // the low 3 bits give core 3 and the rest give package 1. EAX 0x3030 gives 48 physical and 48
  // linear address bits.
  AddAthlon(sim, 0x0B).Set(0x80000008u, {0x00003030, 0, 0x00003007, 0});  // width 3, 8 logical
  CPUReports reports;
  const CPUInfo d = Collect(sim);
  EXPECT_EQ(d.m_maxLogicalPerPackage, 8u);
  EXPECT_EQ(d.m_threadsPerCore, 1u);
  EXPECT_EQ(d.m_coresPerPackage, 8u);
  EXPECT_EQ(d.GetCoreID(), 3u);
  EXPECT_EQ(d.GetPackageID(), 1u);
  EXPECT_EQ(d.m_physicalAddressBits, 0x30u);
  EXPECT_EQ(d.m_linearAddressBits, 0x30u);
}

// A Phenom II X4 940: four cores of one thread, a core-id width of 2 and no
// topology leaf (the extended leaves end at 0x8000001B).
TEST(AMDDataCollector, PhenomIIX4HasFourCoresOfOneThread) {
  SimulatedMachine sim;
  // Each processor gets its own APIC id in bits 24-31. The set size of 4 below proves that all
  // four core ids differ.
  for (uint32_t apic = 0; apic < 4; ++apic) {
    sim.AddProcessor()
        .SetVendor(0, 5, "AuthenticAMD")
        .Set(1, {0x00100F42, apic << 24 | 0x00040800, 0x00802009, 0x178BFBFF})
        .Set(0x80000000u, {0x8000001Bu, 0, 0, 0})
        .Set(0x80000001u, {0x00100F42, 0, 0x000037FF, 0xEFD3FBFF})
        .Set(0x80000008u, {0x00003030, 0, 0x00002003, 0})
        .SetBrand("AMD Phenom(tm) II X4 940 Processor");
  }
  std::unique_ptr<MachineInfo> machine(static_cast<MachineInfo*>(CreateMachineInfo()));
  ASSERT_EQ(machine->GetNumCollectedCPUs(), 4u);
  EXPECT_EQ(machine->GetNumPackages(), 1u);
  std::set<uint32_t> cores;
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const CPUInfo* d = static_cast<const CPUInfo*>(machine->GetCPUByIndex(i));
    EXPECT_EQ(d->GetCoresPerPackage(), 4u);
    EXPECT_EQ(d->GetThreadsPerCore(), 1u);
    EXPECT_EQ(d->GetMaxLogicalPerPackage(), 4u);
    EXPECT_TRUE(d->HasFeature(CPUFeatureMC()));
    EXPECT_FALSE(d->HasFeature(CPUFeatureHT()));
    EXPECT_EQ(d->GetThreadID(), 0u);
    EXPECT_EQ(d->GetPackageID(), 0u);
    cores.insert(d->GetCoreID());
  }
  EXPECT_EQ(cores.size(), 4u);
}

// Counts of the topology leaf that a description's byte cannot hold, or
// that give no core, are left to the topology store instead of dividing by
// a count that wrapped to 0.
TEST(AMDDataCollector, TopologyCountsOutOfRangeAreLeftToTheStore) {
  struct Case {
    const char* what;
    uint32_t ecx8, ebx1E;
    uint32_t maxLogical, threads, cores;
  };
  // In the first case EBX bits 8-15 of 0xFF mean 256 threads per core. In the second, ECX low byte
  // 0xFF means 256 logical processors. In the third, 4 logical processors hold 8 threads. A count
  // of 0 means the collector left that field unset; the core id still comes out as 3.
  const Case cases[] = {
      {"256 threads per core", 0x0000400F, 0x0000FF00, 16, 0, 0},
      {"256 logical processors", 0x000040FF, 0x00000100, 0, 2, 128},
      {"more threads than logical processors", 0x00004003, 0x00000700, 4, 8, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SimulatedMachine sim;
    AddAthlon(sim, 3)
        .Set(0x80000000u, {0x8000001Eu, 0, 0, 0})
        .Set(0x80000008u, {0x00003030, 0, k.ecx8, 0})
        .Set(0x8000001Eu, {3, k.ebx1E, 0, 0});
    const CPUInfo d = Collect(sim);
    EXPECT_EQ(d.m_maxLogicalPerPackage, k.maxLogical);
    EXPECT_EQ(d.m_threadsPerCore, k.threads);
    EXPECT_EQ(d.m_coresPerPackage, k.cores);
    EXPECT_EQ(d.GetCoreID(), 3u);
  }
}

// A machine whose processors all claim 256 threads per core is described at
// start-up, with the counts of the processors seen.
TEST(AMDDataCollector, MachineClaimingTwoHundredFiftySixThreadsPerCore) {
  SimulatedMachine sim;
  for (uint32_t apic = 0; apic < 2; ++apic) {
    // Both processors claim 256 threads per core. The machine still reports one thread per core
    // and two cores, taken from the processors it saw.
    AddAthlon(sim, apic)
        .Set(0x80000000u, {0x8000001Eu, 0, 0, 0})
        .Set(0x80000008u, {0x00003030, 0, 0x0000400F, 0})
        .Set(0x8000001Eu, {apic, 0x0000FF00, 0, 0});
  }
  std::unique_ptr<MachineInfo> machine(static_cast<MachineInfo*>(CreateMachineInfo()));
  ASSERT_EQ(machine->GetNumCollectedCPUs(), 2u);
  const ICPUInfo* first = machine->GetCPU(kFirstCPU);
  EXPECT_EQ(first->GetThreadsPerCore(), 1u);
  EXPECT_EQ(first->GetCoresPerPackage(), 2u);
  EXPECT_EQ(machine->GetNumPackages(), 1u);
}

TEST(AMDDataCollector, TopologyLeafGivesThreadsAndExtendedAPICID) {
  SimulatedMachine sim;
  AddAthlon(sim, 3)
      .Set(0x80000000u, {0x8000001Eu, 0, 0, 0})
      .Set(0x80000008u, {0x00003030, 0, 0x0000400F, 0})
      .Set(0x8000001Eu, {0x103, 0x00000101, 0, 0});
  const CPUInfo d = Collect(sim);
  EXPECT_EQ(d.m_maxLogicalPerPackage, 16u);
  EXPECT_EQ(d.m_threadsPerCore, 2u);
  EXPECT_EQ(d.m_coresPerPackage, 8u);
  EXPECT_EQ(d.GetFullAPICID(), 0x103u);
  EXPECT_EQ(d.GetAPICID(), 3u);
}

TEST(AMDDataCollector, MismatchedCoreCountsAreReported) {
  SimulatedMachine sim;
  // ECX low byte 3 means 4 cores, but leaf 1 counts 2 logical processors. The count from leaf 1 is
  // kept, and the mismatch is reported once. reports is created before Collect, as in every test
  // that counts reports.
  AddAthlon(sim).Set(0x80000008u, {0x00003028, 0, 0x00000003, 0});  // four cores, leaf 1 says two
  CPUReports reports;
  const CPUInfo d = Collect(sim);
  EXPECT_EQ(d.m_coresPerPackage, 2u);
  EXPECT_EQ(reports.Count("AMD: Cores per package mismatch between extended and traditional method.", 2), 1u);
}

TEST(AMDDataCollector, CachesAndTLBs) {
  SimulatedMachine sim;
  AddAthlon(sim)
      .Set(0x80000005u, {0xFF08FF08, 0x20402040, 0x40020140, 0x40020140})
      .Set(0x80000006u, {0, 0x42004200, 0x02006140, (12u << 18) | (0xC << 12) | (1 << 8) | 64});
  const CPUInfo d = Collect(sim);
  // L2 ECX 0x02006140: 512 KB, code 6 = 8 ways, one line per tag, 64-byte lines.
  const CPUCacheData* l2 = Cache(d, 2, 2, 3);
  ASSERT_NE(l2, nullptr);
  EXPECT_EQ(l2->GetSize(), 512u * 1024);
  EXPECT_EQ(l2->GetAssociativity(), 8);
  EXPECT_EQ(l2->m_attr1, 1u);
  EXPECT_EQ(l2->GetEntrySize(), 64u);
  // 512 KB / 64 bytes = 8192 lines.
  EXPECT_EQ(l2->GetCount(), 8192u);
  // L3 of 12 units of 512 KB: 6 MB, up to 6.5 MB, shared by the package's cores.
  const CPUCacheData* l3 = Cache(d, 2, 3, 3);
  ASSERT_NE(l3, nullptr);
  EXPECT_EQ(l3->GetSize(), 6u * 1024 * 1024);
  // 12 units of 512 KB make 6 MB, and the bound adds one more unit: 6144 + 512 = 6656 KB. Code 0xC
  // is expected as 64 ways.
  EXPECT_EQ(l3->GetUpperSizeBound(), 6656u * 1024);
  EXPECT_TRUE(l3->IsShared());
  EXPECT_EQ(l3->GetAssociativity(), 64);
  EXPECT_EQ(l3->GetSharingCount(), 2u);
  EXPECT_EQ(l3->GetCacheID(), 0);
  EXPECT_EQ(l3->GetIndexInGroup(), 1);
  // L1 TLBs of EBX 0x20402040: 64 entries each, 32 ways, 4 KB pages.
  for (uint32_t type : {1u, 2u}) {
    SCOPED_TRACE(type);
    const CPUCacheData* tlb = nullptr;
    for (const CPUCacheData& c : d.m_caches) {
      if (c.m_role == 1 && c.m_level == 1 && c.m_type == type && c.m_entrySize == 4096) tlb = &c;
    }
    ASSERT_NE(tlb, nullptr);
    EXPECT_EQ(tlb->GetCount(), 64u);
    EXPECT_EQ(tlb->GetAssociativity(), 32);
    EXPECT_EQ(tlb->GetEntryType(), 1u);
  }
  // The 2 MB TLBs of EAX 0xFF08FF08: fully associative, also serving 4 MB pages.
  const CPUCacheData& large = d.m_caches[0];
  EXPECT_EQ(large.m_entrySize, 2u * 1024 * 1024);
  EXPECT_EQ(large.m_attr1, 4u * 1024 * 1024);
  EXPECT_EQ(large.GetAssociativity(), -1);
  EXPECT_EQ(large.GetCount(), 8u);
  // L1 data: 64 KB, 2 ways, 64-byte lines.
  const ICPUCacheData* l1 = d.FindCache(1);
  ASSERT_NE(l1, nullptr);
  EXPECT_EQ(l1->GetSize(), 64u * 1024);
  EXPECT_EQ(l1->GetAssociativity(), 2);
  EXPECT_EQ(l1->GetCount(), 1024u);
  // Level-2 TLBs from 0x80000006 EBX: 512 entries with code 4 = 4 ways.
  const CPUCacheData* l2tlb = Cache(d, 1, 2, 1);
  ASSERT_NE(l2tlb, nullptr);
  EXPECT_EQ(l2tlb->GetCount(), 512u);
  EXPECT_EQ(l2tlb->GetAssociativity(), 4);
}

TEST(AMDDataCollector, AssociativityFromTheCacheLeaf) {
  SimulatedMachine sim;
  AddAthlon(sim)
      .Set(0x80000000u, {0x8000001Du, 0, 0, 0})
      .Set(0x80000006u, {0, 0, 0x02009140, (16u << 18) | (0x9 << 12) | 64})
      .Set(0x8000001Du, 2, {0x143, 0x01C0003F, 0x3FF, 0})
      .Set(0x8000001Du, 3, {0x163, 0x03C0003F, 0x3FFF, 0});
  CPUReports reports;
  const CPUInfo d = Collect(sim);
  EXPECT_EQ(Cache(d, 2, 2, 3)->GetAssociativity(), 8);
  EXPECT_EQ(Cache(d, 2, 3, 3)->GetAssociativity(), 16);
  EXPECT_EQ(reports.Count("AMD: Unrecognized cache associativity setting."), 0u);
  // Code 3 means nothing: fully associative, with a report.
  sim.Processor(0).Set(0x80000006u, {0, 0, 0x02003140, 0});
  const CPUInfo odd = Collect(sim);
  EXPECT_EQ(Cache(odd, 2, 2, 3)->GetAssociativity(), -1);
  EXPECT_EQ(reports.Count("AMD: Unrecognized cache associativity setting. Assuming FULL associativity.", 2), 1u);
}

TEST(AMDDataCollector, DescriptionWithoutBrandText) {
  struct Case {
    uint32_t signature;
    const char* description;
  };
  // With only leaf 0 and leaf 1 present, the description comes from the signature alone.
  // 0x00800F11 gives family F + 8 = 0x17, model 1 and stepping 1, printed in hex without a prefix.
  const Case cases[] = {{0x00000580, "AMD K6(R)-2 Model 8 Processor"},
                        {0x00000681, "AMD Athlon(tm)/Sempron(tm) MP/XP Processor"},
                        {0x00800F11, "AMD Family: 17 Model: 1 Stepping: 1 Processor"}};
  for (const Case& k : cases) {
    SimulatedMachine sim;
    sim.AddProcessor().SetVendor(0, 1, "AuthenticAMD").Set(1, {k.signature, 0, 0, 0});
    const CPUInfo d = Collect(sim);
    EXPECT_STREQ(d.GetDescription(), k.description);
  }
}

TEST(AMDDataCollector, AVXFamilyNeedsLeafSeven) {
  SimulatedMachine sim;
  // Leaf 0's maximum is raised to 7 so that leaf 7 is read. Signature 0x00800F82 gives family 0x17
  // and model 8.
  AddAthlon(sim)
      .SetVendor(0, 7, "AuthenticAMD")
      .Set(1, {0x00800F82, 0x00100800, 0x7ED8320B, 0x178BFBFF})
      .Set(7, {0, 0x209C01A9, 0, 0})
      .Set(0x80000001u, {0, 0, 0x35C233FF, 0x2FD3FBFF})
      .Set(0x80000007u, {0, 0, 0, 0x6799});
  const CPUInfo d = Collect(sim);
  EXPECT_EQ(d.m_family, 0x17u);
  EXPECT_EQ(d.m_model, 0x08u);
  for (auto flag : {CPUFeatureAVX, CPUFeatureAVX2, CPUFeatureFMA, CPUFeatureAES, CPUFeatureXSAVE,
                    CPUFeatureOSXSAVE, CPUFeatureSSE4A, CPUFeatureMA_SSE, CPUFeature3DNowPF, CPUFeatureSSE4_2,
                    CPUFeaturePCLMULQDQ, CPUFeatureVarSpeedCPU}) {
    EXPECT_TRUE(d.HasFeature(flag()));
  }
  EXPECT_FALSE(d.HasFeature(CPUFeatureXOP()));
  EXPECT_FALSE(d.HasFeature(CPUFeatureFMA4()));
}
