// String routines of the core's shared build that the type library calls:
// Pascal-string comparison and concatenation, conversions between Pascal,
// NUL-terminated and long strings, long-string comparison, Pascal printf and
// the report formatters for texts.
#pragma once

#include <cstdint>
#include <string>

#include "zorvik/ZVStrings.h"
#include "zorvik/DebugStream.h"
#include "zorvik/StringUtils.h"

// 0 when equal byte for byte; else the sign of the first differing unsigned
// byte, or of the lengths when one is the start of the other. Null is empty.
int32_t PStrCmp(ConstPStr a, ConstPStr b);
// Appends src to dest, keeping at most 255 bytes; returns the new length.
int32_t PStrCat(PStr dest, ConstPStr src);
// A NUL-terminated text (at most 255 bytes of it) into a Pascal buffer of
// 256 bytes; returns the length. Null gives the empty string.
int32_t CToPStr(ConstCStr text, PStr dest);
// Bytewise comparison of NUL-terminated texts, and ignoring case (the system
// code page's lower case): 0 when equal, else a signed order.
int32_t StrCmp(ConstCStr a, ConstCStr b);
int32_t StrCaseCmp(ConstCStr a, ConstCStr b);
// Negative, 0 or positive order of two long strings by their bytes, then by
// length; null is the empty string.
int32_t LHStrCmp(LStrHandle a, LStrHandle b);
// Writes the count and the bytes of a text into a long string with room for
// them (the caller made it).
void CToLStr(ConstCStr text, LStrPtr dest);
// Sizes the handle to the text and copies it; 1 for a null handle, 2 when
// memory runs out.
ZvErr CToLHStr(ConstCStr text, LStrHandle dest);
// printf into a Pascal string, cut at 255 bytes; returns the length.
int32_t PPrintf(PStr dest, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

namespace StringUtils {
// The text of a long string; throws std::bad_alloc when memory runs out.
std::string ToNarrowString(const LStr* const* text);
// The text of a Pascal string: 1 for a null output, 2 without memory.
ZvErr ToNarrowStringNoThrow(ConstPStr text, std::string* out);
// The text of a long string read as `type` says, in the system code page
// (kInputUTF8: converted from UTF-8; a character the page lacks becomes '?').
ZvErr ToNarrowStringNoThrow(LStrHandle text, std::string* out, InputStringType type);
// The system code page's text as UTF-8: 1 for a null output, 2 without memory.
ZvErr ToUTF8StringNoThrow(const std::string& text, std::string* out);
// A new long-string handle the caller owns; throws std::bad_alloc when memory
// runs out.
LStrHandle ToLStrHandle(const std::string& text);
}  // namespace StringUtils

// A string of the core held in one word, a long-string handle it owns.
class QXString {
 public:
  QXString() : m_handle(nullptr) {}
  ~QXString();
  QXString(const QXString&) = delete;
  QXString& operator=(const QXString&) = delete;

  // The bytes become the string; 1 for a negative length or null bytes with
  // a length, 2 when memory runs out.
  ZvErr Assign(const void* bytes, int32_t length);
  // The count becomes size (the added bytes cleared); same statuses.
  ZvErr Resize(int32_t size);
  // At most size - 1 bytes and a NUL; nothing for a size below 1.
  void CopyToCStr(char* buffer, int32_t size) const;
  // At most 255 bytes with the length byte.
  void CopyToPStr(PStr buffer) const;
  int32_t Length() const { return m_handle ? (*m_handle)->cnt : 0; }
  const uint8_t* Bytes() const { return m_handle ? (*m_handle)->str : nullptr; }
  LStrHandle Handle() const { return m_handle; }

 private:
  LStrHandle m_handle;
};

// A view of text it does not own: a pointer and a 32-bit length.
class QXSubString {
 public:
  QXSubString() : m_text(nullptr), m_length(0) {}
  // The handle's bytes (a null handle: empty); 1 for a negative count.
  ZvErr Assign(LStrHandle text);
  // The NUL-terminated text (null: empty).
  ZvErr AssignCStr(ConstCStr text);
  const uint8_t* Text() const { return m_text; }
  int32_t Length() const { return m_length; }

 private:
  const uint8_t* m_text;
  int32_t m_length;
};

// Report formatters for a NUL-terminated and a Pascal text (null prints
// "(null)").
class DbgFmtCStr : public DbgFmtToDebugStream {
 public:
  explicit DbgFmtCStr(ConstCStr text) : m_text(text) {}
  void Emit(DebugStream& ds) const override;

 private:
  ConstCStr m_text;
};

class DbgFmtPStr : public DbgFmtToDebugStream {
 public:
  explicit DbgFmtPStr(ConstPStr text) : m_text(text) {}
  void Emit(DebugStream& ds) const override;

 private:
  ConstPStr m_text;
};
