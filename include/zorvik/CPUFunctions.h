// Ground floor of the CPU information code: safe execution of CPUID and
// XGETBV, emulation of the instructions that may fault (CPUID, RDTSC, RDTSCP,
// RDMSR, XGETBV), the vendor signature tables and the report function through
// which the whole component speaks.
#pragma once

#include <cstdint>

// --- CPUID access -------------------------------------------------------------

// Executes CPUID (EAX = leaf, ECX = subleaf) without any guard; returns EAX.
uint32_t ExecuteCPUID(uint32_t leaf, uint32_t subleaf, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);
// Nonzero when the processor has CPUID (the EFLAGS AC and ID bits toggle); the
// value is then the highest standard leaf.
uint32_t IsCPUIDSupported();
// CPUID guarded against a fault; once a fault was emulated, later calls return
// 0 and leave the outputs as they were.
uint32_t SafeCPUID(uint32_t leaf, uint32_t subleaf, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);
// Leaf 1 (the outputs are cleared first); 0 when there is no CPUID, unless
// the probe is skipped.
uint32_t GetCPUIDLeaf1(bool skipProbe, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);
// The initial APIC id of the processor the thread runs on (leaf 1 EBX 31-24).
uint32_t GetInitialAPICID(bool skipProbe);
// XCR0, the operating system's saved-state mask; 0 when OSXSAVE is clear
// (unless the caller checked that itself and skips the test).
uint64_t GetXCR0(bool skipCheck);
// XGETBV with ECX = 0, unguarded.
uint64_t ExecuteXGETBV();
// The width of an id field that numbers n items: 0 for 1, else the index of
// the highest set bit of n - 1 plus 1 (n taken as 16 bits; 0 gives 16).
uint32_t BitsToRepresent(uint32_t n);

// --- Fault emulation ----------------------------------------------------------

enum EmulatedOpcode : int32_t {
  kOpcodeNone = 0, kOpcodeCPUID = 1, kOpcodeRDTSC = 2, kOpcodeRDTSCP = 3, kOpcodeRDMSR = 4,
  kOpcodeXGETBV = 5
};

// What an emulated instruction does: its bytes and the registers it writes.
struct OpcodeEmulation {
  uint32_t length;
  uint8_t opcode[3];
  uint32_t registerMask;  // bit i: register i written (0 EAX, 1 EBX, 2 ECX, 3 EDX)
  uint32_t registers[4];
};

// Armed handler of one guarded instruction.
struct OpcodeHandlerGuard {
  int32_t kind = kOpcodeNone;
  void* handle = nullptr;
};

namespace qxplatform {
struct CPUExceptionPointers;  // zorvik/PlatformCPU.h
}
using CPUExceptionHandler = int32_t (*)(qxplatform::CPUExceptionPointers*);

// Arms the fault handler for one instruction of the kind. False refuses the
// execution (an emulated fault was seen before, or nothing could be armed).
bool InstallOpcodeHandler(int32_t kind, OpcodeHandlerGuard* guard);
void RemoveOpcodeHandler(OpcodeHandlerGuard* guard);
// The filter: true when the exception is the kind's instruction faulting, in
// which case the context now holds the emulated registers and the following
// instruction. Async-signal-safe.
bool EmulateFaultingOpcode(qxplatform::CPUExceptionPointers* exception, int32_t kind);
// The handler entry point for a kind 1 to 5; null (after a level-4 report) otherwise.
CPUExceptionHandler GetOpcodeHandler(int32_t kind);
// The emulation record of a kind for the given EAX on entry.
OpcodeEmulation GetOpcodeEmulation(int32_t kind, uint32_t eaxOnEntry);
// The process-wide counter of a kind: 0 unknown, positive ran without a
// fault, negative a fault was emulated.
int32_t GetOpcodeFaultCounter(int32_t kind);

// The other guarded instructions; each returns false when execution was
// refused (the outputs are then untouched). An emulated one yields zeros.
bool SafeRDTSC(uint32_t* eax, uint32_t* edx);
bool SafeRDTSCP(uint32_t* eax, uint32_t* ecx, uint32_t* edx);
bool SafeRDMSR(uint32_t msr, uint32_t* eax, uint32_t* edx);
bool SafeXGETBV(uint32_t xcr, uint32_t* eax, uint32_t* edx);

// --- Vendor tables ------------------------------------------------------------

struct CPUVendorEntry {
  uint32_t id;
  char signature[13];  // 12 characters, NUL-terminated
};

// Row by id: id 0 (or an id no row has) gives row 0 of the chosen table.
const CPUVendorEntry* LookupVendorByID(uint32_t id, bool hypervisor);
// Row by the first 12 characters of a signature; none gives row 0.
const CPUVendorEntry* LookupVendorByName(const char* signature, bool hypervisor);

// --- Reports ------------------------------------------------------------------

// Formats "%s(%d): %s" and hands it to the installed callback, unless
// `condition` holds. A null message reads "<NULL>".
void ReportCPUInfoMessage(bool condition, const char* sourceFile, int32_t line, uint32_t level,
                          const char* message);
// Bounded formatting; -1 when the text does not fit or cannot be formatted.
int32_t CPUInfoSnprintf(char* buffer, uint32_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
