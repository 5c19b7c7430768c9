// Text and process-heap services of the platform layer on Linux: the
// comparisons fold case through the system code page, the heap is the C
// library's.
#include "zorvik/PlatformTextServices.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zorvik/PlatformCodePage.h"
#include "zorvik/PlatformLastError.h"

namespace qxplatform {

namespace {

// Wraps the byte in a two-byte buffer so CharLowerBuffA can fold it through the code page. The
// result is unsigned so that bytes above 127 order as 128 to 255 rather than as negative numbers.
unsigned char Lower(char c) {
  char one[2] = {c, 0};
  CharLowerBuffA(one, 1);
  return static_cast<unsigned char>(one[0]);
}

// A negative length means the text ends at its NUL, for example -1 measures "abc" as 3. A length
// of 0 or more is taken as given, even past a NUL.
size_t Measure(const char* text, int32_t length) {
  return length < 0 ? std::strlen(text) : static_cast<size_t>(length);
}

// Returns at the first byte that differs. When the shorter length runs out with all bytes equal,
// the shorter text sorts first: "ab" against "abc" gives -1, and "ab" against "AB" with ignoreCase
// gives 0.
int32_t Ordinal(const char* a, size_t aLength, const char* b, size_t bLength, bool ignoreCase) {
  size_t n = aLength < bLength ? aLength : bLength;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = ignoreCase ? Lower(a[i]) : static_cast<unsigned char>(a[i]);
    unsigned char y = ignoreCase ? Lower(b[i]) : static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return aLength == bLength ? 0 : (aLength < bLength ? -1 : 1);
}

// A heap handle of its own value: the process heap is the only heap here.
char g_processHeap;

}  // namespace

int32_t CompareStringA(uint32_t /*locale*/, uint32_t flags, const char* text1, int32_t length1, const char* text2,
                       int32_t length2) {
  // Only NORM_IGNORECASE is accepted; any other flag bit, or a null text, sets
  // ERROR_INVALID_PARAMETER and returns 0.
  if (!text1 || !text2 || (flags & ~NORM_IGNORECASE) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int32_t order = Ordinal(text1, Measure(text1, length1), text2, Measure(text2, length2), flags & NORM_IGNORECASE);
  return order < 0 ? CSTR_LESS_THAN : order == 0 ? CSTR_EQUAL : CSTR_GREATER_THAN;
}

int32_t lstrcmpiA(const char* text1, const char* text2) {
  // Two nulls are equal, and a null text sorts before any non-null one.
  if (!text1 || !text2) return text1 == text2 ? 0 : (text1 ? 1 : -1);
  return Ordinal(text1, std::strlen(text1), text2, std::strlen(text2), true);
}

// Takes one optional '-' and then digits up to the first non-digit, with no spaces or '+'. "-12x"
// gives -12 and "abc" gives 0. The value builds in unsigned arithmetic, so too many digits wrap
// modulo 2^32.
int32_t StrToIntA(const char* text) {
  if (!text) return 0;
  bool negative = *text == '-';
  if (negative) ++text;
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
  return static_cast<int32_t>(negative ? 0u - value : value);
}

// vsnprintf always writes a terminator and returns the full length it wanted. With count 4 and
// "hello" it writes "hel" and returns 5, and 5 is not below 4, so the result is
// STRSAFE_E_INSUFFICIENT_BUFFER.
HRESULT StringCchPrintfA(char* destination, size_t count, const char* format, ...) {
  if (!destination || count == 0 || count > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
  if (!format) {
    destination[0] = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  va_list args;
  va_start(args, format);
  int written = std::vsnprintf(destination, count, format, args);
  va_end(args);
  if (written < 0) {
    destination[0] = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  return static_cast<size_t>(written) < count ? S_OK : STRSAFE_E_INSUFFICIENT_BUFFER;
}

HRESULT StringCchLengthA(const char* text, size_t maxCount, size_t* length) {
  if (length) *length = 0;
  if (!text || maxCount == 0 || maxCount > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
  size_t n = strnlen(text, maxCount);
  // Finding no terminator within maxCount characters counts as invalid, and *length stays 0.
  if (n == maxCount) return STRSAFE_E_INVALID_PARAMETER;
  if (length) *length = n;
  return S_OK;
}

// The handle is only the address of g_processHeap; HeapAlloc and HeapFree check only that the
// handle is non-null.
HANDLE GetProcessHeap() { return &g_processHeap; }

void* HeapAlloc(HANDLE heap, uint32_t flags, size_t size) {
  if (!heap) return nullptr;
  // A size of 0 becomes 1, so a successful call still hands back a block that can be freed.
  size_t bytes = size ? size : 1;
  return (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, bytes) : std::malloc(bytes);
}

bool HeapFree(HANDLE heap, uint32_t /*flags*/, void* block) {
  if (!heap) return false;
  std::free(block);
  return true;
}

}  // namespace qxplatform
