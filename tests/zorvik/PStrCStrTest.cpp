// Length-byte, NUL-terminated and long strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestSupport.h"
#include "zorvik/ZVStrings.h"

namespace {

// A PStr built from a text (at most 255 bytes).
struct P {
  // Byte 0 holds the length and bytes 1 to 255 the text; no NUL follows the text, so "hello" takes
  // six bytes: 5, then the five letters.
  uint8_t b[256];
  explicit P(const std::string& s) {
    b[0] = static_cast<uint8_t>(s.size());
    std::memcpy(b + 1, s.data(), s.size());
  }
  // Reads exactly b[0] bytes after the length byte, so whatever lies beyond them in the 256-byte
  // array never shows up in the result.
  std::string Text() const { return std::string(reinterpret_cast<const char*>(b + 1), b[0]); }
};

TEST(PStr, CopyAndConvertToCStr) {
  P src("hello");
  uint8_t dest[256];
  // PStrCpy returns its destination; comparing 6 bytes covers the length byte plus the five
  // letters.
  EXPECT_EQ(PStrCpy(dest, src.b), dest);
  EXPECT_EQ(std::memcmp(dest, src.b, 6), 0);
  char buf[8];
  // Filling buf with 'x' first shows that PToCStr writes its own terminating NUL rather than
  // finding one already there.
  std::memset(buf, 'x', sizeof buf);
  // The result is the text length, 5, without the NUL that PToCStr appends.
  EXPECT_EQ(PToCStr(src.b, buf), 5);
  EXPECT_STREQ(buf, "hello");
  P empty("");
  // An empty PStr gives length 0 and a lone NUL in buf[0].
  EXPECT_EQ(PToCStr(empty.b, buf), 0);
  EXPECT_EQ(buf[0], 0);
}

TEST(PStr, ReplaceAll) {
  struct Case {
    const char *in, *search, *replacement, *out;
    bool replaced;
  } cases[] = {
      {"abcabc", "bc", "X", "aXaX", true},
      {"aaa", "aa", "b", "ba", true},  // scanning continues after a match
      {"abc", "x", "yy", "abc", false},
      {"abc", "abc", "", "", true},
      {"", "a", "b", "", false},
      {"aab", "a", "aa", "aaaab", true},  // a replacement is not searched again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in + std::string(" / ") + c.search);
    P in(c.in);
    // out starts as "garbage" so every case shows the output is rewritten, even where nothing is
    // replaced and the expected output is a plain copy of the input.
    P out("garbage");
    EXPECT_EQ(PStrReplaceAll(out.b, in.b, c.search, c.replacement), c.replaced);
    EXPECT_EQ(out.Text(), c.out);
  }
}

TEST(PStr, ReplaceAllInPlaceAndOverflow) {
  P text("a-b-c");
  // Source and destination may be the same buffer; "a-b-c" grows from 5 to 7 bytes.
  EXPECT_TRUE(PStrReplaceAll(text.b, text.b, "-", "--"));
  EXPECT_EQ(text.Text(), "a--b--c");
  // 255 bytes still fit; 256 do not, and leave an empty output.
  P in(std::string(85, 'a'));
  P out("x");
  EXPECT_TRUE(PStrReplaceAll(out.b, in.b, "a", "bcd"));
  std::string expected;
  for (int i = 0; i < 85; ++i) expected += "bcd";
  EXPECT_EQ(out.Text(), expected);
  // 128 bytes each doubled give 256, one past the limit, so the call fails and out is left with
  // length 0.
  P in2(std::string(128, 'a'));
  EXPECT_FALSE(PStrReplaceAll(out.b, in2.b, "a", "bb"));
  EXPECT_EQ(out.b[0], 0);
}

TEST(PStr, ReplaceAllRefusesAnEmptySearchText) {
  // The capture collects reports made during the test; exactly one error-level report from
  // PStr.cpp is expected.
  qxtest::ReportCapture capture;
  P in("abc");
  P out("x");
  // An empty search text is refused, yet the output still receives a copy of the input.
  EXPECT_FALSE(PStrReplaceAll(out.b, in.b, "", "y"));
  EXPECT_EQ(out.Text(), "abc");
  ASSERT_EQ(capture.From("PStr.cpp").size(), 1u);
  EXPECT_EQ(capture.From("PStr.cpp")[0].level, kDbgError);
}

TEST(PStr, ConcatenatedSize) {
  // count 3: "ab", "", "xyz"
  alignas(4) uint8_t buf[] = {0, 0, 0, 0, 2, 'a', 'b', 0, 3, 'x', 'y', 'z', 9, 9};
  // The four leading zeros are overwritten by the count; three length-prefixed strings follow, and
  // the trailing 9s lie outside them.
  int32_t count = 3;
  std::memcpy(buf, &count, 4);  // the count in native byte order
  // The size is the 4-byte count plus each string's length byte and text: 4 + (1+2) + (1+0) +
  // (1+3) = 12; the trailing 9s are not counted.
  EXPECT_EQ(CPStrSize(reinterpret_cast<const CPStr*>(buf)), 4 + 3 + 1 + 4);
}

TEST(CStr, Compare) {
  struct Case {
    const char *a, *b;
    int32_t n, cmp, caseCmp;
  } cases[] = {
      {"abc", "abd", 2, 0, 0},
      {"abc", "abd", 3, -1, -1},
      {"ab", "abc", 3, -'c', -'c'},
      {"abc", "ab", 3, 1, 1},
      {"abc", "abc", 10, 0, 0},
      {"ABC", "abc", 3, 'A' - 'a', 0},
      {"abc", "ABD", 3, 'a' - 'A', -1},
      {"\xE9", "\x01", 1, 0xE9 - 1, 0xE9 - 1},  // bytes compare unsigned
      {"\xC9t\xC9", "\xE9T\xE9", 3, 0xC9 - 0xE9, 0},  // the code page's letters fold too
      {"\x8A", "\x9A", 1, 0x8A - 0x9A, 0},
      {"x", "y", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    // StrNCmp returns the difference of the first differing bytes, taken unsigned, or 0 when the
    // first n bytes match; "ab" against "abc" meets the NUL first, so it gives 0 - 'c'.
    EXPECT_EQ(StrNCmp(c.a, c.b, c.n), c.cmp);
    // StrNCaseCmp folds case before subtracting, so "ABC" and "abc" give 0 while "abc" and "ABD"
    // still give -1.
    EXPECT_EQ(StrNCaseCmp(c.a, c.b, c.n), c.caseCmp);
  }
}

TEST(CStr, CopyAppendAndLength) {
  char buf[16];
  EXPECT_EQ(StrCpy(buf, "abc"), buf);
  // StrCat returns the new total length, 3 + 2 = 5.
  EXPECT_EQ(StrCat(buf, "de"), 5);
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(StrLen(buf), 5);
  std::memset(buf, 'x', sizeof buf);
  // StrNCpy pads with NULs up to n bytes: "ab" with n = 5 writes a, b and three NULs, and the
  // sixth byte keeps its 'x'.
  EXPECT_EQ(StrNCpy(buf, "ab", 5), buf);
  EXPECT_EQ(std::string(buf, 6), std::string("ab\0\0\0x", 6));
  // With a source longer than n, only n bytes are copied and no NUL is added; the two NULs that
  // follow "abc" remain from the previous call.
  StrNCpy(buf, "abcdef", 3);
  EXPECT_EQ(std::string(buf, 6), std::string("abc\0\0x", 6));
}

TEST(CStr, DigitsAndCharacterSteps) {
  EXPECT_TRUE(IsDigit('0'));
  EXPECT_TRUE(IsDigit('9'));
  EXPECT_FALSE(IsDigit('a'));
  EXPECT_FALSE(IsDigit('/'));
  // 0x1235 has low byte 0x35 ('5') and 0x130 has 0x30 ('0'); 0x3100 has low byte 0 and 0x3A is
  // ':', one past '9'.
  EXPECT_TRUE(IsDigit(0x1235));  // only the low byte counts
  EXPECT_FALSE(IsDigit(0x3100));
  EXPECT_TRUE(IsDigit(0x130));
  EXPECT_FALSE(IsDigit(0x3A));
  const char text[] = "a\xE9";
  // Each step advances one byte, for the high byte 0xE9 as for 'a', and from index 2 it moves on
  // to 3.
  EXPECT_EQ(CStrNextCharIndex(text, 0), 1);
  EXPECT_EQ(CStrNextCharIndex(text, 1), 2);
  EXPECT_EQ(CStrNextCharIndex(text, 2), 3);
}

LStrHandle NewLStr(const char* text) {
  // The size excludes any NUL; the handle holds the header plus the text bytes, and cnt records
  // that count.
  auto size = static_cast<uint32_t>(std::strlen(text));
  auto h = reinterpret_cast<LStrHandle>(DSNewHandle(static_cast<uint32_t>(kLStrHeaderSize) + size));
  (*h)->cnt = static_cast<int32_t>(size);
  std::memcpy((*h)->str, text, size);
  return h;
}

// The entries of an LStr array are pointer-sized and follow the count at the
// pointer's alignment: 4 + 4c bytes on the 32-bit target.
TEST(LStr, ArrayLayoutFollowsThePointerSize) {
  // The header is 4 bytes on 32-bit and 8 on 64-bit, so the pointer entries start pointer-aligned
  // after the 4-byte count.
  EXPECT_EQ(kLStrArrayHeaderSize, sizeof(void*) == 4 ? 4u : 8u);
  EXPECT_EQ(kLStrHeaderSize, 4u);
  LStrArrayHandle array = nullptr;
  // Setting a count through a null handle allocates a new array whose entries start null.
  ASSERT_EQ(LStrArraySetCount(&array, 3), kNoError);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(DSGetHandleSize(reinterpret_cast<UHandle>(array)), kLStrArrayHeaderSize + 3 * sizeof(void*));
  EXPECT_EQ((*array)->dimSize, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ((*array)->elt[i], nullptr);
  // A count of 0 disposes the array and sets the handle back to null.
  EXPECT_EQ(LStrArraySetCount(&array, 0), kNoError);
  EXPECT_EQ(array, nullptr);
}

TEST(LStr, ArraySetCountDisposesTheEntriesItDrops) {
  LStrArrayHandle array = nullptr;
  ASSERT_EQ(LStrArraySetCount(&array, 3), kNoError);
  (*array)->elt[0] = NewLStr("zero");
  (*array)->elt[1] = NewLStr("one");
  (*array)->elt[2] = NewLStr("two");
  // Shrinking to 1 disposes the entries at indexes 1 and 2 and keeps entry 0 together with its
  // text.
  ASSERT_EQ(LStrArraySetCount(&array, 1), kNoError);
  EXPECT_EQ((*array)->dimSize, 1);
  ASSERT_NE((*array)->elt[0], nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>((*(*array)->elt[0])->str), 4), "zero");
  // Growing again gives null entries, not the disposed ones.
  ASSERT_EQ(LStrArraySetCount(&array, 2), kNoError);
  // The entry that returns after growing to 2 is null, not the disposed "one".
  EXPECT_EQ((*array)->elt[1], nullptr);
  EXPECT_EQ(LStrArraySetCount(&array, 0), kNoError);
  EXPECT_EQ(array, nullptr);
}

TEST(LStr, ArraySetCountRefusesBadArguments) {
  qxtest::ReportCapture capture;
  // A null handle pointer and a negative count each give kBadArgument and one report from
  // LStr.cpp, two in all; the array stays null.
  EXPECT_EQ(LStrArraySetCount(nullptr, 2), kBadArgument);
  LStrArrayHandle array = nullptr;
  EXPECT_EQ(LStrArraySetCount(&array, -1), kBadArgument);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(capture.From("LStr.cpp").size(), 2u);
}

}  // namespace
