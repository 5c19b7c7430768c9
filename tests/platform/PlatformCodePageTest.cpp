// The system code page (Windows-1252), its case mapping and stepping, and the
// conversions to and from UTF-16 and UTF-8 with their limits in UTF-16 units.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstring>
#include <string>

#include "zorvik/PlatformCodePage.h"
#include "zorvik/PlatformModule.h"

namespace {

TEST(CodePage, EveryByteRoundTripsThroughUtf16) {
  char page[256];
  for (int i = 0; i < 256; ++i) page[i] = static_cast<char>(i);
  char16_t wide[256];
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, page, 256, wide, 256), 256);
  // Spot values of the page's own range 0x80..0x9F, the undefined bytes and Latin-1.
  EXPECT_EQ(wide[0x80], u'\u20AC');
  EXPECT_EQ(wide[0x8A], u'\u0160');
  EXPECT_EQ(wide[0x9F], u'\u0178');
  EXPECT_EQ(wide[0x81], u'\u0081');
  EXPECT_EQ(wide[0x9D], u'\u009D');
  EXPECT_EQ(wide[0xE9], u'\u00E9');
  char back[256];
  bool usedDefault = true;
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, 256, back, 256, nullptr, &usedDefault), 256);
  EXPECT_FALSE(usedDefault);
  EXPECT_EQ(std::memcmp(page, back, 256), 0);
  // The explicit page number is the same page.
  char16_t wide1252[256];
  ASSERT_EQ(MultiByteToWideChar(kCodePage1252, 0, page, 256, wide1252, 256), 256);
  EXPECT_EQ(std::memcmp(wide, wide1252, sizeof wide), 0);
}

TEST(CodePage, CharactersOutsideThePageBecomeTheDefault) {
  const char16_t text[] = u"a\u0100b\U0001D11Ec";  // A macron, then a surrogate pair
  char out[16];
  bool usedDefault = false;
  int32_t n = WideCharToMultiByte(CP_ACP, 0, text, 6, out, sizeof out, nullptr, &usedDefault);
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "a?b?c");
  EXPECT_TRUE(usedDefault);
  n = WideCharToMultiByte(CP_ACP, 0, text, 6, out, sizeof out, "#", nullptr);
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "a#b#c");
}

// The code page's lower case and the C locale's tolower agree on ASCII and
// part ways from 0x80 up.
TEST(CodePage, CharLowerDiffersFromTheCLocaleAboveAscii) {
  struct Case {
    uint8_t byte, codePageLower, cLocaleLower;
  } cases[] = {
      {'A', 'a', 'a'}, {'Z', 'z', 'z'}, {'a', 'a', 'a'}, {'@', '@', '@'}, {'[', '[', '['},
      {0xC0, 0xE0, 0xC0}, {0xDE, 0xFE, 0xDE}, {0xD7, 0xD7, 0xD7},  // the multiplication sign stays
      {0xDF, 0xDF, 0xDF},  {0x8A, 0x9A, 0x8A}, {0x8C, 0x9C, 0x8C}, {0x8E, 0x9E, 0x8E},
      {0x9F, 0xFF, 0x9F},  {0xE0, 0xE0, 0xE0}, {0x80, 0x80, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    char buf[2] = {static_cast<char>(c.byte), 0};
    EXPECT_EQ(CharLowerA(buf), buf);
    EXPECT_EQ(static_cast<uint8_t>(buf[0]), c.codePageLower);
    EXPECT_EQ(std::tolower(c.byte), c.cLocaleLower);
  }
  char text[] = "\xC9T\xC9 Ab";
  CharLowerBuffA(text, 3);
  EXPECT_STREQ(text, "\xE9t\xE9 Ab");
}

TEST(CodePage, CharNextStepsOneByteAndStopsAtTheTerminator) {
  const char text[] = "a\xE9";
  EXPECT_EQ(CharNextA(text), text + 1);
  EXPECT_EQ(CharNextA(text + 1), text + 2);
  EXPECT_EQ(CharNextA(text + 2), text + 2);
}

TEST(CodePage, Utf8DecodesToUtf16WithSurrogatePairs) {
  const char* utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";  // a, e acute, euro, G clef
  char16_t wide[8];
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0), 6);  // 5 units and the terminator
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 8), 6);
  EXPECT_EQ(std::u16string(wide), u"a\u00E9\u20AC\U0001D11E");
  char back[16];
  int32_t n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, back, sizeof back, nullptr, nullptr);
  EXPECT_EQ(n, 11);
  EXPECT_STREQ(back, utf8);
}

// Every buffer size is counted in UTF-16 units: a character beyond the basic
// plane takes two, and a buffer one unit short fails.
TEST(CodePage, LimitsAreCountedInUtf16Units) {
  const char* clef = "\xF0\x9D\x84\x9E";
  char16_t wide[2];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, clef, 4, nullptr, 0), 2);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, clef, 4, wide, 1), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, clef, 4, wide, 2), 2);
  // A counted text without its terminator yields no terminator.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, nullptr, 0), 3);
  char narrow[3];
  const char16_t abc[] = u"abc";
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, abc, -1, narrow, 3, nullptr, nullptr), 0);  // no room for the NUL
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, abc, 3, narrow, 3, nullptr, nullptr), 3);
}

TEST(CodePage, InvalidInputAndArguments) {
  char16_t wide[8];
  // An invalid UTF-8 sequence becomes U+FFFD, or fails when asked to.
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xFF" "b", 3, wide, 8), 3);
  EXPECT_EQ(wide[1], u'\uFFFD');
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF" "b", 3, wide, 8), 0);
  // A truncated sequence at the end is replaced as a whole.
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xE2\x82", 2, wide, 8), 1);
  EXPECT_EQ(wide[0], u'\uFFFD');
  // An unpaired surrogate in UTF-16 becomes U+FFFD in UTF-8.
  const char16_t lone[] = {0xD800, u'x'};
  char out[8];
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 2, out, 8, nullptr, nullptr), 4);
  EXPECT_EQ(std::string(out, 4), "\xEF\xBF\xBDx");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 2, out, 8, nullptr, nullptr), 0);
  // Bad arguments give 0.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, 3, wide, 8), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 0, wide, 8), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, nullptr, 8), 0);
  EXPECT_EQ(MultiByteToWideChar(437, 0, "abc", 3, wide, 8), 0);
  bool used = false;
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 2, out, 8, nullptr, &used), 0);
}

TEST(ModuleNames, ExecutableFileNameFillsOrCutsTheBuffer) {
  char16_t full[4096];
  uint32_t length = GetModuleFileNameW(nullptr, full, 4096);
  ASSERT_GT(length, 3u);
  EXPECT_EQ(std::u16string(full).substr(0, 3), u"Z:\\");
  EXPECT_EQ(std::u16string(full).find(u'/'), std::u16string::npos);
  // A buffer that cannot hold the terminator too is filled, cut and terminated.
  char16_t small[4];
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 4), 4u);
  EXPECT_EQ(std::u16string(small), u"Z:\\");
  // The long form of a path is the path itself; a short buffer asks for more.
  char16_t buf[16] = u"Z:\\a\\b";
  EXPECT_EQ(GetLongPathNameW(buf, buf, 16), 6u);
  EXPECT_EQ(std::u16string(buf), u"Z:\\a\\b");
  EXPECT_EQ(GetLongPathNameW(buf, buf, 6), 7u);
}

TEST(CodePage, OnlyTheSystemCodePageHasALocale) {
  for (int category : {LC_ALL, LC_CTYPE, LC_TIME}) {
    SCOPED_TRACE(category);
    _locale_t locale = _create_locale(category, ".ACP");
    ASSERT_NE(locale, nullptr);
    EXPECT_EQ(locale->category, category);
    EXPECT_EQ(locale->codePage, kCodePage1252);
    _free_locale(locale);
  }
  struct Case {
    int category;
    const char* name;
  } refused[] = {{LC_ALL, nullptr}, {LC_ALL, ""}, {LC_ALL, "C"}, {LC_ALL, ".65001"}, {LC_ALL, ".acp "}, {-1, ".ACP"}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(_create_locale(c.category, c.name), nullptr);
  }
  _free_locale(nullptr);
}

}  // namespace
