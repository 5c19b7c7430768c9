// Transmeta: the processor text of its own leaves 0x80860003 to 0x80860006
// where there is no brand text, and the caches of leaves 0x80000005/6.
#include <cstring>

#include "CPUDataCollectors.h"
#include "CPUInfoInternal.h"

namespace {
const CPUModelEntry kTransmetaModels[] = {
    {5, 4, "Transmeta Crusoe TM3x00 / TM5x00"},
    {6, 4, "Transmeta Crusoe TM5800"},
    {15, 2, "Transmeta Efficeon TM8000"},
};
}  // namespace

// Taking the count from sizeof keeps it right when rows are added.
TransmetaDataCollector::TransmetaDataCollector()
    : x86_x64_DataCollector("Transmeta", kTransmetaModels, sizeof kTransmetaModels / sizeof kTransmetaModels[0]) {}

int32_t TransmetaDataCollector::Initialize() {
  // If the base collection fails, its code is returned before any vendor leaf is read.
  const int32_t result = x86_x64_DataCollector::Initialize();
  if (result != kCPUInfoSuccess) return result;
  const RawCPUIDData base = CollectRawCPUID(0x80860000u, 0);
  // Leaf 0x80860000 returns the highest vendor leaf in eax; the vendor range is walked only when
  // that is above the base leaf.
  if (base.eax > 0x80860000u) {
    // Clamping caps the walk at 255 leaves. For eax 0x80860007, leaves 1 to 7 are tested, and only
    // 1 and 3 to 6 pass IsReservedLeaf.
    const uint32_t last = base.eax < 0x808600FFu ? base.eax : 0x808600FFu;
    for (uint32_t leaf = 0x80860001u; leaf <= last; ++leaf) {
      if (!IsReservedLeaf(leaf)) CollectLeaf(leaf);
    }
  }
  return kCPUInfoSuccess;
}

bool TransmetaDataCollector::IsReservedLeaf(uint32_t leaf) {
  // Returning false marks a leaf as wanted: the two cache leaves and the vendor leaves 1 and 3 to
  // 6. Every other leaf falls back to the base rule.
  if (leaf == 0x80000005u || leaf == 0x80000006u || leaf == 0x80860001u ||
      (leaf >= 0x80860003u && leaf <= 0x80860006u)) {
    return false;
  }
  return x86_x64_DataCollector::IsReservedLeaf(leaf);
}

void TransmetaDataCollector::CollectDescription(CPUInfo& d) {
  std::string brand;
  BrandText(brand);
  // The vendor text is used only when the extended brand leaves give no text.
  if (brand.empty()) {
    // The buffer holds four 16-byte leaves plus a zero terminator, so the text always ends.
    char text[65] = {};
    uint32_t length = 0;
    for (uint32_t leaf = 0x80860003u; leaf <= 0x80860006u; ++leaf) {
      const RawCPUIDData* raw = Find(leaf);
      // A missing leaf is skipped, and the later leaves close up behind the earlier ones.
      if (raw == nullptr) continue;
      const uint32_t regs[4] = {raw->eax, raw->ebx, raw->ecx, raw->edx};
      std::memcpy(text + length, regs, 16);
      length += 16;
    }
    const char* p = text;
    while (*p == ' ') ++p;
    brand = p;
  }
  // When neither source gives text, the name comes from the model table.
  if (brand.empty()) {
    DescribeFromModelTable(d);
  } else {
    d.SetDescription(brand.c_str());
  }
}

void TransmetaDataCollector::CollectCaches(CPUInfo& d) {
  // Builds a line-based cache entry with a line count of size over line size. For example, 64 KB
  // with 32-byte lines gives 2048 lines; a zero line size gives 0 and avoids dividing by zero.
  auto addCache = [&d](uint32_t level, uint32_t type, uint32_t sizeKB, uint32_t associativity,
                       uint32_t linesPerTag, uint32_t lineSize) {
    CPUCacheData c;
    c.m_role = CPUCacheData::kRoleCache;
    c.m_level = level;
    c.m_type = type;
    c.m_entryType = CPUCacheData::kLines;
    c.m_size = static_cast<uint64_t>(sizeKB) * 1024;
    c.m_associativity = static_cast<int32_t>(associativity);
    c.m_attr1 = linesPerTag;
    c.m_entrySize = lineSize;
    c.m_count = lineSize != 0 ? static_cast<uint32_t>(c.m_size / lineSize) : 0;
    c.SetSharingFromAPICID(d.m_fullAPICID, d.m_apicID);
    d.m_caches.push_back(c);
  };
  if (const RawCPUIDData* l1 = Find(0x80000005u)) {
    if (l1->ebx != 0) {
      CPUCacheData tlb;
      tlb.m_role = CPUCacheData::kRoleTLB;
      tlb.m_entryType = CPUCacheData::kPages;
      tlb.m_entrySize = 4096;
      // The upper half of ebx is the data TLB: bits 31-24 hold the associativity and bits 23-16
      // hold the entry field, which is stored plus one. Each entry covers one 4 KB page.
      if ((l1->ebx >> 16) != 0) {
        tlb.m_type = CPUCacheData::kData;
        tlb.m_associativity = static_cast<int32_t>(l1->ebx >> 24);
        tlb.m_count = ((l1->ebx >> 16) & 0xFF) + 1;
        tlb.m_size = static_cast<uint64_t>(tlb.m_count) * 4096;
        d.m_caches.push_back(tlb);
      }
      // The same tlb object is reused, so every field that differs is set again before the push.
      if ((l1->ebx & 0xFFFF) != 0) {
        tlb.m_type = CPUCacheData::kInstruction;
        tlb.m_associativity = static_cast<int32_t>((l1->ebx >> 8) & 0xFF);
        tlb.m_count = (l1->ebx & 0xFF) + 1;
        tlb.m_size = static_cast<uint64_t>(tlb.m_count) * 4096;
        d.m_caches.push_back(tlb);
      }
    }
    if (l1->ecx != 0) {
      // The ecx bytes are size in KB, associativity, lines per tag and line size. For example,
      // 0x40040120 gives 64 KB, 4-way, 1 line per tag and 32-byte lines.
      addCache(1, CPUCacheData::kData, l1->ecx >> 24, (l1->ecx >> 16) & 0xFF, (l1->ecx >> 8) & 0xFF, l1->ecx & 0xFF);
    }
    if (l1->edx != 0) {
      addCache(1, CPUCacheData::kInstruction, l1->edx >> 24, (l1->edx >> 16) & 0xFF, (l1->edx >> 8) & 0xFF,
               l1->edx & 0xFF);
    }
  }
  if (const RawCPUIDData* l2 = Find(0x80000006u)) {
    if (l2->ecx != 0) {
      // The L2 layout differs: bits 31-16 hold the KB size and 4-bit associativity and
      // lines-per-tag fields follow. For example, 0x01004140 gives 256 KB, 4-way, 64-byte lines
      // and 4096 lines.
      addCache(2, CPUCacheData::kUnified, l2->ecx >> 16, (l2->ecx >> 12) & 0xF, (l2->ecx >> 8) & 0xF, l2->ecx & 0xFF);
    }
  }
}
