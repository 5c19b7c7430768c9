// The stack of the calling thread: how much of it is left; and threads of a
// chosen stack size.
//
// Deeply nested data is copied, read and written by recursion. Rather than let
// the recursion run into the guard page and catch the fault, the guarded
// operations ask before each level whether the stack still has room, and give
// up cleanly when not. The question is a load and a comparison once a thread
// has asked it the first time.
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

// Runs fn(arg) on a new thread whose stack is `stackBytes` long (rounded up
// as the system requires) and waits for it to end; false, without running
// it, when no such thread can be made.
bool RunOnThreadWithStack(size_t stackBytes, void (*fn)(void*), void* arg);

}  // namespace qxplatform
