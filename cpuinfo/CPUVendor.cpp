// The tables that map CPUID vendor signatures (leaf 0, and the hypervisor
// leaves) to vendor ids, and their look-ups.
#include <cstring>

#include "zorvik/CPUFunctions.h"

namespace {

// Each table ends with a terminator row of id 0.
const CPUVendorEntry kCPUVendors[] = {
    {0, "< Unknown > "}, {1, "GenuineIntel"}, {2, "AuthenticAMD"}, {2, "AMD ISBETTER"},
    {4, "CyrixInstead"}, {5, "GenuineTMx86"}, {5, "TransmetaCPU"}, {6, "UMC UMC UMC "},
    {7, "NexGenDriven"}, {3, "CentaurHauls"}, {8, "RiseRiseRise"}, {9, "SiS SiS SiS "},
    {10, "Geode by NSC"}, {11, "Vortex86 SoC"}, {0, "<Hypervisor>"}};

// Row 0 is returned when nothing matches, and the last row with id 0 ends the scan. Both Xen rows
// share one signature, so a look-up by name returns id 4, and id 5 is reachable only by id. The
// second KVM row matches a signature whose first nine bytes are "KVMKVMKVM" followed by NUL.
const CPUVendorEntry kHypervisorVendors[] = {
    {0, "<Hypervisor>"}, {1, "Microsoft Hv"}, {2, "VLXVLXVLXVLX"}, {3, "VMwareVMware"},
    {4, "XenVMMXenVMM"}, {5, "XenVMMXenVMM"}, {6, "NovellShimHv"}, {7, "KVMKVMKVMKVM"},
    {7, "KVMKVMKVM\0\0\0"}, {8, "VBoxVBoxVBox"}, {0, "< Unknown > "}};

const CPUVendorEntry* Table(bool hypervisor) { return hypervisor ? kHypervisorVendors : kCPUVendors; }

}  // namespace

// For example, id 2 returns the first id-2 row, "AuthenticAMD", and an absent id such as 42 scans
// to the terminator and returns row 0.
const CPUVendorEntry* LookupVendorByID(uint32_t id, bool hypervisor) {
  const CPUVendorEntry* table = Table(hypervisor);
  if (id == 0) return &table[0];
  for (const CPUVendorEntry* row = table + 1;; ++row) {
    if (row->id == id) return row;
    if (row->id == 0) return &table[0];
  }
}

const CPUVendorEntry* LookupVendorByName(const char* signature, bool hypervisor) {
  const CPUVendorEntry* table = Table(hypervisor);
  if (signature == nullptr) return &table[0];
  // The terminator row is compared before its id is tested, so a signature equal to its text
  // returns that row, which also has id 0.
  for (const CPUVendorEntry* row = table + 1;; ++row) {
    if (std::strncmp(row->signature, signature, 12) == 0) return row;
    if (row->id == 0) return &table[0];
  }
}
