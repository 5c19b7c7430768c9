// Cookie jars: the jar record and its radix tree as made, impossible sizes,
// cookies handed out, checked and returned, and the reports of a disposal
// with their tree statistics.
#include "zorvik/CookieManager.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using qxtest::Report;
using qxtest::ReportCapture;

// Report ids by which the tests pick their reports out of a capture.
constexpr uint32_t kBadJarSizeId = 0x3c7a51d2;
constexpr uint32_t kCookiesRemainingId = 0x4e19b0c6;
constexpr uint32_t kJarStatisticsId = 0x1d8f3e27;
constexpr uint32_t kNotACookieId = 0x6b24c9a5;

// The jar record: a lock and a tree pointer among seven 32-bit words.
constexpr size_t kJarRecordSize = sizeof(void*) == 4 ? 36 : 48;
static_assert(sizeof(MCJarRecord) == kJarRecordSize, "the jar record keeps its layout");

struct Statistics {
  int32_t highWater;
  uint32_t nodes, pouches;
  uint64_t size, total;
};

// Parses "MCDisposeJar(<pointer>): highWater=..; nTreeNodes=..; nPouches=..; size=..; total=..".
// How the statistics report of `jar` begins.
std::string StatisticsHead(MCJar jar) {
  char pointer[32];
  // The pointer prints as hexadecimal with at least eight digits, zero-padded, so 64-bit pointers
  // appear in full.
  std::snprintf(pointer, sizeof pointer, "0x%08lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(jar)));
  return std::string("MCDisposeJar(") + pointer + "): ";
}

// The statistics reports `capture` saw of `jar` alone: the core disposes jars
// of its own, whose reports are not the case's.
std::vector<Report> StatisticsReportsOf(const ReportCapture& capture, MCJar jar) {
  const std::string head = StatisticsHead(jar);
  std::vector<Report> mine;
  for (const Report& r : capture.WithId(kJarStatisticsId))
    if (r.text.compare(0, head.size(), head) == 0) mine.push_back(r);
  return mine;
}

Statistics ParseStatistics(const Report& report, MCJar jar) {
  const std::string head = StatisticsHead(jar);
  EXPECT_EQ(report.text.compare(0, head.size(), head), 0) << report.text;
  EXPECT_EQ(report.level, kDbgInfo);
  Statistics s{};
  // sscanf answers 5 only when every field was parsed; a report of any other form fails here.
  EXPECT_EQ(std::sscanf(report.text.c_str() + head.size(),
                        "highWater=%" SCNd32 "; nTreeNodes=%" SCNu32 "; nPouches=%" SCNu32 "; size=%" SCNu64
                        "; total=%" SCNu64,
                        &s.highWater, &s.nodes, &s.pouches, &s.size, &s.total),
            5)
      << report.text;
  return s;
}

// Disposes the jar and returns its statistics report, which `capture` saw.
Statistics Dispose(MCJar jar, const ReportCapture& capture) {
  EXPECT_EQ(MCDisposeJar(jar), kNoError);
  const std::vector<Report> reports = StatisticsReportsOf(capture, jar);
  // No report or several both fail the case, which then gets zeroed statistics.
  if (reports.size() != 1) {
    ADD_FAILURE() << "expected one statistics report";
    return Statistics{};
  }
  return ParseStatistics(reports[0], jar);
}

// Takes n cookies whose values are zeros.
std::vector<int32_t> TakeCookies(MCJar jar, int32_t n) {
  std::vector<int32_t> cookies;
  for (int32_t i = 0; i < n; ++i) {
    int32_t cookie = 0;
    EXPECT_EQ(MCNewCookie(jar, nullptr, &cookie), kNoError);
    cookies.push_back(cookie);
  }
  return cookies;
}

TEST(CookieJar, NewJarRecordAndTree) {
  struct Case {
    int32_t cookieSize, align, entrySize;
  } cases[] = {
      {4, 0, 12}, {100, 1, 128}, {0, 0, 8},  {1, 0, 12},  {3, 0, 12},  {5, 0, 16},
      {4, 1, 64}, {52, 1, 64},   {53, 1, 64}, {117, 1, 128}, {100, 0, 108},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cookieSize) + "/" + std::to_string(c.align));
    MCJar jar = MCNewJar(c.cookieSize, c.align);
    ASSERT_NE(jar, nullptr);
    const MCJarRecord& r = **jar;
    EXPECT_NE(r.lock, nullptr);
    // The tag fits 12 bits above the 20-bit slot number, so a cookie fits 32 bits.
    EXPECT_GE(r.tag, 1);
    EXPECT_LE(r.tag, 0xFFF);
    EXPECT_EQ(r.cookieSize, c.cookieSize);
    EXPECT_EQ(r.entrySize, c.entrySize);
    EXPECT_EQ(r.reserved, 0u);
    EXPECT_EQ(r.cookieCount, 0);
    EXPECT_EQ(r.alignFlag, static_cast<uint32_t>(c.align));
    EXPECT_EQ(r.highWater, 0);
    ASSERT_NE(r.tree, nullptr);
    const MCRadixTree& t = *r.tree;
    // The four masks split a 20-bit slot number into 4, 5, 5 and 6 bits, so the last level holds
    // 64 entries per pouch.
    const MCRadixLevel want[4] = {{0xF0000, 4, 16}, {0xF800, 5, 11}, {0x7C0, 5, 6}, {0x3F, 6, 0}};
    for (int level = 0; level < 4; ++level) {
      SCOPED_TRACE(level);
      EXPECT_EQ(t.levels[level].mask, want[level].mask);
      EXPECT_EQ(t.levels[level].bits, want[level].bits);
      EXPECT_EQ(t.levels[level].shift, want[level].shift);
    }
    EXPECT_EQ(t.entrySize, c.entrySize);
    EXPECT_EQ(t.root, nullptr);
    EXPECT_EQ(t.valid, 1);
    MCDisposeJar(jar);
  }
}

TEST(CookieJar, ImpossibleSizesGiveNoJar) {
  // Each call is refused with its own error report, so two calls give two reports.
  for (int32_t size : {-1, INT32_MIN, kMCMaxCookieSize + 1, INT32_MAX}) {
    SCOPED_TRACE(size);
    ReportCapture capture;
    EXPECT_EQ(MCNewJar(size, 0), nullptr);
    EXPECT_EQ(MCNewJar(size, 1), nullptr);
    const std::vector<Report> reports = capture.WithId(kBadJarSizeId);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].level, kDbgError);
    EXPECT_EQ(reports[0].text, "MCNewJar: no jar holds cookies of " + std::to_string(size) + " bytes");
  }
  // The largest size still makes a jar: a pouch of it stays within 32 bits.
  for (int32_t align : {0, 1}) {
    MCJar jar = MCNewJar(kMCMaxCookieSize, align);
    ASSERT_NE(jar, nullptr);
    EXPECT_LE(64u * static_cast<uint64_t>((*jar)->entrySize), UINT32_MAX);
    MCDisposeJar(jar);
  }
}

TEST(CookieJar, CookiesKeepTheirValuesAndAreCheckedWhenReturned) {
  // Eight-byte cookies hold a double's bytes.
  MCJar jar = MCNewJar(static_cast<int32_t>(sizeof(double)), 0);
  MCJar other = MCNewJar(4, 0);
  ASSERT_NE(jar, nullptr);
  ASSERT_NE(other, nullptr);
  const double values[] = {1.5, -2.25, 1e300};
  std::vector<int32_t> cookies;
  for (double v : values) {
    int32_t cookie = 0;
    ASSERT_EQ(MCNewCookie(jar, &v, &cookie), kNoError);
    // The jar's tag above the slot number; slots from 0 up.
    EXPECT_EQ(static_cast<uint32_t>(cookie) >> 20, static_cast<uint32_t>((*jar)->tag));
    EXPECT_EQ(static_cast<uint32_t>(cookie) & 0xFFFFF, cookies.size());
    cookies.push_back(cookie);
  }
  int32_t count = -1;
  ASSERT_EQ(GetJarCookieCount(jar, &count), kNoError);
  EXPECT_EQ(count, 3);

  double got = 0;
  ASSERT_EQ(MCDisposeCookie(jar, cookies[1], &got), kNoError);
  EXPECT_EQ(got, -2.25);
  ASSERT_EQ(GetJarCookieCount(jar, &count), kNoError);
  EXPECT_EQ(count, 2);
  // The high water mark counts slots ever handed out, so returning one does not lower it.
  EXPECT_EQ((*jar)->highWater, 3);

  // The freed slot is handed out again, and a null value keeps zeros.
  int32_t again = 0;
  ASSERT_EQ(MCNewCookie(jar, nullptr, &again), kNoError);
  EXPECT_EQ(again, cookies[1]);
  got = 7;
  // Disposing a cookie copies its value out, zeros here since it was made from a null value.
  ASSERT_EQ(MCDisposeCookie(jar, again, &got), kNoError);
  EXPECT_EQ(got, 0.0);

  int32_t foreign = 0;
  ASSERT_EQ(MCNewCookie(other, nullptr, &foreign), kNoError);
  struct Case {
    const char* what;
    int32_t cookie;
  };
  // Slot 5 was never handed out, 0xFFFFF lies past the tree's slots, XOR with 0x801 alters the
  // tag, and a tag is never 0.
  std::vector<Case> refused = {
      {"returned already", cookies[1]},
      {"a slot never handed out", cookies[0] + 5},
      {"a slot beyond the tree", static_cast<int32_t>((static_cast<uint32_t>((*jar)->tag) << 20) | 0xFFFFF)},
      {"another tag", static_cast<int32_t>(static_cast<uint32_t>(cookies[0]) ^ (0x801u << 20))},
      {"zero", 0},
  };
  // Two jars made in the same millisecond share their tag.
  if ((*other)->tag != (*jar)->tag) refused.push_back({"another jar's cookie", foreign});
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    ReportCapture capture;
    got = 9;
    EXPECT_EQ(MCDisposeCookie(jar, c.cookie, &got), kNotFound);
    // A refused return leaves the output value unchanged.
    EXPECT_EQ(got, 9);
    const std::vector<Report> reports = capture.WithId(kNotACookieId);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].level, kDbgInfo2);
    EXPECT_EQ(reports[0].text.rfind("MCDisposeCookie: 0x", 0), 0u) << reports[0].text;
  }
  ASSERT_EQ(GetJarCookieCount(jar, &count), kNoError);
  EXPECT_EQ(count, 2);

  // A null jar or a null output pointer is refused before anything changes.
  EXPECT_EQ(MCNewCookie(nullptr, &got, &again), kBadArgument);
  EXPECT_EQ(MCNewCookie(jar, &got, nullptr), kBadArgument);
  EXPECT_EQ(MCDisposeCookie(nullptr, cookies[0], nullptr), kBadArgument);
  EXPECT_EQ(GetJarCookieCount(nullptr, &count), kBadArgument);
  EXPECT_EQ(GetJarCookieCount(jar, nullptr), kBadArgument);
  MCDisposeJar(other);
  MCDisposeJar(jar);
}

TEST(CookieJar, DisposalReportsTheCookiesLeftAndTheTree) {
  // A tree node costs one pointer per child, and a pouch 64 entries of 12 bytes.
  const uint64_t p = sizeof(void*);
  const uint64_t e = 12;  // entry size of 4-byte cookies
  struct Case {
    int32_t taken, returned;
    uint32_t nodes, pouches;
    uint64_t size;
  } cases[] = {
      {0, 0, 0, 0, kJarRecordSize},
      {1, 0, 3, 1, kJarRecordSize + (16 + 32 + 32) * p + 64 * e},
      {64, 0, 3, 1, kJarRecordSize + (16 + 32 + 32) * p + 64 * e},
      {65, 0, 3, 2, kJarRecordSize + (16 + 32 + 32) * p + 2 * 64 * e},
      // Slot 2048 starts a second array under the second level.
      {2049, 0, 4, 33, kJarRecordSize + (16 + 32 + 32 + 32) * p + 33 * 64 * e},
      // Returned cookies leave their arrays and pouches in place.
      {65, 65, 3, 2, kJarRecordSize + (16 + 32 + 32) * p + 2 * 64 * e},
      {3, 1, 3, 1, kJarRecordSize + (16 + 32 + 32) * p + 64 * e},
  };
  uint64_t lastTotal = 0;
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.taken) + " taken, " + std::to_string(c.returned) + " returned");
    MCJar jar = MCNewJar(4, 0);
    ASSERT_NE(jar, nullptr);
    std::vector<int32_t> cookies = TakeCookies(jar, c.taken);
    for (int32_t i = 0; i < c.returned; ++i) ASSERT_EQ(MCDisposeCookie(jar, cookies[static_cast<size_t>(i)], nullptr), kNoError);

    ReportCapture capture;
    const Statistics s = Dispose(jar, capture);
    EXPECT_EQ(s.highWater, c.taken);
    EXPECT_EQ(s.nodes, c.nodes);
    EXPECT_EQ(s.pouches, c.pouches);
    EXPECT_EQ(s.size, c.size);
    // The total runs over every jar of the process.
    if (!first) {
      EXPECT_EQ(s.total, lastTotal + s.size);
    }
    EXPECT_GE(s.total, s.size);
    lastTotal = s.total;
    first = false;

    const int32_t left = c.taken - c.returned;
    const std::vector<Report> remaining = capture.WithId(kCookiesRemainingId);
    // The remaining-cookies report appears only when some cookie was not returned.
    if (left == 0) {
      EXPECT_TRUE(remaining.empty());
    } else {
      ASSERT_EQ(remaining.size(), 1u);
      EXPECT_EQ(remaining[0].level, kDbgInfo);
      EXPECT_EQ(remaining[0].text, "Disposing jar with " + std::to_string(left) + " cookies remaining");
    }
  }
  ReportCapture capture;
  // Disposing a null jar succeeds and reports no statistics.
  EXPECT_EQ(MCDisposeJar(nullptr), kNoError);
  EXPECT_TRUE(capture.WithId(kJarStatisticsId).empty());
}

TEST(CookieJar, AlignedJarsMeasureTheirWiderEntries) {
  MCJar jar = MCNewJar(100, 1);
  ASSERT_NE(jar, nullptr);
  TakeCookies(jar, 1);
  ReportCapture capture;
  const Statistics s = Dispose(jar, capture);
  EXPECT_EQ(s.pouches, 1u);
  // An aligned 100-byte cookie has a 128-byte entry, so one pouch costs 64 times 128 bytes.
  EXPECT_EQ(s.size, kJarRecordSize + (16 + 32 + 32) * sizeof(void*) + 64 * 128);
}

TEST(CookieJar, TypedJarOwnsItsJar) {
  ReportCapture capture;
  MCJar seen = nullptr;
  {
    // The jar is sized for one T, here a pointer.
    CookieJar<const char*> jar;
    ASSERT_NE(jar.Jar(), nullptr);
    seen = jar.Jar();
    EXPECT_EQ((*jar.Jar())->cookieSize, static_cast<int32_t>(sizeof(const char*)));
    const char* text = "kept";
    int32_t cookie = 0;
    ASSERT_EQ(jar.NewCookie(text, &cookie), kNoError);
    const char* back = nullptr;
    ASSERT_EQ(jar.DisposeCookie(cookie, &back), kNoError);
    EXPECT_EQ(back, text);
    // While the holder lives its jar is not yet disposed, so no statistics report exists.
    EXPECT_TRUE(StatisticsReportsOf(capture, seen).empty());
  }
  // The holder's end disposed the jar.
  const std::vector<Report> reports = StatisticsReportsOf(capture, seen);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(ParseStatistics(reports[0], seen).highWater, 1);
}

}  // namespace
