// Stack bounds of the calling thread, from pthread_getattr_np, cached per
// thread.
#include "zorvik/PlatformStack.h"

#include <pthread.h>

#include <cstdint>

namespace qxplatform {

namespace {

// Kept back for signal handlers, the debug reports and the unwinding that
// follows a refusal.
constexpr size_t kReserve = 16 * 1024;

struct Bounds {
  bool known = false;
  bool readable = false;
  uintptr_t low = 0;  // the lowest usable address (the stack grows down)
};

thread_local Bounds t_bounds;

const Bounds& ThreadBounds() {
  if (!t_bounds.known) {
    t_bounds.known = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      size_t guard = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr && size) {
        pthread_attr_getguardsize(&attr, &guard);
        t_bounds.low = reinterpret_cast<uintptr_t>(addr) + guard;
        t_bounds.readable = true;
      }
      pthread_attr_destroy(&attr);
    }
  }
  return t_bounds;
}

}  // namespace

size_t StackBytesLeft() {
  const Bounds& b = ThreadBounds();
  if (!b.readable) return SIZE_MAX;
  volatile char here = 0;
  uintptr_t sp = reinterpret_cast<uintptr_t>(&here);
  return sp > b.low ? sp - b.low : 0;
}

bool StackHasRoom(size_t bytes) {
  size_t left = StackBytesLeft();
  return left >= kReserve && left - kReserve >= bytes;
}

}  // namespace qxplatform
