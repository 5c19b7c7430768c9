// The two seams of the CPU information code: where its CPUID answers come from
// (the processor's instruction, or a table of recorded leaves per logical
// processor) and where its operating-system facts come from (processor count,
// masks, pinning the calling thread and restoring it). Everything in the
// component asks the current sources; tests install tables and simulated
// systems here.
#pragma once

#include <cstdint>

#include "zorvik/PlatformCPU.h"

class CPUIDSource {
 public:
  virtual ~CPUIDSource() = default;
  // Whether bit `mask` of EFLAGS can be toggled (0x40000 AC, 0x200000 ID).
  virtual bool CanToggleFlag(uint32_t mask) = 0;
  // CPUID on the processor the thread runs on; regs receive EAX, EBX, ECX,
  // EDX. False when the instruction faults (regs untouched); the native
  // source never says so, a real fault reaches the armed fault handler.
  virtual bool Execute(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) = 0;
  // XGETBV with ECX = 0 on that processor.
  virtual uint64_t ExecuteXGETBV() = 0;
};

class CPUOSSource {
 public:
  virtual ~CPUOSSource() = default;
  virtual uint32_t GetProcessorCount() = 0;
  virtual uint32_t GetActiveProcessorMask() = 0;
  virtual bool GetProcessAffinityMask(uint32_t* processMask, uint32_t* systemMask, uint32_t* error) = 0;
  virtual bool PinThread(uint32_t bit, ThreadAffinitySave* previous, uint32_t* error) = 0;
  virtual void RestoreThread(const ThreadAffinitySave& previous) = 0;
  virtual void Yield() = 0;
};

CPUIDSource& CurrentCPUIDSource();
CPUOSSource& CurrentOSSource();

// Installs the sources (null: the native ones). A new source is a new machine:
// the process-wide state that describes the machine starts afresh (the
// topology store, the cached CPUID support, the CPUID fault counter and the
// once-per-process report flags).
void SetCPUInfoSources(CPUIDSource* cpuid, CPUOSSource* os);
