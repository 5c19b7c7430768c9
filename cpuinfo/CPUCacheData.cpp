// One cache or TLB of a processor description, as the collectors record it.
#include "CPUInfoInternal.h"
#include "MachineInfo.h"

uint16_t CPUCacheData::GetSharingAPICID(uint32_t i) const {
  // An index past the end gives 0xFFFF. Otherwise the container is walked from its start to the
  // i-th id.
  if (i >= m_sharingAPICIDs.size()) return 0xFFFF;
  auto it = m_sharingAPICIDs.begin();
  std::advance(it, i);
  return *it;
}

void CPUCacheData::SetLevel(uint32_t level) {
  // An out-of-range level is reported and the previous level is kept.
  if (level >= kNumDefinedLevels) {
    CPUINFO_REPORT(2, "level < CPUCacheData::kNumDefinedLevels");
    return;
  }
  m_level = level;
}

void CPUCacheData::SetUpperSizeBound(uint64_t bound) {
  // The 64-bit bound is split into two 32-bit fields, with the low half in m_attr2 and the high
  // half in m_attr3.
  m_attr2 = static_cast<uint32_t>(bound);
  m_attr3 = static_cast<uint32_t>(bound >> 32);
}

void CPUCacheData::SetSharingFromAPICID(uint32_t fullAPICID, uint8_t apicID) {
  const uint32_t bits = BitsToRepresent(m_sharingCount);
  // The mask clears the low bits that number the sharers, so the cache id is the high part and the
  // index is the low part. For example, 3 bits and APIC id 0x0B give id 8 and index 3. A width of
  // 32 or more uses mask 0 to avoid an undefined shift.
  const uint32_t mask = bits >= 32 ? 0 : ~0u << bits;
  m_cacheID = static_cast<int32_t>(fullAPICID & mask);
  m_indexInGroup = static_cast<int32_t>(fullAPICID & ~mask);
  m_sharingAPICIDs.insert(apicID);
}

bool CPUCacheData::IsSameCache(const CPUCacheData& other) const {
  // Count, attributes, index and sharing ids are not compared, so copies of one cache seen from
  // different processors match.
  return m_role == other.m_role && m_level == other.m_level && m_type == other.m_type &&
         m_associativity == other.m_associativity && m_entryType == other.m_entryType &&
         m_entrySize == other.m_entrySize && m_size == other.m_size && m_cacheID == other.m_cacheID;
}
