// The Intel collector on hand-written tables: leaves gathered, signature,
// features, descriptions, both topology methods and the cache decoding from
// leaves 2, 4 and 0x80000006.
#include <gtest/gtest.h>

#include "CPUDataCollectors.h"
#include "SimulatedMachine.h"

using cputest::CPUReports;
using cputest::ProcessorTable;
using cputest::SimulatedMachine;

namespace {

// Builds a processor whose leaf 0 names GenuineIntel with maxLeaf as its highest basic leaf, whose
// leaf 1 holds the signature, EBX and EDX with ECX zero, and whose leaf 0x80000000 admits extended
// leaves up to 0x80000008. The returned table lets a test chain more Set calls onto the same
// processor.
ProcessorTable& AddIntel(SimulatedMachine& m, uint32_t signature, uint32_t leaf1EBX, uint32_t leaf1EDX,
                         uint32_t maxLeaf = 4) {
  return m.AddProcessor()
      .SetVendor(0, maxLeaf, "GenuineIntel")
      .Set(1, {signature, leaf1EBX, 0, leaf1EDX})
      .Set(0x80000000u, {0x80000008u, 0, 0, 0});
}

// Runs Initialize and then Collect into a fresh CPUInfo. EXPECT rather than ASSERT lets the helper
// still return the description when a step fails, so the caller's later checks run.
CPUInfo Collect(IntelDataCollector& c) {
  CPUInfo d;
  EXPECT_EQ(c.Initialize(), kCPUInfoSuccess);
  EXPECT_EQ(c.Collect(d), kCPUInfoSuccess);
  return d;
}

// Builds a new collector on each call, so a test can change the simulated tables and collect
// again, as the Atom test does.
CPUInfo Collect() {
  IntelDataCollector c;
  return Collect(c);
}

// Returns the first record that matches role, level and type, or nullptr when none does, so tests
// need not depend on the order of d.m_caches.
const CPUCacheData* Find(const CPUInfo& d, uint32_t role, uint32_t level, uint32_t type) {
  for (const CPUCacheData& c : d.m_caches) {
    if (c.m_role == role && c.m_level == level && c.m_type == type) return &c;
  }
  return nullptr;
}

// Bit 28 of leaf 1 EDX. Without it the collector leaves every topology count at 1, as
// NoTopologyWithoutMT shows.
constexpr uint32_t kMT = 1u << 28;
// Leaf 1 EDX for the older processors. Bit 28 is clear in it, so the tables built on it have no
// MT.
constexpr uint32_t kP3EDX = 0x0387FBFF;

}  // namespace

TEST(IntelDataCollector, DescriptorBytesOfLeafTwo) {
  SimulatedMachine sim;
  // maxLeaf 2 stops before leaf 4. Leaf 2's EAX low byte 01 is the run count. Its byte 06 gives
  // the first record and EDX's 0x63 gives the second, and the zero bytes leave no others.
  AddIntel(sim, 0x00000686, 0, kP3EDX, 2).Set(2, {0x00000601, 0, 0, 0x63});
  const CPUInfo d = Collect();
  ASSERT_EQ(d.m_caches.size(), 2u);
  const CPUCacheData& l1i = d.m_caches[0];
  EXPECT_EQ(l1i.GetRole(), 2u);
  EXPECT_EQ(l1i.GetLevel(), 1u);
  EXPECT_EQ(l1i.GetType(), 2u);
  // 8 KB over 32-byte lines gives the 256 entries checked next.
  EXPECT_EQ(l1i.GetSize(), 8u * 1024);
  EXPECT_EQ(l1i.GetCount(), 256u);
  EXPECT_EQ(l1i.GetEntrySize(), 32u);
  EXPECT_EQ(l1i.GetAssociativity(), 4);
  const CPUCacheData& tlb = d.m_caches[1];
  EXPECT_EQ(tlb.GetRole(), 1u);
  EXPECT_EQ(tlb.GetType(), 1u);
  EXPECT_EQ(tlb.GetCount(), 4u);
  // A TLB's size is its entry count times its entry size: 4 entries of 1 GiB give 4 GiB, which
  // needs the 64-bit literal below.
  EXPECT_EQ(tlb.GetEntrySize(), 1u << 30);
  EXPECT_EQ(tlb.GetSize(), 4ull << 30);
  // Without leaf 4 each record's group comes from the APIC id.
  EXPECT_EQ(l1i.GetNumSharingAPICIDs(), 1u);
}

TEST(IntelDataCollector, RegisterWithBitThirtyOneHoldsNoDescriptors) {
  SimulatedMachine sim;
  CPUReports reports;
  AddIntel(sim, 0x00000686, 0, kP3EDX, 2).Set(2, {0x43020301, 0x80000006u, 0xFF000000u, 0x2A});
  const CPUInfo d = Collect();
  // EAX: 03, 02, 43 (its low byte is the count); EBX ignored; ECX's top byte 0xFF
  // is read (the use-leaf-4 mark); EDX: one unknown byte.
  EXPECT_EQ(d.m_caches.size(), 4u);
  // reports is created before Collect so that it holds what the collector reports. The text names
  // the unknown byte 0x2A.
  EXPECT_EQ(reports.Count("CPUID(2) returned unrecognized cacheID of 2A.", 0), 1u);
  // The unknown byte still yields a record, the last one, with role 2 and size 0.
  EXPECT_EQ(d.m_caches.back().GetRole(), 2u);
  EXPECT_EQ(d.m_caches.back().GetSize(), 0u);
}

TEST(IntelDataCollector, SignatureAndSEP) {
  struct Case {
    uint32_t signature;
    uint8_t family;
    uint16_t model;
    bool sep;
  };
  // The signature holds stepping in bits 3–0, model in 7–4, family in 11–8, extended model in
  // 19–16 and extended family in 27–20. So 0x000306C3 gives model 3<<4|0xC = 0x3C, 0x00100F41
  // gives family 15+1 = 16, and 0x00020652 gives model 0x25, while family 5's 0x00010544 keeps
  // model 4. 0x00000612 reads SEP false although bit 11 is set, unlike 0x00000633.
  const Case cases[] = {{0x00000612, 6, 1, false},   {0x00000633, 6, 3, true},   {0x000306C3, 6, 0x3C, true},
                        {0x00000F29, 15, 2, true},   {0x00100F41, 16, 4, true},  {0x00020652, 6, 0x25, true},
                        {0x00010544, 5, 4, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.signature);
    SimulatedMachine sim;
    // EBX 0x0100000A puts APIC id 1 in bits 31–24 and brand index 0x0A in the low byte. Family 5
    // clears bit 11, the SEP bit, from EDX itself.
    AddIntel(sim, k.signature, 0x01000000u | 0x0A, 0x0383FBFF & ~(k.family == 5 ? 1u << 11 : 0));
    const CPUInfo d = Collect();
    EXPECT_EQ(d.m_family, k.family);
    EXPECT_EQ(d.m_model, k.model);
    EXPECT_EQ(d.HasFeature(CPUFeatureSEP()), k.sep);
    EXPECT_EQ(d.m_brandIndex, 0x0Au);
    EXPECT_EQ(d.GetAPICID(), 1u);
  }
}

TEST(IntelDataCollector, FeaturesOfLeavesOneSevenAndThirteen) {
  SimulatedMachine sim;
  // maxLeaf 0x0D admits leaves 7 and 13. Leaf 1 is set again so that it carries the ECX bits
  // AddIntel leaves zero.
  AddIntel(sim, 0x00050654, 0, 0xBFEBFBFF, 0x0D)
      .Set(1, {0x00050654, 0, 0x7FFEFBFF, 0xBFEBFBFF})
      .Set(7, {0, 0xD39FFFFB, 0, 0})
      .Set(0x0D, {0x2FF, 0xA88, 0xA88, 0})
      .Set(0x80000001u, {0, 0, 0x121, 0x2C100800});
  const CPUInfo d = Collect();
  for (auto flag : {CPUFeatureAVX, CPUFeatureAVX2, CPUFeatureAVX512, CPUFeatureFMA, CPUFeatureAES,
                    CPUFeatureVMX, CPUFeatureTM2, CPUFeatureACPI, CPUFeatureTM, CPUFeatureSSE4_2, CPUFeatureDCA,
                    CPUFeatureVarSpeedCPU, CPUFeaturex64, CPUFeatureXD, CPUFeatureSyscall}) {
    EXPECT_TRUE(d.HasFeature(flag()));
  }
  EXPECT_FALSE(d.HasFeature(CPUFeatureIA64()));
  CPUFeatureFlagSet expected;
  for (auto flag : {CPUSIMDFeatureAVX512F, CPUSIMDFeatureAVX512DQ, CPUSIMDFeatureAVX512CD, CPUSIMDFeatureAVX512BW,
                    CPUSIMDFeatureAVX512VL}) {
    expected |= flag();
  }
  // The SIMD set must equal exactly these five AVX-512 flags, so any other SIMD flag taken from
  // these leaves fails the check.
  EXPECT_EQ(*d.GetSIMDFeatureFlags(), expected);
}

TEST(IntelDataCollector, DescriptionsWithoutBrandText) {
  struct Case {
    uint32_t signature;
    uint8_t brandIndex;
    uint32_t descriptors;
    const char* description;
  };
  // Without brand text the name comes from the signature, the brand index and, for the family-6
  // rows, the leaf-2 descriptor. With 0x00000652, descriptor 0x43 gives Pentium II or Xeon, 0x44
  // gives Xeon, and none gives Celeron. A family the table lacks gets the generic
  // Family/Model/Stepping text.
  const Case cases[] = {
      {0x00000F29, 8, 0, "Intel(R) Pentium(R) 4 CPU"},
      {0x00000F13, 11, 0, "Intel(R) Xeon(R) MP CPU"},
      {0x00000F13, 14, 0, "Intel(R) Xeon(R) CPU"},
      {0x000006B1, 3, 0, "Intel(R) Celeron(R) CPU"},
      {0x00000543, 0, 0, "Intel(R) Pentium(R) MMX(TM) CPU"},
      {0x00001521, 0, 0, "Intel(R) Pentium(R) OverDrive(R) 75-200 CPU"},
      {0x00001633, 0, 0, "Intel(R) Pentium(R) II  OverDrive(R) CPU"},
      {0x00010661, 0, 0, "Intel(R) Celeron(R) CPU"},
      {0x00000652, 0, 0x0043, "Intel(R) Pentium(R) II or Xeon(R) CPU"},
      {0x00000652, 0, 0x0044, "Intel(R) Pentium(R) II Xeon(R) CPU"},
      {0x00000652, 0, 0, "Intel(R) Celeron(R) CPU"},
      {0x00000672, 0, 0x0043, "Intel(R) Pentium(R) III or Xeon(R) CPU"},
      {0x00010676, 0, 0x0043, "Intel(R) Core(TM)2 Extreme or Xeon(R) CPU"},
      {0x00010676, 0, 0x0049, "Intel(R) Core(TM)2 Extreme CPU"},
      {0x00000686, 0, 0x0082, "Intel(R) Pentium(R) III/Xeon(R)/Celeron(R) CPU"},
      {0x00000302, 0, 0, "Intel(R) Family: 3 Model: 0 Stepping: 2 CPU"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.description);
    SimulatedMachine sim;
    // The descriptor sits in EAX byte 1, after the count byte 01, and a zero leaves only the
    // count.
    AddIntel(sim, k.signature, k.brandIndex, kP3EDX, 2).Set(2, {0x01 | k.descriptors << 8, 0, 0, 0});
    const CPUInfo d = Collect();
    EXPECT_STREQ(d.GetDescription(), k.description);
  }
}

TEST(IntelDataCollector, AtomWithoutAtomInItsBrandIsNamedByTheTable) {
  SimulatedMachine sim;
  // For signature 0x000106C2, a brand string lacking Atom gives way to the table's name, while one
  // that contains Atom is kept whole.
  AddIntel(sim, 0x000106C2, 0, kP3EDX, 2).SetBrand("Genuine Intel(R) CPU N270");
  EXPECT_STREQ(Collect().GetDescription(), "Intel(R) Atom(TM) CPU");
  // Processor(0) is the table built above, and the next Collect reads it anew.
  sim.Processor(0).SetBrand("Intel(R) Atom(TM) CPU N270");
  EXPECT_STREQ(Collect().GetDescription(), "Intel(R) Atom(TM) CPU N270");
}

TEST(IntelDataCollector, NoTopologyWithoutMT) {
  SimulatedMachine sim;
  // APIC id 5 and a logical count of 0 are in EBX, and leaf 4 would give (0x1C004121 >> 26) + 1 =
  // 8 cores. Without MT, every count below still stays 1.
  AddIntel(sim, 0x000006B1, 0x05000000, kP3EDX, 4).Set(4, {0x1C004121, 0x01C0003F, 0x3F, 0});
  CPUInfo d;
  // A package id set before Collect survives, because without MT the collector leaves it alone.
  d.m_packageID = 3;
  IntelDataCollector c;
  ASSERT_EQ(c.Initialize(), kCPUInfoSuccess);
  ASSERT_EQ(c.Collect(d), kCPUInfoSuccess);
  EXPECT_EQ(d.GetAPICID(), 5u);
  EXPECT_EQ(d.m_maxLogicalPerPackage, 1u);
  EXPECT_EQ(d.m_coresPerPackage, 1u);
  EXPECT_EQ(d.m_threadsPerCore, 1u);
  EXPECT_EQ(d.GetThreadID(), 0u);
  EXPECT_EQ(d.GetCoreID(), 0u);
  EXPECT_EQ(d.GetPackageID(), 3u);
}

TEST(IntelDataCollector, LegacyTopology) {
  SimulatedMachine sim;
  // EBX 0x0D080800 gives APIC id 0x0D and 8 logical processors per package. Leaf 4 gives
  // (0x0C004121 >> 26) + 1 = 4 cores, so 8 / 4 = 2 threads per core. 0x0D = 0b1101 splits into
  // thread bit 0 = 1, core bits 2–1 = 2, and package 0x0D with those three bits cleared = 0x08.
  AddIntel(sim, 0x000206A7, 0x0D080800, 0xBFEBFBFF | kMT, 4).Set(4, {0x0C004121, 0x01C0003F, 0x3F, 0});
  const CPUInfo d = Collect();
  EXPECT_EQ(d.m_maxLogicalPerPackage, 8u);
  EXPECT_EQ(d.m_coresPerPackage, 4u);
  EXPECT_EQ(d.m_threadsPerCore, 2u);
  EXPECT_EQ(d.GetThreadID(), 1u);
  EXPECT_EQ(d.GetCoreID(), 2u);
  EXPECT_EQ(d.GetPackageID(), 0x08u);
  // Both HT and MC are set here, with 2 threads per core and 4 cores.
  EXPECT_TRUE(d.HasFeature(CPUFeatureHT()));
  EXPECT_TRUE(d.HasFeature(CPUFeatureMC()));
}

TEST(IntelDataCollector, X2APICTopology) {
  SimulatedMachine sim;
  // Leaf 0xB replaces leaf 1 for the topology. Subleaf 0 gives shift 1 and 2 threads, subleaf 1
  // gives shift 4 and 8 logical processors, and both give x2APIC id 0x13. 0x13 = 0b10011 splits
  // into thread 0x13 & 1 = 1, core (0x13 >> 1) & 7 = 1 and package 0x13 >> 4 = 1, and 8 / 2 gives
  // 4 cores per package.
  AddIntel(sim, 0x000306C3, 0x13100800, 0xBFEBFBFF | kMT, 0x0B)
      .Set(0x0B, 0, {1, 2, 0x100, 0x13})
      .Set(0x0B, 1, {4, 8, 0x201, 0x13})
      .Set(0x80000008u, {0x3027, 0, 0, 0});
  sim.m_processorCount = 8;
  const CPUInfo d = Collect();
  EXPECT_EQ(d.GetThreadID(), 1u);
  EXPECT_EQ(d.GetCoreID(), 1u);
  EXPECT_EQ(d.GetPackageID(), 1u);
  EXPECT_EQ(d.GetFullAPICID(), 0x13u);
  EXPECT_EQ(d.m_coresPerPackage, 4u);
  EXPECT_EQ(d.m_maxLogicalPerPackage, 0u);  // counted from the topology store
  EXPECT_EQ(d.m_threadsPerCore, 0u);
  // Leaf 0x80000008 EAX is 0x3027: the low byte 0x27 is the physical width and the next byte 0x30
  // the linear one.
  EXPECT_EQ(d.m_physicalAddressBits, 0x27u);
  EXPECT_EQ(d.m_linearAddressBits, 0x30u);
}

TEST(IntelDataCollector, LeafFourMergesWithLeafTwo) {
  SimulatedMachine sim;
  // Leaf 2 carries the 0xFF mark in EBX's low byte, and leaf 4 lists four caches, the last at
  // subleaf 3.
  AddIntel(sim, 0x000306C3, 0x00100800, 0xBFEBFBFF | kMT, 4)
      .Set(2, {0x76036301, 0x00F0B5FF, 0, 0x00C10000})
      .Set(4, 0, {0x1C004121, 0x01C0003F, 0x3F, 0})
      .Set(4, 1, {0x1C004122, 0x01C0003F, 0x3F, 0})
      .Set(4, 2, {0x1C004143, 0x01C0003F, 0x1FF, 0})
      .Set(4, 3, {0x1C03C163, 0x03C0003F, 0x1FFF, 6})
      .Set(0x80000006u, {0, 0, 0x01006040, 0});
  CPUReports reports;
  const CPUInfo d = Collect();
  // 0xFF says leaf 4 has the caches: they come from there, unreported.
  EXPECT_EQ(reports.Count("CPUID(4)"), 0u);
  const CPUCacheData* l3 = Find(d, 2, 3, 3);
  ASSERT_NE(l3, nullptr);
  EXPECT_EQ(l3->GetSize(), 8u * 1024 * 1024);
  EXPECT_EQ(l3->GetAssociativity(), 16);
  EXPECT_EQ(l3->GetSharingCount(), 16u);
  EXPECT_TRUE(l3->IsShared());
  EXPECT_TRUE(l3->m_inclusive);
  EXPECT_EQ(l3->GetCount(), 131072u);
  EXPECT_EQ(l3->GetEntryType(), 2u);
  const CPUCacheData* l1 = Find(d, 2, 1, 1);
  ASSERT_NE(l1, nullptr);
  EXPECT_EQ(l1->GetSize(), 32u * 1024);
  // Subleaf 0 gives 8 ways × 64 bytes × 64 sets = 32 KB, shared by ((0x1C004121 >> 14) & 0xFFF) +
  // 1 = 2 threads.
  EXPECT_EQ(l1->GetSharingCount(), 2u);
  EXPECT_EQ(l1->m_attr1, 64u);  // sets
  EXPECT_TRUE(l1->m_deterministic);
  // The TLBs still come from leaf 2.
  EXPECT_NE(Find(d, 1, 1, 1), nullptr);
}

TEST(IntelDataCollector, BuggyLeafTwoSilencesTheConsistencyReports) {
  SimulatedMachine sim;
  AddIntel(sim, 0x000306C3, 0x00100800, 0xBFEBFBFF | kMT, 4)
      .Set(2, {0x00000000, 0, 0, 0x2C})  // count 0, an L1 data descriptor
      .Set(4, 0, {0x1C004121, 0x01C0003F, 0x3F, 0})
      .Set(4, 1, {0x1C004143, 0x01C0003F, 0x1FF, 0})
      .Set(0x80000006u, {0, 0, 0x02006040, 0});
  CPUReports reports;
  IntelDataCollector c;
  const CPUInfo d = Collect(c);
  // A leaf-2 count byte of 0 makes the collector count the leaf as buggy. The leaf-4 caches are
  // then taken without the merge and 0x80000006 reports.
  EXPECT_TRUE(c.HasBuggyCPUID2CacheEnum());
  EXPECT_EQ(reports.Count("CPUID(4)"), 0u);
  EXPECT_EQ(reports.Count("CPUID(0x80000006)"), 0u);
  ASSERT_NE(Find(d, 2, 2, 3), nullptr);  // the L2 of leaf 4, appended
  // Subleaf 1 gives 8 ways × 64 bytes × 512 sets = 256 KB, which is 256 KB / 64 = 4096 lines.
  EXPECT_EQ(Find(d, 2, 2, 3)->GetCount(), 4096u);
}

TEST(IntelDataCollector, MismatchesAreReported) {
  SimulatedMachine sim;
  AddIntel(sim, 0x000306C3, 0x00100800, 0xBFEBFBFF | kMT, 4)
      .Set(2, {0x00000001, 0, 0, 0x2C7D})  // L1 data 32 KB; L2 2 MB
      .Set(4, 0, {0x1C004121, 0x01C0003F, 0x3F, 0})
      .Set(4, 1, {0x1C004143, 0x01C0003F, 0x1FF, 0})  // L2 256 KB
      .Set(0x80000006u, {0, 0, 0x01006040, 0});
  CPUReports reports;
  const CPUInfo d = Collect();
  // EDX 0x2C7D gives descriptors 7D and 2C. Leaf 4's 256 KB L2 disagrees with the 2 MB one from
  // leaf 2, so the merge reports.
  EXPECT_EQ(reports.Count("Intel: CPUID(4) cache results did not all merge with CPUID(2).", 2), 1u);
  // The L2 summary is compared before leaf 4 corrects the L2: it matches neither yet.
  EXPECT_EQ(reports.Count("CPUID(0x80000006): Inconsistent L2 cache information. Searched for:", 1), 1u);
  EXPECT_EQ(reports.Count("CPUID(4) provided cache that CPUID(2) did not.", 1), 1u);
  // The leaf-4 L2 took the place of leaf 2's, keeping its entry type.
  const CPUCacheData* l2 = Find(d, 2, 2, 3);
  ASSERT_NE(l2, nullptr);
  EXPECT_EQ(l2->GetSize(), 256u * 1024);
  // 2 MB / 64 bytes = 32768, so the count is not recomputed from the new 256 KB size.
  EXPECT_EQ(l2->GetCount(), 32768u);  // the line count of the record it replaced
  // ECX bits 31–16 give the L2 size in KB: 0x0100 = 256 KB before, and now 0x0200 = 512 KB, the
  // 524288 in the report text below. Nibble 6 reads as associativity 8.
  sim.Processor(0).Set(0x80000006u, {0, 0, 0x02006040, 0});
  reports.Clear();
  Collect();
  EXPECT_EQ(reports.Count("CPUID(0x80000006): Inconsistent L2 cache information. Searched for:", 1), 1u);
  EXPECT_EQ(reports.Count("CPUID(0x80000006): level: 2, role: 2; type: 0, entryType: 2, entrySize: 64, size: 524288, "
                          "associativity: 8", 1), 1u);
  EXPECT_EQ(reports.Count("report a mismatch.", 2), 1u);
}

TEST(IntelDataCollector, LeavesGathered) {
  SimulatedMachine sim;
  // Leaf 2's EAX low byte 02 runs that leaf twice. Leaves 4 and 0x0B are read only up to their
  // last set subleaf, and leaf 0x0D only at subleaves 0 and 2.
  AddIntel(sim, 0x000306C3, 0x00100800, 0xBFEBFBFF | kMT, 0x10)
      .Set(2, {0x76036302, 0, 0, 0})
      .Set(4, 0, {0x1C004121, 0, 0, 0})
      .Set(4, 1, {0x1C004122, 0, 0, 0})
      .Set(7, 0, {2, 0, 0, 0})
      .Set(7, 1, {1, 0, 0, 0})
      .Set(0x0B, 0, {1, 2, 0x100, 0})
      .Set(0x0B, 1, {4, 8, 0x201, 0})
      .Set(0x0D, 0, {0x7, 0x340, 0x340, 0})
      .Set(0x0D, 2, {0x100, 0x240, 0, 0})
      .Set(0x80000000u, {0x80000008u, 0, 0, 0});
  sim.m_processorCount = 8;
  IntelDataCollector c;
  ASSERT_EQ(c.Initialize(), kCPUInfoSuccess);
  std::vector<std::pair<uint32_t, uint32_t>> leaves;
  for (const RawCPUIDData& r : c.RawList()) leaves.push_back({r.leaf, r.subleaf});
  // Leaves 0, 3, 5, 6, 8 to 0x0A, 0x0C, 0x0E to 0x10, 0x80000000, 0x80000005 and 0x80000007 are
  // not gathered, although maxLeaf admits the basic ones. Basic leaves come first in ascending
  // order, then the extended ones.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {1, 0}, {2, 0}, {2, 0}, {4, 0}, {4, 1}, {7, 0}, {7, 1}, {0x0B, 0}, {0x0B, 1}, {0x0D, 0}, {0x0D, 2},
      {0x80000001u, 0}, {0x80000002u, 0}, {0x80000003u, 0}, {0x80000004u, 0}, {0x80000006u, 0}, {0x80000008u, 0}};
  EXPECT_EQ(leaves, expected);
}
