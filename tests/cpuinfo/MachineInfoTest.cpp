// The machine description on simulated machines: visiting processors,
// restricted processes, machines without CPUID, look-ups, merging and the
// topology counts.
#include <gtest/gtest.h>

#include <memory>

#include "MachineInfo.h"
#include "SimulatedMachine.h"

using cputest::CPUReports;
using cputest::ProcessorTable;
using cputest::SimulatedMachine;

namespace {

// A Pentium 4 with hyper-threading: leaf 1 with MT and the APIC id.
void AddP4(SimulatedMachine& m, uint32_t apicID, uint32_t logicalPerPackage = 2) {
  // EBX packs apicID into bits 31–24 and logicalPerPackage into bits 23–16, with brand index 9 in
  // the low byte. EDX 0xBFEBFBFF includes MT bit 28, and maxLeaf 2 admits the leaf-2 descriptors
  // the caches come from.
  m.AddProcessor()
      .SetVendor(0, 2, "GenuineIntel")
      .Set(1, {0x00000F29, apicID << 24 | logicalPerPackage << 16 | 0x0800 | 9, 0, 0xBFEBFBFF})
      .Set(2, {0x665B5001, 0, 0, 0x007A7040});
}

// A single-core processor without MT.
void AddPlain(SimulatedMachine& m, uint32_t apicID) {
  // EDX 0x0383FBFF has bit 28 clear, and maxLeaf 1 leaves no cache leaf to read.
  m.AddProcessor().SetVendor(0, 1, "GenuineIntel").Set(1, {0x000006B1, apicID << 24, 0, 0x0383FBFF});
}

// Owns what CreateMachineInfo builds. Tests read the counts right after construction, and the
// unique_ptr deletes the object at scope end.
struct Machine {
  std::unique_ptr<MachineInfo> info;
  explicit Machine() : info(static_cast<MachineInfo*>(CreateMachineInfo())) {}
  // Lets m-> reach MachineInfo's members directly.
  MachineInfo* operator->() { return info.get(); }
};

}  // namespace

TEST(MachineInfo, OneDescriptionPerProcessorWithTopologyCounts) {
  SimulatedMachine sim;
  // With two logical processors per package, APIC ids 0 and 1 form package 0 and ids 2 and 3 form
  // package 2, the id with its thread bit cleared.
  for (uint32_t apic = 0; apic < 4; ++apic) AddP4(sim, apic);  // two packages of two threads
  Machine m;
  ASSERT_EQ(m->GetNumCollectedCPUs(), 4u);
  EXPECT_EQ(m->GetNumLogicalCPUs(), 4u);
  EXPECT_EQ(m->GetNumPackages(), 2u);
  EXPECT_TRUE(m->AreAllCPUsIdentical());
  for (uint32_t i = 0; i < 4; ++i) {
    CPUInfo* d = static_cast<CPUInfo*>(m->GetCPUByIndex(i));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetCPUNumber(), i);
    EXPECT_EQ(d->GetAPICID(), i);
    EXPECT_EQ(d->GetPackageID(), i & ~1u);
    EXPECT_EQ(d->GetThreadID(), i & 1u);
    EXPECT_EQ(d->GetThreadsPerCore(), 2u);
    EXPECT_EQ(d->GetCoresPerPackage(), 1u);
    EXPECT_TRUE(d->HasFeature(CPUFeatureHT()));
    EXPECT_FALSE(d->HasFeature(CPUFeatureMC()));
    // Description i was collected on processor i and records it as bit i.
    EXPECT_EQ(d->m_affinityMask, 1u << i);
  }
  // Threads of one package share their caches; the sharing sets say who.
  const CPUCacheData* l1 = static_cast<const CPUCacheData*>(m->GetCPUByIndex(0)->FindCache(1));
  ASSERT_NE(l1, nullptr);
  ASSERT_EQ(l1->GetNumSharingAPICIDs(), 2u);
  EXPECT_EQ(l1->GetSharingAPICID(0), 0u);
  EXPECT_EQ(l1->GetSharingAPICID(1), 1u);
  // Index 2 lies past the two sharing ids and reads 0xFFFF.
  EXPECT_EQ(l1->GetSharingAPICID(2), 0xFFFFu);
  EXPECT_EQ(sim.m_current, 0u);  // every pin undone
}

// Every processor the system reports is described, also one that answers
// with an APIC id another processor gave: empty entries of a recording that
// all read as id 0, or a hypervisor that gives its virtual processors one id.
TEST(MachineInfo, RepeatedAPICIDsStillDescribeEveryProcessor) {
  struct Case {
    const char* what;
    uint32_t processors;
    uint32_t (*apicID)(uint32_t processor);
    bool mt;
  };
  // The first case gives ids 0, 1 and 2 followed by thirteen zeros. The second gives four
  // processors, all with id 5 and without MT.
  const Case cases[] = {
      {"16 threads, the last 13 reading id 0", 16, [](uint32_t i) { return i < 3 ? i : 0u; }, true},
      {"4 processors of one id", 4, [](uint32_t) { return 5u; }, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SimulatedMachine sim;
    for (uint32_t i = 0; i < k.processors; ++i) {
      if (k.mt) {
        AddP4(sim, k.apicID(i));
      } else {
        AddPlain(sim, k.apicID(i));
      }
    }
    Machine m;
    ASSERT_EQ(m->GetNumCollectedCPUs(), k.processors);
    for (uint32_t i = 0; i < k.processors; ++i) {
      const CPUInfo* d = static_cast<CPUInfo*>(m->GetCPUByIndex(i));
      EXPECT_EQ(d->GetCPUNumber(), i);
      EXPECT_EQ(d->m_affinityMask, 1u << i);
      EXPECT_EQ(d->GetAPICID(), k.apicID(i));
    }
    // Where the thread merely runs, the id is all there is: it names the
    // processor already described.
    sim.m_current = k.processors - 1;
    // Both sides look up by that APIC id, so they name the same description, and no further
    // description is collected.
    EXPECT_EQ(m->GetCPU(kCurrentCPU), m->GetCPU(k.apicID(k.processors - 1)));
    EXPECT_EQ(m->GetNumCollectedCPUs(), k.processors);
  }
}

TEST(MachineInfo, RestrictedProcessCollectsWhatItCanReach) {
  SimulatedMachine sim;
  for (uint32_t apic = 0; apic < 4; ++apic) AddPlain(sim, apic);
  // The thread starts on processor 1, inside the mask.
  sim.m_processMask = 0xA;  // processors 1 and 3
  sim.m_current = 1;
  CPUReports reports;
  Machine m;
  EXPECT_EQ(m->GetNumLogicalCPUs(), 4u);
  EXPECT_EQ(m->GetNumProcessCPUs(), 2u);
  EXPECT_EQ(m->GetProcessAffinityMask(), 0xAu);
  ASSERT_EQ(m->GetNumCollectedCPUs(), 2u);
  EXPECT_EQ(m->GetCPUByIndex(0)->GetAPICID(), 1u);
  EXPECT_EQ(m->GetCPUByIndex(1)->GetAPICID(), 3u);
  // Processors 0 and 2 lie outside the mask, and each is reported once, two reports in all.
  EXPECT_EQ(reports.Count("Unable to gather CPU information on CPU 0. The current process cannot access the "
                          "requested processor.", 0), 1u);
  EXPECT_EQ(reports.Count("Unable to gather CPU information on CPU 2."), 1u);
  EXPECT_EQ(reports.Count("Unable to gather CPU information on CPU"), 2u);
  // A second machine object in the same process reports nothing again.
  reports.Clear();
  // These refusals are reported once per process, so a second machine collects the same two
  // processors silently.
  Machine again;
  EXPECT_EQ(again->GetNumCollectedCPUs(), 2u);
  EXPECT_EQ(reports.Count("Unable to gather CPU information"), 0u);
}

TEST(MachineInfo, ProcessorRefusingThePinIsReportedOnce) {
  SimulatedMachine sim;
  for (uint32_t apic = 0; apic < 3; ++apic) AddPlain(sim, apic);
  // Processor 2 (bit 2) refuses the pin, and the other two are collected.
  sim.m_refusePinMask = 0x4;
  CPUReports reports;
  Machine m;
  EXPECT_EQ(m->GetNumCollectedCPUs(), 2u);
  EXPECT_EQ(reports.Count("Unable to gather CPU information on CPU 2."), 1u);
  // Collecting on it directly afterwards returns kCPUInfoNotAccessible and adds no second report.
  EXPECT_EQ(MachineInfo::CollectOnCPU(2, *std::make_unique<CPUInfo>()), kCPUInfoNotAccessible);
  EXPECT_EQ(reports.Count("Unable to gather CPU information on CPU 2."), 1u);
}

TEST(MachineInfo, MachineWithoutCPUIDIsA486) {
  SimulatedMachine sim;
  sim.AddProcessor();
  sim.AddProcessor();
  // Without CPUID, every description gets the 486 defaults, empty features and an unknown vendor.
  sim.m_hasCPUID = false;
  CPUReports reports;
  Machine m;
  ASSERT_GE(m->GetNumCollectedCPUs(), 1u);
  for (uint32_t i = 0; i < m->GetNumCollectedCPUs(); ++i) {
    const CPUInfo* d = static_cast<const CPUInfo*>(m->GetCPUByIndex(i));
    EXPECT_EQ(d->m_family, 4u);
    EXPECT_STREQ(d->GetDescription(), "486-class CPU");
    EXPECT_TRUE(d->GetFeatureFlags()->IsEmpty());
    EXPECT_EQ(d->GetVendorID(), 0u);
    EXPECT_STREQ(d->GetVendorName(), "< Unknown > ");
  }
  EXPECT_EQ(reports.Count("CPU data collection is not supported. Inserting default processor description.", 0), 1u);
  EXPECT_GE(reports.Count("CPU information collection failed! Assuming minimal functionality.", 0), 1u);
  EXPECT_EQ(sim.m_executions, 0u);  // the instruction is never tried
}

TEST(MachineInfo, UnknownVendorGetsTheGenericCollector) {
  SimulatedMachine sim;
  // Signature 0x543 gives family 5, model 4 and stepping 3, which appear in the generic text.
  sim.AddProcessor().SetVendor(0, 1, "MadeUpChips!").Set(1, {0x00000543, 0, 0, 0x00800011});
  CPUReports reports;
  Machine m;
  const CPUInfo* d = static_cast<const CPUInfo*>(m->GetCPU(kFirstCPU));
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->GetDescription(), "MadeUpChips! Family: 5 Model: 4 Stepping: 3 CPU");
  EXPECT_TRUE(d->HasFeature(CPUFeatureMMX()));
  EXPECT_TRUE(d->HasFeature(CPUFeatureFPU()));
  EXPECT_EQ(reports.Count("Unrecognized CPU vendor: MadeUpChips!. Using minimal x86 data collection policy.", 2),
            1u);
}

TEST(MachineInfo, LookupsByKeyAndIndex) {
  SimulatedMachine sim;
  AddPlain(sim, 7);
  CPUReports reports;
  Machine m;
  ICPUInfo* first = m->GetCPU(kFirstCPU);
  ASSERT_NE(first, nullptr);
  // GetCPU takes an APIC id or kFirstCPU/kCurrentCPU. The only processor has id 7, so all three
  // find it, while an id no processor has, such as 300, gives nullptr.
  EXPECT_EQ(m->GetCPU(7), first);
  EXPECT_EQ(m->GetCPU(kCurrentCPU), first);
  EXPECT_EQ(m->GetCPU(300), nullptr);
  // FindCPUByNumber goes by the description's number, 0 here, not by its APIC id.
  EXPECT_EQ(m->FindCPUByNumber(0), first);
  EXPECT_EQ(m->FindCPUByNumber(1), nullptr);
  // Index 1 lies past the one description, so it gives nullptr and one out-of-range report.
  EXPECT_EQ(m->GetCPUByIndex(1), nullptr);
  EXPECT_EQ(reports.Count("Requested CPU description for out-of-range index.", 2), 1u);
  // With one processor described, CollectRemainingCPUs(3) gives 1.
  EXPECT_EQ(m->CollectRemainingCPUs(3), 1u);
  EXPECT_FALSE(m->GetReservedFlag());
}

TEST(MachineInfo, LaterProcessorsJoinThroughGetCPU) {
  SimulatedMachine sim;
  AddPlain(sim, 0);
  AddPlain(sim, 1);
  // Only processor 0 is collected at construction.
  sim.m_processorCount = 1;  // the system admits one; the thread later runs on another
  Machine m;
  ASSERT_EQ(m->GetNumCollectedCPUs(), 1u);
  ICPUInfo* first = m->GetCPU(kFirstCPU);
  sim.m_current = 1;
  CPUReports reports;
  // Running on processor 1, GetCPU(kCurrentCPU) collects it at that point and reports that the
  // count now exceeds the system's.
  ICPUInfo* second = m->GetCPU(kCurrentCPU);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetAPICID(), 1u);
  EXPECT_EQ(m->GetNumCollectedCPUs(), 2u);
  EXPECT_EQ(m->GetCPU(kFirstCPU), first);  // descriptions stay where they were
  EXPECT_EQ(reports.Count("Collected data for more CPUs than the OS reported.", 0), 1u);
}

TEST(MachineInfo, DifferentProcessorsAreNotIdentical) {
  SimulatedMachine sim;
  AddPlain(sim, 0);
  // This table differs from AddPlain only in stepping 4 and APIC id 1. The first test's differing
  // APIC ids still counted as identical, so the stepping is what differs here.
  sim.AddProcessor().SetVendor(0, 1, "GenuineIntel").Set(1, {0x000006B4, 1u << 24, 0, 0x0383FBFF});
  Machine m;
  ASSERT_EQ(m->GetNumCollectedCPUs(), 2u);
  EXPECT_FALSE(m->AreAllCPUsIdentical());
}

TEST(MachineInfo, FailedAffinityQueryIsReported) {
  SimulatedMachine sim;
  AddPlain(sim, 0);
  Machine m;
  // Set after construction, so only the queries below fail.
  sim.m_affinityQueryFails = true;
  CPUReports reports;
  EXPECT_EQ(m->GetProcessAffinityMask(), 1u);
  EXPECT_EQ(m->GetNumProcessCPUs(), 1u);
  // Each failing call reports once, so two calls give 2 reports. Both calls fall back to processor
  // 0 alone, with mask 1 and count 1.
  EXPECT_EQ(reports.Count("Failed to retrieve processor affinity mask for this process. OS err code 5 [0x00000005]",
                          3),
            2u);
}

TEST(MachineInfo, ActiveMaskFallsBackToTheProcessorCount) {
  {
    SimulatedMachine sim;
    for (uint32_t apic = 0; apic < 3; ++apic) AddPlain(sim, apic);
    Machine m;
    // Without an active mask, three processors give the low three bits, 0x7.
    EXPECT_EQ(m->GetActiveProcessorMask(), 0x7u);
  }
  SimulatedMachine sim;
  for (uint32_t apic = 0; apic < 5; ++apic) AddPlain(sim, apic);
  sim.m_processorCount = 3;
  sim.m_activeMask = 0x16;  // processors 1, 2 and 4 online
  Machine sparse;
  EXPECT_EQ(sparse->GetActiveProcessorMask(), 0x16u);
  // Index 2 is the third set bit of 0x16, bit 4, so it is the fifth table, with APIC id 4.
  // Processors 0 and 3 are skipped although their tables exist.
  EXPECT_EQ(static_cast<CPUInfo*>(sparse->GetCPUByIndex(2))->m_affinityBit, 4u);
  EXPECT_EQ(sparse->GetCPUByIndex(2)->GetAPICID(), 4u);
}

TEST(PutThreadOnCPU, ErrorsAndRestore) {
  SimulatedMachine sim;
  for (uint32_t apic = 0; apic < 2; ++apic) AddPlain(sim, apic);
  sim.m_processMask = 0x1;
  {
    // kNoPin pins nothing and keeps kNoPin as the previous mask.
    PutThreadOnCPU none(PutThreadOnCPU::kNoPin);
    EXPECT_EQ(none.m_previousMask, PutThreadOnCPU::kNoPin);
    EXPECT_FALSE(none.Pinned());
  }
  {
    // With two processors, 2 is out of range: the error is kNoSuchCPU and the previous mask stays
    // 0.
    PutThreadOnCPU outOfRange(2);
    EXPECT_EQ(outOfRange.m_error, PutThreadOnCPU::kNoSuchCPU);
    EXPECT_EQ(outOfRange.m_previousMask, 0u);
  }
  {
    // Processor 1 exists but lies outside process mask 0x1.
    PutThreadOnCPU notInProcess(1);
    EXPECT_EQ(notInProcess.m_error, PutThreadOnCPU::kNotAvailable);
  }
  {
    PutThreadOnCPU pinned(0);
    EXPECT_TRUE(pinned.Pinned());
    EXPECT_EQ(pinned.m_mask, 1u);
  }
  // Of the four objects, only the last one pinned the thread.
  EXPECT_EQ(sim.m_pinCount, 1u);
}

TEST(TopologyStore, CountsPackagesCoresAndThreads) {
  SimulatedMachine sim;  // a fresh store
  // Enters a description with the given ids and zero counts into the store, and returns it as the
  // store left it.
  auto enter = [](uint32_t apic, uint8_t package, uint8_t core, uint8_t thread, bool mt) {
    CPUInfo d;
    d.m_fullAPICID = apic;
    d.m_packageID = package;
    d.m_coreID = core;
    d.m_threadID = thread;
    d.m_maxLogicalPerPackage = d.m_coresPerPackage = d.m_threadsPerCore = 0;
    if (mt) d.AddFeature(CPUFeatureMT());
    EnterIntoTopologyStore(d);
    return d;
  };
  enter(0, 0, 0, 0, true);
  enter(1, 0, 0, 1, true);
  enter(2, 0, 1, 0, true);
  const CPUInfo d = enter(16, 1, 0, 0, false);
  enter(17, 1, 1, 0, false);  // without MT a known package gains nothing
  CPUInfo again = enter(2, 7, 1, 0, true);
  EXPECT_EQ(again.m_packageID, 0u);  // a known APIC id keeps its package
  CPUInfo p0;
  p0.m_packageID = 0;
  p0.m_coreID = 0;
  // Only packages 0 and 1 are counted, because the re-entered id did not add package 7.
  EXPECT_EQ(TopologyPackageCount(), 2u);
  EXPECT_EQ(TopologyCoresPerPackage(p0), 2u);
  EXPECT_EQ(TopologyThreadsPerCore(p0), 2u);
  // Package 0 holds cores 0 and 1, and core 0 holds threads 0 and 1, so 2 cores × 2 threads = 4
  // logical.
  EXPECT_EQ(TopologyMaxLogicalPerPackage(p0), 4u);
  // Package 1 stays at one core although APIC 17 named core 1, because its entries lack MT.
  EXPECT_EQ(TopologyCoresPerPackage(d), 1u);
  CPUInfo unknown;
  unknown.m_packageID = 9;
  // A package the store never saw counts 1 thread per core.
  EXPECT_EQ(TopologyThreadsPerCore(unknown), 1u);
}

// After merging, a description's number is its place in the list; the
// hypervisor is asked on the processor the description came from.
TEST(MachineInfo, HypervisorInfoOfARestrictedProcess) {
  SimulatedMachine sim;
  for (uint32_t apic = 0; apic < 4; ++apic) {
    AddPlain(sim, apic);
    // Each processor also answers the hypervisor leaves from 0x40000000, with 0x40000002 as the
    // highest and the KVMKVMKVM signature.
    sim.Processor(apic).SetVendor(0x40000000u, 0x40000002u, "KVMKVMKVM", true).Set(0x40000001u, {1, 0, 0, 0});
  }
  sim.m_processMask = 0xA;
  Machine m;
  ASSERT_EQ(m->GetNumCollectedCPUs(), 2u);
  const CPUInfo* second = static_cast<CPUInfo*>(m->GetCPUByIndex(1));
  // The process mask admits processors 1 and 3, so index 1 came from processor 3 yet is numbered
  // 1.
  EXPECT_EQ(second->GetCPUNumber(), 1u);
  IHypervisorInfo* info = second->CreateHypervisorInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetVendorID(), 7u);
  EXPECT_EQ(info->GetCPUNumber(), 1u);
  info->Release();
  EXPECT_EQ(sim.m_current, 0u);  // the pin was undone
}
