// The collector framework: the raw leaf records, the fixed order of the
// collection steps and the choice of collector by vendor id.
#include <exception>
#include <new>

#include "CPUDataCollectors.h"
#include "CPUInfoInternal.h"

RawCPUIDData CollectRawCPUID(uint32_t leaf, uint32_t subleaf) {
  RawCPUIDData raw{leaf, subleaf, 0, 0, 0, 0};
  // Eax comes from SafeCPUID's return value, and the other three registers are written through the
  // pointers.
  raw.eax = SafeCPUID(leaf, subleaf, &raw.ebx, &raw.ecx, &raw.edx);
  return raw;
}

const RawCPUIDData* FindRawCPUID(const RawCPUIDList& list, uint32_t leaf, RawCPUIDList* all) {
  const RawCPUIDData* first = nullptr;
  for (const RawCPUIDData& raw : list) {
    if (raw.leaf != leaf) continue;
    if (first == nullptr) first = &raw;
    // Without a list, the search stops at the first match. With one, every matching record is
    // appended in stored order.
    if (all == nullptr) break;
    all->push_back(raw);
  }
  return first;
}

int32_t CPUDataCollector::Collect(CPUInfo& description) {
  // The steps run in a fixed order because later ones read earlier results. The AMD topology uses
  // the APIC id and the MT flag, and its caches use the cores per package. An exception leaves the
  // description partly filled.
  try {
    SetSignature(description);
    CollectFeatures(description);
    CollectDescription(description);
    CollectTopology(description);
    CollectCaches(description);
  } catch (const std::exception&) {
    return kCPUInfoException;
  }
  return kCPUInfoSuccess;
}

CPUDataCollector* CreateCPUDataCollector(uint32_t vendorID, const char* vendorSignature) {
  try {
    switch (vendorID) {
      case kCPUVendorUnknown: {
        // Zero-initialising 13 bytes keeps the copied name NUL-terminated even when all 12
        // signature characters are copied.
        char name[13] = {};
        // Without a signature, the name of vendor table row 0 is used.
        const char* signature = vendorSignature != nullptr ? vendorSignature : LookupVendorByID(0, false)->signature;
        for (int i = 0; i < 12 && signature[i] != '\0'; ++i) name[i] = signature[i];
        CPUInfoProcessState& state = CPUInfoState();
        // The process-wide flag limits the unknown-vendor report to one per process.
        if (!state.reportedUnknownVendor) {
          CPUINFO_REPORT(2, "Unrecognized CPU vendor: %s. Using minimal x86 data collection policy.", name);
          state.reportedUnknownVendor = true;
        }
        return new Genericx86DataCollector(name, nullptr, 0);
      }
      case kCPUVendorIntel: return new IntelDataCollector();
      case kCPUVendorAMD: return new AMDDataCollector();
      case kCPUVendorCentaur: return new CentaurDataCollector();
      case kCPUVendorCyrix: return new CyrixDataCollector();
      case kCPUVendorTransmeta: return new TransmetaDataCollector();
      case kCPUVendorUMC: return new UMCDataCollector();
      case kCPUVendorNexGen: return new NexGenDataCollector();
      case kCPUVendorRise: return new RiseDataCollector();
      case kCPUVendorSiS: return new SiSDataCollector();
      case kCPUVendorNSC: return new NSCDataCollector();
      case kCPUVendorVortex86: return new Vortex86DataCollector();
      default: return new CPUDataCollector();
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

CPUCacheData MakeDefaultCache(const CPUInfo& d, uint32_t level, uint32_t type, uint64_t size,
                              int32_t associativity, uint32_t lineSize, uint32_t count) {
  CPUCacheData c;
  c.m_role = CPUCacheData::kRoleCache;
  // The level is stored directly, without SetLevel's range check. The sharing split comes last,
  // after every other field is set.
  c.m_level = level;
  c.m_type = type;
  c.m_size = size;
  c.m_associativity = associativity;
  c.m_entryType = CPUCacheData::kLines;
  c.m_entrySize = lineSize;
  c.m_count = count;
  c.SetSharingFromAPICID(d.m_fullAPICID, d.m_apicID);
  return c;
}
