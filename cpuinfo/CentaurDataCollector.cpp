// Centaur (VIA): features of leaf 1 as VIA defines them, address widths, and
// the caches and TLBs of leaves 0x80000005 and 0x80000006.
#include "CPUDataCollectors.h"
#include "CPUInfoInternal.h"

namespace {
// Passed with their count to the base collector, which reads each row as two numbers and a name.
const CPUModelEntry kCentaurModels[] = {
    {5, 4, "Centaur C6"},
    {5, 8, "Centaur C2"},
    {5, 9, "Centaur C3"},
    {6, 6, "VIA C3 (Samuel WinChip C5A core)"},
    {6, 7, "VIA C3 (Samuel 2 WinChip C5B core)"},
    {6, 8, "VIA C3 (Ezra-T WinChip C5N core)"},
    {6, 9, "VIA C3 (Nehemiah WinChip C5X/C5XL/C5P)"},
    {6, 10, "VIA C7 / C7-M / Eden"},
    {6, 13, "VIA C7 / C7-M / C7-D / Eden / Esther"},
    {6, 15, "VIA Nano"},
};
}  // namespace

// The count is derived from sizeof, so adding a row needs no other change.
CentaurDataCollector::CentaurDataCollector()
    : x86_x64_DataCollector("Centaur", kCentaurModels, sizeof kCentaurModels / sizeof kCentaurModels[0]) {}

// These three extended leaves count as usable on Centaur; every other leaf is judged by the base
// collector.
bool CentaurDataCollector::IsReservedLeaf(uint32_t leaf) {
  if (leaf == 0x80000005u || leaf == 0x80000006u || leaf == 0x80000008u) return false;
  return x86_x64_DataCollector::IsReservedLeaf(leaf);
}

// The base flags come first; the flags VIA defines differently are then removed before the VIA
// bits are applied, so a VIA bit such as SSE4.2 at ECX bit 20 can set a flag again.
void CentaurDataCollector::CollectFeatures(CPUInfo& d) {
  x86_x64_DataCollector::CollectFeatures(d);
  d.RemoveFeature(CPUFeatureSSE4_1());
  d.RemoveFeature(CPUFeatureMT());
  d.RemoveFeature(CPUFeaturePSE36());
  if (const RawCPUIDData* leaf1 = Find(1)) {
    // Each entry pairs a register bit with its feature accessor; the last argument of SetFlags is
    // the entry count.
    static const FlagBit kEDX[] = {{29, CPUFeatureTM}};
    static const FlagBit kECX[] = {{5, CPUFeatureVMX}, {8, CPUFeatureTM2},     {18, CPUFeatureDCA},
                                   {20, CPUFeatureSSE4_2}, {28, CPUFeatureAVX}};
    SetFlags(d, leaf1->edx, kEDX, 1);
    SetFlags(d, leaf1->ecx, kECX, 5);
  }
  // Runs after the leaf-1 flags so that the override's removals of extended flags take effect.
  CollectExtendedFeatures(d);
}

void CentaurDataCollector::CollectExtendedFeatures(CPUInfo& d) {
  x86_x64_DataCollector::CollectExtendedFeatures(d);
  // Of the extended flags only execute-disable holds on these processors.
  d.RemoveFeature(CPUFeaturex64());
  d.RemoveFeature(CPUFeatureRDTSCP());
  d.RemoveFeature(CPUFeatureSyscall());
}

// Only the address widths are set here. For example, eax = 0x3024 gives 36 physical and 48 linear
// bits; without the leaf, the widths keep their earlier values.
void CentaurDataCollector::CollectTopology(CPUInfo& d) {
  if (const RawCPUIDData* widths = Find(0x80000008u)) {
    d.m_physicalAddressBits = static_cast<uint8_t>(widths->eax & 0xFF);
    d.m_linearAddressBits = static_cast<uint8_t>((widths->eax >> 8) & 0xFF);
  }
}

namespace {

// The size arrives in KB and is stored in bytes. A zero line size becomes 32 so the division
// cannot be by zero; for example, 64 KB with 64-byte lines gives 65536 / 64 = 1024 lines.
void AddCentaurCache(CPUInfo& d, uint32_t level, uint32_t type, uint32_t sizeKB, uint32_t associativity,
                     uint32_t lineSize) {
  CPUCacheData c;
  c.m_role = CPUCacheData::kRoleCache;
  c.m_level = level;
  c.m_type = type;
  c.m_size = static_cast<uint64_t>(sizeKB) * 1024;
  c.m_associativity = static_cast<int32_t>(associativity);
  c.m_entryType = CPUCacheData::kLines;
  c.m_entrySize = lineSize != 0 ? lineSize : 32;
  c.m_count = static_cast<uint32_t>(c.m_size / c.m_entrySize);
  d.m_caches.push_back(c);
}

}  // namespace

void CentaurDataCollector::CollectCaches(CPUInfo& d) {
  // EBX holds the instruction TLB count in bits 7-0 and its associativity in bits 15-8, and the
  // data TLB in bits 23-16 and 31-24. ECX (data) and EDX (instruction) hold the size in KB in bits
  // 31-24, associativity in 23-16 and line size in 7-0.
  if (const RawCPUIDData* l1 = Find(0x80000005u)) {
    CPUCacheData tlb;
    tlb.m_role = CPUCacheData::kRoleTLB;
    tlb.m_level = 1;
    tlb.m_entryType = CPUCacheData::kPages;
    tlb.m_type = CPUCacheData::kInstruction;
    tlb.m_count = l1->ebx & 0xFF;
    tlb.m_associativity = static_cast<int32_t>((l1->ebx >> 8) & 0xFF);
    d.m_caches.push_back(tlb);
    // The entry was copied by push_back, so reusing it changes only type, count and associativity
    // for the data TLB.
    tlb.m_type = CPUCacheData::kData;
    tlb.m_count = (l1->ebx >> 16) & 0xFF;
    tlb.m_associativity = static_cast<int32_t>(l1->ebx >> 24);
    d.m_caches.push_back(tlb);
    AddCentaurCache(d, 1, CPUCacheData::kData, l1->ecx >> 24, (l1->ecx >> 16) & 0xFF, l1->ecx & 0xFF);
    AddCentaurCache(d, 1, CPUCacheData::kInstruction, l1->edx >> 24, (l1->edx >> 16) & 0xFF, l1->edx & 0xFF);
  }
  if (const RawCPUIDData* l2 = Find(0x80000006u)) {
    if (m_family == 6 && (m_model == 7 || m_model == 8)) {
      // The C3 Samuel 2 and Ezra write their L2 in the layout of the L1
      // leaf: size in KB in bits 31-24, associativity in bits 23-16.
      AddCentaurCache(d, 2, CPUCacheData::kData, l2->ecx >> 24, (l2->ecx >> 16) & 0xFF, l2->ecx & 0xFF);
    } else {
      // Elsewhere, the size in KB sits in bits 31-16, associativity in 15-12 and line size in 7-0;
      // for example, ecx = 0x00408040 gives 64 KB, 8-way, 64-byte lines.
      AddCentaurCache(d, 2, CPUCacheData::kData, l2->ecx >> 16, (l2->ecx >> 12) & 0xF, l2->ecx & 0xFF);
    }
  }
  // Runs after every entry has been added, so each entry whose type lies from kData to kUnified
  // receives its sharing from the APIC ids.
  for (CPUCacheData& c : d.m_caches) {
    if (c.m_type >= CPUCacheData::kData && c.m_type <= CPUCacheData::kUnified) {
      c.SetSharingFromAPICID(d.m_fullAPICID, d.m_apicID);
    }
  }
}
