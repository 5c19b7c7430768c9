// Emulation of the instructions that may fault on some processors or under
// some operating systems (CPUID, RDTSC, RDTSCP, RDMSR, XGETBV). A handler is
// armed around one guarded instruction; when it faults, the handler checks
// that the faulting bytes are that instruction, fills in harmless register
// values, steps over it and counts the fault, so that the instruction is not
// tried again in this process. Everything the filter touches is
// async-signal-safe: no allocation, no locks, no reports.
#include <atomic>

#include "CPUInfoInternal.h"
#include "zorvik/CPUFunctions.h"
#include "zorvik/PlatformCPU.h"

namespace {

constexpr int32_t kNumKinds = 5;

// Counters of kinds 1 to 5 (index 0 unused): 0 unknown, 1 ran without a
// fault, -1 a fault was emulated and the instruction is skipped from now on.
std::atomic<int32_t> g_faultCounters[kNumKinds + 1];
static_assert(std::atomic<int32_t>::is_always_lock_free, "the fault filter needs lock-free counters");

bool ValidKind(int32_t kind) { return kind >= 1 && kind <= kNumKinds; }

template <int32_t Kind>
int32_t HandleFault(CPUExceptionPointers* exception) {
  return EmulateFaultingOpcode(exception, Kind) ? kExceptionContinueExecution : kExceptionContinueSearch;
}

}  // namespace

OpcodeEmulation GetOpcodeEmulation(int32_t kind, uint32_t eaxOnEntry) {
  constexpr uint32_t kEAX = 1, kEBX = 2, kECX = 4, kEDX = 8;
  OpcodeEmulation e{0, {0, 0, 0}, 0, {0, 0, 0, 0}};
  switch (kind) {
    case kOpcodeCPUID:
      e = {2, {0x0F, 0xA2, 0}, kEAX | kEBX | kECX | kEDX, {0, 0, 0, 0}};
      // Leaf 1 answers as a family-4 processor, model 0, stepping 0.
      if (eaxOnEntry == 1) e.registers[0] = 0x400;
      break;
    case kOpcodeRDTSC:
      e = {2, {0x0F, 0x31, 0}, kEAX | kEDX, {0, 0, 0, 0}};
      break;
    case kOpcodeRDTSCP:
      e = {3, {0x0F, 0x01, 0xF9}, kEAX | kECX | kEDX, {0, 0, 0, 0}};
      break;
    case kOpcodeRDMSR:
      e = {2, {0x0F, 0x32, 0}, kEAX | kEDX, {0, 0, 0, 0}};
      break;
    case kOpcodeXGETBV:
      e = {3, {0x0F, 0x01, 0xD0}, kEAX | kEDX, {0, 0, 0, 0}};
      break;
    default:
      break;
  }
  return e;
}

bool EmulateFaultingOpcode(CPUExceptionPointers* exception, int32_t kind) {
  const CPUExceptionRecord* record = exception->record;
  if (record->flags != 0) return false;
  if (record->code != kExceptionIllegalInstruction && record->code != kExceptionPrivilegedInstruction &&
      record->code != kExceptionAccessViolation) {
    return false;
  }
  if (!ValidKind(kind)) return false;
  CPUExceptionContext* context = exception->context;
  const OpcodeEmulation e = GetOpcodeEmulation(kind, context->eax);
  const uint8_t* ip = reinterpret_cast<const uint8_t*>(context->instructionPointer);
  for (uint32_t i = 0; i < e.length; ++i) {
    if (ip[i] != e.opcode[i]) return false;  // some other instruction: not ours
  }
  g_faultCounters[kind].fetch_sub(1);
  context->instructionPointer += e.length;
  uint32_t* const regs[4] = {&context->eax, &context->ebx, &context->ecx, &context->edx};
  for (uint32_t r = 0; r < 4; ++r) {
    if (e.registerMask & (1u << r)) *regs[r] = e.registers[r];
  }
  context->written |= e.registerMask;
  return true;
}

CPUExceptionHandler GetOpcodeHandler(int32_t kind) {
  switch (kind) {
    case kOpcodeCPUID: return HandleFault<kOpcodeCPUID>;
    case kOpcodeRDTSC: return HandleFault<kOpcodeRDTSC>;
    case kOpcodeRDTSCP: return HandleFault<kOpcodeRDTSCP>;
    case kOpcodeRDMSR: return HandleFault<kOpcodeRDMSR>;
    case kOpcodeXGETBV: return HandleFault<kOpcodeXGETBV>;
    default:
      CPUINFO_REPORT(4, "Attempting to install NULL signal handler or handler for unsupported opcode.");
      return nullptr;
  }
}

bool InstallOpcodeHandler(int32_t kind, OpcodeHandlerGuard* guard) {
  guard->kind = kOpcodeNone;
  guard->handle = nullptr;
  if (!ValidKind(kind)) {
    GetOpcodeHandler(kind);  // reports the bad kind
    return false;
  }
  const int32_t counter = g_faultCounters[kind].load();
  // Known already: run unguarded when it never faulted, refuse when it did.
  if (counter != 0) return counter >= 0;
  CPUExceptionHandler handler = GetOpcodeHandler(kind);
  guard->handle = AddVectoredExceptionHandler(1, handler);
  if (guard->handle != nullptr) guard->kind = kind;
  return guard->kind == kind;
}

void RemoveOpcodeHandler(OpcodeHandlerGuard* guard) {
  if (guard->kind == kOpcodeNone) return;
  int32_t expected = 0;
  g_faultCounters[guard->kind].compare_exchange_strong(expected, 1);  // no fault while armed
  RemoveVectoredExceptionHandler(guard->handle);
  guard->kind = kOpcodeNone;
  guard->handle = nullptr;
}

int32_t GetOpcodeFaultCounter(int32_t kind) { return ValidKind(kind) ? g_faultCounters[kind].load() : 0; }

void ResetCPUIDFaultCounter() { g_faultCounters[kOpcodeCPUID].store(0); }
