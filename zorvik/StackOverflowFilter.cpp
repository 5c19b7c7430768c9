// The stack-overflow guard: the filter, the stack check that replaces the
// hardware fault (thrown, or answered as a status), and a runner that turns a
// thrown refusal into status 125.
#include "zorvik/StackOverflowFilter.h"

#include "zorvik/DebugStream.h"
#include "zorvik/PlatformStack.h"

int32_t stack_overflow_exception_filter(uint32_t exceptionCode) {
  return exceptionCode == kExceptionStackOverflow ? kExceptionExecuteHandler : kExceptionContinueSearch;
}

namespace {

ZvErr Exhausted(int32_t line) {
  DebugStream ds(__FILE__, line, kDbgInfo2, kIdStackExhausted);
  ds << "guarded operation ran out of stack";
  ds.Process();
  return kStackExhausted;
}

}  // namespace

void ZVCheckStack(size_t bytes) {
  if (!StackHasRoom(bytes)) throw StackOverflow();
}

ZvErr ZVCheckStackStatus(size_t bytes) { return StackHasRoom(bytes) ? kNoError : Exhausted(__LINE__); }

ZvErr ZVRunStackGuarded(ZvErr (*fn)(void*), void* arg) {
  try {
    return fn(arg);
  } catch (const StackOverflow& e) {
    if (stack_overflow_exception_filter(e.Code()) != kExceptionExecuteHandler) throw;
    return Exhausted(__LINE__);
  }
}
