// The stand-in for the Windows services the core library is written against.
//
// Only platform/ knows Linux; the rest of the system calls these functions by
// the names and with the results of the services it was designed for. This
// header holds the process-level services: debugger output, process ending,
// locked integer operations, the tick count, random bytes and module loading. Other
// concerns of the layer have headers of their own (PlatformXxx.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorvik/PlatformNamespace.h"

namespace qxplatform {

// --- Debugger -------------------------------------------------------------

// Sends one line to the debugger output: stderr here, unbuffered, with a line
// end appended when the text has none. The text is UTF-16.
void OutputDebugStringW(const char16_t* text);
// The narrow form; the text is in the system code page (Windows-1252).
void OutputDebugStringA(const char* text);
// True when a tracer is attached to the process (TracerPid in /proc/self/status).
bool IsDebuggerPresent();
// Breaks into the attached debugger; does nothing when none is attached.
void DebugBreak();

// --- Process --------------------------------------------------------------

// Ends the process at once with the exit code, after the debugger output has
// been written; no static destructors or exit handlers run.
[[noreturn]] void TerminateCurrentProcess(uint32_t exitCode);

// --- Results ---------------------------------------------------------------

// The result of the COM and string-safe calls (PlatformShellLink.h,
// PlatformTextServices.h): negative on failure.
using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;

// --- Locked operations ----------------------------------------------------
// Each is a full barrier, as on the platform the system was designed for.

inline int32_t InterlockedIncrement(volatile int32_t* v) { return __atomic_add_fetch(v, 1, __ATOMIC_SEQ_CST); }
inline int32_t InterlockedDecrement(volatile int32_t* v) { return __atomic_sub_fetch(v, 1, __ATOMIC_SEQ_CST); }
inline int32_t InterlockedExchange(volatile int32_t* v, int32_t value) {
  return __atomic_exchange_n(v, value, __ATOMIC_SEQ_CST);
}
inline int32_t InterlockedExchangeAdd(volatile int32_t* v, int32_t add) {
  return __atomic_fetch_add(v, add, __ATOMIC_SEQ_CST);
}
// Stores `exchange` when *v equals `comparand`; returns the value *v had.
inline int32_t InterlockedCompareExchange(volatile int32_t* v, int32_t exchange, int32_t comparand) {
  __atomic_compare_exchange_n(v, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline int64_t InterlockedCompareExchange64(volatile int64_t* v, int64_t exchange, int64_t comparand) {
  __atomic_compare_exchange_n(v, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline void* InterlockedExchangePointer(void* volatile* v, void* value) {
  return __atomic_exchange_n(v, value, __ATOMIC_SEQ_CST);
}
inline void* InterlockedCompareExchangePointer(void* volatile* v, void* exchange, void* comparand) {
  __atomic_compare_exchange_n(v, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

// Tells the processor that the thread spins on a lock (the pause instruction),
// which saves power and lets the other hardware thread of the core run.
inline void YieldProcessor() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

// --- Clocks -----------------------------------------------------------------

// Milliseconds since the machine started (CLOCK_MONOTONIC), truncated to 32
// bits, so it wraps after about 49.7 days like the tick count it stands for.
uint32_t GetTickCount();

// --- Random bytes -------------------------------------------------------------

// Fills the buffer with bytes from the system's cryptographic random source
// (getrandom, else /dev/urandom). False when the source cannot be read; the
// buffer's content is then unspecified.
bool RtlGenRandom(void* buffer, uint32_t length);

// --- Modules ------------------------------------------------------------------

using HMODULE = void*;
// Loads a shared object by its Windows-style file name; a name with no path
// and a ".dll" extension that is not present here gives null (no error).
HMODULE LoadLibraryA(const char* fileName);
// The module already loaded under this file name, or null.
HMODULE GetModuleHandleA(const char* fileName);
void* GetProcAddress(HMODULE module, const char* name);

// --- Call chains --------------------------------------------------------------

// Records up to `maxFrames` return addresses of the calling thread, skipping
// `skip` frames above the caller; returns the number recorded. A frame that
// cannot be read ends the walk.
uint32_t CaptureStackBackTrace(uint32_t skip, uint32_t maxFrames, void** frames);
// Describes a code address: the symbol's name and the offset into it, and the
// base name of its module. Returns false when nothing is known; the outputs
// are always NUL-terminated.
bool DescribeCodeAddress(const void* address, char* symbol, size_t symbolSize, uintptr_t* offset,
                         char* module, size_t moduleSize);

}  // namespace qxplatform
