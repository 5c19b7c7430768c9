// The memory and string routines of the shared build at the contracts their
// callers state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestSupport.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/SharedStrings.h"

namespace {

// A Pascal string of n bytes 'a', 'b', ...
std::string P(size_t n) {
  // The first byte holds the length n and is followed by n letters cycling through a to z; for
  // example P(3) is "\x03abc". n must be at most 255 to fit the length byte.
  std::string s(1, static_cast<char>(n));
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}
// Reads the string's bytes as a Pascal string; the std::string must outlive every use of the
// pointer.
ConstPStr U(const std::string& s) { return reinterpret_cast<ConstPStr>(s.data()); }

// Makes a new handle that the caller must release with Free.
LStrHandle L(const std::string& text) { return StringUtils::ToLStrHandle(text); }
void Free(LStrHandle h) { DSDisposeHandle(reinterpret_cast<UHandle>(h)); }

}  // namespace

TEST(SharedMemory, ClearedBlocksHandlesAndDisposal) {
  UPtr p = DSNewPClr(64);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
  DSDisposePtr(p);

  UHandle h = DSNewHandle(4);
  std::memset(*h, 0xFF, 4);
  // Growing the handle from 4 to 12 bytes keeps the old bytes and zeroes the 8 new ones.
  EXPECT_EQ(DSSetHSzClr(h, 12), kNoError);
  EXPECT_EQ(qxtest::Hex(*h, 12), "FF FF FF FF 00 00 00 00 00 00 00 00");
  EXPECT_NE(IsDSHandle(h), 0);
  EXPECT_EQ(DSCheckHandle(h), kNoError);
  // The handle variable is set to null. A null handle is accepted, but a null pointer to the
  // handle is refused.
  EXPECT_EQ(DSDisposeHandleAndNull(&h), kNoError);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(DSDisposeHandleAndNull(&h), kNoError);  // null allowed
  EXPECT_EQ(DSDisposeHandleAndNull(nullptr), kBadArgument);

  uint8_t* empty = nullptr;
  EXPECT_EQ(IsDSHandle(nullptr), 0);
  // A pointer that holds null is not a handle either.
  EXPECT_EQ(IsDSHandle(&empty), 0);
  EXPECT_EQ(DSCheckHandle(nullptr), kNotAMemoryBlock);
}

TEST(SharedMemory, AlignedHandlesAreClearedAndRefuseBadAlignments) {
  qxtest::ReportCapture capture;
  // For each power-of-two alignment, growing the handle to 100 keeps byte 0 and zeroes bytes 40 to
  // 99.
  for (uint32_t alignment : {8u, 64u, 256u, 1024u, 4096u}) {
    SCOPED_TRACE(alignment);
    UHandle h = DSNewAlignedHClr(40, alignment, 8);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 40; ++i) EXPECT_EQ((*h)[i], 0);
    (*h)[0] = 7;
    EXPECT_EQ(DSSetAlignedHandleSize(h, 100, alignment, 8), kNoError);
    EXPECT_EQ(DSGetHandleSize(h), 100u);
    EXPECT_EQ((*h)[0], 7);
    for (int i = 40; i < 100; ++i) EXPECT_EQ((*h)[i], 0);
    DSDisposeHandle(h);
  }
  // Alignment 22 is refused with a null result and one error report under the id checked below.
  EXPECT_EQ(DSNewAlignedHClr(40, 22, 8), nullptr);
  const auto refused = capture.WithId(0x6a1e0b17);  // not every report: the processor's description may make some
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].level, kDbgError);
  EXPECT_EQ(DSSetAlignedHandleSize(nullptr, 8, 8, 0), kBadArgument);
}

TEST(SharedMemory, NormalAllocationInterfaceCreatesResizesAndDisposes) {
  NormalHandleAllocationInterface alloc;
  const HandleAllocationInterface& hai = alloc;
  UHandle h = nullptr;
  // Resizing a null handle makes a new one. Disposing null is accepted, but a null out-pointer is
  // refused.
  EXPECT_EQ(hai.Resize(&h, 16), kNoError);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(DSGetHandleSize(h), 16u);
  EXPECT_EQ(hai.Resize(&h, 32), kNoError);
  EXPECT_EQ(DSGetHandleSize(h), 32u);
  EXPECT_EQ(hai.Dispose(h), kNoError);
  EXPECT_EQ(hai.Dispose(nullptr), kNoError);
  EXPECT_EQ(hai.Resize(nullptr, 4), kBadArgument);
}

TEST(SharedMemory, SwapBlockMinAndRevBL) {
  // The sizes include empty and both sides of 256.
  for (size_t n : {size_t(0), size_t(1), size_t(255), size_t(256), size_t(1000)}) {
    SCOPED_TRACE(n);
    std::string a(n, 'a'), b(n, 'b');
    SwapBlock(&a[0], &b[0], n);
    EXPECT_EQ(a, std::string(n, 'b'));
    EXPECT_EQ(b, std::string(n, 'a'));
  }
  EXPECT_EQ(Min(-3, 2), -3);
  EXPECT_EQ(Min(INT32_MAX, INT32_MIN), INT32_MIN);
  uint32_t v = 0x01020304;
  // The bytes of the 32-bit value are reversed in place: 0x01020304 becomes 0x04030201.
  RevBL(&v);
  EXPECT_EQ(v, 0x04030201u);
}

TEST(SharedStrings, PascalStringsAtZeroOneAnd255Bytes) {
  struct Case {
    std::string a, b;
    int sign;
  } cases[] = {
      {P(0), P(0), 0}, {P(1), P(1), 0}, {P(255), P(255), 0}, {P(0), P(1), -1}, {P(1), P(0), 1},
      {P(254), P(255), -1}, {"\1b", "\1a", 1}, {"\1\x80", "\1\x7f", 1},  // unsigned bytes
  };
  // Only the sign of PStrCmp is checked, so the result is reduced to -1, 0 or 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(uint8_t(c.a[0])) << " vs " << int(uint8_t(c.b[0])));
    int32_t r = PStrCmp(U(c.a), U(c.b));
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
  // A null string compares equal to an empty one.
  EXPECT_EQ(PStrCmp(nullptr, U(P(0))), 0);

  struct Cat {
    size_t have, add, result;
  } cats[] = {{0, 0, 0}, {0, 1, 1}, {1, 1, 2}, {0, 255, 255}, {255, 1, 255}, {200, 100, 255}};
  // PStrCat returns the new length, writes it to buf[0] and stops at 255: 200 + 100 gives 255, and
  // 255 + 1 leaves 255. When bytes were appended, the first one, 'a', sits at have + 1.
  for (const Cat& c : cats) {
    SCOPED_TRACE(testing::Message() << c.have << " + " << c.add);
    uint8_t buf[256];
    std::string have = P(c.have), add = P(c.add);
    std::memcpy(buf, have.data(), have.size());
    EXPECT_EQ(PStrCat(buf, U(add)), static_cast<int32_t>(c.result));
    EXPECT_EQ(buf[0], c.result);
    if (c.result > c.have) {
      EXPECT_EQ(buf[c.have + 1], 'a');
    }
  }

  for (size_t n : {size_t(0), size_t(1), size_t(255), size_t(300)}) {
    SCOPED_TRACE(n);
    std::string text(n, 'x');
    uint8_t buf[256];
    // A 300-character C string is cut to 255, and the round trip gives back exactly those 255
    // characters.
    size_t expect = n > 255 ? 255 : n;
    EXPECT_EQ(CToPStr(text.c_str(), buf), static_cast<int32_t>(expect));
    EXPECT_EQ(buf[0], expect);
    char back[256];
    EXPECT_EQ(PToCStr(buf, back), static_cast<int32_t>(expect));
    EXPECT_EQ(std::string(back), text.substr(0, expect));
  }
}

TEST(SharedStrings, NulTerminatedAndLongStringComparison) {
  EXPECT_EQ(StrCmp("abc", "abc"), 0);
  EXPECT_LT(StrCmp("abc", "abd"), 0);
  EXPECT_GT(StrCmp("abcd", "abc"), 0);
  EXPECT_EQ(StrCaseCmp("ABC", "abc"), 0);
  EXPECT_NE(StrCaseCmp("ABC", "abd"), 0);

  LStrHandle abc = L("abc"), abd = L("abd"), ab = L("ab"), empty = L("");
  struct Case {
    LStrHandle a, b;
    int sign;
  } cases[] = {{abc, abc, 0}, {abc, abd, -1}, {abd, abc, 1},  {ab, abc, -1},
               {nullptr, empty, 0}, {nullptr, ab, -1}, {ab, nullptr, 1}, {nullptr, nullptr, 0}};
  // A null long string equals an empty one and sorts before any non-empty string.
  for (const Case& c : cases) {
    int32_t r = LHStrCmp(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
  for (LStrHandle h : {abc, abd, ab, empty}) Free(h);
}

TEST(SharedStrings, LongStringConversions) {
  // The destination handle must exist; it starts at 4 bytes and afterwards reads back as "hello".
  LStrHandle h = reinterpret_cast<LStrHandle>(DSNewHandle(4));
  EXPECT_EQ(CToLHStr("hello", h), kNoError);
  EXPECT_EQ(StringUtils::ToNarrowString(h), "hello");
  EXPECT_EQ(CToLHStr("x", nullptr), kBadArgument);
  Free(h);
  EXPECT_EQ(StringUtils::ToNarrowString(static_cast<LStrHandle>(nullptr)), "");

  std::string out = "old";
  // The old contents of `out` are replaced entirely.
  EXPECT_EQ(StringUtils::ToNarrowStringNoThrow(U(P(3)), &out), kNoError);
  EXPECT_EQ(out, "abc");
  EXPECT_EQ(StringUtils::ToNarrowStringNoThrow(U(P(0)), nullptr), kBadArgument);

  // UTF-8 "é" (C3 A9) becomes the Windows-1252 byte E9, and back.
  LStrHandle utf8 = L("caf\xC3\xA9");
  EXPECT_EQ(StringUtils::ToNarrowStringNoThrow(utf8, &out, kInputUTF8), kNoError);
  EXPECT_EQ(out, "caf\xE9");
  std::string back;
  EXPECT_EQ(StringUtils::ToUTF8StringNoThrow(out, &back), kNoError);
  EXPECT_EQ(back, "caf\xC3\xA9");
  EXPECT_EQ(StringUtils::ToUTF8StringNoThrow(out, nullptr), kBadArgument);
  Free(utf8);
}

TEST(SharedStrings, PPrintfCutsAt255) {
  uint8_t buf[256];
  // The return value and the length byte are both the 4 characters of "42-x".
  EXPECT_EQ(PPrintf(buf, "%d-%s", 42, "x"), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 1), buf[0]), "42-x");
  std::string long300(300, 'y');
  // The 300 characters are cut to 255, the most a length byte can hold.
  EXPECT_EQ(PPrintf(buf, "%s", long300.c_str()), 255);
  EXPECT_EQ(buf[0], 255);
}

TEST(SharedStrings, QXStringAndSubString) {
  QXString s;
  EXPECT_EQ(s.Length(), 0);
  EXPECT_EQ(s.Assign("hello", 5), kNoError);
  EXPECT_EQ(s.Length(), 5);
  // Assigning from its own bytes works and leaves "ell".
  EXPECT_EQ(s.Assign(s.Bytes() + 1, 3), kNoError);  // from its own bytes
  char c[8];
  s.CopyToCStr(c, sizeof c);
  EXPECT_STREQ(c, "ell");
  // A buffer of size 2 holds one character and the terminator.
  s.CopyToCStr(c, 2);
  EXPECT_STREQ(c, "e");
  // Growing the string to 5 bytes adds zero bytes after "ell".
  EXPECT_EQ(s.Resize(5), kNoError);
  EXPECT_EQ(qxtest::Hex(s.Bytes(), 5), "65 6C 6C 00 00");
  uint8_t p[256];
  s.CopyToPStr(p);
  EXPECT_EQ(p[0], 5);
  EXPECT_EQ(s.Assign(nullptr, 2), kBadArgument);
  EXPECT_EQ(s.Resize(-1), kBadArgument);
  std::string big(300, 'z');
  s.Assign(big.data(), 300);
  s.CopyToPStr(p);
  // CopyToPStr stops at 255 bytes for the 300-byte string.
  EXPECT_EQ(p[0], 255);

  QXSubString sub;
  LStrHandle h = L("view");
  EXPECT_EQ(sub.Assign(h), kNoError);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sub.Text()), sub.Length()), "view");
  // Assigning a null handle is accepted and leaves an empty view.
  EXPECT_EQ(sub.Assign(nullptr), kNoError);
  EXPECT_EQ(sub.Length(), 0);
  EXPECT_EQ(sub.AssignCStr("abc"), kNoError);
  EXPECT_EQ(sub.Length(), 3);
  Free(h);
}

TEST(SharedStrings, TextFormattersInReports) {
  qxtest::ReportCapture capture;
  uint8_t p[] = {3, 'x', 'y', 'z'};
  DebugStream ds(__FILE__, __LINE__, kDbgInfo, 0x1234);
  // A null C string is written as "(null)".
  ds << DbgFmtCStr("c:") << DbgFmtPStr(p) << DbgFmtCStr(nullptr);
  ds.Process();
  EXPECT_TRUE(capture.Has(0x1234, "c:xyz(null)"));
}
