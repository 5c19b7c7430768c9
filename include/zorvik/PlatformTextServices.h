// Small text and heap services of the Windows user, shell and string-safe
// libraries that the heap-configuration patch utility is written against:
// case-insensitive comparison in the system code page, decimal parsing,
// bounded formatting and measuring, and the process heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorvik/Platform.h"
#include "zorvik/PlatformNamespace.h"

namespace qxplatform {

// --- Comparison ---------------------------------------------------------------

inline constexpr uint32_t LOCALE_INVARIANT = 0x007f;
inline constexpr uint32_t NORM_IGNORECASE = 0x00000001;
inline constexpr int32_t CSTR_LESS_THAN = 1;
inline constexpr int32_t CSTR_EQUAL = 2;
inline constexpr int32_t CSTR_GREATER_THAN = 3;

// Compares `length1` and `length2` bytes (-1: up to the NUL) byte by byte,
// with NORM_IGNORECASE through the system code page's lower case (CharLowerA);
// the shorter text is less when one begins the other. Returns CSTR_LESS_THAN,
// CSTR_EQUAL or CSTR_GREATER_THAN, and 0 (last error 87) for a null text or
// an unknown flag. The locale is accepted and not used: equality, the one
// answer callers rely on, is the same in every locale for these texts.
int32_t CompareStringA(uint32_t locale, uint32_t flags, const char* text1, int32_t length1, const char* text2,
                       int32_t length2);
// Negative, 0 or positive as the NUL-terminated texts compare ignoring case
// (as CompareStringA with NORM_IGNORECASE); a null text is less than any other.
int32_t lstrcmpiA(const char* text1, const char* text2);
// The decimal number at the start of the text (an optional '-', then digits;
// parsing stops at the first other character; 0 when none), wrapping at 32 bits.
int32_t StrToIntA(const char* text);

// --- String-safe formatting -----------------------------------------------------

inline constexpr HRESULT STRSAFE_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT STRSAFE_E_INSUFFICIENT_BUFFER = static_cast<HRESULT>(0x8007007Au);
inline constexpr size_t STRSAFE_MAX_CCH = 2147483647;

// printf into `count` characters, always terminated when count > 0: a
// result that does not fit is cut and gives STRSAFE_E_INSUFFICIENT_BUFFER;
// a null buffer or a count of 0 or above STRSAFE_MAX_CCH gives
// STRSAFE_E_INVALID_PARAMETER.
HRESULT StringCchPrintfA(char* destination, size_t count, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The text's length when it is below `maxCount` characters; otherwise (or for
// a null text) STRSAFE_E_INVALID_PARAMETER and a length of 0.
HRESULT StringCchLengthA(const char* text, size_t maxCount, size_t* length);

// --- Process heap -------------------------------------------------------------

using HANDLE = void*;
inline constexpr uint32_t HEAP_ZERO_MEMORY = 0x00000008;

// The process heap (the run-time library's heap underneath): never null.
HANDLE GetProcessHeap();
// A block of `size` bytes (cleared with HEAP_ZERO_MEMORY), or null.
void* HeapAlloc(HANDLE heap, uint32_t flags, size_t size);
// Gives a block of HeapAlloc back; a null block is accepted. False for a
// null heap.
bool HeapFree(HANDLE heap, uint32_t flags, void* block);

}  // namespace qxplatform
