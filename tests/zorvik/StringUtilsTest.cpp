// The narrow-string utilities: comparison, hashing, splitting, trimming,
// replacing, the UTF-8 check and the conversions between the string forms.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "zorvik/StringConverters.h"
#include "zorvik/StringUtils.h"

namespace {

using Pieces = std::vector<std::string>;

// Each case goes through the three-way compare and both equality forms, so all three must agree on
// order and folding; the compare must give exactly -1, 0 or 1, not just a sign.
TEST(StringUtils, CaseInsensitiveCompare) {
  struct Case {
    const char *a, *b;
    int32_t cmp;
    bool equals;
  } cases[] = {
      {"ABC", "abd", -1, false}, {"abc", "ABC", 0, true},  {"ab", "abc", -1, false},
      {"abc", "ab", 1, false},   {"", "", 0, true},        {"b", "A", 1, false},
      {"a", "\xE9", 1, false},   // lower-table values compare as signed bytes: 0xE9 is negative
      {"\xC9", "\xE9", -1, false},  // the C locale does not fold the code page's letters
      {"a_", "A_", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(StringUtils::CaseInsensitiveCompare(c.a, c.b), c.cmp);
    EXPECT_EQ(StringUtils::CaseInsensitiveEquals(c.a, c.b), c.equals);
    // The lengths come from strlen, so this overload sees the same bytes as the zero-terminated
    // one; a shared prefix such as "ab" against "abc" must still differ by length.
    EXPECT_EQ(StringUtils::CaseInsensitiveEquals(c.a, std::strlen(c.a), c.b, std::strlen(c.b)), c.equals);
  }
}

// Each text is hashed plain and folded; the folded hash of "abc" equals the plain hash of "ABC"
// (0x4563), so folding lands on the upper-case form. A maxLength of -1 hashes the whole text, 3
// stops after three bytes so "abcdef" hashes as "abc", and 0 gives 0 like the empty text.
TEST(StringUtils, Hash) {
  struct Case {
    const char* text;
    int32_t maxLength;
    uint32_t plain, folded;
  } cases[] = {
      {"", -1, 0, 0},
      {"abc", -1, 0x6783, 0x4563},
      {"ABC", -1, 0x4563, 0x4563},
      {"abcdefghij", -1, 0x0ABAA66A, 0x089EEAAA},  // the top bits fold back
      {"StringUtilsLocaleCache", -1, 0x01D541F5, 0x0FFD4165},
      {"\xFF", -1, 0x0FFFFF0F, 0x0FFFFF0F},  // bytes count as signed values
      {"\xE9t\xE9", -1, 0x0FFF2FD9, 0x0FFF11D9},
      {"abcdef", 3, 0x6783, 0x4563},
      {"abc", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StringUtils::Hash(c.text, c.maxLength, false), c.plain);
    EXPECT_EQ(StringUtils::Hash(c.text, c.maxLength, true), c.folded);
    // The std::string overloads take no length, so only whole-text cases can be checked against
    // them.
    if (c.maxLength < 0) {
      EXPECT_EQ(StringUtils::Hash(std::string(c.text), false), c.plain);
      EXPECT_EQ(StringUtils::Hash(std::string(c.text), true), c.folded);
    }
  }
}

// Each case starts from a vector already holding "left" and "over", so a pass shows Split replaces
// the output rather than appending. Every character of the delimiter set splits on its own, an
// empty set leaves the text whole, and empty text gives one empty piece when kept and none when
// skipped.
TEST(StringUtils, Split) {
  struct Case {
    const char *text, *delimiters;
    int32_t mode;
    Pieces pieces;
  } cases[] = {
      {"a,,b", ",", kSplitKeepEmpty, {"a", "", "b"}},
      {"a,,b", ",", kSplitSkipEmpty, {"a", "b"}},
      {"a,", ",", kSplitKeepEmpty, {"a", ""}},
      {"a,", ",", kSplitSkipEmpty, {"a"}},
      {"", ",", kSplitKeepEmpty, {""}},
      {"", ",", kSplitSkipEmpty, {}},
      {",a", ",", kSplitKeepEmpty, {"", "a"}},
      {"a;b c", "; ", kSplitKeepEmpty, {"a", "b", "c"}},
      {"abc", "", kSplitKeepEmpty, {"abc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " mode " + std::to_string(c.mode));
    Pieces pieces = {"left", "over"};
    StringUtils::Split(c.text, c.delimiters, pieces, c.mode);
    EXPECT_EQ(pieces, c.pieces);
  }
}

// Join returns the number of pieces, empty ones included, and overwrites the output; an empty list
// gives 0 and an empty string.
TEST(StringUtils, Join) {
  std::string out = "old";
  EXPECT_EQ(StringUtils::Join({"a", "", "b"}, ", ", out), 3);
  EXPECT_EQ(out, "a, , b");
  EXPECT_EQ(StringUtils::Join({}, ",", out), 0);
  EXPECT_EQ(out, "");
}

// Characters of the set are trimmed in any mix and order, so "xyx" with "xy" trims to nothing from
// either side. Flags of 0 leave the text as it is, and an empty set trims nothing.
TEST(StringUtils, Trim) {
  struct Case {
    const char *text, *set;
    int32_t flags;
    const char* out;
  } cases[] = {
      {"  a b  ", " ", kTrimBoth, "a b"},   {"  a b  ", " ", kTrimLeading, "a b  "},
      {"  a b  ", " ", kTrimTrailing, "  a b"}, {"  a b  ", " ", 0, "  a b  "},
      {"xyx", "xy", kTrimBoth, ""},        {"xyx", "xy", kTrimLeading, ""},
      {"xyx", "xy", kTrimTrailing, ""},    {"", " ", kTrimBoth, ""},
      {"-a-", "", kTrimBoth, "-a-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("[") + c.text + "] flags " + std::to_string(c.flags));
    std::string s = c.text;
    EXPECT_EQ(StringUtils::Trim(s, c.set, c.flags), c.out);
  }
  std::string s = "\t a\tb \t";
  EXPECT_EQ(StringUtils::TrimWhitespace(s), "a\tb");
  s = "\n a \n";
  EXPECT_EQ(StringUtils::TrimWhitespace(s), "\n a \n");  // only blank and tab
}

// Matches are taken left to right without overlap: in "aaa" the first two letters become "b" and
// the third is left, giving "ba".
TEST(StringUtils, ReplaceAll) {
  struct Case {
    const char *text, *search, *replacement, *out;
  } cases[] = {
      {"aab", "a", "aa", "aaaab"},  // one pass: inserted text is not searched again
      {"abcabc", "bc", "X", "aXaX"},
      {"aaa", "aa", "b", "ba"},
      {"abc", "abc", "", ""},
      {"abc", "x", "y", "abc"},
      {"abc", "", "y", "abc"},  // an empty search text changes nothing
      {"xax", "x", "xx", "xxaxx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.search);
    std::string s = c.text;
    StringUtils::ReplaceAll(s, c.search, c.replacement);
    EXPECT_EQ(s, c.out);
  }
}

// The first and last characters must be the same quote mark, either double or single; a lone quote
// mark is both first and last, so it counts as quoted, while empty text does not.
TEST(StringUtils, IsQuoted) {
  struct Case {
    const char* text;
    bool quoted;
  } cases[] = {
      {"\"a\"", true}, {"'a'", true}, {"\"", true}, {"'", true}, {"\"\"", true},
      {"\"a'", false}, {"a", false},  {"", false},  {"\"a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StringUtils::IsQuoted(c.text), c.quoted);
  }
}

// Three results are possible: all ASCII (empty input included), valid with at least one multibyte
// sequence, or invalid. Overlong forms are refused for 3 to 6 bytes but pass for 2, and 5- and
// 6-byte forms with lead bytes F8 and FC are accepted when not overlong.
TEST(StringUtils, CheckUTF8) {
  struct Case {
    const char* hex;
    int32_t result;
  } cases[] = {
      {"", kUTF8AllASCII},
      {"61 62 63", kUTF8AllASCII},
      {"C3 A9", kUTF8Valid},
      {"C0 80", kUTF8Valid},  // 2-byte overlong forms pass
      {"E0 80 80", kUTF8Invalid},  // overlong, 3 bytes
      {"E0 9F BF", kUTF8Invalid},
      {"E0 A0 80", kUTF8Valid},
      {"F0 8F BF BF", kUTF8Invalid},  // overlong, 4 bytes
      {"F0 90 80 80", kUTF8Valid},
      {"F8 87 BF BF BF", kUTF8Invalid},  // overlong, 5 bytes
      {"F8 88 80 80 80", kUTF8Valid},
      {"FC 83 BF BF BF BF", kUTF8Invalid},  // overlong, 6 bytes
      {"FC 84 80 80 80 80", kUTF8Valid},
      {"ED A0 80", kUTF8Invalid},  // surrogates
      {"ED BF BF", kUTF8Invalid},
      {"ED 9F BF", kUTF8Valid},
      {"E2 82", kUTF8Invalid},  // cut short
      {"61 C3", kUTF8Invalid},
      {"F0 90 80", kUTF8Invalid},
      {"80", kUTF8Invalid},  // a continuation byte as a lead
      {"FE", kUTF8Invalid},
      {"FF", kUTF8Invalid},
      {"C3 41", kUTF8Invalid},  // a bad continuation byte
      {"E2 82 AC 41 FF", kUTF8Invalid},  // the first invalid sequence ends the scan
      {"41 E2 82 AC", kUTF8Valid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    std::vector<uint8_t> bytes = qxtest::Bytes(c.hex);
    // The explicit size, not a terminator, bounds the scan.
    EXPECT_EQ(StringUtils::CheckUTF8(bytes.data(), bytes.size()), c.result);
  }
  // A length shorter than the bytes cuts a sequence short.
  EXPECT_EQ(StringUtils::CheckUTF8("\xC3\xA9", 1), kUTF8Invalid);
}

// ToLower is the run-time library's tolower, not the code page's case mapping.
TEST(StringUtils, ToLowerUsesTheCLocale) {
  // Only A and C are expected to change; the bytes 0xC9 and 0x8A stay as they are.
  std::string s = "AbC\xC9\x8A";
  StringUtils::ToLower(s);
  EXPECT_EQ(s, "abc\xC9\x8A");
}

// After Acquire, ASCII folding still works in both the compare and the folded hash. Acquire and
// Release each return kNoError.
TEST(StringUtils, LocaleCacheTakesTheCurrentLocaleAtStart) {
  StringUtilsLocaleCache_Service* service = StringUtilsLocaleCacheService();
  EXPECT_STREQ(service->Name(), "StringUtilsLocaleCache");
  ASSERT_EQ(service->Acquire(), kNoError);
  EXPECT_EQ(StringUtils::CaseInsensitiveCompare("QUX", "qux"), 0);
  EXPECT_EQ(StringUtils::Hash("qux", -1, true), StringUtils::Hash("QUX", -1, false));
  EXPECT_EQ(service->Release(), kNoError);
}

// A null target or null source gives kBadArgument and leaves the target as it was.
// EmptyNarrowString hands back the same object on each call, checked by address.
TEST(StringUtils, AssignAndEmpty) {
  std::string out = "x";
  EXPECT_EQ(StringUtils::AssignNoThrow(&out, std::string("abc")), kNoError);
  EXPECT_EQ(out, "abc");
  EXPECT_EQ(StringUtils::AssignNoThrow(&out, "de"), kNoError);
  EXPECT_EQ(out, "de");
  EXPECT_EQ(StringUtils::AssignNoThrow(nullptr, "de"), kBadArgument);
  EXPECT_EQ(StringUtils::AssignNoThrow(&out, static_cast<const char*>(nullptr)), kBadArgument);
  EXPECT_EQ(out, "de");
  const std::string& empty = StringUtils::EmptyNarrowString();
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(&empty, &StringUtils::EmptyNarrowString());
}

// The first byte of a Pascal string is its length, so {3, 'a', 0, 'c'} reads as three bytes with
// an embedded zero. ToPStr cuts a 300-character text to 255, filling out[1] through out[255],
// which is why out has 256 bytes.
TEST(StringUtils, PStrConversions) {
  const uint8_t p[] = {3, 'a', '\0', 'c'};
  EXPECT_EQ(StringUtils::ToNarrowString(p), std::string("a\0c", 3));
  EXPECT_EQ(StringUtils::ToNarrowString(nullptr), "");
  uint8_t out[256];
  EXPECT_EQ(StringUtils::ToPStr("hello", out), kNoError);
  EXPECT_EQ(qxtest::Hex(out, 6), "05 68 65 6C 6C 6F");
  EXPECT_EQ(StringUtils::ToPStr(std::string(300, 'z'), out), kNoError);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[255], 'z');
  EXPECT_EQ(StringUtils::ToPStr("x", nullptr), kBadArgument);
}

// Five characters make a 9-byte handle: four bytes of count, then the characters without a
// terminator.
TEST(StringUtils, LStrHandleConversions) {
  LStrHandle h = nullptr;
  EXPECT_EQ(StringUtils::ToLStrHandleNoThrow("hello", &h), kNoError);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ((*h)->cnt, 5);
  EXPECT_EQ(DSGetHandleSize(reinterpret_cast<UHandle>(h)), 9u);
  std::string out = "x";
  EXPECT_EQ(StringUtils::ToNarrowStringNoThrow(h, &out), kNoError);
  EXPECT_EQ(out, "hello");
  // The same handle is resized, not replaced by a new one.
  LStrHandle same = h;
  // The returned handle must be the one passed in, resized to hold four bytes with an embedded
  // zero.
  EXPECT_EQ(StringUtils::AssignLStrHandle(std::string("ab\0c", 4), &h), same);
  EXPECT_EQ(h, same);
  EXPECT_EQ(StringUtils::ToNarrowStringNoThrow(h, &out), kNoError);
  EXPECT_EQ(out, std::string("ab\0c", 4));
  EXPECT_EQ(StringUtils::ToLStrHandleNoThrow("", &h), kNoError);
  EXPECT_EQ((*h)->cnt, 0);
  EXPECT_EQ(StringUtils::ToNarrowStringNoThrow(h, &out), kNoError);
  EXPECT_EQ(out, "");
  // A null handle reads as an empty string, while a null output pointer is refused.
  EXPECT_EQ(StringUtils::ToNarrowStringNoThrow(nullptr, &out), kNoError);
  EXPECT_EQ(StringUtils::ToNarrowStringNoThrow(h, nullptr), kBadArgument);
  EXPECT_EQ(StringUtils::ToLStrHandleNoThrow("x", nullptr), kBadArgument);
  DSDisposeHandle(reinterpret_cast<UHandle>(h));
}

// A count that does not fit its handle is refused, not read past the block.
TEST(StringUtils, LStrWithABadCountIsRefused) {
  // The handle holds three characters, so a count of -1, one of 4 (one past the data) and one of
  // 1000 are each refused. Each refusal leaves the output unchanged and files one report under the
  // checked id, three in all.
  qxtest::ReportCapture capture;
  LStrHandle h = nullptr;
  ASSERT_EQ(StringUtils::ToLStrHandleNoThrow("abc", &h), kNoError);
  std::string out = "keep";
  for (int32_t bad : {-1, 4, 1000}) {
    SCOPED_TRACE(bad);
    (*h)->cnt = bad;
    EXPECT_EQ(StringUtils::ToNarrowStringNoThrow(h, &out), kBadArgument);
    EXPECT_EQ(out, "keep");
  }
  EXPECT_EQ(capture.WithId(0x5d1e7a22).size(), 3u);
  DSDisposeHandle(reinterpret_cast<UHandle>(h));
}

// Both the throwing and the no-throw form run on each case and must agree; the no-throw output
// starts as "x" to show it is overwritten. Detection reads the bytes as UTF-8 only when they are
// valid UTF-8 and otherwise uses the code page, where byte 0x80 maps to U+20AC. The four-byte case
// yields a surrogate pair.
TEST(StringUtils, ToWideString) {
  struct Case {
    const char* text;
    InputStringType type;
    std::u16string wide;
  } cases[] = {
      {"abc", kInputSystemCodePage, u"abc"},
      {"\xC3\xA9", kInputSystemCodePage, u"\u00C3\u00A9"},
      {"\xC3\xA9", kInputUTF8, u"\u00E9"},
      {"\xC3\xA9", kInputDetect, u"\u00E9"},  // valid UTF-8
      {"caf\xE9", kInputDetect, u"caf\u00E9"},  // not UTF-8: the code page
      {"\x80", kInputDetect, u"\u20AC"},
      {"\xF0\x9D\x84\x9E", kInputDetect, u"\U0001D11E"},
      {"", kInputDetect, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " type " + std::to_string(c.type));
    EXPECT_EQ(StringUtils::ToWideString(c.text, c.type), c.wide);
    std::u16string out = u"x";
    EXPECT_EQ(StringUtils::ToWideStringNoThrow(c.text, &out, c.type), kNoError);
    EXPECT_EQ(out, c.wide);
  }
  EXPECT_EQ(StringUtils::ToWideStringNoThrow("a", nullptr, kInputDetect), kBadArgument);
}

// Bytes 1 through 255 are used, since a zero would end the C string. Each maps to one UTF-16 unit
// and back unchanged, and index 0x7F holds byte 0x80. The counted WideToNarrow converts only the
// first three units.
TEST(StringConverters, TheWholeCodePageRoundTrips) {
  std::string page;
  for (int i = 1; i < 256; ++i) page += static_cast<char>(i);
  std::u16string wide = NarrowToWide(page.c_str());
  ASSERT_EQ(wide.size(), 255u);
  EXPECT_EQ(wide[0x80 - 1], u'\u20AC');
  EXPECT_EQ(WideToNarrow(wide), page);
  EXPECT_EQ(WideToNarrow(wide.data(), 3), page.substr(0, 3));
  // Valid UTF-8 in the code page stays the code page's bytes.
  EXPECT_EQ(NarrowToWide("\xC3\xA9"), u"\u00C3\u00A9");
}

// Null and zero-length input give empty strings. A character the code page lacks becomes one '?',
// so the surrogate pair of U+1D11E turns into a single '?'.
TEST(StringConverters, EdgesAndCharactersOutsideThePage) {
  EXPECT_EQ(NarrowToWide(nullptr), u"");
  EXPECT_EQ(NarrowToWide(""), u"");
  EXPECT_EQ(WideToNarrow(nullptr, 3), "");
  EXPECT_EQ(WideToNarrow(u"abc", 0), "");
  EXPECT_EQ(WideToNarrow(u"\u4E2D\U0001D11E."), "??.");
}

}  // namespace
