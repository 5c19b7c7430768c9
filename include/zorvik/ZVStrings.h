// The core library's three string forms and their routines.
//
// A PStr is a length byte (0 to 255) followed by the text; a CStr is
// NUL-terminated; an LStr is a signed 32-bit byte count followed by the bytes,
// held in a memory-manager handle. Narrow text is in the system code page and
// is stepped by character with CharNextA.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorvik/MemoryManager.h"
#include "zorvik/ZvErr.h"

using PStr = uint8_t*;
using ConstPStr = const uint8_t*;
using CStr = char*;
using ConstCStr = const char*;

// The length and the text of a PStr.
inline int32_t PStrLen(ConstPStr s) { return s[0]; }
inline const uint8_t* PStrBuf(ConstPStr s) { return s + 1; }

// Concatenated PStrs: a signed 32-bit count, then that many PStrs back to back.
struct CPStr {
  int32_t cnt;
  uint8_t str[1];
};

struct LStr {
  int32_t cnt;
  uint8_t str[1];
};
using LStrPtr = LStr*;
using LStrHandle = LStr**;
inline constexpr size_t kLStrHeaderSize = offsetof(LStr, str);

// A handle to a count followed by that many LStrHandle entries (pointer-sized,
// after the count padded to the pointer's alignment).
struct LStrArray {
  int32_t dimSize;
  LStrHandle elt[1];
};
using LStrArrayHandle = LStrArray**;
inline constexpr size_t kLStrArrayHeaderSize = offsetof(LStrArray, elt);

// --- Length-byte strings ----------------------------------------------------

// Copies the length byte and the text; returns dest.
PStr PStrCpy(PStr dest, ConstPStr src);
// Copies the text and a terminating NUL into buf; returns the length.
int32_t PToCStr(ConstPStr src, CStr buf);
// Copies `in` into `out` with every occurrence of `search` (not empty) replaced
// by `replacement`, scanning on after each match. True when at least one
// replacement happened; false with an empty output when the result would
// exceed 255 bytes. `out` may be `in`.
bool PStrReplaceAll(PStr out, ConstPStr in, ConstCStr search, ConstCStr replacement);
// The total size of a CPStr: 4 plus, per string, its length plus 1.
int32_t CPStrSize(const CPStr* s);

// --- NUL-terminated strings ---------------------------------------------------

// '0' to '9'; only the low byte of c counts.
bool IsDigit(int32_t c);
int32_t StrLen(ConstCStr s);
// Returns dest.
CStr StrCpy(CStr dest, ConstCStr src);
// Appends src to dest; returns the new length.
int32_t StrCat(CStr dest, ConstCStr src);
// Compares at most n bytes as unsigned values: the first difference gives the
// first byte minus the second; the first text ending first gives minus the
// second's byte there; the second ending first gives 1; else 0.
int32_t StrNCmp(ConstCStr a, ConstCStr b, int32_t n);
// The same with differing characters compared in the system code page's
// lower case (CharLowerA).
int32_t StrNCaseCmp(ConstCStr a, ConstCStr b, int32_t n);
// Copies up to n bytes and fills the rest of the n with NUL; returns dest.
CStr StrNCpy(CStr dest, ConstCStr src, int32_t n);
// The byte index of the character after the one at `index`; at the
// terminator, index + 1.
int32_t CStrNextCharIndex(ConstCStr s, int32_t index);

// --- Long strings ---------------------------------------------------------------

inline int32_t LStrLen(const LStr* s) { return s->cnt; }
inline uint8_t* LStrBuf(LStr* s) { return s->str; }

// Sets the count of an LStr array: disposes every entry at index `count` or
// above (the last first); for count > 0 resizes the handle (new entries null)
// and returns that status; for 0 disposes the handle, nulls the variable and
// returns 0. 1 for a null address or a negative count.
ZvErr LStrArraySetCount(LStrArrayHandle* array, int32_t count);
