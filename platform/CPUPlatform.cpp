// Processor counts and masks, thread pinning and the vectored exception
// handler of the CPU information code, on Linux: the affinity calls of the
// scheduler and a SIGILL/SIGSEGV handler that presents a fault to the
// installed handlers as the Windows exception it stands for.
#include "zorvik/PlatformCPU.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qxplatform {

namespace {

constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorGenFailure = 31;

uint32_t ErrnoToWindowsError(int err) {
  if (err == EINVAL) return kErrorInvalidParameter;
  if (err == EPERM) return kErrorAccessDenied;
  return kErrorGenFailure;
}

uint32_t LowMask(const cpu_set_t& set) {
  uint32_t mask = 0;
  for (uint32_t i = 0; i < 32; ++i) {
    if (CPU_ISSET(i, &set)) mask |= 1u << i;
  }
  return mask;
}

}  // namespace

uint32_t GetSystemProcessorCount() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1u : static_cast<uint32_t>(n);
}

// The kernel's list of online processors, a text such as "0-3,6".
uint32_t GetSystemActiveProcessorMask() {
  FILE* f = std::fopen("/sys/devices/system/cpu/online", "r");
  if (f == nullptr) return 0;
  char text[256] = {};
  const bool read = std::fgets(text, sizeof text, f) != nullptr;
  std::fclose(f);
  if (!read) return 0;
  uint32_t mask = 0;
  const char* p = text;
  while (*p >= '0' && *p <= '9') {
    char* end = nullptr;
    const unsigned long first = std::strtoul(p, &end, 10);
    unsigned long last = first;
    p = end;
    if (*p == '-') {
      last = std::strtoul(p + 1, &end, 10);
      p = end;
    }
    for (unsigned long i = first; i <= last && i < 32; ++i) mask |= 1u << i;
    if (*p == ',') ++p;
  }
  return mask;
}

bool GetProcessAffinityMasks(uint32_t* processMask, uint32_t* systemMask, uint32_t* error) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(getpid(), sizeof set, &set) != 0) {
    *error = ErrnoToWindowsError(errno);
    return false;
  }
  *processMask = LowMask(set);
  const uint32_t active = GetSystemActiveProcessorMask();
  *systemMask = active != 0 ? active : *processMask;
  return true;
}

bool PinCurrentThread(uint32_t bit, ThreadAffinitySave* previous, uint32_t* error) {
  static_assert(sizeof(previous->bits) >= sizeof(cpu_set_t), "affinity save too small");
  cpu_set_t old;
  CPU_ZERO(&old);
  int rc = pthread_getaffinity_np(pthread_self(), sizeof old, &old);
  if (rc != 0) {
    *error = ErrnoToWindowsError(rc);
    return false;
  }
  cpu_set_t target;
  CPU_ZERO(&target);
  CPU_SET(bit, &target);
  rc = pthread_setaffinity_np(pthread_self(), sizeof target, &target);
  if (rc != 0) {
    *error = ErrnoToWindowsError(rc);
    return false;
  }
  std::memcpy(previous->bits, &old, sizeof old);
  previous->low32 = LowMask(old);
  return true;
}

void RestoreCurrentThreadAffinity(const ThreadAffinitySave& previous) {
  cpu_set_t old;
  std::memcpy(&old, previous.bits, sizeof old);
  pthread_setaffinity_np(pthread_self(), sizeof old, &old);
}

void YieldCurrentThread() { sched_yield(); }

// --- Vectored exception handling --------------------------------------------------
//
// The handlers live in a small fixed table so that the signal handler reads it
// without locks or allocation. The signal actions are ours only while at least
// one handler is installed; the previous actions come back with the last one.

namespace {

using Handler = int32_t (*)(CPUExceptionPointers*);
constexpr int kMaxHandlers = 8;
Handler g_handlers[kMaxHandlers];  // newest last
volatile sig_atomic_t g_handlerCount = 0;
struct sigaction g_previousIll;
struct sigaction g_previousSegv;

void ReadContext(const ucontext_t* uc, CPUExceptionContext* ctx) {
#if defined(__x86_64__)
  const greg_t* r = uc->uc_mcontext.gregs;
  ctx->instructionPointer = static_cast<uintptr_t>(r[REG_RIP]);
  ctx->eax = static_cast<uint32_t>(r[REG_RAX]);
  ctx->ebx = static_cast<uint32_t>(r[REG_RBX]);
  ctx->ecx = static_cast<uint32_t>(r[REG_RCX]);
  ctx->edx = static_cast<uint32_t>(r[REG_RDX]);
  ctx->written = 0;
#elif defined(__i386__)
  const greg_t* r = uc->uc_mcontext.gregs;
  ctx->instructionPointer = static_cast<uintptr_t>(r[REG_EIP]);
  ctx->eax = static_cast<uint32_t>(r[REG_EAX]);
  ctx->ebx = static_cast<uint32_t>(r[REG_EBX]);
  ctx->ecx = static_cast<uint32_t>(r[REG_ECX]);
  ctx->edx = static_cast<uint32_t>(r[REG_EDX]);
  ctx->written = 0;
#else
#error "the CPU information platform layer knows x86 and x86-64 only"
#endif
}

void WriteContext(ucontext_t* uc, const CPUExceptionContext& ctx) {
  greg_t* r = uc->uc_mcontext.gregs;
#if defined(__x86_64__)
  r[REG_RIP] = static_cast<greg_t>(ctx.instructionPointer);
  const int regs[4] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX};
#else
  r[REG_EIP] = static_cast<greg_t>(ctx.instructionPointer);
  const int regs[4] = {REG_EAX, REG_EBX, REG_ECX, REG_EDX};
#endif
  // Only what the handler wrote: the others may hold 64-bit values.
  const uint32_t values[4] = {ctx.eax, ctx.ebx, ctx.ecx, ctx.edx};
  for (int i = 0; i < 4; ++i) {
    if (ctx.written & (1u << i)) r[regs[i]] = static_cast<greg_t>(values[i]);
  }
}

// Hands a fault that no handler took to whatever handled the signal before.
void PassOn(int sig, siginfo_t* info, void* ucv) {
  const struct sigaction& previous = sig == SIGILL ? g_previousIll : g_previousSegv;
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction != nullptr) {
      previous.sa_sigaction(sig, info, ucv);
      return;
    }
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
    return;
  }
  // Default action: returning re-executes the instruction, which faults again
  // and now ends the process as it would have without us.
  signal(sig, SIG_DFL);
}

void FaultSignalHandler(int sig, siginfo_t* info, void* ucv) {
  const int savedErrno = errno;
  ucontext_t* uc = static_cast<ucontext_t*>(ucv);
  CPUExceptionContext ctx;
  ReadContext(uc, &ctx);
  CPUExceptionRecord rec;
  rec.flags = 0;
  bool candidate = true;
  if (sig == SIGILL) {
    rec.code = kExceptionIllegalInstruction;
  } else if (info->si_code == SI_KERNEL) {
    rec.code = kExceptionPrivilegedInstruction;  // a general-protection fault
  } else {
    rec.code = kExceptionAccessViolation;
    // A fault on fetching the instruction itself leaves nothing to read there.
    candidate = reinterpret_cast<uintptr_t>(info->si_addr) != ctx.instructionPointer;
  }
  if (candidate) {
    CPUExceptionPointers pointers{&rec, &ctx};
    for (int i = g_handlerCount - 1; i >= 0; --i) {
      if (g_handlers[i] != nullptr && g_handlers[i](&pointers) == kExceptionContinueExecution) {
        WriteContext(uc, ctx);
        errno = savedErrno;
        return;
      }
    }
  }
  errno = savedErrno;
  PassOn(sig, info, ucv);
}

}  // namespace

void* AddVectoredExceptionHandler(uint32_t /*first*/, Handler handler) {
  if (handler == nullptr || g_handlerCount >= kMaxHandlers) return nullptr;
  if (g_handlerCount == 0) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = FaultSignalHandler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGILL, &action, &g_previousIll) != 0) return nullptr;
    if (sigaction(SIGSEGV, &action, &g_previousSegv) != 0) {
      sigaction(SIGILL, &g_previousIll, nullptr);
      return nullptr;
    }
  }
  const int slot = g_handlerCount;
  g_handlers[slot] = handler;
  g_handlerCount = slot + 1;
  // The handle is the slot's address, unique while it is installed.
  return &g_handlers[slot];
}

uint32_t RemoveVectoredExceptionHandler(void* handle) {
  for (int i = g_handlerCount - 1; i >= 0; --i) {
    if (&g_handlers[i] != handle || g_handlers[i] == nullptr) continue;
    // Slots keep their place (a handle is a slot); the top shrinks past free ones.
    g_handlers[i] = nullptr;
    int count = g_handlerCount;
    while (count > 0 && g_handlers[count - 1] == nullptr) --count;
    g_handlerCount = count;
    if (count == 0) {
      sigaction(SIGILL, &g_previousIll, nullptr);
      sigaction(SIGSEGV, &g_previousSegv, nullptr);
    }
    return 1;
  }
  return 0;
}

}  // namespace qxplatform
