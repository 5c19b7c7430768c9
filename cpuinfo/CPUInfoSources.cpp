// The current CPUID and operating-system sources, the native ones, and the
// process-wide state that belongs to the machine they describe.
#include "CPUInfoSources.h"

#include "CPUInfoInternal.h"

// These are defined in CPUFunctions.cpp and are declared here so that the native sources can call
// the instructions.
void NativeCPUID(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);
bool NativeCanToggleFlag(uint32_t mask);
uint64_t NativeXGETBV(uint32_t xcr);

namespace {

// Execute always reports success, so SafeCPUID reaches its emulation path only through a real
// fault caught by the armed handler.
class NativeCPUIDSource final : public CPUIDSource {
 public:
  bool CanToggleFlag(uint32_t mask) override { return NativeCanToggleFlag(mask); }
  bool Execute(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) override {
    NativeCPUID(leaf, subleaf, regs);
    return true;
  }
  // Always reads XCR 0, as the interface promises.
  uint64_t ExecuteXGETBV() override { return NativeXGETBV(0); }
};

// Forwards every call to the platform functions of PlatformCPU.h.
class NativeOSSource final : public CPUOSSource {
 public:
  uint32_t GetProcessorCount() override { return GetSystemProcessorCount(); }
  uint32_t GetActiveProcessorMask() override { return GetSystemActiveProcessorMask(); }
  bool GetProcessAffinityMask(uint32_t* processMask, uint32_t* systemMask, uint32_t* error) override {
    return GetProcessAffinityMasks(processMask, systemMask, error);
  }
  bool PinThread(uint32_t bit, ThreadAffinitySave* previous, uint32_t* error) override {
    return PinCurrentThread(bit, previous, error);
  }
  void RestoreThread(const ThreadAffinitySave& previous) override { RestoreCurrentThreadAffinity(previous); }
  void Yield() override { YieldCurrentThread(); }
};

NativeCPUIDSource g_nativeCPUID;
NativeOSSource g_nativeOS;
// These point at the native objects until SetCPUInfoSources installs others; installed sources are
// never deleted here, so they must stay alive while installed.
CPUIDSource* g_cpuid = &g_nativeCPUID;
CPUOSSource* g_os = &g_nativeOS;

}  // namespace

CPUIDSource& CurrentCPUIDSource() { return *g_cpuid; }
CPUOSSource& CurrentOSSource() { return *g_os; }

// A null argument restores the native source; the resets keep cached CPUID support, counted
// topology and fault counts of the previous machine from leaking into the new one.
void SetCPUInfoSources(CPUIDSource* cpuid, CPUOSSource* os) {
  g_cpuid = cpuid != nullptr ? cpuid : &g_nativeCPUID;
  g_os = os != nullptr ? os : &g_nativeOS;
  ResetCPUInfoProcessState();
  ResetTopologyStore();
  ResetCPUIDFaultCounter();
}

CPUInfoProcessState& CPUInfoState() {
  // Never freed, so the state remains valid for callers that run during static destruction at
  // exit.
  static CPUInfoProcessState* state = new CPUInfoProcessState;  // lives until the process ends
  return *state;
}

// Assigning a default-constructed state sets cpuidSupport back to -1 (unknown) and clears the
// report flags and the set of reported processors.
void ResetCPUInfoProcessState() { CPUInfoState() = CPUInfoProcessState(); }
