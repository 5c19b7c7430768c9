// The stack-overflow guard: the filter, the stack check that replaces the
// hardware fault, and a runner that turns a refusal into status 125.
#include "zorvik/StackOverflowFilter.h"

#include "zorvik/DebugStream.h"
#include "zorvik/PlatformStack.h"

int32_t stack_overflow_exception_filter(uint32_t exceptionCode) {
  return exceptionCode == kExceptionStackOverflow ? kExceptionExecuteHandler : kExceptionContinueSearch;
}

void ZVCheckStack(size_t bytes) {
  if (!StackHasRoom(bytes)) throw StackOverflow();
}

ZvErr ZVRunStackGuarded(ZvErr (*fn)(void*), void* arg) {
  try {
    return fn(arg);
  } catch (const StackOverflow& e) {
    if (stack_overflow_exception_filter(e.Code()) != kExceptionExecuteHandler) throw;
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, 0x5f0c7e21);
    ds << "guarded operation ran out of stack";
    ds.Process();
    return kStackExhausted;
  }
}
