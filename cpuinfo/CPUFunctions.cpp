// CPUID and XGETBV access: the instructions themselves, the test whether the
// processor has CPUID, the guarded CPUID every collector uses, and the small
// helpers built on leaf 1. The instructions are reached through the current
// CPUID source, so that recorded processors replay through the same path.
#include "zorvik/CPUFunctions.h"

#include "CPUInfoInternal.h"
#include "CPUInfoSources.h"
#include "zorvik/PlatformCPU.h"

// --- The instructions -----------------------------------------------------------

// CPUID keeps EBX intact around the instruction: on the 32-bit target EBX may
// hold the GOT pointer of position-independent code.
void NativeCPUID(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
  uint32_t a, b, c, d;
#if defined(__x86_64__)
  uint64_t scratch;
  __asm__ volatile("xchgq %%rbx, %q1\n\tcpuid\n\txchgq %%rbx, %q1"
                   : "=a"(a), "=&r"(scratch), "=c"(c), "=d"(d)
                   : "0"(leaf), "2"(subleaf));
  b = static_cast<uint32_t>(scratch);
#else
  __asm__ volatile("xchgl %%ebx, %1\n\tcpuid\n\txchgl %%ebx, %1"
                   : "=a"(a), "=&r"(b), "=c"(c), "=d"(d)
                   : "0"(leaf), "2"(subleaf));
#endif
  regs[0] = a;
  regs[1] = b;
  regs[2] = c;
  regs[3] = d;
}

// Flips the EFLAGS bits of `mask` and reports whether they stayed flipped;
// EFLAGS are restored afterwards.
bool NativeCanToggleFlag(uint32_t mask) {
  uintptr_t before, after;
#if defined(__x86_64__)
  __asm__ volatile(
      // Step over the red zone, which the compiler may use below the stack pointer.
      "subq $128, %%rsp\n\t"
      "pushfq\n\tpopq %0\n\tmovq %0, %1\n\txorq %2, %0\n\tpushq %0\n\tpopfq\n\t"
      "pushfq\n\tpopq %0\n\tpushq %1\n\tpopfq\n\t"
      "addq $128, %%rsp"
      : "=&r"(after), "=&r"(before)
      : "r"(static_cast<uintptr_t>(mask))
      : "cc");
#else
  __asm__ volatile(
      "pushfl\n\tpopl %0\n\tmovl %0, %1\n\txorl %2, %0\n\tpushl %0\n\tpopfl\n\t"
      "pushfl\n\tpopl %0\n\tpushl %1\n\tpopfl"
      : "=&r"(after), "=&r"(before)
      : "r"(static_cast<uintptr_t>(mask))
      : "cc");
#endif
  return ((after ^ before) & mask) != 0;
}

uint64_t NativeXGETBV(uint32_t xcr) {
  uint32_t a, d;
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(a), "=d"(d) : "c"(xcr));
  return static_cast<uint64_t>(d) << 32 | a;
}

// --- CPUID ----------------------------------------------------------------------

uint32_t ExecuteCPUID(uint32_t leaf, uint32_t subleaf, uint32_t* ebx, uint32_t* ecx, uint32_t* edx) {
  uint32_t regs[4] = {0, 0, 0, 0};
  CurrentCPUIDSource().Execute(leaf, subleaf, regs);
  *ebx = regs[1];
  *ecx = regs[2];
  *edx = regs[3];
  return regs[0];
}

uint32_t IsCPUIDSupported() {
  CPUIDSource& source = CurrentCPUIDSource();
  if (!source.CanToggleFlag(0x40000)) return 0;   // AC: not before the 486
  if (!source.CanToggleFlag(0x200000)) return 0;  // ID: the CPUID instruction
  uint32_t ebx = 0, ecx = 0, edx = 0;
  return SafeCPUID(0, 0, &ebx, &ecx, &edx);
}

bool CPUIDSupportedOnce() {
  CPUInfoProcessState& state = CPUInfoState();
  int64_t known = __atomic_load_n(&state.cpuidSupport, __ATOMIC_ACQUIRE);
  if (known < 0) {
    known = IsCPUIDSupported() != 0 ? 1 : 0;
    __atomic_store_n(&state.cpuidSupport, known, __ATOMIC_RELEASE);
  }
  return known != 0;
}

uint32_t SafeCPUID(uint32_t leaf, uint32_t subleaf, uint32_t* ebx, uint32_t* ecx, uint32_t* edx) {
  OpcodeHandlerGuard guard;
  if (!InstallOpcodeHandler(kOpcodeCPUID, &guard)) return 0;
  uint32_t regs[4] = {0, 0, 0, 0};
  if (!CurrentCPUIDSource().Execute(leaf, subleaf, regs)) {
    // A source that reports the instruction faulting gets the same treatment
    // as a real fault: the filter sees the instruction and emulates it.
    static const uint8_t kCPUIDBytes[2] = {0x0F, 0xA2};
    CPUExceptionRecord record{kExceptionIllegalInstruction, 0};
    CPUExceptionContext context{reinterpret_cast<uintptr_t>(kCPUIDBytes), leaf, 0, subleaf, 0, 0};
    CPUExceptionPointers pointers{&record, &context};
    if (EmulateFaultingOpcode(&pointers, kOpcodeCPUID)) {
      regs[0] = context.eax;
      regs[1] = context.ebx;
      regs[2] = context.ecx;
      regs[3] = context.edx;
    }
  }
  RemoveOpcodeHandler(&guard);
  *ebx = regs[1];
  *ecx = regs[2];
  *edx = regs[3];
  return regs[0];
}

uint32_t GetCPUIDLeaf1(bool skipProbe, uint32_t* ebx, uint32_t* ecx, uint32_t* edx) {
  *ebx = 0;
  *ecx = 0;
  *edx = 0;
  if (!skipProbe && !CPUIDSupportedOnce()) return 0;
  return SafeCPUID(1, 0, ebx, ecx, edx);
}

uint32_t GetInitialAPICID(bool skipProbe) {
  uint32_t ebx, ecx, edx;
  GetCPUIDLeaf1(skipProbe, &ebx, &ecx, &edx);
  return ebx >> 24;
}

uint64_t GetXCR0(bool skipCheck) {
  if (!skipCheck) {
    uint32_t ebx, ecx, edx;
    GetCPUIDLeaf1(false, &ebx, &ecx, &edx);
    if ((ecx & (1u << 27)) == 0) return 0;  // OSXSAVE clear: XGETBV would fault
  }
  return ExecuteXGETBV();
}

uint64_t ExecuteXGETBV() { return CurrentCPUIDSource().ExecuteXGETBV(); }

uint32_t BitsToRepresent(uint32_t n) {
  const uint32_t n16 = n & 0xFFFF;
  if (n16 == 1) return 0;
  uint32_t v = (n16 - 1) & 0xFFFF;
  uint32_t bits = 0;
  while (v != 0) {
    ++bits;
    v >>= 1;
  }
  return bits;
}

// --- The other guarded instructions ---------------------------------------------------
// Each runs between arming and disarming its handler; an emulated fault
// resumes after the instruction with the emulated registers in place.

bool SafeRDTSC(uint32_t* eax, uint32_t* edx) {
  OpcodeHandlerGuard guard;
  if (!InstallOpcodeHandler(kOpcodeRDTSC, &guard)) return false;
  uint32_t a, d;
  __asm__ volatile(".byte 0x0f, 0x31" : "=a"(a), "=d"(d));
  RemoveOpcodeHandler(&guard);
  *eax = a;
  *edx = d;
  return true;
}

bool SafeRDTSCP(uint32_t* eax, uint32_t* ecx, uint32_t* edx) {
  OpcodeHandlerGuard guard;
  if (!InstallOpcodeHandler(kOpcodeRDTSCP, &guard)) return false;
  uint32_t a, c, d;
  __asm__ volatile(".byte 0x0f, 0x01, 0xf9" : "=a"(a), "=c"(c), "=d"(d));
  RemoveOpcodeHandler(&guard);
  *eax = a;
  *ecx = c;
  *edx = d;
  return true;
}

bool SafeRDMSR(uint32_t msr, uint32_t* eax, uint32_t* edx) {
  OpcodeHandlerGuard guard;
  if (!InstallOpcodeHandler(kOpcodeRDMSR, &guard)) return false;
  uint32_t a, d;
  __asm__ volatile(".byte 0x0f, 0x32" : "=a"(a), "=d"(d) : "c"(msr));
  RemoveOpcodeHandler(&guard);
  *eax = a;
  *edx = d;
  return true;
}

bool SafeXGETBV(uint32_t xcr, uint32_t* eax, uint32_t* edx) {
  OpcodeHandlerGuard guard;
  if (!InstallOpcodeHandler(kOpcodeXGETBV, &guard)) return false;
  const uint64_t v = NativeXGETBV(xcr);
  RemoveOpcodeHandler(&guard);
  *eax = static_cast<uint32_t>(v);
  *edx = static_cast<uint32_t>(v >> 32);
  return true;
}
