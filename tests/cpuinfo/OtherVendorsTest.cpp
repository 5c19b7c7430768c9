// The collectors of the smaller vendors on hand-written tables: their
// descriptions, their default caches and the reports that come with them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "CPUDataCollectors.h"
#include "SimulatedMachine.h"

using cputest::CPUReports;
using cputest::ProcessorTable;
using cputest::SimulatedMachine;

namespace {

// Leaf 0 admits leaf 1 only. Leaf 1 carries the signature, APIC id 2 in EBX's top byte and the
// given EDX.
ProcessorTable& AddProcessor(SimulatedMachine& m, const char* vendor, uint32_t signature, uint32_t edx = 0x0080813F) {
  return m.AddProcessor().SetVendor(0, 1, vendor).Set(1, {signature, 0x02000000, 0, edx});
}

// Builds the collector that the vendor id and vendor text select, runs Initialize and Collect, and
// returns the description. The unique_ptr frees the collector.
CPUInfo Collect(uint32_t vendorID, const char* signature) {
  std::unique_ptr<CPUDataCollector> c(CreateCPUDataCollector(vendorID, signature));
  CPUInfo d;
  EXPECT_EQ(c->Initialize(), kCPUInfoSuccess);
  EXPECT_EQ(c->Collect(d), kCPUInfoSuccess);
  return d;
}

// Writes one entry per cache in list order: level/type, size in whole KB (truncated), ways, entry
// size in bytes and count, each ending in "; ".
std::string Caches(const CPUInfo& d) {
  std::string text;
  for (const CPUCacheData& c : d.m_caches) {
    text += "L" + std::to_string(c.m_level) + "/" + std::to_string(c.m_type) + " " +
            std::to_string(c.m_size / 1024) + "K " + std::to_string(c.m_associativity) + "w " +
            std::to_string(c.m_entrySize) + "B " + std::to_string(c.m_count) + "; ";
  }
  return text;
}

}  // namespace

TEST(OtherVendors, DescriptionsAndDefaultCaches) {
  struct Case {
    uint32_t vendorID;
    const char* signature;
    uint32_t leaf1;
    const char* description;
    const char* caches;
    const char* report;
  };
  // The leaf-1 value holds family in bits 11–8, model in 7–4 and stepping in 3–0, so 0x0510 is
  // family 5, model 1, stepping 0. A model the vendor's table knows gets its name and no report.
  // An unknown one gets the generic text, the default caches and a report.
  const Case cases[] = {
      {9, "SiS SiS SiS ", 0x0500, "SiS 55x", "L1/1 8K 2w 16B 512; L1/2 8K 2w 16B 512; ", nullptr},
      {9, "SiS SiS SiS ", 0x0510, "SiS Family: 5 Model: 1 Stepping: 0 CPU",
       "L1/1 8K 2w 16B 512; L1/2 8K 2w 16B 512; ", "SiS: Using default cache data for F:5 M:1 S:0"},
      {6, "UMC UMC UMC ", 0x0420, "UMC U5S (486SX)", "L1/1 8K 2w 16B 512; ", nullptr},
      {6, "UMC UMC UMC ", 0x0430, "UMC U486DX2", "L1/1 8K 2w 16B 512; ", "UMC: Using default cache data for F:4 M:3 S:0"},
      {8, "RiseRiseRise", 0x0580, "Rise mP6 iDragon II (.25u)",
       "L2/3 256K 2w 32B 8192; L1/1 8K 2w 16B 512; L1/2 8K 2w 16B 512; ", nullptr},
      {8, "RiseRiseRise", 0x0520, "Rise mP6 iDragon (.18u)", "L1/1 8K 2w 16B 512; L1/2 8K 2w 16B 512; ", nullptr},
      {7, "NexGenDriven", 0x0510, "NexGen Nx586",
       "L1/2 16K 4w 32B 512; L1/1 16K 4w 32B 512; L2/3 256K 4w 32B 8192; ", nullptr},
      {7, "NexGenDriven", 0x0620, "NexGen Family: 6 Model: 2 Stepping: 0 CPU",
       "L1/2 16K 4w 32B 512; L1/1 16K 4w 32B 512; L2/3 256K 4w 32B 8192; ",
       "NexGen CPU F:6 M:2 S:0 unrecognized CPU. Using Nx586 defaults."},
      {11, "Vortex86 SoC", 0x0522, "Vortex86DX / PDX-600",
       "L1/1 16K 4w 32B 512; L1/2 16K 4w 32B 512; L2/3 256K 4w 64B 4096; ", nullptr},
      {11, "Vortex86 SoC", 0x0530, "Vortex86 Family: 5 Model: 3 Stepping: 0 CPU",
       "L1/1 16K 4w 32B 512; L1/2 16K 4w 32B 512; L2/3 256K 4w 64B 4096; ",
       "Vortex86: Using default cache data for F:5 M:3 S:0"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.description);
    SimulatedMachine sim;
    AddProcessor(sim, k.signature, k.leaf1);
    CPUReports reports;
    const CPUInfo d = Collect(k.vendorID, k.signature);
    EXPECT_STREQ(d.GetDescription(), k.description);
    // Each count is size over entry size, for example 8 KB / 16 B = 512 and 256 KB / 32 B = 8192.
    EXPECT_EQ(Caches(d), k.caches);
    if (k.report != nullptr) {
      EXPECT_EQ(reports.Count(k.report, 1), 1u);
      // Made again on every collection.
      Collect(k.vendorID, k.signature);
      EXPECT_EQ(reports.Count(k.report, 1), 2u);
    } else {
      // A known model reports nothing at all.
      EXPECT_TRUE(reports.All().empty());
    }
    for (const CPUCacheData& c : d.m_caches) {
      EXPECT_EQ(c.GetRole(), 2u);
      EXPECT_EQ(c.GetEntryType(), 2u);
      EXPECT_EQ(c.GetNumSharingAPICIDs(), 1u);
    }
  }
}

TEST(OtherVendors, NexGenL2SizeIsARange) {
  SimulatedMachine sim;
  AddProcessor(sim, "NexGenDriven", 0x0510);
  const CPUInfo d = Collect(7, "NexGenDriven");
  // The third record is the L2, listed as 256 KB, and its upper bound is 1 MB.
  EXPECT_EQ(d.m_caches[2].GetUpperSizeBound(), 1024u * 1024);
}

TEST(OtherVendors, CentaurDropsTheFlagsItsProcessorsMisreport) {
  SimulatedMachine sim;
  AddProcessor(sim, "CentaurHauls", 0x06F2, 0xB7C9BBFF | (1u << 28) | (1u << 17))
      .Set(1, {0x06F2, 0, 0x00080201 | (1u << 5) | (1u << 8), 0xB7C9BBFF | (1u << 28) | (1u << 17) | (1u << 29)})
      .Set(0x80000000u, {0x80000008u, 0, 0, 0})
      .Set(0x80000001u, {0, 0, 0, (1u << 29) | (1u << 27) | (1u << 20) | (1u << 11)})
      .Set(0x80000005u, {0, 0x08800880, 0x40040140, 0x40040140})
      .Set(0x80000006u, {0, 0, 0x04008140, 0})
      .Set(0x80000008u, {0x3024, 0, 0, 0})
      .SetBrand("VIA Nano processor L2200@1.6GHz");
  // Leaf 0x80000001 EDX sets four bits, yet of the extended flags checked below only XD is kept.
  const CPUInfo d = Collect(3, "CentaurHauls");
  EXPECT_FALSE(d.HasFeature(CPUFeaturex64()));
  EXPECT_FALSE(d.HasFeature(CPUFeatureRDTSCP()));
  EXPECT_FALSE(d.HasFeature(CPUFeatureSyscall()));
  EXPECT_TRUE(d.HasFeature(CPUFeatureXD()));
  EXPECT_FALSE(d.HasFeature(CPUFeatureSSE4_1()));
  EXPECT_FALSE(d.HasFeature(CPUFeatureMT()));
  EXPECT_FALSE(d.HasFeature(CPUFeaturePSE36()));
  EXPECT_TRUE(d.HasFeature(CPUFeatureVMX()));
  EXPECT_TRUE(d.HasFeature(CPUFeatureTM2()));
  EXPECT_TRUE(d.HasFeature(CPUFeatureTM()));
  EXPECT_STREQ(d.GetDescription(), "VIA Nano processor L2200@1.6GHz");
  EXPECT_EQ(d.m_physicalAddressBits, 0x24u);
  // Leaf 0x80000005 EBX gives two TLB records of 128 entries and 8 ways with no size. ECX and EDX
  // give 64 KB, 4-way caches with 64-byte lines, 64 KB / 64 = 1024 lines. Leaf 0x80000006 ECX bits
  // 31–16, 0x0400, give the 1024 KB L2, with 1024 KB / 64 = 16384 lines.
  EXPECT_EQ(Caches(d), "L1/2 0K 8w 0B 128; L1/1 0K 8w 0B 128; L1/1 64K 4w 64B 1024; L1/2 64K 4w 64B 1024; "
                       "L2/1 1024K 8w 64B 16384; ");
}

// The C3 Samuel 2 and Ezra (family 6, models 7 and 8) write their L2 in the
// L1 layout; the Nehemiah after them uses the L2 layout.
TEST(OtherVendors, CentaurL2OfTheC3) {
  struct Case {
    const char* what;
    uint32_t signature, ecx;
    const char* caches;
  };
  // For Samuel 2 and Ezra, ECX 0x40040120 reads as 0x40 = 64 KB in the top byte, 4 ways and 0x20 =
  // 32-byte lines. For Nehemiah, 0x00408120 reads as 0x0040 = 64 KB in bits 31–16, associativity 8
  // from nibble 8 and 32-byte lines. Each gives 64 KB / 32 = 2048 lines.
  const Case cases[] = {
      {"Samuel 2", 0x0673, 0x40040120, "L2/1 64K 4w 32B 2048; "},
      {"Ezra", 0x0689, 0x40040120, "L2/1 64K 4w 32B 2048; "},
      {"Nehemiah", 0x0698, 0x00408120, "L2/1 64K 8w 32B 2048; "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SimulatedMachine sim;
    AddProcessor(sim, "CentaurHauls", k.signature)
        .Set(0x80000000u, {0x80000006u, 0, 0, 0})
        .Set(0x80000006u, {0, 0, k.ecx, 0});
    CPUInfo d = Collect(3, "CentaurHauls");
    ASSERT_FALSE(d.m_caches.empty());
    d.m_caches.erase(d.m_caches.begin(), d.m_caches.end() - 1);  // the L2 comes last
    EXPECT_EQ(Caches(d), k.caches);
  }
}

TEST(OtherVendors, CyrixAndNSC) {
  {
    SimulatedMachine sim;
    // Leaf 0x80000005 ECX 0x80 yields one unified 16 KB L1 with 16-byte lines, 16 KB / 16 B = 1024
    // lines.
    AddProcessor(sim, "CyrixInstead", 0x0520, 0x0000013F)
        .Set(0x80000000u, {0x80000005u, 0, 0, 0})
        .Set(0x80000001u, {0, 0, 0, 1u << 24})
        .Set(0x80000005u, {0, 0, 0x80, 0});
    CPUReports reports;
    const CPUInfo d = Collect(4, "CyrixInstead");
    EXPECT_STREQ(d.GetDescription(), "Cyrix 6x86L");  // CX8 tells the 6x86L from the 6x86
    EXPECT_TRUE(d.HasFeature(CPUFeature6x86MX()));
    EXPECT_EQ(Caches(d), "L1/3 16K 4w 16B 1024; ");
    // The model is reported as unrecognized even though the description names it.
    EXPECT_EQ(reports.Count("Cyrix Unrecognized CPU Family:5 Model:2 Stepping:0", 0), 1u);
  }
  {
    SimulatedMachine sim;
    // Leaf 0x80000005 ECX 0x10 is a cache value the collector does not know, so it falls back to
    // the 16 KB default and reports the raw registers.
    AddProcessor(sim, "Geode by NSC", 0x0552)
        .Set(0x80000000u, {0x80000005u, 0, 0, 0})
        .SetBrand("Geode(TM) Integrated Processor by National Semi")
        .Set(0x80000005u, {0, 0, 0x10, 0});
    CPUReports reports;
    const CPUInfo d = Collect(10, "Geode by NSC");
    EXPECT_STREQ(d.GetDescription(), "Geode(TM) Integrated Processor by National Semi");
    EXPECT_EQ(Caches(d), "L1/3 16K 4w 16B 1024; ");
    EXPECT_EQ(reports.Count("NSC CPU F:5 M:5 S:2 unknown cache: 10; raw data: eax:00000000 ebx:00000000 "
                            "ecx:00000010 edx: 00000000 - using defaults", 1), 1u);
    // Only the cache is reported, not the processor.
    EXPECT_EQ(reports.Count("NSC Unrecognized CPU"), 0u);
  }
}

TEST(OtherVendors, TransmetaProcessorText) {
  SimulatedMachine sim;
  // Leaf 0x80860000 admits Transmeta leaves up to 0x80860006, and the loop below fills 0x80860003
  // to 0x80860006 with the processor text.
  ProcessorTable& p = AddProcessor(sim, "GenuineTMx86", 0x0543)
                          .Set(0x80000000u, {0x80000006u, 0, 0, 0})
                          .Set(0x80000005u, {0, 0x02030040, 0x40020120, 0x40040120})
                          .Set(0x80000006u, {0, 0, 0x01004080, 0})
                          .Set(0x80860000u, {0x80860006u, 0, 0, 0});
  const char text[] = "  Transmeta(tm) Crusoe(tm) Processor TM5600";
  // The 43 characters go into a zero-filled 64-byte buffer without their terminator, so the last
  // leaf ends in zero bytes that end the text.
  char leaves[64] = {};
  std::memcpy(leaves, text, sizeof text - 1);
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t w[4];
    std::memcpy(w, leaves + 16 * i, 16);
    p.Set(0x80860003u + i, {w[0], w[1], w[2], w[3]});
  }
  const CPUInfo d = Collect(5, "GenuineTMx86");
  // The leading spaces of the text are dropped.
  EXPECT_STREQ(d.GetDescription(), "Transmeta(tm) Crusoe(tm) Processor TM5600");
  // TLBs: data 3+1 entries, instruction 0x40+1; caches from the two leaves.
  EXPECT_EQ(Caches(d), "L0/1 16K 2w 4096B 4; L0/2 260K 0w 4096B 65; L1/1 64K 2w 32B 2048; L1/2 64K 4w 32B 2048; "
                       "L2/3 256K 4w 128B 2048; ");
  sim.Processor(0).leaves.erase({0x80860003u, 0});
  sim.Processor(0).leaves.erase({0x80860004u, 0});
  sim.Processor(0).leaves.erase({0x80860005u, 0});
  sim.Processor(0).leaves.erase({0x80860006u, 0});
  // Without the text leaves, the name comes from the vendor's table.
  EXPECT_STREQ(Collect(5, "GenuineTMx86").GetDescription(), "Transmeta Crusoe TM3x00 / TM5x00");
}
