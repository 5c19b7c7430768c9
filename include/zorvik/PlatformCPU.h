// The platform services behind the CPU information code: processor counts
// and masks, pinning the calling thread to one processor and undoing it, and a
// vectored exception handler through which a faulting instruction can be
// emulated. Written against the Windows services of the same purpose; masks
// cover processors 0 to 31.
#pragma once

#include <cstdint>

#include "zorvik/PlatformNamespace.h"

namespace qxplatform {

// --- Processors -----------------------------------------------------------------

// The number of logical processors of the system (at least 1).
uint32_t GetSystemProcessorCount();
// The mask of the processors that are online; 0 when it cannot be read.
uint32_t GetSystemActiveProcessorMask();
// The process's affinity mask and the system's; false with a Windows-style
// error code when they cannot be read.
bool GetProcessAffinityMasks(uint32_t* processMask, uint32_t* systemMask, uint32_t* error);

// The calling thread's affinity before a pin, kept whole so that processors
// above 31 are restored too.
struct ThreadAffinitySave {
  uint32_t low32 = 0;     // processors 0 to 31 of the previous affinity
  uint64_t bits[16] = {};  // the whole previous affinity (1024 processors)
};
inline constexpr uint32_t kErrorInvalidParameter = 87;
// Restricts the calling thread to processor `bit`. False with error 87 when
// the system refuses the processor (it does not exist or may not be used),
// another code otherwise.
bool PinCurrentThread(uint32_t bit, ThreadAffinitySave* previous, uint32_t* error);
void RestoreCurrentThreadAffinity(const ThreadAffinitySave& previous);
// Gives up the rest of the time slice (Sleep(0)).
void YieldCurrentThread();

// --- Vectored exception handling ----------------------------------------------------

inline constexpr uint32_t kExceptionIllegalInstruction = 0xC000001Du;
inline constexpr uint32_t kExceptionPrivilegedInstruction = 0xC0000096u;
inline constexpr uint32_t kExceptionAccessViolation = 0xC0000005u;
inline constexpr int32_t kExceptionContinueExecution = -1;
inline constexpr int32_t kExceptionContinueSearch = 0;

struct CPUExceptionRecord {
  uint32_t code;
  uint32_t flags;
};
// The interrupted thread's state that a handler may read and change. The four
// registers are the low 32 bits. A handler that changes a register marks it in
// `written` (bit 0 EAX, 1 EBX, 2 ECX, 3 EDX): the whole register then takes the
// value, as after a 32-bit instruction; unmarked registers keep all their bits.
struct CPUExceptionContext {
  uintptr_t instructionPointer;
  uint32_t eax, ebx, ecx, edx;
  uint32_t written;
};
struct CPUExceptionPointers {
  CPUExceptionRecord* record;
  CPUExceptionContext* context;
};

// Installs a process-wide handler of faulting instructions (illegal or
// privileged instructions, access violations), asked before the ones that
// were there; returning kExceptionContinueExecution resumes the thread with
// the changed context, kExceptionContinueSearch passes the fault on. The
// handler runs in a signal handler: it must be async-signal-safe. Returns a
// handle for removal, null when none could be installed.
void* AddVectoredExceptionHandler(uint32_t first, int32_t (*handler)(CPUExceptionPointers*));
// Removes a handler; the previous fault handling returns with the last one.
uint32_t RemoveVectoredExceptionHandler(void* handle);

}  // namespace qxplatform
