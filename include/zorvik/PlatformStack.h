// The stack of the calling thread: how much of it is left.
//
// Deeply nested data is copied by recursion. Rather than let the recursion run
// into the guard page and catch the fault, the guarded copy asks before each
// level whether the stack still has room, and gives up cleanly when not.
#pragma once

#include <cstddef>

#include "zorvik/PlatformNamespace.h"

namespace qxplatform {

// True when at least `bytes` remain between the caller's stack position and
// the end of the calling thread's stack (a reserve for the fault handling of
// the platform kept back). The thread's bounds are read once per thread.
bool StackHasRoom(size_t bytes);
// The bytes left on the calling thread's stack below the caller's position;
// the largest size_t when the bounds cannot be read.
size_t StackBytesLeft();

}  // namespace qxplatform
