// The collector framework, the generic collectors and the hypervisor
// detection and collectors, on hand-written CPUID tables.
#include <gtest/gtest.h>

#include <memory>

#include "CPUDataCollectors.h"
#include "SimulatedMachine.h"

using cputest::CPUReports;
using cputest::ProcessorTable;
using cputest::SimulatedMachine;

namespace {

// Adds a GenuineIntel processor with basic maximum leaf maxLeaf, fixed leaves 1 and 2, and an
// extended maximum of 0x80000008. It returns the table so callers can chain Set calls; the tests
// rely on a later Set of the same leaf replacing the earlier one.
ProcessorTable& AddGeneric(SimulatedMachine& m, uint32_t maxLeaf = 0x0D) {
  return m.AddProcessor()
      .SetVendor(0, maxLeaf, "GenuineIntel")
      .Set(1, {0x000006FB, 0x00020800, 0x0000E3BD, 0xBFEBFBFF})
      .Set(2, {0x05B0B101, 0, 0, 0x2C})
      .Set(0x80000000u, {0x80000008u, 0, 0, 0});
}

// Lists, in order, the leaf numbers of the raw CPUID records the collector kept during Initialize.
std::vector<uint32_t> Leaves(const Genericx86DataCollector& c) {
  std::vector<uint32_t> leaves;
  for (const RawCPUIDData& r : c.RawList()) leaves.push_back(r.leaf);
  return leaves;
}

}  // namespace

// Leaves 2 and 0x80000000 are present, yet the generic collector keeps only leaf 1. Leaf-1 EAX
// 0x6FB reads as family 6, model 0xF, stepping 0xB, and both APIC id getters report 5 for
// m_cpuIndex 0x105.
TEST(Genericx86DataCollector, StoresOnlyLeafOne) {
  SimulatedMachine sim;
  AddGeneric(sim);
  Genericx86DataCollector c("Test", nullptr, 0);
  ASSERT_EQ(c.Initialize(), kCPUInfoSuccess);
  EXPECT_EQ(Leaves(c), std::vector<uint32_t>{1});
  CPUInfo d;
  d.m_cpuIndex = 0x105;
  ASSERT_EQ(c.Collect(d), kCPUInfoSuccess);
  EXPECT_EQ(d.m_family, 6u);
  EXPECT_EQ(d.m_model, 0xFu);  // the base model: no extended fields here
  EXPECT_EQ(d.m_stepping, 0xBu);
  EXPECT_EQ(d.GetAPICID(), 5u);
  EXPECT_EQ(d.GetFullAPICID(), 5u);
  EXPECT_STREQ(d.GetDescription(), "Test Family: 6 Model: f Stepping: 11 CPU");
  struct Case {
    const CPUFeatureFlagSet& (*flag)();
    bool set;
  };
  // SSE and SSE3 are expected clear even though leaf 1 sets EDX bit 25 and ECX bit 0.
  const Case cases[] = {{CPUFeatureFPU, true},  {CPUFeatureCX8, true},   {CPUFeatureMT, true},
                        {CPUFeatureCX16, true}, {CPUFeatureMONITOR, true}, {CPUFeatureSSE, false},
                        {CPUFeatureSSE3, false}};
  for (const Case& k : cases) EXPECT_EQ(d.HasFeature(k.flag()), k.set);
}

TEST(Genericx86DataCollector, NothingGatheredFails) {
  SimulatedMachine sim;
  // The maximum leaf is 1, so leaf 2 lies beyond what the processor reports.
  AddGeneric(sim, 1);
  Genericx86DataCollector c("Test", nullptr, 0);
  CPUInfo d;
  EXPECT_EQ(c.Collect(d), kCPUInfoFailed);  // not initialised: no leaf gathered
  CPUReports reports;
  // Asking for that leaf is refused with kCPUInfoNotSupported, and exactly one level-2 report is
  // made.
  EXPECT_EQ(c.CollectData(2, false, 0), kCPUInfoNotSupported);
  EXPECT_EQ(reports.Count("Genericx86DataCollector::CollectData() attempted to call reserved CPUID function.", 2),
            1u);
}

// With an extended maximum of 0x80000008, this collector also keeps leaf 0x80000001 and the brand
// leaves 0x80000002 to 0x80000004. The leading spaces of the brand are trimmed from the
// description.
TEST(x86_x64_DataCollector, BrandTextAndExtendedFlags) {
  SimulatedMachine sim;
  AddGeneric(sim)
      .SetBrand("       Intel(R) Core(TM) i7 CPU")
      .Set(0x80000001u, {0, 0, 0, (1u << 11) | (1u << 20) | (1u << 27) | (1u << 29)});
  x86_x64_DataCollector c("Test", nullptr, 0);
  ASSERT_EQ(c.Initialize(), kCPUInfoSuccess);
  EXPECT_EQ(Leaves(c), (std::vector<uint32_t>{1, 0x80000001u, 0x80000002u, 0x80000003u, 0x80000004u}));
  CPUInfo d;
  ASSERT_EQ(c.Collect(d), kCPUInfoSuccess);
  EXPECT_STREQ(d.GetDescription(), "Intel(R) Core(TM) i7 CPU");
  EXPECT_TRUE(d.HasFeature(CPUFeatureSSE2()));
  EXPECT_TRUE(d.HasFeature(CPUFeatureSSSE3()));
  EXPECT_FALSE(d.HasFeature(CPUFeatureSSE4_1()));
  EXPECT_FALSE(d.HasFeature(CPUFeaturex64()));  // extended flags come with the vendor collectors
  // The extended flags reach d only through this separate call, never through Collect.
  c.CollectExtendedFeatures(d);
  EXPECT_TRUE(d.HasFeature(CPUFeaturex64()));
  EXPECT_TRUE(d.HasFeature(CPUFeatureXD()));
  EXPECT_TRUE(d.HasFeature(CPUFeatureRDTSCP()));
  EXPECT_TRUE(d.HasFeature(CPUFeatureSyscall()));
}

TEST(x86_x64_DataCollector, NoExtendedLeavesNoBrand) {
  SimulatedMachine sim;
  // An extended maximum of 0x80000000 reports no extended leaves. The brand is then never read,
  // and the description set beforehand survives Collect.
  AddGeneric(sim).SetBrand("Ghost brand").Set(0x80000000u, {0x80000000u, 0, 0, 0});
  x86_x64_DataCollector c("Test", nullptr, 0);
  ASSERT_EQ(c.Initialize(), kCPUInfoSuccess);
  EXPECT_EQ(Leaves(c), std::vector<uint32_t>{1});
  CPUInfo d;
  d.SetDescription("kept");
  ASSERT_EQ(c.Collect(d), kCPUInfoSuccess);
  EXPECT_STREQ(d.GetDescription(), "kept");
}

// Vendor ids 1 to 11 each produce their own collector class, checked with dynamic_cast. Id 12
// still yields an object, but its Initialize returns -1.
TEST(CreateCPUDataCollector, ChoosesByVendor) {
  SimulatedMachine sim;
  AddGeneric(sim);
  struct Case {
    uint32_t id;
    bool (*is)(CPUDataCollector*);
  };
  const Case cases[] = {
      {1, [](CPUDataCollector* c) { return dynamic_cast<IntelDataCollector*>(c) != nullptr; }},
      {2, [](CPUDataCollector* c) { return dynamic_cast<AMDDataCollector*>(c) != nullptr; }},
      {3, [](CPUDataCollector* c) { return dynamic_cast<CentaurDataCollector*>(c) != nullptr; }},
      {4, [](CPUDataCollector* c) { return dynamic_cast<CyrixDataCollector*>(c) != nullptr; }},
      {5, [](CPUDataCollector* c) { return dynamic_cast<TransmetaDataCollector*>(c) != nullptr; }},
      {6, [](CPUDataCollector* c) { return dynamic_cast<UMCDataCollector*>(c) != nullptr; }},
      {7, [](CPUDataCollector* c) { return dynamic_cast<NexGenDataCollector*>(c) != nullptr; }},
      {8, [](CPUDataCollector* c) { return dynamic_cast<RiseDataCollector*>(c) != nullptr; }},
      {9, [](CPUDataCollector* c) { return dynamic_cast<SiSDataCollector*>(c) != nullptr; }},
      {10, [](CPUDataCollector* c) { return dynamic_cast<NSCDataCollector*>(c) != nullptr; }},
      {11, [](CPUDataCollector* c) { return dynamic_cast<Vortex86DataCollector*>(c) != nullptr; }},
  };
  for (const Case& k : cases) {
    std::unique_ptr<CPUDataCollector> c(CreateCPUDataCollector(k.id, "whatever    "));
    EXPECT_TRUE(k.is(c.get())) << "vendor " << k.id;
  }
  std::unique_ptr<CPUDataCollector> other(CreateCPUDataCollector(12, "whatever    "));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->Initialize(), -1);
}

namespace {

// A processor under a hypervisor whose leaves are given.
ProcessorTable& AddGuest(SimulatedMachine& m, const char* signature, uint32_t maxLeaf) {
  // Rewrites leaf 1 with ECX bit 31, the hypervisor-present bit, and adds the hypervisor vendor
  // leaf 0x40000000 with the given maximum.
  return AddGeneric(m)
      .Set(1, {0x000306C3, 0, 0x80000000u, 0})
      .SetVendor(0x40000000u, maxLeaf, signature, true);
}

// The deleter calls Release instead of delete and skips null, so an absent hypervisor compares
// equal to nullptr.
std::unique_ptr<IHypervisorInfo, void (*)(IHypervisorInfo*)> Hypervisor() {
  CPUInfo d;
  return {d.CreateHypervisorInfo(), [](IHypervisorInfo* h) {
            if (h != nullptr) h->Release();
          }};
}

}  // namespace

TEST(Hypervisor, MicrosoftInterfaceAndVersion) {
  SimulatedMachine sim;
  AddGuest(sim, "Microsoft Hv", 0x40000006u)
      .Set(0x40000001u, {0x31237648u, 0, 0, 0})
      .Set(0x40000002u, {0x1DB1, 0x000A0002u, 0, 0});
  EXPECT_TRUE(IsHypervisorRunning());
  auto h = Hypervisor();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->GetVendorID(), 1u);
  EXPECT_STREQ(h->GetVendorName(), "Microsoft Hv");
  EXPECT_EQ(h->GetInterfaceSignature(), 0x48762331u);
  EXPECT_STREQ(h->GetInterfaceSignatureText(), "Hv#1");
  EXPECT_EQ(h->GetMajorVersion(), 10u);
  EXPECT_EQ(h->GetMinorVersion(), 2u);
  EXPECT_EQ(h->GetReservedValue(), 1u);
  EXPECT_EQ(h->GetCPUNumber(), 0u);
}

TEST(Hypervisor, MicrosoftInterfaceOfAnotherHypervisor) {
  SimulatedMachine sim;
  AddGuest(sim, "Microsoft Hv", 0x40000005u)
      .Set(0x40000001u, {0x31237648u, 0, 0, 0})
      .SetVendor(0x40000100u, 0x40000101u, "KVMKVMKVM", true);
  // Twelve signature characters and a terminator, zeroed beforehand.
  char signature[13] = {};
  EXPECT_EQ(DetectHypervisorVendor(signature)->id, 7u);
  EXPECT_STREQ(signature, "KVMKVMKVM");
  auto h = Hypervisor();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->GetVendorID(), 7u);
  EXPECT_EQ(h->GetMajorVersion(), 2u);
  EXPECT_EQ(h->GetMinorVersion(), 6u);
}

TEST(Hypervisor, VendorTable) {
  struct Case {
    const char* signature;
    uint32_t maxLeaf;
    bool made;
    uint32_t id;
    uint16_t major, minor;
  };
  // Every case gets the same leaves 0x40000001, 0x40000002 and 0x40000010, and only maxLeaf
  // changes what the collector may read. Xen's 0x0004000D splits into 4.13, while VMware gets no
  // version unless 0x40000010 is within range.
  const Case cases[] = {
      {"XenVMMXenVMM", 0x40000002u, true, 4, 4, 13},   // version in leaf 0x40000001
      {"NovellShimHv", 0x40000002u, true, 6, 4, 13},
      // A collection that fails still yields the info, with the vendor and no version.
      {"KVMKVMKVMKVM", 0x40000001u, true, 7, 0, 0},    // one leaf is too few
      {"KVMKVMKVMKVM", 0x40000002u, true, 7, 2, 6},
      {"VMwareVMware", 0x40000010u, true, 3, 2, 0},
      {"VMwareVMware", 0x40000002u, true, 3, 0, 0},    // no timing leaf
      {"VBoxVBoxVBox", 0x40000002u, false, 0, 0, 0},   // no collector of its own
      {"Unknown Hv  ", 0x40000002u, true, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.signature);
    // Each case builds its own machine, so tables do not carry over between signatures.
    SimulatedMachine sim;
    ProcessorTable& p = AddGuest(sim, k.signature, k.maxLeaf);
    p.Set(0x40000001u, {0x0004000D, 0, 0, 0});
    p.Set(0x40000010u, {1, 0, 0, 0});
    p.Set(0x40000002u, {1, 0, 0, 0});
    CPUReports reports;
    auto h = Hypervisor();
    // VBox yields no info object at all, whereas an unknown signature yields one with vendor id 0.
    ASSERT_EQ(h != nullptr, k.made);
    if (h == nullptr) continue;
    EXPECT_EQ(h->GetVendorID(), k.id);
    EXPECT_EQ(h->GetMajorVersion(), k.major);
    EXPECT_EQ(h->GetMinorVersion(), k.minor);
    if (k.id == 0) {
      EXPECT_STREQ(h->GetVendorName(), "<Hypervisor>");
      EXPECT_EQ(reports.Count("Unrecognized hypervisor vendor: Unknown Hv  . Using minimal x86 data collection "
                              "policy.", 2), 1u);
    }
  }
}

TEST(Hypervisor, VLXVersionWord) {
  SimulatedMachine sim;
  // Leaf 0x5F584C56 answering EAX 0x564C585F is what IsVLXHypervisorRunning is expected to
  // recognise. EBX 123 is expected to read as version 1.2 with vendor id 2.
  AddGeneric(sim).Set(0x5F584C56u, {0x564C585Fu, 123, 0, 0});
  EXPECT_TRUE(IsVLXHypervisorRunning());
  auto h = Hypervisor();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->GetVendorID(), 2u);
  EXPECT_EQ(h->GetMajorVersion(), 1u);
  EXPECT_EQ(h->GetMinorVersion(), 2u);
  CPUInfo d;
  Genericx86DataCollector c("Test", nullptr, 0);
  ASSERT_EQ(c.Initialize(), kCPUInfoSuccess);
  ASSERT_EQ(c.Collect(d), kCPUInfoSuccess);
  // The generic collector also raises the VLX feature flag when this leaf answers.
  EXPECT_TRUE(d.HasFeature(CPUFeatureVLX()));
}

TEST(Hypervisor, NoneWithoutAnswer) {
  SimulatedMachine sim;
  // Leaf 0x40000000 whose maximum is itself and whose signature is blank counts as no hypervisor.
  AddGeneric(sim).Set(0x40000000u, {0x40000000u, 0, 0, 0});
  EXPECT_FALSE(IsHypervisorRunning());
  EXPECT_EQ(Hypervisor(), nullptr);
  CPUReports reports;
  std::unique_ptr<HypervisorDataCollector> c(CreateHypervisorDataCollector());
  // Creating the hypervisor collector anyway reports the unmet condition once at level 2.
  EXPECT_EQ(reports.Count("IsHypervisorRunning() || IsVLXHypervisorRunning()", 2), 1u);
  // The hypervisor flag needs the leaf-1 bit and an answering hypervisor.
  sim.Processor(0).Set(1, {0x000306C3, 0, 0x80000000u, 0});
  x86_x64_DataCollector x("Test", nullptr, 0);
  ASSERT_EQ(x.Initialize(), kCPUInfoSuccess);
  CPUInfo d;
  ASSERT_EQ(x.Collect(d), kCPUInfoSuccess);
  EXPECT_FALSE(d.HasFeature(CPUFeatureHypervisor()));
}
