// Intel: the standard leaves 2, 4, 7, 0x0B and 0x0D with their subleaves,
// the full family and model, brand-index and model-table names, the Intel
// feature bits, the topology from leaf 0x0B (or leaves 1 and 4), and the
// caches and TLBs from the leaf-2 descriptor bytes combined with the
// deterministic parameters of leaf 4 and the L2 summary of leaf 0x80000006.
#include <cstdio>
#include <cstring>
#include <vector>

#include "CPUDataCollectors.h"
#include "CPUInfoInternal.h"

namespace {

// Rows are looked up by ModelName with the base family and model, not the combined ones. Family 15
// and extended models never match here.
const CPUModelEntry kIntelModels[] = {
    {4, 0, "Intel(R) 486DX CPU 25/33MHz"},
    {4, 1, "Intel(R) 486DX CPU 50MHz"},
    {4, 2, "Intel(R) 486SX CPU"},
    {4, 3, "Intel(R) 486DX2 CPU"},
    {4, 4, "Intel(R) 486SL CPU"},
    {4, 5, "Intel(R) 486SX2 CPU"},
    {4, 7, "Intel(R) 486DX2 Write-Back Enhanced CPU"},
    {4, 8, "Intel(R) 486DX4 CPU"},
    {4, 9, "Intel(R) 486DX4 Write-Back Enhanced CPU"},
    {5, 0, "Intel(R) Pentium(R) A-step CPU 60/66MHz"},
    {5, 1, "Intel(R) Pentium(R) CPU 60/66MHz"},
    {5, 2, "Intel(R) Pentium(R) CPU 75-200MHz"},
    {5, 3, "Intel(R) Pentium(R) OverDrive(R) CPU"},
    {5, 4, "Intel(R) Pentium(R) MMX(TM) CPU"},
    {5, 7, "Mobile Intel(R) Pentium(R) CPU 75-200MHz"},
    {5, 8, "Mobile Intel(R) Pentium(R) MMX(TM) CPU"},
    {6, 0, "Intel(R) Pentium(R) Pro A-step CPU"},
    {6, 1, "Intel(R) Pentium(R) ProCPU"},
    {6, 3, "Intel(R) Pentium(R) II CPU"},
    {6, 5, "Intel(R) Pentium(R) II CPU"},
    {6, 6, "Mobile Intel(R) Pentium(R) II CPU"},
    {6, 7, "Intel(R) Pentium(R) III CPU"},
    {6, 8, "Intel(R) Pentium(R) III/Xeon(R)/Celeron(R) CPU"},
    {6, 9, "Intel(R) Pentium(R) M / Celeron(R) M CPU"},
    {6, 10, "Intel(R) Pentium(R) III Xeon(R) CPU"},
    {6, 11, "Intel(R) Pentium(R) III CPU"},
    {6, 12, "Intel(R) Atom(TM) CPU"},
    {6, 13, "Intel(R) Pentium(R) M CPU"},
    {6, 14, "Intel(R) Core(TM) Duo / Solo CPU"},
    {6, 15, "Intel(R) Core(TM) 2 Duo CPU"},
};

// One brand name per brand index, the low byte of leaf-1 EBX.
struct BrandIndexEntry {
  uint8_t index;
  const char* name;
};

// Indices 5, 13 and 16 have no row, so they get no name from this table.
const BrandIndexEntry kBrandIndexNames[] = {
    {1, "Intel(R) Celeron(R) CPU"},
    {2, "Intel(R) Pentium(R) III CPU"},
    {3, "Intel(R) Pentium(R) III Xeon(R) CPU"},
    {4, "Intel(R) Pentium(R) III CPU"},
    {6, "Mobile Intel(R) Pentium(R) III-M CPU"},
    {7, "Mobile Intel(R) Celeron(R) CPU"},
    {8, "Intel(R) Pentium(R) 4 CPU"},
    {9, "Intel(R) Pentium(R) 4 CPU"},
    {10, "Intel(R) Celeron(R) CPU"},
    {11, "Intel(R) Xeon(R) CPU"},
    {12, "Intel(R) Xeon(R) MP CPU"},
    {14, "Mobile Intel(R) Pentium(R) 4-M CPU"},
    {15, "Mobile Intel(R) Celeron(R) CPU"},
    {17, "Mobile Genuine Intel(R) CPU"},
    {18, "Intel(R) Celeron(R) M CPU"},
    {19, "Mobile Intel(R) Celeron(R) CPU"},
    {20, "Intel(R) Celeron(R) CPU"},
    {21, "Mobile Genuine Intel(R) CPU"},
    {22, "Intel(R) Pentium(R) M CPU"},
    {23, "Mobile Intel(R) Celeron(R) CPU"},
};

// One row per leaf-2 descriptor byte. DecodeDescriptor copies its fields into a CPUCacheData, with
// secondPageSize going to m_attr1 and thirdPageSize to m_attr2.
struct CacheDescriptor {
  uint8_t descriptor;
  uint8_t role, level, type;
  int32_t associativity;
  uint8_t entryType;
  uint32_t entrySize, secondPageSize, thirdPageSize, count;
  uint64_t size;
  uint8_t sectored, shared;
};

// The rows come from the included .def file. The macro casts the size columns to the field types.
const CacheDescriptor kCacheDescriptors[] = {
#define QX_DESCRIPTOR(d, role, level, type, ways, entryType, entrySize, page2, page3, count, size, sectored, shared) \
  {d,         role,  level, type, ways, entryType, static_cast<uint32_t>(entrySize), static_cast<uint32_t>(page2),   \
   static_cast<uint32_t>(page3), count, static_cast<uint64_t>(size), sectored, shared},
#include "IntelCacheDescriptors.def"
#undef QX_DESCRIPTOR
};

// Seeing this descriptor sets noHigherLevel, which later enables the L2-and-L3 check.
constexpr uint8_t kNoHigherLevelDescriptor = 0x40;
// This descriptor sets useLeaf4, which silences the reports about leaf-4 caches that leaf 2 lacks.
constexpr uint8_t kUseLeaf4Descriptor = 0xFF;
// This caps the subleaf loops of leaves 4, 7 and 0x0B at 63 extra subleaves.
constexpr uint32_t kMaxSubleaves = 64;

bool IsDataOrUnified(uint32_t type) { return type == CPUCacheData::kData || type == CPUCacheData::kUnified; }

// Level-and-type search: data and unified count as the same kind.
bool SameLevelAndType(const CPUCacheData& c, uint32_t level, uint32_t type) {
  // Only cache-role records at the same level match, so TLB records never do.
  if (c.m_role != CPUCacheData::kRoleCache || c.m_level != level) return false;
  return c.m_type == type || (IsDataOrUnified(c.m_type) && IsDataOrUnified(type));
}

// Equal, or not known on one side (a leaf-4 record has no entry type).
bool EqualOrZero(uint32_t a, uint32_t b) { return a == b || a == 0 || b == 0; }

// Whether a leaf-4 record describes the same cache as a listed one.
bool Leaf4Matches(const CPUCacheData& listed, const CPUCacheData& leaf4) {
  // Associativity is compared as unsigned, so a fully associative -1 counts as a known value and
  // must equal the other side. Entry size and total size must match exactly.
  return listed.m_level == leaf4.m_level && listed.m_role == leaf4.m_role &&
         EqualOrZero(listed.m_type, leaf4.m_type) &&
         EqualOrZero(static_cast<uint32_t>(listed.m_associativity), static_cast<uint32_t>(leaf4.m_associativity)) &&
         EqualOrZero(listed.m_entryType, leaf4.m_entryType) && listed.m_entrySize == leaf4.m_entrySize &&
         listed.m_size == leaf4.m_size;
}

// Count, sharing count, cache ID and index in group are copied only when leaf 4 supplied them
// (count above 1, nonzero, or not -1). Both records are marked merged so CollectCaches can tell
// which leaf-4 records found a match.
void MergeLeaf4Into(CPUCacheData& target, CPUCacheData& leaf4) {
  target.m_attr1 = leaf4.m_attr1;
  if (leaf4.m_count > 1) target.m_count = leaf4.m_count;
  target.m_deterministic = leaf4.m_deterministic;
  if (leaf4.m_sharingCount != 0) target.m_sharingCount = leaf4.m_sharingCount;
  if (leaf4.m_cacheID != -1) target.m_cacheID = leaf4.m_cacheID;
  if (leaf4.m_indexInGroup != -1) target.m_indexInGroup = leaf4.m_indexInGroup;
  target.m_lowerLevelsInvalidated = leaf4.m_lowerLevelsInvalidated;
  target.m_inclusive = leaf4.m_inclusive;
  target.m_shared = leaf4.m_shared;
  target.m_sharingAPICIDs.insert(leaf4.m_sharingAPICIDs.begin(), leaf4.m_sharingAPICIDs.end());
  target.m_merged = 1;
  leaf4.m_merged = 1;
}

// The 0x80000006 search: type and entry type may be unknown on either side.
bool L2Matches(const CPUCacheData& c, const CPUCacheData& l2) {
  // Unlike Leaf4Matches, associativity is not compared here.
  return c.m_level == l2.m_level && c.m_role == l2.m_role &&
         (c.m_type == l2.m_type || c.m_type == 0 || l2.m_type == 0) &&
         (c.m_entryType == l2.m_entryType || c.m_entryType == 0 || l2.m_entryType == 0) &&
         c.m_entrySize == l2.m_entrySize && c.m_size == l2.m_size;
}

}  // namespace

IntelDataCollector::IntelDataCollector()
    : x86_x64_DataCollector("Intel", kIntelModels, sizeof kIntelModels / sizeof kIntelModels[0]) {}

// Only these leaves are collected, with 0x0B decided below. Leaves 3, 5, 6, 8 to 0x0A, 0x0C,
// 0x80000005 and 0x80000007 are reserved.
bool IntelDataCollector::IsReservedLeaf(uint32_t leaf) {
  switch (leaf) {
    case 0: case 1: case 2: case 4: case 7: case 0x0D:
    case 0x80000000u: case 0x80000001u: case 0x80000002u: case 0x80000003u: case 0x80000004u:
    case 0x80000006u: case 0x80000008u:
      return false;
    case 0x0B: {
      // A negative state means undecided. The first query settles it once from leaf-1 EDX bit 28
      // and a nonzero EBX low word or EAX low nibble in subleaf 0x0B/0. Find(1) sees leaf 1 only
      // if it was stored earlier, which ascending collection from leaf 0 does.
      if (m_leaf0BState < 0) {
        const RawCPUIDData* leaf1 = Find(1);
        const RawCPUIDData sub0 = CollectRawCPUID(0x0B, 0);
        m_leaf0BState = leaf1 != nullptr && (leaf1->edx & (1u << 28)) &&
                        ((sub0.ebx & 0xFFFF) != 0 || (sub0.eax & 0xF) != 0);
      }
      return m_leaf0BState == 0;
    }
    default:
      return true;
  }
}

void IntelDataCollector::CollectLeaf(uint32_t leaf) {
  Store(leaf, 0);
  // This is a copy, not a reference, because the push_back calls below can reallocate m_raw.
  const RawCPUIDData first = m_raw.back();
  switch (leaf) {
    case 2: {
      // AL gives how often leaf 2 must run. For example, 3 stores two more records, 1 stores none,
      // and 0 sets m_hasBuggyCPUID2CacheEnum, which later silences the cache-mismatch reports.
      const uint32_t times = first.eax & 0xFF;
      m_hasBuggyCPUID2CacheEnum = times == 0;
      for (uint32_t i = 1; i < times; ++i) Store(2, 0);
      break;
    }
    case 4: {
      // Subleaves are read until the type field is 0. The record with type 0 is not stored.
      uint32_t previousType = first.eax & 0x1F;
      for (uint32_t sub = 1; previousType != 0 && sub < kMaxSubleaves; ++sub) {
        const RawCPUIDData raw = CollectRawCPUID(4, sub);
        previousType = raw.eax & 0x1F;
        if (previousType != 0) m_raw.push_back(raw);
      }
      break;
    }
    case 0x0B: {
      // If subleaf 0 reports neither a shift nor a processor count, no further levels are read.
      if ((first.eax & 0xF) == 0 && (first.ebx & 0xFFFF) == 0) break;
      // The loop stops at the first level whose EAX low nibble is zero. With 4 logical CPUs, at
      // most subleaves 1 to 3 are read.
      for (uint32_t sub = 1; sub + 1 <= m_numLogicalCPUs && sub < kMaxSubleaves; ++sub) {
        const RawCPUIDData raw = CollectRawCPUID(0x0B, sub);
        if ((raw.eax & 0xF) == 0) break;
        m_raw.push_back(raw);
      }
      break;
    }
    case 7: {
      // Subleaf 0's EAX bounds the loop. For example, EAX 3 reads subleaves 1 and 2, stopping
      // early at one whose EAX is 0.
      if (first.eax <= 1) break;
      for (uint32_t sub = 1; sub + 1 <= first.eax && sub < kMaxSubleaves; ++sub) {
        const RawCPUIDData raw = CollectRawCPUID(7, sub);
        if (raw.eax == 0) break;
        m_raw.push_back(raw);
      }
      break;
    }
    case 0x0D: {
      // Subleaf 1 is queried only for its ECX mask and is not stored here. A component from 2 to
      // 63 is read when bit (sub % 32) is set in either mask, so sub 34 tests bit 2.
      const RawCPUIDData sub1 = CollectRawCPUID(0x0D, 1);
      for (uint32_t sub = 2; sub <= 63; ++sub) {
        const uint32_t bit = 1u << (sub % 32);
        if ((first.eax & bit) == 0 && (sub1.ecx & bit) == 0) continue;
        const RawCPUIDData raw = CollectRawCPUID(0x0D, sub);
        if (raw.eax != 0) m_raw.push_back(raw);
      }
      break;
    }
    default:
      break;
  }
}

void IntelDataCollector::SetSignature(CPUInfo& d) {
  // Family 15 adds the extended family, for example 15 + 1 = 16. Families 6 and 15 prefix the
  // extended model, so extended model 1 with model 0xA gives 0x1A.
  d.m_family = m_family < 15 ? m_family : static_cast<uint8_t>(m_family + m_extFamily);
  d.m_model = (m_family == 15 || m_family == 6) ? static_cast<uint16_t>(m_extModel << 4 | m_model) : m_model;
  d.m_stepping = m_stepping;
  if (const RawCPUIDData* leaf1 = Find(1)) {
    d.m_brandIndex = static_cast<uint8_t>(leaf1->ebx & 0xFF);
    // APIC IDs come from EBX bits 24-31 and replace the CPU-index values set by the generic
    // collector.
    d.m_apicID = static_cast<uint8_t>(leaf1->ebx >> 24);
    d.m_fullAPICID = leaf1->ebx >> 24;
  }
}

void IntelDataCollector::CollectFeatures(CPUInfo& d) {
  x86_x64_DataCollector::CollectFeatures(d);
  const RawCPUIDData* leaf1 = Find(1);
  // The early Pentium Pro reports SYSENTER without supporting it.
  d.RemoveFeature(CPUFeatureSEP());
  if (leaf1 != nullptr) {
    // SEP returns only when EDX bit 11 is set and the masked signature exceeds 0x632. The mask
    // clears the type bits 12-13, so a type-1 0x1633 compares as 0x633 and qualifies.
    if ((leaf1->edx & (1u << 11)) && (m_signature & 0x0FFF3FFF) > 0x632) d.AddFeature(CPUFeatureSEP());
    // Each table pairs a register bit with its flag function for SetFlags.
    static const FlagBit kEDX[] = {{22, CPUFeatureACPI}, {29, CPUFeatureTM}, {30, CPUFeatureIA64}};
    static const FlagBit kECX[] = {
        {1, CPUFeaturePCLMULQDQ}, {5, CPUFeatureVMX},    {7, CPUFeatureVarSpeedCPU}, {8, CPUFeatureTM2},
        {12, CPUFeatureFMA},      {18, CPUFeatureDCA},   {20, CPUFeatureSSE4_2},     {25, CPUFeatureAES},
        {26, CPUFeatureXSAVE},    {27, CPUFeatureOSXSAVE}, {28, CPUFeatureAVX}};
    SetFlags(d, leaf1->edx, kEDX, sizeof kEDX / sizeof kEDX[0]);
    SetFlags(d, leaf1->ecx, kECX, sizeof kECX / sizeof kECX[0]);
  }
  CollectExtendedFeatures(d);
  if (const RawCPUIDData* leaf7 = Find(7)) {
    // AVX2 requires AVX from leaf 1 as well as leaf-7 EBX bit 5.
    if (d.HasFeature(CPUFeatureAVX()) && (leaf7->ebx & (1u << 5))) d.AddFeature(CPUFeatureAVX2());
    static const FlagBit kSIMD[] = {{16, CPUSIMDFeatureAVX512F},  {17, CPUSIMDFeatureAVX512DQ},
                                    {26, CPUSIMDFeatureAVX512PF}, {27, CPUSIMDFeatureAVX512ER},
                                    {28, CPUSIMDFeatureAVX512CD}, {30, CPUSIMDFeatureAVX512BW},
                                    {31, CPUSIMDFeatureAVX512VL}};
    // The AVX-512 sub-features are OR-ed into m_simdFeatures instead of being added with
    // AddFeature.
    for (const FlagBit& b : kSIMD) {
      if (leaf7->ebx & (1u << b.bit)) d.m_simdFeatures |= b.flag();
    }
  }
  if (const RawCPUIDData* xsave = Find(0x0D)) {
    // The general AVX512 flag comes from EAX bit 7 of the first stored 0x0D record.
    if (xsave->eax & (1u << 7)) d.AddFeature(CPUFeatureAVX512());
  }
}

bool IntelDataCollector::IsAtom() const {
  // This matches family 6, extended family 0 and combined model 0x1C, with type bit 0 clear.
  return m_family == 6 && m_extFamily == 0 && m_extModel == 1 && m_model == 0x0C && (m_type & 1) == 0;
}

bool IntelDataCollector::IsAtomWithoutAtomBrand(const std::string& brand) const {
  return IsAtom() && brand.find("Atom") == std::string::npos;
}

void IntelDataCollector::CollectDescription(CPUInfo& d) {
  std::string brand;
  BrandText(brand);
  // A brand string decides the description. The only exception is an Atom signature whose brand
  // lacks "Atom", where the steps below may replace it.
  if (!brand.empty()) {
    d.SetDescription(brand.c_str());
    if (!IsAtomWithoutAtomBrand(brand)) return;
  }
  if (d.m_brandIndex != 0) {
    const char* name = nullptr;
    for (const BrandIndexEntry& e : kBrandIndexNames) {
      // The last matching row wins, and indices in the table are unique.
      if (e.index == d.m_brandIndex) name = e.name;
    }
    // These exact signatures override the table name for their brand index.
    if (m_signature == 0x00000F13 && d.m_brandIndex == 11) name = "Intel(R) Xeon(R) MP CPU";
    if (m_signature == 0x00000F13 && d.m_brandIndex == 14) name = "Intel(R) Xeon(R) CPU";
    if (m_signature == 0x000006B1 && d.m_brandIndex == 3) name = "Intel(R) Celeron(R) CPU";
    if (name != nullptr) {
      d.SetDescription(name);
      return;
    }
  }
  const char* name = ModelName();
  // Type 1 in signature bits 12-13 swaps in OverDrive names for these family and model pairs.
  if (m_type == 1) {  // OverDrive processors
    if (m_family == 5 && m_model == 1) name = "Intel(R) Pentium(R) OverDrive(R) 60/66 CPU";
    if (m_family == 5 && m_model == 2) name = "Intel(R) Pentium(R) OverDrive(R) 75-200 CPU";
    if (m_family == 5 && m_model == 4) name = "Intel(R) Pentium(R) OverDrive(R) MMX(TM) CPU";
    if (m_family == 6 && m_model == 3) name = "Intel(R) Pentium(R) II  OverDrive(R) CPU";
  }
  if (m_extModel == 1 && m_family == 6 && m_model == 6) name = "Intel(R) Celeron(R) CPU";
  // These are told apart by their L2 cache, once the caches are known.
  if (m_family == 6 && (m_model == 5 || m_model == 7 || m_model == 8)) return;
  // The description stays empty when no name is found, so step 8 of CollectCaches supplies it.
  if (name != nullptr) d.SetDescription(name);
}

void IntelDataCollector::CollectTopology(CPUInfo& d) {
  // Without the MT flag, the IDs stay as SetSignature set them.
  if (!d.HasFeature(CPUFeatureMT())) return;
  RawCPUIDList levels;
  // levels receives every stored 0x0B record, in collection order.
  const RawCPUIDData* leaf0B = Find(0x0B, &levels);
  bool done = false;
  if (leaf0B != nullptr && (leaf0B->ebx & 0xFFFF) != 0) {
    uint32_t x2apic = 0, smtMask = 0, smtShift = 0, smtCount = 0, coreAndSmtMask = 0, packageMask = 0;
    uint32_t coreCount = 0, packageShift = 0;
    bool sawSMT = false, sawCore = false;
    for (const RawCPUIDData& r : levels) {
      x2apic = r.edx;
      const uint32_t shift = r.eax & 0x1F;
      // The low bits below the level's shift form the mask, for example shift 1 gives 0x1 and
      // shift 4 gives 0xF.
      const uint32_t lowBits = shift >= 32 ? 0xFFFFFFFFu : (1u << shift) - 1;
      switch ((r.ecx >> 8) & 0xFF) {
        case 1:
          sawSMT = true;
          smtMask = lowBits;
          smtShift = shift;
          smtCount = r.ebx & 0xFFFF;
          break;
        case 2:
          sawCore = true;
          coreAndSmtMask = lowBits;
          // The package mask is the complement of the core-and-SMT bits, limited to 16 bits.
          packageMask = ~coreAndSmtMask & 0xFFFF;
          coreCount = r.ebx & 0xFFFF;
          packageShift = shift;
          break;
        default:
          CPUINFO_REPORT(2, "CPUID(0x0B) returned unrecognized topology level type.");
          break;
      }
    }
    if (!sawSMT && !sawCore) CPUINFO_REPORT(3, "CPUID(0x0B) should have returned SMT or Core data, but did neither.");
    if (sawSMT) {
      uint32_t coreMask;
      if (!sawCore) {
        // With no core level, every bit above the SMT bits belongs to the package, and core IDs
        // become 0.
        packageMask = ~smtMask & 0xFFFF;
        packageShift = smtShift;
        coreMask = 0;
      } else {
        // Core bits are the core-level bits without the SMT bits, for example 0xF ^ 0x1 = 0xE.
        coreMask = coreAndSmtMask ^ smtMask;
      }
      d.m_maxLogicalPerPackage = 0;
      // The core level counts logical processors, so dividing by the SMT count gives cores. For
      // example, 8 / 2 = 4.
      d.m_coresPerPackage = static_cast<uint8_t>(coreCount != 0 && smtCount != 0 ? coreCount / smtCount : 0);
      d.m_threadsPerCore = 0;
      d.m_threadID = static_cast<uint8_t>(x2apic & smtMask);
      // Example: x2APIC 0xB, SMT mask 1, core mask 0xE, SMT shift 1 and package shift 4 give
      // thread 1, core 5 and package 0. The x2APIC value is the EDX of the last record processed.
      d.m_coreID = static_cast<uint8_t>((x2apic & coreMask) >> smtShift);
      d.m_packageID = static_cast<uint8_t>(packageShift >= 32 ? 0 : (x2apic & packageMask) >> packageShift);
      d.m_apicID = static_cast<uint8_t>(x2apic);
      d.m_fullAPICID = x2apic;
      done = true;
    }
  }
  const RawCPUIDData* leaf1 = Find(1);
  if (!done && leaf1 != nullptr) {
    // This is the legacy path. EBX bits 16-23 give the maximum logical processors per package, and
    // leaf-4 EAX bits 26-31 plus 1 give the cores.
    const uint32_t maxLogical = (leaf1->ebx >> 16) & 0xFF;
    d.m_maxLogicalPerPackage = static_cast<uint8_t>(maxLogical);
    if (const RawCPUIDData* leaf4 = Find(4)) {
      if (leaf4->subleaf != 0) {
        CPUINFO_REPORT(3, "Failed to retrieve first value from CPUID(4). Max cores per package may be invalid.");
      }
      d.m_coresPerPackage = static_cast<uint8_t>((leaf4->eax >> 26) + 1);
    }
    const uint32_t cores = d.m_coresPerPackage != 0 ? d.m_coresPerPackage : 1;
    // Example: 16 logical processors over 8 cores gives 2 threads per core, which sets HT. More
    // than one core sets MC.
    d.m_threadsPerCore = static_cast<uint8_t>(maxLogical / cores);
    if (d.m_threadsPerCore > 1) d.AddFeature(CPUFeatureHT());
    if (d.m_coresPerPackage > 1) d.AddFeature(CPUFeatureMC());
    const uint32_t t = BitsToRepresent(d.m_threadsPerCore);
    const uint32_t c = BitsToRepresent(d.m_coresPerPackage);
    const uint32_t m = BitsToRepresent(d.m_maxLogicalPerPackage);
    auto low = [](uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; };
    // The thread ID is the low t bits of the APIC ID and the core ID is the next c bits. The
    // package ID is the APIC ID with its low m bits cleared, not shifted down.
    d.m_threadID = static_cast<uint8_t>(d.m_apicID & low(t));
    d.m_coreID = static_cast<uint8_t>((d.m_apicID & (low(c + t) ^ low(t))) >> t);
    d.m_packageID = static_cast<uint8_t>(d.m_apicID & ~low(m));
  }
  if (const RawCPUIDData* widths = Find(0x80000008u)) {
    // EAX bits 0-7 give the physical address width and bits 8-15 the linear address width.
    d.m_physicalAddressBits = static_cast<uint8_t>(widths->eax & 0xFF);
    d.m_linearAddressBits = static_cast<uint8_t>((widths->eax >> 8) & 0xFF);
  }
}

void IntelDataCollector::DecodeDescriptor(CPUInfo& d, uint8_t descriptor, bool& noHigherLevel, bool& useLeaf4) {
  // The two marker descriptors only set their flags and add no record.
  if (descriptor == kNoHigherLevelDescriptor) {
    noHigherLevel = true;
    return;
  }
  if (descriptor == kUseLeaf4Descriptor) {
    useLeaf4 = true;
    return;
  }
  CPUCacheData c;
  const CacheDescriptor* found = nullptr;
  // The last row with this descriptor wins.
  for (const CacheDescriptor& e : kCacheDescriptors) {
    if (e.descriptor == descriptor) found = &e;
  }
  if (found == nullptr) {
    // An unknown descriptor still adds a cache-role record with the remaining fields at their
    // defaults.
    CPUINFO_REPORT(0, "CPUID(2) returned unrecognized cacheID of %02X.", descriptor);
    c.m_role = CPUCacheData::kRoleCache;
  } else {
    c.m_role = found->role;
    c.m_level = found->level;
    // Descriptor 0x49 is level 3 only for family 15 model 6 with brand index 12, and level 2
    // otherwise.
    if (descriptor == 0x49) c.m_level = (d.m_family == 15 && d.m_model == 6 && d.m_brandIndex == 12) ? 3 : 2;
    c.m_type = found->type;
    c.m_associativity = found->associativity;
    c.m_entryType = found->entryType;
    c.m_entrySize = found->entrySize;
    c.m_attr1 = found->secondPageSize;
    c.m_attr2 = found->thirdPageSize;
    c.m_count = found->count;
    c.m_size = found->size;
    c.m_sectored = found->sectored;
    c.m_shared = found->shared;
  }
  // The sharing count takes whatever m_maxLogicalPerPackage holds now. The 0x0B topology path sets
  // it to 0.
  c.m_sharingCount = d.m_maxLogicalPerPackage;
  d.m_caches.push_back(c);
}

CPUCacheData IntelDataCollector::DecodeLeaf4(const CPUInfo& d, const RawCPUIDData& r) const {
  CPUCacheData c;
  c.m_role = CPUCacheData::kRoleCache;
  // The level is read from EAX bits 5-7 and the type from bits 0-4. Types outside 1-3 leave m_type
  // unset.
  c.SetLevel((r.eax >> 5) & 0x7);
  const uint32_t type = r.eax & 0x1F;
  if (type >= 1 && type <= 3) {
    c.m_type = type;
  } else if (!m_hasBuggyCPUID2CacheEnum) {
    CPUINFO_REPORT(3, "validCacheType || m_hasBuggyCPUID2CacheEnum");
  }
  // EBX holds the ways (bits 22-31), partitions (bits 12-21) and line size (bits 0-11), and ECX
  // holds the sets, each stored minus one.
  const uint32_t ways = (r.ebx >> 22) + 1;
  const uint32_t partitions = ((r.ebx >> 12) & 0x3FF) + 1;
  const uint32_t lineSize = (r.ebx & 0xFFF) + 1;
  const uint64_t sets = static_cast<uint64_t>(r.ecx) + 1;
  // EAX bit 9 marks a fully associative cache, stored as -1. The size still multiplies in the ways
  // field.
  c.m_associativity = (r.eax & (1u << 9)) ? -1 : static_cast<int32_t>(ways);
  c.m_count = partitions;
  c.m_entrySize = lineSize;
  c.m_attr1 = static_cast<uint32_t>(sets);
  // Example: 64 sets, 1 partition, 64-byte lines and 8 ways give 32768 bytes.
  c.m_size = sets * partitions * lineSize * ways;
  // EAX bits 14-25 plus 1 give the logical processors sharing the cache. Any value above 1 marks
  // it shared.
  c.m_sharingCount = ((r.eax >> 14) & 0xFFF) + 1;
  c.m_shared = c.m_sharingCount > 1;
  c.m_deterministic = 1;
  // A clear EDX bit 0 means lower levels are invalidated. EDX bit 1 marks an inclusive cache.
  c.m_lowerLevelsInvalidated = (r.edx & 1) == 0;
  c.m_inclusive = (r.edx >> 1) & 1;
  c.SetSharingFromAPICID(d.m_fullAPICID, d.m_apicID);
  return c;
}

void IntelDataCollector::CollectCaches(CPUInfo& d) {
  const bool underHypervisor = d.HasFeature(CPUFeatureHypervisor());
  RawCPUIDList leaf4Records;
  const RawCPUIDData* leaf4 = Find(4, &leaf4Records);
  // Leaf 4 counts as present only when its first record has a nonzero type.
  const bool hasLeaf4 = leaf4 != nullptr && (leaf4->eax & 0x1F) != 0;

  // 1. The descriptor bytes of leaf 2.
  bool noHigherLevel = false, useLeaf4 = false;
  RawCPUIDList leaf2Records;
  Find(2, &leaf2Records);
  // Records from index firstLeaf2Cache on are the ones this leaf-2 pass added.
  const size_t firstLeaf2Cache = d.m_caches.size();
  for (const RawCPUIDData& r : leaf2Records) {
    // AL is masked out because it holds the repeat count, not a descriptor.
    const uint32_t regs[4] = {r.eax & 0xFFFFFF00u, r.ebx, r.ecx, r.edx};
    for (uint32_t reg : regs) {
      // A register with bit 31 set is skipped, unless its top byte is 0xFF, in which case it is
      // still parsed.
      if ((reg & 0x80000000u) && (reg >> 24) != 0xFF) continue;  // holds no descriptors
      // Bytes are read from high to low, and zero bytes are skipped.
      for (int shift = 24; shift >= 0; shift -= 8) {
        const uint8_t descriptor = static_cast<uint8_t>(reg >> shift);
        if (descriptor != 0) DecodeDescriptor(d, descriptor, noHigherLevel, useLeaf4);
      }
    }
  }
  // Without leaf 4, sharing comes from the APIC IDs here. With leaf 4, it arrives through
  // MergeLeaf4Into.
  if (!hasLeaf4) {
    for (size_t i = firstLeaf2Cache; i < d.m_caches.size(); ++i) {
      d.m_caches[i].SetSharingFromAPICID(d.m_fullAPICID, d.m_apicID);
    }
  }

  // 2. The deterministic parameters of leaf 4, merged into the leaf-2 records.
  std::vector<CPUCacheData> unmerged;
  if (hasLeaf4) {
    for (const RawCPUIDData& r : leaf4Records) {
      if ((r.eax & 0x1F) == 0) continue;
      CPUCacheData record = DecodeLeaf4(d, r);
      // One leaf-4 record can merge into every listed cache that matches it.
      for (CPUCacheData& c : d.m_caches) {
        if (Leaf4Matches(c, record)) MergeLeaf4Into(c, record);
      }
      // Unmatched leaf-4 records are kept for steps 4 to 7.
      if (!record.m_merged) unmerged.push_back(record);
    }
  }

  // 3.
  if (!unmerged.empty() && !useLeaf4 && !m_hasBuggyCPUID2CacheEnum) {
    // The report is raised only when no 0xFF descriptor was seen and the leaf-2 count was nonzero.
    // It is given a lower level under a hypervisor.
    CPUINFO_REPORT(underHypervisor ? 1 : 2, "Intel: CPUID(4) cache results did not all merge with CPUID(2).");
  }

  // 4. The L2 summary of leaf 0x80000006.
  if (const RawCPUIDData* ext6 = Find(0x80000006u)) {
    // The L2 record is built with ECX bits 0-7 as the line size, bits 16-31 as KB and bits 12-15
    // as the associativity code. For example, ECX 0x01006040 gives 64-byte lines, 256 KB and 8
    // ways.
    CPUCacheData l2;
    l2.m_role = CPUCacheData::kRoleCache;
    l2.m_level = 2;
    l2.m_entryType = CPUCacheData::kLines;
    l2.m_entrySize = ext6->ecx & 0xFF;
    l2.m_size = static_cast<uint64_t>(ext6->ecx >> 16) * 1024;
    switch ((ext6->ecx >> 12) & 0xF) {
      case 1: l2.m_associativity = 1; break;
      case 2: l2.m_associativity = 2; break;
      case 4: l2.m_associativity = 4; break;
      case 6: l2.m_associativity = 8; break;
      // Code 8 means 16 ways, except on an Atom reporting 512 KB, which gets 8.
      case 8: l2.m_associativity = (IsAtom() && l2.m_size == 512 * 1024) ? 8 : 16; break;
      case 15: l2.m_associativity = -1; break;
      // Other codes leave the associativity at its default. L2Matches ignores associativity in any
      // case.
      default: break;
    }
    bool found = false;
    for (const CPUCacheData& c : d.m_caches) {
      if (L2Matches(c, l2)) found = true;
    }
    if (!found && d.HasFeature(CPUFeatureVLX())) {
      // Under VLX, the first unmerged leaf-4 record matching the L2 is merged into it and removed
      // from the unmerged list.
      for (size_t i = 0; i < unmerged.size(); ++i) {
        if (!L2Matches(unmerged[i], l2)) continue;
        CPUINFO_REPORT(1, "Found missing L2 cache data in unmerged cache list. Merging...");
        MergeLeaf4Into(l2, unmerged[i]);
        unmerged.erase(unmerged.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
      // The L2 record is appended whether or not a merge happened.
      d.m_caches.push_back(l2);
      CPUINFO_REPORT(0, "Retaining CPUID(4)/CPUID(0x80000006) L2 cache description in VLX hypervisor, dropping bogus "
                        "caches");
      // 6. Drop the caches the hypervisor made up.
      if (!unmerged.empty()) {
        std::vector<CPUCacheData> kept;
        for (const CPUCacheData& c : d.m_caches) {
          // A level-2 or level-3 data or unified cache that never merged counts as bogus and is
          // left out of the rebuilt list.
          const bool bogus = c.m_role == CPUCacheData::kRoleCache && !c.m_merged &&
                             (c.m_level == 2 || c.m_level == 3) && IsDataOrUnified(c.m_type);
          if (!bogus) kept.push_back(c);
        }
        d.m_caches.swap(kept);
      }
    } else if (!found && hasLeaf4 && !useLeaf4 && !m_hasBuggyCPUID2CacheEnum) {
      // A mismatch is reported only when leaf 4 exists, no 0xFF descriptor was seen and the leaf-2
      // count was nonzero.
      CPUINFO_REPORT(1, "CPUID(0x80000006): Inconsistent L2 cache information. Searched for:");
      CPUINFO_REPORT(1,
                     "CPUID(0x80000006): level: %d, role: %d; type: %d, entryType: %d, entrySize: %d, size: %d, "
                     "associativity: %d",
                     l2.m_level, l2.m_role, l2.m_type, l2.m_entryType, l2.m_entrySize,
                     static_cast<int>(l2.m_size), l2.m_associativity);
      CPUINFO_REPORT(1, "CPUID(0x80000006): Raw data was:  eax: %08x, ebx: %08x, ecx: %08x, edx: %08x", ext6->eax,
                     ext6->ebx, ext6->ecx, ext6->edx);
      CPUINFO_REPORT(underHypervisor ? 1 : 2,
                     "CPUID(0x80000006): L2 cache data from CPUID(2), CPUID(4) and CPUID(0x80000006) report a "
                     "mismatch.");
    }
  }

  // 5.
  if (noHigherLevel) {
    // This runs only when descriptor 0x40 was seen, and reports any list holding both an L2 and an
    // L3 data or unified cache.
    bool hasL2 = false, hasL3 = false;
    for (const CPUCacheData& c : d.m_caches) {
      if (SameLevelAndType(c, 2, CPUCacheData::kUnified)) hasL2 = true;
      if (SameLevelAndType(c, 3, CPUCacheData::kUnified)) hasL3 = true;
    }
    if (hasL2 && hasL3) {
      CPUINFO_REPORT(2, "Cache configuration parsing error. Processor is not supposed to support both L2 and L3 cache.");
    }
  }

  // 7. Leaf-4 caches that leaf 2 did not describe (or described otherwise).
  for (CPUCacheData& record : unmerged) {
    // The first cache of the same level and the same data-or-unified kind is replaced in place.
    // Without one, the leaf-4 record is appended.
    CPUCacheData* existing = nullptr;
    for (CPUCacheData& c : d.m_caches) {
      if (SameLevelAndType(c, record.m_level, record.m_type)) {
        existing = &c;
        break;
      }
    }
    if (existing == nullptr) {
      // A leaf-4 record has no entry type, so it becomes a line-based entry, for example 32768 /
      // 64 = 512 lines.
      if (record.m_entryType == 0) {
        record.m_entryType = CPUCacheData::kLines;
        record.m_count = record.m_entrySize != 0 ? static_cast<uint32_t>(record.m_size / record.m_entrySize) : 0;
      }
      d.m_caches.push_back(record);
      if (!useLeaf4 && !m_hasBuggyCPUID2CacheEnum) {
        CPUINFO_REPORT(1, "CPUID(4) provided cache that CPUID(2) did not. Intel cache parse may need an update.");
      }
    } else {
      // The replacement keeps the listed entry type. It also keeps the listed count when both
      // describe lines of the same size.
      CPUCacheData replacement = record;
      replacement.m_entryType = existing->m_entryType;
      if (existing->m_entryType == CPUCacheData::kLines && existing->m_entrySize == record.m_entrySize) {
        replacement.m_count = existing->m_count;
      }
      *existing = replacement;
      // existing still points into d.m_caches because this branch adds nothing to the vector.
      if (!useLeaf4) {
        CPUINFO_REPORT(1, "CPUID(4) provided cache that CPUID(2) did not. Intel cache parse may need an update.");
      }
    }
  }

  // 8. A description for the processors named by their L2 cache.
  if (d.m_description[0] != '\0') return;
  // This is reached only when no description was set earlier, as for family 6 models 5, 7 and 8.
  // Their name depends on the L2 size.
  const char* name = ModelName();
  const ICPUCacheData* l2 = d.FindCache(2);
  const uint64_t l2Size = l2 != nullptr ? l2->GetSize() : 0;
  constexpr uint64_t k512KB = 512 * 1024, k1MB = 1024 * 1024, k2MB = 2 * 1024 * 1024;
  if (m_family == 6 && m_model == 5) {
    // Model 5 with no L2 is a Celeron, 1 or 2 MB is a Xeon, and 512 KB is ambiguous. Any other
    // size keeps the table name.
    if (l2 == nullptr) name = "Intel(R) Celeron(R) CPU";
    else if (l2Size == k1MB || l2Size == k2MB) name = "Intel(R) Pentium(R) II Xeon(R) CPU";
    else if (l2Size == k512KB) name = "Intel(R) Pentium(R) II or Xeon(R) CPU";
  } else if (m_family == 6 && m_model == 7) {
    if (l2Size == k1MB || l2Size == k2MB) {
      name = "Intel(R) Pentium(R) III Xeon(R) CPU";
    } else if (l2Size == k512KB) {
      // Extended model 1 here means combined model 0x17.
      name = m_extModel == 1 ? "Intel(R) Core(TM)2 Extreme or Xeon(R) CPU" : "Intel(R) Pentium(R) III or Xeon(R) CPU";
    } else if (m_extModel == 1) {
      name = "Intel(R) Core(TM)2 Extreme CPU";
    }
  }
  if (name != nullptr) {
    d.SetDescription(name);
    return;
  }
  // This is the last resort when no table or L2 rule gave a name. Family and model print in hex,
  // for example "Intel(R) Family: f Model: 6 Stepping: 5 CPU".
  char text[64];
  std::snprintf(text, sizeof text, "Intel(R) Family: %x Model: %x Stepping: %d CPU", static_cast<unsigned>(d.m_family),
                static_cast<unsigned>(d.m_model), static_cast<int>(d.m_stepping));
  d.SetDescription(text);
}
