// Narrow std::string utilities of the core library and the service that fills
// their case tables.
//
// The strings are in the system code page. Case-insensitive comparison and
// hashing go through two 256-entry tables taken from the run-time library's
// tolower and toupper in the locale current when the service starts (before
// that, the C locale's: only the ASCII letters change). They are not the
// system code page's case mapping (CharLowerA), which also maps the letters
// from 0x80 up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zorvik/ServiceRegistry.h"
#include "zorvik/ZVStrings.h"

// How the bytes of a narrow string are to be read.
enum InputStringType : int32_t {
  kInputSystemCodePage = 0,
  kInputUTF8 = 1,
  kInputDetect = 2,  // UTF-8 when the text is valid UTF-8
};

// Results of CheckUTF8.
inline constexpr int32_t kUTF8AllASCII = 0;
inline constexpr int32_t kUTF8Valid = 1;
inline constexpr int32_t kUTF8Invalid = 2;

// Split modes.
inline constexpr int32_t kSplitKeepEmpty = 0;
inline constexpr int32_t kSplitSkipEmpty = 1;

// Trim flags.
inline constexpr int32_t kTrimLeading = 0x1;
inline constexpr int32_t kTrimTrailing = 0x2;
inline constexpr int32_t kTrimBoth = kTrimLeading | kTrimTrailing;

namespace StringUtils {

// Byte by byte over the shorter length; differing bytes compare by their
// lower-table values as signed bytes; then the shorter string is less.
// Returns -1, 0 or 1.
int32_t CaseInsensitiveCompare(const std::string& a, const std::string& b);
bool CaseInsensitiveEquals(const std::string& a, const std::string& b);
bool CaseInsensitiveEquals(const char* a, size_t aLength, const char* b, size_t bLength);

// The core's string hash (wrapping at 32 bits, top 4 bits folded back):
// bytes as signed values, up to the terminator or `maxLength` bytes (-1: no
// maximum), with `foldCase` mapped through the upper table first.
uint32_t Hash(const char* text, int32_t maxLength, bool foldCase);
// The hash of every byte of the string.
uint32_t Hash(const std::string& text, bool foldCase);

// Empties `pieces`, then appends the pieces between the characters of
// `delimiters`; kSplitSkipEmpty leaves empty pieces out.
void Split(const std::string& text, const std::string& delimiters, std::vector<std::string>& pieces,
           int32_t mode = kSplitKeepEmpty);
// The elements with `separator` between them; returns the element count.
int32_t Join(const std::vector<std::string>& elements, const std::string& separator, std::string& out);

// Removes the characters of `set` from the start (kTrimLeading) and the end
// (kTrimTrailing), in place; returns the string.
std::string& Trim(std::string& text, const std::string& set, int32_t flags = kTrimBoth);
// Trim with the set of blank and tab.
std::string& TrimWhitespace(std::string& text, int32_t flags = kTrimBoth);

// Replaces every occurrence of `search`, searching on from the end of each
// inserted replacement. An empty search text changes nothing.
void ReplaceAll(std::string& text, const std::string& search, const std::string& replacement);

// True when the text begins and ends with '"', or with '\'' (one quote alone
// counts).
bool IsQuoted(const std::string& text);

// kUTF8AllASCII when every byte is below 0x80, kUTF8Valid for valid UTF-8 with
// a multi-byte sequence, kUTF8Invalid otherwise. Overlong forms of 3 to 6
// bytes and encoded surrogates are invalid; 2-byte overlong forms pass.
int32_t CheckUTF8(const void* bytes, size_t length);
inline int32_t CheckUTF8(const std::string& text) { return CheckUTF8(text.data(), text.size()); }

// Every byte through the run-time library's tolower, in place.
void ToLower(std::string& text);

// 1 for a null output (or a null source text), 2 when memory runs out, else 0.
ZvErr AssignNoThrow(std::string* out, const std::string& source);
ZvErr AssignNoThrow(std::string* out, const char* source);

// One process-wide empty string, made on first use.
const std::string& EmptyNarrowString();

// The text of a PStr (empty for null).
std::string ToNarrowString(ConstPStr text);
// The text of an LStr handle: empty for a null handle or a count of 0.
// 1 for a null output or a negative count, 2 when memory runs out, else 0.
ZvErr ToNarrowStringNoThrow(LStrHandle text, std::string* out);

// At most 255 bytes into `out` with the length byte; 1 for a null output.
ZvErr ToPStr(const std::string& text, PStr out);

// Sizes (or creates, when *handle is null) the LStr handle and copies the
// text into it; throws std::bad_alloc when memory runs out; returns *handle.
LStrHandle AssignLStrHandle(const std::string& text, LStrHandle* handle);
// The same without throwing: 1 for a null address, 2 when memory runs out.
ZvErr ToLStrHandleNoThrow(const std::string& text, LStrHandle* handle);

// The UTF-16 form of a narrow string read as `type` says.
std::u16string ToWideString(const std::string& text, InputStringType type);
ZvErr ToWideStringNoThrow(const std::string& text, std::u16string* out, InputStringType type);

}  // namespace StringUtils

class StringUtilsLocaleCache_Service : public RefcountedServiceObject_T<StringUtilsLocaleCache_Service> {
 public:
  const char* Name() const override { return "StringUtilsLocaleCache"; }
  // Fills both case tables from the current locale.
  ZvErr Start() override;
};

StringUtilsLocaleCache_Service* StringUtilsLocaleCacheService();
