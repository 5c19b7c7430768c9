// Stack bounds of the calling thread, from pthread_getattr_np, cached per
// thread; and threads of a chosen stack size.
#include "zorvik/PlatformStack.h"

#include <pthread.h>

#include <cstdint>

namespace qxplatform {

namespace {

// Kept back for signal handlers, the debug reports and the unwinding that
// follows a refusal.
constexpr size_t kReserve = 16 * 1024;

// The lowest address the calling thread's code may use with the reserve
// kept back: the stack's low end above its guard, plus the reserve. 0 until
// the bounds are read; kUnknownFloor when they cannot be, and then nothing is
// refused. The check runs at every level of the recursive data operations,
// so the floor is a word of the thread's static TLS block (one load, no
// call), which the libraries loaded with the program have.
constexpr uintptr_t kUnknownFloor = 1;
thread_local uintptr_t t_floor __attribute__((tls_model("initial-exec"))) = 0;

uintptr_t ReadFloor() {
  uintptr_t floor = kUnknownFloor;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    size_t size = 0;
    size_t guard = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr && size) {
      pthread_attr_getguardsize(&attr, &guard);
      floor = reinterpret_cast<uintptr_t>(addr) + guard + kReserve;
    }
    pthread_attr_destroy(&attr);
  }
  t_floor = floor;
  return floor;
}

inline uintptr_t Floor() {
  const uintptr_t floor = t_floor;
  return __builtin_expect(floor != 0, 1) ? floor : ReadFloor();
}

// The caller's frame, on the thread's real stack also where a sanitizer
// keeps local variables elsewhere.
inline uintptr_t Here() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }

struct ThreadStart {
  void (*fn)(void*);
  void* arg;
};

void* RunThreadStart(void* p) {
  const ThreadStart* start = static_cast<const ThreadStart*>(p);
  start->fn(start->arg);
  return nullptr;
}

}  // namespace

size_t StackBytesLeft() {
  const uintptr_t floor = Floor();
  if (floor == kUnknownFloor) return SIZE_MAX;
  const uintptr_t sp = Here();
  const uintptr_t low = floor - kReserve;
  return sp > low ? sp - low : 0;
}

bool StackHasRoom(size_t bytes) {
  const uintptr_t floor = Floor();
  const uintptr_t sp = Here();
  return sp > floor && sp - floor >= bytes;
}

bool RunOnThreadWithStack(size_t stackBytes, void (*fn)(void*), void* arg) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ran = false;
  ThreadStart start{fn, arg};
  pthread_t thread;
  if (pthread_attr_setstacksize(&attr, stackBytes) == 0 &&
      pthread_create(&thread, &attr, &RunThreadStart, &start) == 0) {
    ran = pthread_join(thread, nullptr) == 0;
  }
  pthread_attr_destroy(&attr);
  return ran;
}

}  // namespace qxplatform
