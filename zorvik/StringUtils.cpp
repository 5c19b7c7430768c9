// The narrow-string utilities: case-insensitive comparison and hashing through
// the locale cache's tables, splitting, joining, trimming, replacing, the
// UTF-8 check, and conversions to and from PStr, LStr handles and UTF-16.
#include "zorvik/StringUtils.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

#include "StringUtilsTables.h"
#include "zorvik/DebugStream.h"
#include "zorvik/PlatformCodePage.h"

namespace StringUtils {

// Differing bytes are ordered by their lower-case table entries read as signed, so a byte of 0x80
// or above sorts before every ASCII byte. When one string is a prefix of the other, the shorter
// sorts first, e.g. "ab" before "abc".
int32_t CaseInsensitiveCompare(const std::string& a, const std::string& b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    auto la = static_cast<int8_t>(gStringUtilsLowerTable[static_cast<uint8_t>(a[i])]);
    auto lb = static_cast<int8_t>(gStringUtilsLowerTable[static_cast<uint8_t>(b[i])]);
    if (la < lb) return -1;
    if (la > lb) return 1;
  }
  if (a.size() < b.size()) return -1;
  if (a.size() > b.size()) return 1;
  return 0;
}

// Equal lengths are required first, so strings of different sizes never match. The pointers need
// not be null-terminated.
bool CaseInsensitiveEquals(const char* a, size_t aLength, const char* b, size_t bLength) {
  if (aLength != bLength) return false;
  for (size_t i = 0; i < aLength; ++i) {
    if (a[i] == b[i]) continue;
    if (gStringUtilsLowerTable[static_cast<uint8_t>(a[i])] != gStringUtilsLowerTable[static_cast<uint8_t>(b[i])])
      return false;
  }
  return true;
}

bool CaseInsensitiveEquals(const std::string& a, const std::string& b) {
  return CaseInsensitiveEquals(a.data(), a.size(), b.data(), b.size());
}

namespace {
// One step of the hash; the byte is taken as a signed value.
inline uint32_t HashStep(uint32_t h, uint8_t byte, bool foldCase) {
  if (foldCase) byte = gStringUtilsUpperTable[byte];
  h = (h << 4) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(byte)));
  // Bits shifted into the top nibble are folded back into bits 4 to 7 and then cleared, so the
  // hash keeps 28 bits. For example, "AB" gives 0x41, then 0x410 + 0x42 = 0x452.
  uint32_t top = h & 0xF0000000u;
  if (top) h = (h ^ (top >> 24)) & 0x0FFFFFFFu;
  return h;
}
}  // namespace

uint32_t Hash(const char* text, int32_t maxLength, bool foldCase) {
  uint32_t h = 0;
  if (!text) return h;
  // A negative maxLength hashes up to the terminating zero; otherwise hashing stops at the limit
  // or at a zero byte, whichever comes first.
  for (int32_t i = 0; (maxLength < 0 || i < maxLength) && text[i]; ++i)
    h = HashStep(h, static_cast<uint8_t>(text[i]), foldCase);
  return h;
}

uint32_t Hash(const std::string& text, bool foldCase) {
  uint32_t h = 0;
  // Unlike the pointer form, this one hashes embedded zero bytes too.
  for (char c : text) h = HashStep(h, static_cast<uint8_t>(c), foldCase);
  return h;
}

void Split(const std::string& text, const std::string& delimiters, std::vector<std::string>& pieces, int32_t mode) {
  pieces.clear();
  size_t start = 0;
  for (;;) {
    size_t pos = text.find_first_of(delimiters, start);
    size_t end = pos == std::string::npos ? text.size() : pos;
    // Each delimiter character splits on its own, so "a,,b" split on "," gives "a", "", "b". Empty
    // text gives one empty piece unless empty pieces are skipped.
    if (mode != kSplitSkipEmpty || end > start) pieces.push_back(text.substr(start, end - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
}

int32_t Join(const std::vector<std::string>& elements, const std::string& separator, std::string& out) {
  out.clear();
  for (size_t i = 0; i < elements.size(); ++i) {
    // The separator goes only between elements. The count returned is the number of elements
    // joined, not the length of the output.
    if (i) out += separator;
    out += elements[i];
  }
  return static_cast<int32_t>(elements.size());
}

std::string& Trim(std::string& text, const std::string& set, int32_t flags) {
  if (flags & kTrimTrailing) {
    size_t last = text.find_last_not_of(set);
    // When every character is in the set, the trailing pass empties the string and the leading
    // pass then has nothing left to remove.
    text.erase(last == std::string::npos ? 0 : last + 1);
  }
  if (flags & kTrimLeading) {
    size_t first = text.find_first_not_of(set);
    text.erase(0, first == std::string::npos ? text.size() : first);
  }
  return text;
}

std::string& TrimWhitespace(std::string& text, int32_t flags) { return Trim(text, " \t", flags); }

void ReplaceAll(std::string& text, const std::string& search, const std::string& replacement) {
  // An empty search text would match at every position and never finish.
  if (search.empty()) return;
  size_t pos = text.find(search);
  while (pos != std::string::npos) {
    text.replace(pos, search.size(), replacement);
    // The search resumes after the inserted text, so a replacement that contains the search text
    // is not replaced again. For example, replacing "a" with "aa" in "aa" gives "aaaa".
    pos = text.find(search, pos + replacement.size());
  }
}

bool IsQuoted(const std::string& text) {
  if (text.empty()) return false;
  char first = text.front(), last = text.back();
  return (first == '"' && last == '"') || (first == '\'' && last == '\'');
}

int32_t CheckUTF8(const void* bytes, size_t length) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  if (!p) return kUTF8AllASCII;
  bool multiByte = false;
  for (size_t i = 0; i < length;) {
    uint8_t lead = p[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    // The lead byte fixes the sequence length. Continuation bytes 0x80 to 0xBF and the bytes 0xFE
    // and 0xFF are refused as leads.
    if (lead >= 0xC0 && lead <= 0xDF) n = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) n = 3;
    else if (lead >= 0xF0 && lead <= 0xF7) n = 4;
    else if (lead >= 0xF8 && lead <= 0xFB) n = 5;
    else if (lead >= 0xFC && lead <= 0xFD) n = 6;
    else return kUTF8Invalid;
    // Written as a subtraction so that a sequence cut off at the end is refused without computing
    // i + n.
    if (n > length - i) return kUTF8Invalid;
    for (size_t k = 1; k < n; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return kUTF8Invalid;
    // Overlong: a lead with no payload bits and a second byte that adds too
    // few to need this many bytes. Two-byte forms are not checked.
    uint8_t second = p[i + 1];
    if ((lead == 0xE0 && (second & 0xE0) == 0x80) || (lead == 0xF0 && (second & 0xF0) == 0x80) ||
        (lead == 0xF8 && (second & 0xF8) == 0x80) || (lead == 0xFC && (second & 0xFC) == 0x80))
      return kUTF8Invalid;
    // An encoded surrogate (U+D800 to U+DFFF).
    if (lead == 0xED && second >= 0xA0) return kUTF8Invalid;
    multiByte = true;
    i += n;
  }
  return multiByte ? kUTF8Valid : kUTF8AllASCII;
}

void ToLower(std::string& text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<uint8_t>(c)));
}

namespace {

// The assignment with its allocation failure turned into a status.
template <class Source>
ZvErr AssignCatching(std::string* out, const Source& source) {
  try {
    *out = source;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (const std::length_error&) {
    return kOutOfMemory;
  }
  return kNoError;
}

}  // namespace

ZvErr AssignNoThrow(std::string* out, const std::string& source) {
  if (!out) return kBadArgument;
  return AssignCatching(out, source);
}

ZvErr AssignNoThrow(std::string* out, const char* source) {
  // A null source is refused before the assignment, since building a std::string from a null
  // pointer is undefined.
  if (!out || !source) return kBadArgument;
  return AssignCatching(out, source);
}

const std::string& EmptyNarrowString() {
  // Never destroyed, so that it outlives every static object that returns it.
  static const std::string* empty = new std::string();
  return *empty;
}

std::string ToNarrowString(ConstPStr text) {
  if (!text) return std::string();
  // The first byte holds the length, at most 255, and the characters follow it; no terminator is
  // read.
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

ZvErr ToNarrowStringNoThrow(LStrHandle text, std::string* out) {
  if (!out) return kBadArgument;
  // A null handle, a null inner pointer and a zero count all give an empty result without the
  // handle's size being read.
  if (!text || !*text || (*text)->cnt == 0) {
    out->clear();
    return kNoError;
  }
  const int32_t count = (*text)->cnt;
  const uint32_t size = DSGetHandleSize(reinterpret_cast<UHandle>(text));
  // The count must be non-negative and fit in the handle's bytes after the header. The size is
  // checked against the header first, so the subtraction cannot wrap.
  if (count < 0 || size < kLStrHeaderSize || static_cast<uint32_t>(count) > size - kLStrHeaderSize) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, 0x5d1e7a22);
    ds << "ToNarrowStringNoThrow: LStr count " << count << " does not fit its handle of " << size << " bytes";
    ds.Process();
    return kBadArgument;
  }
  try {
    out->assign(reinterpret_cast<const char*>((*text)->str), static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return kNoError;
}

ZvErr ToPStr(const std::string& text, PStr out) {
  if (!out) return kBadArgument;
  // Text longer than 255 bytes is cut to 255, and out must have room for the length byte plus that
  // many bytes.
  size_t n = text.size() < 255 ? text.size() : 255;
  out[0] = static_cast<uint8_t>(n);
  std::memcpy(out + 1, text.data(), n);
  return kNoError;
}

LStrHandle AssignLStrHandle(const std::string& text, LStrHandle* handle) {
  if (!handle) return nullptr;
  // This keeps header plus text within a signed 32-bit size before the narrowing casts below.
  if (text.size() > static_cast<size_t>(INT32_MAX) - kLStrHeaderSize) throw ZVBadAlloc();
  UHandle h = reinterpret_cast<UHandle>(*handle);
  // A null *handle gets a new handle; any other handle is resized. The result is stored back
  // before the error check, so the caller keeps whatever handle now exists.
  ZvErr err = DSSetHandleSizeOrNewHandle(&h, static_cast<uint32_t>(kLStrHeaderSize + text.size()));
  *handle = reinterpret_cast<LStrHandle>(h);
  if (err != kNoError || !h) throw ZVBadAlloc();
  std::memcpy((**handle)->str, text.data(), text.size());
  (**handle)->cnt = static_cast<int32_t>(text.size());
  return *handle;
}

ZvErr ToLStrHandleNoThrow(const std::string& text, LStrHandle* handle) {
  if (!handle) return kBadArgument;
  try {
    AssignLStrHandle(text, handle);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return kNoError;
}

std::u16string ToWideString(const std::string& text, InputStringType type) {
  // Detection picks UTF-8 for any text that passes the check, including pure ASCII, and the system
  // code page otherwise.
  if (type == kInputDetect) type = CheckUTF8(text) != kUTF8Invalid ? kInputUTF8 : kInputSystemCodePage;
  const uint32_t codePage = type == kInputUTF8 ? CP_UTF8 : CP_ACP;
  if (text.empty() || text.size() > static_cast<size_t>(INT32_MAX)) return std::u16string();
  const auto length = static_cast<int32_t>(text.size());
  // As in the narrowing direction, the first call measures and the second converts. A failed
  // conversion yields an empty string, not an error.
  int32_t n = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
  if (n <= 0) return std::u16string();
  std::u16string wide(static_cast<size_t>(n), u'\0');
  n = MultiByteToWideChar(codePage, 0, text.data(), length, &wide[0], n);
  wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return wide;
}

ZvErr ToWideStringNoThrow(const std::string& text, std::u16string* out, InputStringType type) {
  if (!out) return kBadArgument;
  try {
    *out = ToWideString(text, type);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return kNoError;
}

}  // namespace StringUtils
