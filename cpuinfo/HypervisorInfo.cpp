// Hypervisor detection and the description of the hypervisor a processor
// runs under, with the choice of hypervisor collector by vendor.
#include <cstring>
#include <new>

#include "CPUDataCollectors.h"
#include "CPUInfoInternal.h"

namespace {
// A hypervisor is taken to be present when the EAX of this leaf lies in InHypervisorRange.
constexpr uint32_t kHypervisorLeaf = 0x40000000u;
// VLX presence is tested by querying this leaf and comparing EAX exactly with kVLXAnswer.
constexpr uint32_t kVLXLeaf = 0x5F584C56u;
constexpr uint32_t kVLXAnswer = 0x564C585Fu;

// The highest hypervisor leaf must lie above the base leaf and within its first 0x100 leaves.
bool InHypervisorRange(uint32_t eax) { return eax >= 0x40000001u && eax <= 0x400000FFu; }

// This copies 12 bytes from EBX, ECX and EDX in that order, with no terminator. Callers pass
// 13-byte zeroed buffers so the result reads as a C string.
void SignatureOf(const RawCPUIDData& raw, char* out) {
  std::memcpy(out, &raw.ebx, 4);
  std::memcpy(out + 4, &raw.ecx, 4);
  std::memcpy(out + 8, &raw.edx, 4);
}
}  // namespace

bool IsHypervisorRunning() { return InHypervisorRange(CollectRawCPUID(kHypervisorLeaf, 0).eax); }

bool IsVLXHypervisorRunning() { return CollectRawCPUID(kVLXLeaf, 0).eax == kVLXAnswer; }

const CPUVendorEntry* DetectHypervisorVendor(char* signatureOut) {
  // VLX is checked first and takes precedence over any signature at 0x40000000.
  if (IsVLXHypervisorRunning()) return LookupVendorByID(kHypervisorVLX, true);
  const RawCPUIDData base = CollectRawCPUID(kHypervisorLeaf, 0);
  // With no hypervisor range, the id-0 row is returned and signatureOut is left as the caller
  // filled it.
  if (!InHypervisorRange(base.eax)) return LookupVendorByID(0, true);
  char signature[13] = {};
  SignatureOf(base, signature);
  std::memcpy(signatureOut, signature, 12);
  const CPUVendorEntry* row = LookupVendorByName(signature, true);
  if (row->id == kHypervisorMicrosoft) {
    // Another hypervisor may present the Microsoft interface first and its own at 0x40000100.
    char second[13] = {};
    // The nested signature replaces the Microsoft one only when its lookup gives a nonzero id.
    // Otherwise the Microsoft row and its signature stand.
    SignatureOf(CollectRawCPUID(0x40000100u, 0), second);
    const CPUVendorEntry* nested = LookupVendorByName(second, true);
    if (nested->id != 0) {
      std::memcpy(signatureOut, second, 12);
      return nested;
    }
  }
  return row;
}

HypervisorInfo::HypervisorInfo(uint32_t cpuNumber) : m_cpuNumber(cpuNumber), m_vendor(LookupVendorByID(0, true)) {}

uint32_t HypervisorInfo::GetInterfaceSignature() const {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(m_interfaceSignature);
  // This packs the first four signature bytes with byte 0 as the most significant. Bytes 0x01 0x02
  // 0x03 0x04 give 0x01020304 on any host byte order.
  return static_cast<uint32_t>(s[0]) << 24 | static_cast<uint32_t>(s[1]) << 16 | static_cast<uint32_t>(s[2]) << 8 |
         s[3];
}

HypervisorDataCollector::HypervisorDataCollector(uint32_t vendorID) : m_vendor(LookupVendorByID(vendorID, true)) {}

// The base collector fills in only the vendor.
int32_t HypervisorDataCollector::Collect(HypervisorInfo& info) {
  info.m_vendor = m_vendor;
  return kCPUInfoSuccess;
}

HypervisorDataCollector* CreateHypervisorDataCollector() {
  // The report is made, but a collector is still created.
  if (!IsHypervisorRunning() && !IsVLXHypervisorRunning()) {
    CPUINFO_REPORT(2, "IsHypervisorRunning() || IsVLXHypervisorRunning()");
  }
  // The buffer is zeroed and 13 bytes long, so the 12-byte signature prints as a terminated string
  // in the report below.
  char signature[13] = {};
  const CPUVendorEntry* vendor = DetectHypervisorVendor(signature);
  try {
    switch (vendor->id) {
      case kHypervisorGeneric: {
        CPUInfoProcessState& state = CPUInfoState();
        // A process-wide flag limits the unknown-vendor report to once per process.
        if (!state.reportedUnknownHypervisor) {
          CPUINFO_REPORT(2, "Unrecognized hypervisor vendor: %s. Using minimal x86 data collection policy.",
                         signature);
          state.reportedUnknownHypervisor = true;
        }
        return new x86HypervisorDataCollector(0);
      }
      case kHypervisorMicrosoft: return new MSHypervisorDataCollector();
      case kHypervisorVLX: return new VLXHypervisorDataCollector();
      case kHypervisorVMware: return new VMWareHypervisorDataCollector();
      case kHypervisorXen:
      case kHypervisorXen2:
      // The Xen-family ids share one collector, which receives the id to tell them apart.
      case kHypervisorNovellShim: return new XenHypervisorDataCollector(vendor->id);
      case kHypervisorKVM: return new KVMHypervisorDataCollector();
      default: return new HypervisorDataCollector(0);
    }
  } catch (const std::bad_alloc&) {
    // Allocation failure yields nullptr. Otherwise the caller receives an object created with new.
    return nullptr;
  }
}
