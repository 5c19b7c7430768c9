// The stack-overflow guard of recursive data operations.
//
// A guarded operation (the type library's data copy) checks the stack before
// each level of recursion with ZVCheckStack, which throws StackOverflow when
// too little is left. The guard catches it with the filter's answer and
// returns 125; the thread and the process go on. The filter keeps the Windows
// form: given an exception code it selects only the stack overflow. A
// recursion whose levels answer statuses (the type library's operations
// through nested variants) asks ZVCheckStackStatus instead and gets the same
// report and 125 without an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

#include "zorvik/ZvErr.h"

inline constexpr uint32_t kExceptionStackOverflow = 0xC00000FD;
inline constexpr int32_t kExceptionExecuteHandler = 1;
inline constexpr int32_t kExceptionContinueSearch = 0;

// kExceptionExecuteHandler for the stack-overflow code, else
// kExceptionContinueSearch.
int32_t stack_overflow_exception_filter(uint32_t exceptionCode);

// Thrown when a guarded recursion finds the stack nearly used up.
class StackOverflow : public std::exception {
 public:
  uint32_t Code() const { return kExceptionStackOverflow; }
  const char* what() const noexcept override { return "stack overflow"; }
};

// The room one more level of a guarded recursion may need.
inline constexpr size_t kGuardedLevelStack = 64 * 1024;

// Throws StackOverflow when fewer than `bytes` of stack are left.
void ZVCheckStack(size_t bytes = kGuardedLevelStack);

// The same check with the guard's answer as a status, for a recursion whose
// levels pass statuses up and so need nothing unwound: 0 when `bytes` of
// stack are left, else the guard's report and 125.
ZvErr ZVCheckStackStatus(size_t bytes = kGuardedLevelStack);

// The id of the guard's report (level 2, "guarded operation ran out of
// stack") when it turns a refusal into 125.
inline constexpr uint32_t kIdStackExhausted = 0x5f0c7e21;

// Runs fn(arg) under the guard: its result, or 125 when the stack ran low.
ZvErr ZVRunStackGuarded(ZvErr (*fn)(void*), void* arg);
