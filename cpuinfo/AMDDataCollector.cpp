// AMD: the full family and model, the AMD feature bits of leaves 1,
// 0x80000001, 0x80000007 and 7, the topology from leaves 1, 0x80000008 and
// 0x8000001E, and the caches and TLBs of leaves 0x80000005, 0x80000006 and
// 0x80000019.
#include <cstdio>

#include "CPUDataCollectors.h"
#include "CPUInfoInternal.h"

namespace {

const CPUModelEntry kAMDModels[] = {
    {4, 1, "AMD Am486(R) DX Processor"},
    {4, 3, "AMD Am486(R) DX2 Processor"},
    {4, 7, "AMD Am486(R) DX2 Write-Back Enhanced Processor"},
    {4, 8, "AMD Am486(R) DX4 Processor"},
    {4, 9, "AMD Am486(R) DX4 Write-Back Enhanced Processor"},
    {4, 14, "AMD Am5x86(R) Write-Through Enhanced Processor"},
    {4, 15, "AMD Am5x86(R) Write-Back Enhanced Processor"},
    {5, 0, "AMD K5 Model 0 Processor"},
    {5, 1, "AMD K5 Model 1 Processor"},
    {5, 2, "AMD K5 Model 2 Processor"},
    {5, 3, "AMD K5 Model 3 Processor"},
    {5, 6, "AMD K6(R) Model 6 Processor"},
    {5, 7, "AMD K6(R) Model 7 Processor"},
    {5, 8, "AMD K6(R)-2 Model 8 Processor"},
    {5, 9, "AMD K6(R)-III Model 9 Processor"},
    {5, 10, "Geode(TM) Integrated Processor by AMD PCS"},
    {5, 13, "AMD K6(tm)-2+ / K6(tm)-III+ Processor"},
    {6, 0, "AMD Athlon(tm) Model 0 Processor"},
    {6, 1, "AMD Athlon(tm) Model 1 Processor"},
    {6, 2, "AMD Athlon(tm) Model 2 Processor"},
    {6, 3, "AMD Duron(tm) Model 3 Processor"},
    {6, 4, "AMD Athlon(tm) Model 4 Processor"},
    {6, 6, "AMD Athlon(tm)/Duron(tm) MP/XP Processor"},
    {6, 7, "AMD Duron(tm) Model 7 Processor"},
    {6, 8, "AMD Athlon(tm)/Sempron(tm) MP/XP Processor"},
    {6, 10, "AMD Athlon(tm)/Sempron(tm) XP-M Processor"},
};

constexpr uint32_t kKB = 1024;
constexpr uint32_t kMB = 1024 * 1024;
constexpr uint64_t kGB = 1024ull * 1024 * 1024;

// A count as a description stores it. A leaf can claim more than a byte
// holds (256 threads per core, as a hypervisor or a damaged leaf may), and
// more threads than logical processors gives 0 cores: a stored 0 leaves the
// count to the topology store, which counts the processors actually seen.
uint8_t CountByte(uint32_t count) { return count <= 0xFF ? static_cast<uint8_t>(count) : 0; }

}  // namespace

AMDDataCollector::AMDDataCollector()
    : x86_x64_DataCollector("AMD", kAMDModels, sizeof kAMDModels / sizeof kAMDModels[0]) {}

// Returning false marks a leaf this collector reads: leaves 0, 1 and 7, the extended range
// 0x80000000 to 0x80000008, and leaves 0x8000000A, 0x80000019, 0x8000001D and 0x8000001E. Every
// other leaf gives true.
bool AMDDataCollector::IsReservedLeaf(uint32_t leaf) {
  if (leaf <= 1 || leaf == 7) return false;
  if (leaf >= 0x80000000u && leaf <= 0x80000008u) return false;
  return !(leaf == 0x8000000Au || leaf == 0x80000019u || leaf == 0x8000001Du || leaf == 0x8000001Eu);
}

void AMDDataCollector::CollectLeaf(uint32_t leaf) {
  // Subleaf 0 is stored first for every leaf. The leaf 7 branch depends on that, because it takes
  // the highest subleaf from the eax of the record just pushed.
  Store(leaf, 0);
  if (leaf == 7) {
    const uint32_t highest = m_raw.back().eax;
    // Further subleaves start at 1 and are bounded by that highest subleaf. The loop stops at the
    // first subleaf whose eax is 0, and that subleaf is not stored.
    for (uint32_t sub = 1; sub + 1 <= highest; ++sub) {
      const RawCPUIDData raw = CollectRawCPUID(7, sub);
      if (raw.eax == 0) break;
      m_raw.push_back(raw);
    }
  } else if (leaf == 0x8000001Du) {
    // Subleaves 0 to 3 of the cache leaf are kept. Associativity later picks one of them by
    // matching its subleaf to a cache level.
    for (uint32_t sub = 1; sub <= 3; ++sub) Store(leaf, sub);
  }
}

void AMDDataCollector::SetSignature(CPUInfo& d) {
  // The extended family and model count only when the base family is 15. For example, base 15 plus
  // extended 8 gives family 23, and extended model 1 with model 8 gives model 0x18.
  d.m_family = m_family < 15 ? m_family : static_cast<uint8_t>(m_family + m_extFamily);
  d.m_model = m_family < 15 ? m_model : static_cast<uint16_t>(m_extModel << 4 | m_model);
  d.m_stepping = m_stepping;
  if (const RawCPUIDData* leaf1 = Find(1)) {
    d.m_brandIndex = static_cast<uint8_t>(leaf1->ebx & 0xFF);
    d.m_apicID = static_cast<uint8_t>(leaf1->ebx >> 24);
    // This is only the 8-bit initial APIC id. CollectTopology replaces it with leaf 0x8000001E's
    // eax when that leaf was gathered.
    d.m_fullAPICID = leaf1->ebx >> 24;
  }
}

void AMDDataCollector::CollectFeatures(CPUInfo& d) {
  x86_x64_DataCollector::CollectFeatures(d);
  CollectExtendedFeatures(d);
  if (const RawCPUIDData* ext1 = Find(0x80000001u)) {
    static const FlagBit kEDX[] = {{22, CPUFeatureMMXX}, {30, CPUFeature3DNowExt}, {31, CPUFeature3DNow}};
    static const FlagBit kECX[] = {{2, CPUFeatureSVM},     {6, CPUFeatureSSE4A}, {7, CPUFeatureMA_SSE},
                                   {8, CPUFeature3DNowPF}, {11, CPUFeatureXOP},  {16, CPUFeatureFMA4}};
    SetFlags(d, ext1->edx, kEDX, 3);
    SetFlags(d, ext1->ecx, kECX, 6);
  }
  // AVX is set here from bit 28, and the leaf 7 check below needs it. So this block must stay
  // ahead of that check.
  if (const RawCPUIDData* leaf1 = Find(1)) {
    static const FlagBit kECX[] = {{1, CPUFeaturePCLMULQDQ}, {12, CPUFeatureFMA},     {20, CPUFeatureSSE4_2},
                                   {25, CPUFeatureAES},      {26, CPUFeatureXSAVE},   {27, CPUFeatureOSXSAVE},
                                   {28, CPUFeatureAVX}};
    SetFlags(d, leaf1->ecx, kECX, 7);
  }
  if (const RawCPUIDData* power = Find(0x80000007u)) {
    // Frequency, voltage or hardware P-state control: the clock varies.
    if (power->edx & ((1u << 1) | (1u << 6) | (1u << 7))) d.AddFeature(CPUFeatureVarSpeedCPU());
  }
  if (const RawCPUIDData* leaf7 = Find(7)) {
    // AVX2 needs both leaf 7 ebx bit 5 and AVX already present. A set bit 5 alone adds nothing.
    if (d.HasFeature(CPUFeatureAVX()) && (leaf7->ebx & (1u << 5))) d.AddFeature(CPUFeatureAVX2());
  }
}

void AMDDataCollector::CollectDescription(CPUInfo& d) {
  std::string brand;
  BrandText(brand);
  // The name comes from the brand text first, then the model table, then a generated line. The
  // generated line shows family and model in hex and stepping in decimal, for example "AMD Family:
  // 17 Model: 18 Stepping: 1 Processor". snprintf truncates it to 63 characters.
  if (!brand.empty()) {
    d.SetDescription(brand.c_str());
  } else if (const char* name = ModelName()) {
    d.SetDescription(name);
  } else {
    char text[64];
    std::snprintf(text, sizeof text, "AMD Family: %x Model: %x Stepping: %d Processor",
                  static_cast<unsigned>(d.m_family), static_cast<unsigned>(d.m_model),
                  static_cast<int>(d.m_stepping));
    d.SetDescription(text);
  }
}

void AMDDataCollector::CollectTopology(CPUInfo& d) {
  const RawCPUIDData* leaf1 = Find(1);
  const RawCPUIDData* widths = Find(0x80000008u);
  const RawCPUIDData* ext1E = Find(0x8000001Eu);
  // The core and package ids are derived only when leaves 1 and 0x80000001 exist and
  // CollectFeatures set MT. Otherwise the counts and ids keep their previous values.
  if (leaf1 != nullptr && Find(0x80000001u) != nullptr && d.HasFeature(CPUFeatureMT())) {
    // Bits 12 to 15 of leaf 0x80000008 ecx give the core-id width. If that leaf is missing, the
    // width counts as 0 and the leaf 1 method is used.
    const uint32_t coreIDWidth = widths != nullptr ? (widths->ecx >> 12) & 0xF : 0;
    uint32_t w;
    if (coreIDWidth == 0) {
      // Leaf 1 ebx bits 16 to 23 give the logical count. This path treats every logical processor
      // as a core with one thread.
      const uint8_t cores = static_cast<uint8_t>((leaf1->ebx >> 16) & 0xFF);
      d.m_maxLogicalPerPackage = cores;
      d.m_coresPerPackage = cores;
      d.m_threadsPerCore = 1;
      // The extended count is ecx bits 0 to 7 plus 1. A difference from the leaf 1 count is only
      // reported, and the leaf 1 value is kept.
      if (widths != nullptr && (widths->ecx & 0xFF) + 1 != cores) {
        CPUINFO_REPORT(2, "AMD: Cores per package mismatch between extended and traditional method.");
      }
      w = BitsToRepresent(cores);
      if (cores > 1) d.AddFeature(CPUFeatureMC());
    } else {
      w = coreIDWidth;
      const uint32_t maxLogical = (widths->ecx & 0xFF) + 1;
      // Only the topology leaf tells threads from cores; the processors that
      // have a core-id width but not that leaf (K8 dual-core, K10, Bobcat,
      // Llano) run one thread per core.
      const uint32_t threads = ext1E != nullptr ? ((ext1E->ebx >> 8) & 0xFF) + 1 : 1;
      d.m_maxLogicalPerPackage = CountByte(maxLogical);
      d.m_threadsPerCore = CountByte(threads);
      d.m_coresPerPackage = CountByte(maxLogical / threads);
    }
    d.m_threadID = 0;
    // The low w bits of the APIC id are the core id, and the bits above them are the package id.
    // For example, APIC id 0x13 with w = 4 gives core 3 and package 1. When w is 8 or more, no
    // bits of the 8-bit id remain, so the package id is 0.
    d.m_coreID = static_cast<uint8_t>(d.m_apicID & ((1u << w) - 1));
    d.m_packageID = static_cast<uint8_t>(w >= 8 ? 0 : d.m_apicID >> w);
  }
  if (ext1E != nullptr) d.m_fullAPICID = ext1E->eax;
  if (widths != nullptr) {
    // Leaf 0x80000008 eax bits 0 to 7 give the physical address width and bits 8 to 15 the linear
    // width.
    d.m_physicalAddressBits = static_cast<uint8_t>(widths->eax & 0xFF);
    d.m_linearAddressBits = static_cast<uint8_t>((widths->eax >> 8) & 0xFF);
  }
}

int32_t AMDDataCollector::Associativity(uint32_t code, uint32_t width, uint32_t level) const {
  // An 8-bit code is the way count itself, and 0xFF means fully associative, returned as -1.
  if (width == 8) return code == 0xFF ? -1 : static_cast<int32_t>(code);
  if (width != 4) {
    CPUINFO_REPORT(2, "AMD: Unrecognized cache associativity encoding. Assigning FULL associativity.");
    return -1;
  }
  // Each 4-bit code maps to a fixed way count, with 15 meaning full. For example, code 6 gives 8
  // ways.
  switch (code) {
    case 1: return 1;
    case 2: return 2;
    case 4: return 4;
    case 6: return 8;
    case 8: return 16;
    case 10: return 32;
    case 11: return 48;
    case 12: return 64;
    case 13: return 96;
    case 14: return 128;
    case 15: return -1;
    case 9: {
      // The ways are in the cache's own leaf.
      RawCPUIDList records;
      Find(0x8000001Du, &records);
      for (const RawCPUIDData& r : records) {
        // Ebx bits 22 and up hold the ways minus one. If no subleaf matches the level, the code
        // falls through to the report and returns -1.
        if (r.subleaf == level) return static_cast<int32_t>((r.ebx >> 22) + 1);
      }
      break;
    }
    default: break;
  }
  // Any other 4-bit code (0, 3, 5 or 7) ends here, as does a code 9 with no matching record.
  CPUINFO_REPORT(2, "AMD: Unrecognized cache associativity setting. Assuming FULL associativity.");
  return -1;
}

void AMDDataCollector::AddTLBs(CPUInfo& d, uint32_t reg, uint32_t level, uint32_t pageSize,
                               uint32_t secondPageSize, uint32_t countBits) {
  // Each 16-bit half holds an entry count in its low countBits bits and the associativity code
  // above them. That gives 8-bit codes for level 1 and 4-bit codes for level 2.
  const uint32_t codeWidth = 16 - countBits;
  // The low half describes the instruction TLB and the high half the data TLB.
  const uint32_t halves[2][2] = {{reg & 0xFFFF, CPUCacheData::kInstruction}, {reg >> 16, CPUCacheData::kData}};
  for (const auto& half : halves) {
    const uint32_t count = half[0] & ((1u << countBits) - 1);
    // A half with a zero count records no TLB. For example, a low half of 0xFF20 gives 32 fully
    // associative instruction entries.
    if (count == 0) continue;
    CPUCacheData tlb;
    tlb.m_role = CPUCacheData::kRoleTLB;
    tlb.SetLevel(level);
    tlb.m_type = half[1];
    tlb.m_associativity = Associativity(half[0] >> countBits, codeWidth, level);
    tlb.m_entryType = CPUCacheData::kPages;
    tlb.m_entrySize = pageSize;
    tlb.m_attr1 = secondPageSize;
    tlb.m_count = count;
    d.m_caches.push_back(tlb);
  }
}

void AMDDataCollector::AddCache(CPUInfo& d, uint32_t level, uint32_t type, uint64_t size, int32_t associativity,
                                uint32_t linesPerTag, uint32_t lineSize) {
  // A zero size records nothing.
  if (size == 0) return;
  CPUCacheData c;
  c.m_role = CPUCacheData::kRoleCache;
  c.SetLevel(level);
  c.m_type = type;
  c.m_size = size;
  c.m_associativity = associativity;
  c.m_entryType = CPUCacheData::kLines;
  c.m_entrySize = lineSize;
  c.m_attr1 = linesPerTag;
  // The line count is the size divided by the line size, and 0 when the line size is 0. For
  // example, 32 KB with 64-byte lines gives 512.
  c.m_count = lineSize != 0 ? static_cast<uint32_t>(size / lineSize) : 0;
  d.m_caches.push_back(c);
}

void AMDDataCollector::CollectCaches(CPUInfo& d) {
  if (const RawCPUIDData* l1 = Find(0x80000005u)) {
    // In leaf 0x80000005, eax describes the TLBs for large pages (entry size 2 MB, with 4 MB as
    // the second size) and ebx those for 4 KB pages.
    AddTLBs(d, l1->eax, 1, 2 * kMB, 4 * kMB, 8);
    AddTLBs(d, l1->ebx, 1, 4 * kKB, 0, 8);
    // Ecx and edx each pack, from the top byte down, the size in KB, the associativity, the lines
    // per tag and the line size.
    AddCache(d, 1, CPUCacheData::kData, static_cast<uint64_t>(l1->ecx >> 24) * kKB,
             Associativity((l1->ecx >> 16) & 0xFF, 8, 1), (l1->ecx >> 8) & 0xFF, l1->ecx & 0xFF);
    AddCache(d, 1, CPUCacheData::kInstruction, static_cast<uint64_t>(l1->edx >> 24) * kKB,
             Associativity((l1->edx >> 16) & 0xFF, 8, 1), (l1->edx >> 8) & 0xFF, l1->edx & 0xFF);
  }
  if (const RawCPUIDData* l2 = Find(0x80000006u)) {
    AddTLBs(d, l2->eax, 2, 2 * kMB, 4 * kMB, 12);
    AddTLBs(d, l2->ebx, 2, 4 * kKB, 0, 12);
    // Ecx bits 16 to 31 give the L2 size in KB, and 0 records no L2.
    if ((l2->ecx >> 16) != 0) {
      AddCache(d, 2, CPUCacheData::kUnified, static_cast<uint64_t>(l2->ecx >> 16) * kKB,
               Associativity((l2->ecx >> 12) & 0xF, 4, 2), (l2->ecx >> 8) & 0xF, l2->ecx & 0xFF);
    }
    // Edx bits 18 and up count 512 KB units for the L3. For example, 32 units give 16 MB, with an
    // upper bound of 33 units.
    const uint64_t units = l2->edx >> 18;
    if (units != 0) {
      AddCache(d, 3, CPUCacheData::kUnified, units * 512 * kKB, Associativity((l2->edx >> 12) & 0xF, 4, 3),
               (l2->edx >> 8) & 0xF, l2->edx & 0xFF);
      // The L3 size is reported in 512 KB steps: the true size lies below the next step.
      d.m_caches.back().SetUpperSizeBound((units + 1) * 512 * kKB);
      d.m_caches.back().m_shared = 1;
    }
  }
  if (const RawCPUIDData* gb = Find(0x80000019u)) {
    // Leaf 0x80000019 describes the 1 GB page TLBs, with eax for level 1 and ebx for level 2. 1 GB
    // fits the 32-bit entry size.
    AddTLBs(d, gb->eax, 1, static_cast<uint32_t>(kGB), 0, 12);
    AddTLBs(d, gb->ebx, 2, static_cast<uint32_t>(kGB), 0, 12);
  }
  // This pass runs after every record is in place. Records whose type lies outside the kData to
  // kUnified range are left untouched.
  for (CPUCacheData& c : d.m_caches) {
    if (c.m_type < CPUCacheData::kData || c.m_type > CPUCacheData::kUnified) continue;
    // An L3 is shared by all cores of the package. Its sharing count must be set before the APIC
    // id split below uses it.
    if (c.m_role == CPUCacheData::kRoleCache && c.m_level == 3 && d.m_coresPerPackage != 0) {
      c.m_sharingCount = d.m_coresPerPackage;
    }
    c.SetSharingFromAPICID(d.m_fullAPICID, d.m_apicID);
  }
}
