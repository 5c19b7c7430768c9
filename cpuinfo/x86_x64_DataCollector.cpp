// The collector of x86 processors with extended leaves: the generic standard
// leaves plus 0x80000000 to 0x80000004, the SSE-family flags, the extended
// flags of leaf 0x80000001 and the brand text. The base of most vendors.
#include <cstring>

#include "CPUDataCollectors.h"
#include "CPUInfoInternal.h"

int32_t x86_x64_DataCollector::Initialize() {
  const int32_t result = Genericx86DataCollector::Initialize();
  if (result != kCPUInfoSuccess) return result;
  // Runs only after the generic standard leaves succeed. Its result, for the extended range from
  // 0x80000000, becomes the return value.
  return CollectData(0x80000000u, false, 0);
}

bool x86_x64_DataCollector::IsReservedLeaf(uint32_t leaf) {
  // Only leaves 0, 1 and 0x80000000 to 0x80000004 are kept; subclasses widen this set.
  return !(leaf <= 1 || (leaf >= 0x80000000u && leaf <= 0x80000004u));
}

void x86_x64_DataCollector::SetFlags(CPUInfo& d, uint32_t reg, const FlagBit* bits, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (reg & (1u << bits[i].bit)) d.AddFeature(bits[i].flag());
  }
}

void x86_x64_DataCollector::CollectFeatures(CPUInfo& d) {
  Genericx86DataCollector::CollectFeatures(d);
  const RawCPUIDData* leaf1 = Find(1);
  if (leaf1 == nullptr) return;
  // The counts passed to SetFlags, 2 and 3, must match these table lengths.
  static const FlagBit kEDX[] = {{25, CPUFeatureSSE}, {26, CPUFeatureSSE2}};
  static const FlagBit kECX[] = {{0, CPUFeatureSSE3}, {9, CPUFeatureSSSE3}, {19, CPUFeatureSSE4_1}};
  SetFlags(d, leaf1->edx, kEDX, 2);
  SetFlags(d, leaf1->ecx, kECX, 3);
  // The hypervisor feature needs both ecx bit 31 and IsHypervisorRunning to agree.
  if ((leaf1->ecx & (1u << 31)) && IsHypervisorRunning()) d.AddFeature(CPUFeatureHypervisor());
}

bool x86_x64_DataCollector::BrandText(std::string& text) const {
  // The buffer holds three 16-byte leaves plus a terminator.
  char brand[49] = {};
  uint32_t length = 0;
  for (uint32_t i = 0; i < 3; ++i) {
    const RawCPUIDData* raw = Find(0x80000002u + i);
    if (raw == nullptr) continue;
    const uint32_t regs[4] = {raw->eax, raw->ebx, raw->ecx, raw->edx};
    std::memcpy(brand + length, regs, 16);
    length += 16;
  }
  // The result reports whether any brand leaf was found, so it can be true while the text, after
  // leading spaces are skipped, is empty.
  const bool any = length != 0;
  const char* p = brand;
  while (*p == ' ') ++p;
  text = p;
  return any;
}

void x86_x64_DataCollector::CollectDescription(CPUInfo& d) {
  std::string brand;
  // The description is left unset when no brand leaf exists; the Transmeta override tests for
  // empty text instead.
  if (BrandText(brand)) d.SetDescription(brand.c_str());
}

void x86_x64_DataCollector::CollectExtendedFeatures(CPUInfo& d) {
  const RawCPUIDData* ext1 = Find(0x80000001u);
  if (ext1 == nullptr) return;
  // The count 4 passed below must match this table.
  static const FlagBit kEDX[] = {
      {11, CPUFeatureSyscall}, {20, CPUFeatureXD}, {27, CPUFeatureRDTSCP}, {29, CPUFeaturex64}};
  SetFlags(d, ext1->edx, kEDX, 4);
}
