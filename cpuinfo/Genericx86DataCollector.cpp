// The minimal x86 collector: standard leaves 0 and 1, the signature, the
// basic feature flags and a model-table description. Also the collector of
// processors whose vendor is not known.
#include <cstdio>
#include <exception>

#include "CPUDataCollectors.h"
#include "CPUInfoInternal.h"

// CPUID support and the logical CPU count are queried once, here. A null vendorName is stored as
// an empty string, so later c_str() calls in reports and descriptions always have a string to
// print.
Genericx86DataCollector::Genericx86DataCollector(const char* vendorName, const CPUModelEntry* modelTable,
                                                 uint32_t modelRows)
    : m_cpuidSupported(IsCPUIDSupported() != 0),
      m_modelTable(modelTable),
      m_modelRows(modelRows),
      m_vendorName(vendorName != nullptr ? vendorName : ""),
      m_numLogicalCPUs(QueryNumLogicalCPUs()) {}

namespace {
// This is the most leaves collected above a range's start leaf. For example, start 0x80000000 with
// a reported maximum of 0xFFFFFFFF is cut to 0x800000FF.
constexpr uint32_t kMaxLeavesPerRange = 0xFF;
}

// The standard range is walked from leaf 0 with no limit. Leaf 0 itself is not stored, because
// storeStart is false.
int32_t Genericx86DataCollector::Initialize() { return CollectData(0, false, 0); }

// Only leaves 0 and 1 are allowed, so Initialize collects leaf 1 alone.
bool Genericx86DataCollector::IsReservedLeaf(uint32_t leaf) { return leaf > 1; }

// The EAX of startLeaf is taken as the highest leaf of its range, and limit 0 means no limit. Each
// non-reserved leaf above the start goes through the virtual CollectLeaf.
int32_t Genericx86DataCollector::CollectData(uint32_t startLeaf, bool storeStart, uint32_t limit) {
  const bool reserved = IsReservedLeaf(startLeaf);
  if (reserved) CPUINFO_REPORT(2, "Genericx86DataCollector::CollectData() attempted to call reserved CPUID function.");
  if (!m_cpuidSupported || reserved) return kCPUInfoNotSupported;
  try {
    const RawCPUIDData start = CollectRawCPUID(startLeaf, 0);
    if (storeStart) m_raw.push_back(start);
    uint32_t max = start.eax;
    // Example: start 0, reported maximum 0x16, limit 0x0D gives max 0x0D.
    if (limit != 0 && max > limit) max = limit;
    // Every collector reserves the leaves far above a range's start, so a
    // bogus maximum is capped rather than skipped leaf by leaf.
    if (max > startLeaf + kMaxLeavesPerRange) max = startLeaf + kMaxLeavesPerRange;
    // The leaf > startLeaf test ends the loop if ++leaf wraps past 0xFFFFFFFF.
    for (uint32_t leaf = startLeaf + 1; leaf <= max && leaf > startLeaf; ++leaf) {
      if (!IsReservedLeaf(leaf)) CollectLeaf(leaf);
    }
  } catch (const std::exception&) {
    // Any std::exception becomes kCPUInfoException. Records stored before the throw stay in m_raw.
    return kCPUInfoException;
  }
  return kCPUInfoSuccess;
}

// This stores subleaf 0 only. Subclasses override it to add subleaves.
void Genericx86DataCollector::CollectLeaf(uint32_t leaf) { Store(leaf, 0); }

int32_t Genericx86DataCollector::Collect(CPUInfo& description) {
  // With nothing collected, Collect fails. Without leaf 1, the signature fields keep their earlier
  // values.
  if (m_raw.empty()) return kCPUInfoFailed;
  if (const RawCPUIDData* leaf1 = Find(1)) {
    // Example: EAX 0x000106A5 gives stepping 5, model 0xA, family 6, type 0, extended model 1 and
    // extended family 0.
    m_signature = leaf1->eax;
    m_stepping = m_signature & 0xF;
    m_model = (m_signature >> 4) & 0xF;
    m_family = (m_signature >> 8) & 0xF;
    m_type = (m_signature >> 12) & 0x3;
    m_extModel = (m_signature >> 16) & 0xF;
    m_extFamily = (m_signature >> 20) & 0xFF;
  }
  return CPUDataCollector::Collect(description);
}

void Genericx86DataCollector::SetSignature(CPUInfo& d) {
  d.m_family = m_family;
  d.m_model = m_model;
  d.m_stepping = m_stepping;
  // Both APIC IDs come from the CPU index rather than from CPUID. The full ID keeps only its low 8
  // bits.
  d.m_apicID = static_cast<uint8_t>(d.m_cpuIndex);
  d.m_fullAPICID = d.m_cpuIndex & 0xFF;
}

void Genericx86DataCollector::CollectFeatures(CPUInfo& d) {
  // The VLX flag is added before the leaf-1 check, so it is set even when leaf 1 was never
  // collected.
  if (IsVLXHypervisorRunning()) d.AddFeature(CPUFeatureVLX());
  const RawCPUIDData* leaf1 = Find(1);
  if (leaf1 == nullptr) return;
  struct Bit {
    uint32_t bit;
    const CPUFeatureFlagSet& (*flag)();
  };
  // Each row pairs a bit position in leaf-1 EDX with the function that returns its flag set.
  static const Bit kEDX[] = {{0, CPUFeatureFPU},   {3, CPUFeaturePSE},    {4, CPUFeatureRDTSC},
                             {5, CPUFeatureMSR},   {6, CPUFeaturePAE},    {8, CPUFeatureCX8},
                             {11, CPUFeatureSEP},  {12, CPUFeatureMTRR},  {13, CPUFeaturePGE},
                             {15, CPUFeatureCMOV}, {16, CPUFeaturePAT},   {17, CPUFeaturePSE36},
                             {23, CPUFeatureMMX},  {24, CPUFeatureFXSR},  {28, CPUFeatureMT}};
  static const Bit kECX[] = {{3, CPUFeatureMONITOR}, {13, CPUFeatureCX16}};
  for (const Bit& b : kEDX) {
    if (leaf1->edx & (1u << b.bit)) d.AddFeature(b.flag());
  }
  for (const Bit& b : kECX) {
    if (leaf1->ecx & (1u << b.bit)) d.AddFeature(b.flag());
  }
}

// This is a linear search in which the first row matching both family and model wins. It returns
// nullptr when nothing matches.
const char* Genericx86DataCollector::ModelName() const {
  for (uint32_t i = 0; i < m_modelRows; ++i) {
    if (m_modelTable[i].family == m_family && m_modelTable[i].model == m_model) return m_modelTable[i].name;
  }
  return nullptr;
}

void Genericx86DataCollector::DescribeFromModelTable(CPUInfo& d) const {
  if (const char* name = ModelName()) {
    d.SetDescription(name);
    return;
  }
  // snprintf truncates to 63 characters, so a long vendor name cuts off the tail. Family and model
  // print in hex, stepping in decimal, for example "Cyrix Family: 5 Model: 3 Stepping: 1 CPU".
  char text[64];
  std::snprintf(text, sizeof text, "%s Family: %x Model: %x Stepping: %d CPU", m_vendorName.c_str(),
                static_cast<unsigned>(d.m_family), static_cast<unsigned>(d.m_model), static_cast<int>(d.m_stepping));
  d.SetDescription(text);
}

void Genericx86DataCollector::CollectDescription(CPUInfo& d) { DescribeFromModelTable(d); }
