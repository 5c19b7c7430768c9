// String routines of the core's shared build: Pascal, NUL-terminated and long
// string helpers, the string conversions the type library names, QXString and
// QXSubString, and the text formatters of the debug reports.
#include "zorvik/SharedStrings.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "zorvik/MemoryManager.h"
#include "zorvik/PlatformCodePage.h"
#include "zorvik/StringConverters.h"

namespace {

// Orders like memcmp on the shared prefix, then puts the shorter string first, returning only -1,
// 0 or 1. Example: "ab" against "abc" finds 2 equal bytes, then 2 < 3 gives -1.
int32_t CompareBytes(const uint8_t* a, int32_t na, const uint8_t* b, int32_t nb) {
  int32_t n = na < nb ? na : nb;
  int c = n > 0 ? std::memcmp(a, b, static_cast<size_t>(n)) : 0;
  if (c) return c < 0 ? -1 : 1;
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

// The count of a long string, trusted as far as its handle holds it.
int32_t LStrCount(LStrHandle h) {
  // Null handles, null blocks and counts of zero or less all read as empty.
  if (!h || !*h || (*h)->cnt <= 0) return 0;
  uint32_t room = MMRecordedHandleSize(reinterpret_cast<UHandle>(h));
  // Takes the header off the recorded block size without going below zero, then clamps the stored
  // count to that room. Example: with 6 bytes of room after the header, a stored count of 20 reads
  // as 6.
  room = room >= kLStrHeaderSize ? room - static_cast<uint32_t>(kLStrHeaderSize) : 0;
  return static_cast<uint32_t>((*h)->cnt) <= room ? (*h)->cnt : static_cast<int32_t>(room);
}

}  // namespace

// A null string compares as the empty Pascal string, through a static zero-length byte.
int32_t PStrCmp(ConstPStr a, ConstPStr b) {
  static const uint8_t kEmpty = 0;
  if (!a) a = &kEmpty;
  if (!b) b = &kEmpty;
  return CompareBytes(a + 1, a[0], b + 1, b[0]);
}

int32_t PStrCat(PStr dest, ConstPStr src) {
  if (!dest) return 0;
  int32_t have = dest[0];
  int32_t add = src ? src[0] : 0;
  // Appends only what fits in 255 bytes. Example: 250 held plus 10 added appends 5 and sets the
  // length to 255.
  if (have + add > 255) add = 255 - have;
  if (add > 0) std::memmove(dest + 1 + have, src + 1, static_cast<size_t>(add));
  dest[0] = static_cast<uint8_t>(have + add);
  return dest[0];
}

int32_t CToPStr(ConstCStr text, PStr dest) {
  if (!dest) return 0;
  size_t n = text ? std::strlen(text) : 0;
  // Longer text is cut to 255 bytes.
  if (n > 255) n = 255;
  std::memmove(dest + 1, text, n);
  dest[0] = static_cast<uint8_t>(n);
  return static_cast<int32_t>(n);
}

// Null reads as the empty string.
int32_t StrCmp(ConstCStr a, ConstCStr b) { return StrNCmp(a ? a : "", b ? b : "", INT32_MAX); }
int32_t StrCaseCmp(ConstCStr a, ConstCStr b) { return StrNCaseCmp(a ? a : "", b ? b : "", INT32_MAX); }

// Lengths come from LStrCount, so counts past the handle's recorded size are clamped before
// comparing.
int32_t LHStrCmp(LStrHandle a, LStrHandle b) {
  int32_t na = LStrCount(a), nb = LStrCount(b);
  return CompareBytes(na ? (*a)->str : nullptr, na, nb ? (*b)->str : nullptr, nb);
}

// dest must already have room for strlen(text) bytes after its count; nothing here checks it.
void CToLStr(ConstCStr text, LStrPtr dest) {
  if (!dest) return;
  size_t n = text ? std::strlen(text) : 0;
  dest->cnt = static_cast<int32_t>(n);
  std::memcpy(dest->str, text ? text : "", n);
}

ZvErr CToLHStr(ConstCStr text, LStrHandle dest) {
  if (!dest) return kBadArgument;
  size_t n = text ? std::strlen(text) : 0;
  // Lengths whose size with the header would pass 0x7FFFFFFF are refused; the text is copied only
  // after the resize succeeds.
  if (n > 0x7FFFFFFFu - kLStrHeaderSize) return kOutOfMemory;
  ZvErr err = DSSetHandleSize(reinterpret_cast<UHandle>(dest), static_cast<uint32_t>(n + kLStrHeaderSize));
  if (err != kNoError) return err;
  CToLStr(text, *dest);
  return kNoError;
}

int32_t PPrintf(PStr dest, const char* format, ...) {
  if (!dest) return 0;
  char buffer[256];
  va_list args;
  va_start(args, format);
  // A null format gives the empty string; vsnprintf reports the untruncated length, so n is cut
  // back to what fits a Pascal string, and a negative result becomes 0.
  int n = format ? std::vsnprintf(buffer, sizeof buffer, format, args) : 0;
  va_end(args);
  if (n < 0) n = 0;
  if (n > 255) n = 255;
  std::memcpy(dest + 1, buffer, static_cast<size_t>(n));
  dest[0] = static_cast<uint8_t>(n);
  return n;
}

// --- StringUtils conversions ------------------------------------------------

namespace StringUtils {

// Reads at most what LStrCount allows; a null or empty handle gives an empty string.
std::string ToNarrowString(const LStr* const* text) {
  int32_t n = LStrCount(const_cast<LStrHandle>(text));
  return n ? std::string(reinterpret_cast<const char*>((*text)->str), static_cast<size_t>(n)) : std::string();
}

// A null Pascal string clears out, and a thrown bad_alloc becomes kOutOfMemory, so nothing
// escapes.
ZvErr ToNarrowStringNoThrow(ConstPStr text, std::string* out) {
  if (!out) return kBadArgument;
  try {
    if (text)
      out->assign(reinterpret_cast<const char*>(text + 1), text[0]);
    else
      out->clear();
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return kNoError;
}

ZvErr ToNarrowStringNoThrow(LStrHandle text, std::string* out, InputStringType type) {
  if (!out) return kBadArgument;
  if (type == kInputSystemCodePage) return ToNarrowStringNoThrow(text, out);
  try {
    std::string raw = ToNarrowString(text);
    // When detecting and the bytes are not valid UTF-8, they are kept as they are; otherwise they
    // are decoded as UTF-8 and passed through WideToNarrow.
    if (type == kInputDetect && CheckUTF8(raw) == kUTF8Invalid) {
      *out = std::move(raw);
    } else {
      *out = WideToNarrow(ToWideString(raw, kInputUTF8));
    }
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return kNoError;
}

ZvErr ToUTF8StringNoThrow(const std::string& text, std::string* out) {
  if (!out) return kBadArgument;
  try {
    std::u16string wide = ToWideString(text, kInputSystemCodePage);
    if (wide.empty()) {
      out->clear();
      return kNoError;
    }
    int32_t units = static_cast<int32_t>(wide.size());
    // The first call, with no buffer, asks for the UTF-8 byte count, and the second fills a buffer
    // of exactly that size; a count of 0 or less leaves the output empty.
    int32_t need = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(need > 0 ? need : 0), '\0');
    if (need > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, &utf8[0], need, nullptr, nullptr);
    *out = std::move(utf8);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return kNoError;
}

LStrHandle ToLStrHandle(const std::string& text) {
  LStrHandle h = nullptr;
  return AssignLStrHandle(text, &h);
}

}  // namespace StringUtils

// --- QXString and QXSubString ------------------------------------------------

QXString::~QXString() { DSDisposeHandle(reinterpret_cast<UHandle>(m_handle)); }

ZvErr QXString::Resize(int32_t size) {
  // Keeps size plus the header within 0x7FFFFFFF.
  if (size < 0 || static_cast<uint32_t>(size) > 0x7FFFFFFFu - kLStrHeaderSize) return kBadArgument;
  int32_t old = Length();
  auto h = reinterpret_cast<UHandle>(m_handle);
  ZvErr err = DSSetHandleSizeOrNewHandle(&h, static_cast<uint32_t>(size) + static_cast<uint32_t>(kLStrHeaderSize));
  // A failure that leaves no handle is reported as kOutOfMemory, and m_handle keeps its old value.
  if (err != kNoError) return err == kOutOfMemory || !h ? kOutOfMemory : err;
  m_handle = reinterpret_cast<LStrHandle>(h);
  // Growing zero-fills the bytes past the old length; shrinking keeps the leading bytes.
  if (size > old) std::memset((*m_handle)->str + old, 0, static_cast<size_t>(size - old));
  (*m_handle)->cnt = size;
  return kNoError;
}

ZvErr QXString::Assign(const void* bytes, int32_t length) {
  if (length < 0 || (!bytes && length > 0)) return kBadArgument;
  // The source may be this string's own bytes: keep a copy across the resize.
  std::string copy(static_cast<const char*>(bytes), static_cast<size_t>(length));
  ZvErr err = Resize(length);
  if (err != kNoError) return err;
  if (length) std::memcpy((*m_handle)->str, copy.data(), static_cast<size_t>(length));
  return kNoError;
}

void QXString::CopyToCStr(char* buffer, int32_t size) const {
  if (!buffer || size < 1) return;
  // Copies at most size - 1 bytes so the terminator always fits; a size of 1 yields an empty
  // string.
  int32_t n = Length() < size - 1 ? Length() : size - 1;
  if (n > 0) std::memcpy(buffer, Bytes(), static_cast<size_t>(n));
  buffer[n > 0 ? n : 0] = 0;
}

void QXString::CopyToPStr(PStr buffer) const {
  if (!buffer) return;
  int32_t n = Length() < 255 ? Length() : 255;
  if (n > 0) std::memcpy(buffer + 1, Bytes(), static_cast<size_t>(n));
  buffer[0] = static_cast<uint8_t>(n > 0 ? n : 0);
}

ZvErr QXSubString::Assign(LStrHandle text) {
  // A negative count is refused here, before LStrCount would read it as empty.
  if (text && *text && (*text)->cnt < 0) return kBadArgument;
  int32_t n = LStrCount(text);
  // Points into the handle's bytes without copying, so the substring holds only while that handle
  // is unchanged; the empty case points at a literal.
  m_text = n ? (*text)->str : reinterpret_cast<const uint8_t*>("");
  m_length = n;
  return kNoError;
}

ZvErr QXSubString::AssignCStr(ConstCStr text) {
  m_text = reinterpret_cast<const uint8_t*>(text ? text : "");
  size_t n = text ? std::strlen(text) : 0;
  // Lengths past INT32_MAX do not fit the signed 32-bit length and are refused.
  if (n > 0x7FFFFFFFu) return kBadArgument;
  m_length = static_cast<int32_t>(n);
  return kNoError;
}

// --- Report formatters ---------------------------------------------------------

void DbgFmtCStr::Emit(DebugStream& ds) const { ds.Append(m_text ? m_text : "(null)"); }

void DbgFmtPStr::Emit(DebugStream& ds) const {
  if (!m_text) {
    ds.Append("(null)");
    return;
  }
  // m_text[0] gives the count of characters that follow.
  for (int32_t i = 1; i <= m_text[0]; ++i) ds.Append(static_cast<char>(m_text[i]));
}
