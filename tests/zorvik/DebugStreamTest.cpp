// Debug reports: the debugger line, the fatal level, truncation, formatters,
// the format check and the buffer slots of the service.
#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include <cstdio>

#include "zorvik/DebugStream.h"
#include "zorvik/ZVApp.h"
#include "zorvik/ZVCoreSHPatchApp.h"

namespace {

using ::testing::HasSubstr;

TEST(DebugStreamTest, ErrorLevelWritesTheDebuggerLine) {
  ::testing::internal::CaptureStderr();
  // Error-level reports go to stderr as "ERR", the id in eight hex digits, then file(line) and the
  // text.
  DebugStream ds("x", 7, kDbgError, 0x1d5b174a);
  ds << "y";
  ds.Process();
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "ERR 1d5b174a: x(7): y\n");
}

TEST(DebugStreamTest, InformationalLevelsAreSilentWithoutAnOutputProcedure) {
  ::testing::internal::CaptureStderr();
  // Levels 0 to 2 print nothing to stderr when no capture is installed.
  for (int level = 0; level <= 2; ++level)
    DbgReport("x", 1, static_cast<_DebugOutputLevel>(level), 0x10, "quiet");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(DebugStreamDeathTest, FatalLevelEndsTheProcessWithExitCodeOne) {
  // A fatal report writes its debugger line before exiting with code 1.
  EXPECT_EXIT(DbgReport("x", 7, kDbgFatal, 0x1d5b174a, "y"), ::testing::ExitedWithCode(1),
              HasSubstr("ERR 1d5b174a: x(7): y"));
}

TEST(DebugStreamDeathTest, FatalLevelEndsTheProcessEvenWithAnOutputProcedure) {
  // The empty matcher asks only for the exit code, since the capture takes the text.
  EXPECT_EXIT(
      {
        qxtest::ReportCapture capture;
        DbgReport("x", 7, kDbgFatal, 0x1d5b174a, "y");
      },
      ::testing::ExitedWithCode(1), "");
}

TEST(DebugStreamTest, OutputProcedureSeesEveryLevelInsteadOfTheDebugger) {
  // With a capture installed, stderr stays empty and the capture receives every level with file,
  // line, id and text.
  qxtest::ReportCapture capture;
  ::testing::internal::CaptureStderr();
  for (int level = 0; level <= 3; ++level) {
    DebugStream ds("file.cpp", 10 + level, static_cast<_DebugOutputLevel>(level), 0xabc0 + level);
    ds << "n=" << level;
    ds.Process();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  auto reports = capture.From("file.cpp");
  ASSERT_EQ(reports.size(), 4u);
  for (int level = 0; level <= 3; ++level) {
    EXPECT_EQ(reports[level].file, "file.cpp");
    EXPECT_EQ(reports[level].line, 10 + level);
    EXPECT_EQ(reports[level].level, level);
    EXPECT_EQ(reports[level].id, 0xabc0u + level);
    EXPECT_EQ(reports[level].text, "n=" + std::to_string(level));
  }
}

TEST(DebugStreamTest, LongReportIsCutAt2047Characters) {
  qxtest::ReportCapture capture;
  std::string longText(3000, 'a');
  // Index 2046 is the last kept character, so the 'c' at 2047 and every later append are dropped.
  longText[2046] = 'b';
  longText[2047] = 'c';
  DebugStream ds("x", 1, kDbgInfo, 1);
  ds << longText.c_str() << "more" << 42;
  ds.Append('z');
  ds.Process();
  auto reports = capture.From("x");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text.size(), 2047u);
  EXPECT_EQ(reports[0].text.back(), 'b');
}

TEST(DebugStreamTest, DebuggerLineIsCutAt1023Characters) {
  ::testing::internal::CaptureStderr();
  std::string longText(1500, 'q');
  DbgReport("x", 7, kDbgError, 1, longText.c_str());
  std::string out = ::testing::internal::GetCapturedStderr();
  // The stderr line keeps 1023 characters, and the newline comes after them.
  EXPECT_EQ(out.size(), 1023u + 1u);  // the line and its end
}

TEST(DebugStreamTest, NumbersAndFormatters) {
  qxtest::ReportCapture capture;
  struct Case {
    const char* name;
    void (*fill)(DebugStream&);
    const char* expected;
  } cases[] = {
      {"int32", [](DebugStream& d) { d << int32_t{-5}; }, "-5"},
      {"uint32", [](DebugStream& d) { d << uint32_t{4000000000u}; }, "4000000000"},
      {"int64", [](DebugStream& d) { d << int64_t{-9000000000LL}; }, "-9000000000"},
      {"uint64", [](DebugStream& d) { d << uint64_t{18000000000000000000ULL}; }, "18000000000000000000"},
      {"hex", [](DebugStream& d) { d << DbgFmtHex(0xbeef); }, "0x0000beef"},
      {"num", [](DebugStream& d) { d << DbgFmtNum("%5.2f%%", 3.14159); }, " 3.14%"},
      {"num int", [](DebugStream& d) { d << DbgFmtNum("[%04d]", int32_t{42}); }, "[0042]"},
      {"bad format", [](DebugStream& d) { d << DbgFmtNum("%d%d", int32_t{1}); }, "__DbgFmtType: Bad Format__"},
      {"string conversion refused", [](DebugStream& d) { d << DbgFmtNum("%s", int32_t{1}); },
       "__DbgFmtType: Bad Format__"},
      {"float format for an integer refused", [](DebugStream& d) { d << DbgFmtNum("%f", int32_t{1}); },
       "__DbgFmtType: Bad Format__"},
      {"length modifier refused", [](DebugStream& d) { d << DbgFmtNum("%lld", int32_t{1}); },
       "__DbgFmtType: Bad Format__"},
      {"quad char", [](DebugStream& d) { d << DbgFmtQuadChar(0x6c6f6f42); }, "Bool"},
      {"quad char control", [](DebugStream& d) { d << DbgFmtQuadChar(0x6c0a6f42); }, "Bo l"},
      {"pointer", [](DebugStream& d) { d << DbgFmtPtr(reinterpret_cast<void*>(0x1234)); }, "0x00001234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing makes each case see only its own report.
    capture.Clear();
    DebugStream ds("x", 1, kDbgInfo, 1);
    c.fill(ds);
    ds.Process();
    ASSERT_EQ(capture.From("x").size(), 1u);
    EXPECT_EQ(capture.From("x")[0].text, c.expected);
  }
}

TEST(DebugStreamTest, VerifySingleFormatSpecifier) {
  struct Case {
    const char* format;
    bool ok;
  } cases[] = {
      {"%d", true}, {"%5.2f%%", true}, {"value %u here", true}, {"%d%d", false},
      {"100%%", false}, {"", false}, {nullptr, false}, {"%%%x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format ? c.format : "(null)");
    EXPECT_EQ(VerifySingleFormatSpecifier(c.format), c.ok);
  }
}

TEST(DebugStreamServiceTest, FourSlotsThenHeapBuffersCountedAsFailedCheckouts) {
  DebugStream_Service* service = DebugStreamService();
  // The counter is checked at zero right after the service starts.
  ASSERT_EQ(service->Acquire(), kNoError);
  EXPECT_EQ(DebugStreamFailedCheckouts(), 0);
  {
    qxtest::ReportCapture capture;
    DebugStream a("x", 1, kDbgInfo, 1), b("x", 1, kDbgInfo, 2), c("x", 1, kDbgInfo, 3), d("x", 1, kDbgInfo, 4);
    EXPECT_EQ(DebugStreamFailedCheckouts(), 0);
    // With all four slots taken, a fifth stream gets a heap buffer and the failed-checkout counter
    // rises to one.
    DebugStream e("x", 1, kDbgInfo, 5);
    EXPECT_EQ(DebugStreamFailedCheckouts(), 1);
    e << "heap";
    a << "slot";
    e.Process();
    a.Process();
    // A slot given back is taken again.
    DebugStream f("x", 1, kDbgInfo, 6);
    // The counter stays at one, so f found the slot that a's Process released.
    EXPECT_EQ(DebugStreamFailedCheckouts(), 1);
    EXPECT_TRUE(capture.Has(5, "heap"));
    EXPECT_TRUE(capture.Has(1, "slot"));
  }
  qxtest::ReportCapture capture;
  // Stopping the service reports how many checkouts fell back on the heap.
  ASSERT_EQ(service->Release(), kNoError);
  EXPECT_TRUE(capture.Has(0xc2be03b3,
                          "1 failed checkouts in CheckOutDebugStreamBuffer, which forced us to malloc the "
                          "debugstream buffer. Talk to Pellwick."));
  EXPECT_EQ(CheckOutDebugStreamBuffer(), nullptr) << "no slots once the service stopped";
}

// Threads that make reports at once share the four slots and fall back on
// heap buffers when all are taken; no report shows another's text.
TEST(DebugStreamServiceTest, ThreadsReportingAtOnceEachKeepTheirOwnText) {
  DebugStream_Service* service = DebugStreamService();
  ASSERT_EQ(service->Acquire(), kNoError);
  constexpr int kThreads = 8;
  constexpr int kReports = 500;
  {
    qxtest::ReportCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kReports; ++i) {
          // Ids pack the thread and report number as base + t*500 + i, so n/500 and n%500 recover
          // them.
          DebugStream ds("threads.cpp", t, kDbgInfo, static_cast<uint32_t>(0x7e000000 + t * kReports + i));
          ds << "thread " << t << " report " << i;
          ds.Process();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    // Every report the threads made arrives once, with its own text.
    std::vector<int> seen(kThreads * kReports, 0);
    int wrong = 0;
    for (const qxtest::Report& r : capture.From("threads.cpp")) {
      const uint32_t n = r.id - 0x7e000000;
      // The subtraction is unsigned, so an id below the base wraps to a large value and also
      // counts as wrong.
      if (n >= seen.size()) {
        ++wrong;
        continue;
      }
      ++seen[n];
      const std::string expected = "thread " + std::to_string(n / kReports) + " report " + std::to_string(n % kReports);
      if (r.text != expected) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    // Each id counted exactly once means no report was lost or doubled.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kThreads * kReports);
  }
  qxtest::ReportCapture capture;
  ASSERT_EQ(service->Release(), kNoError);
}

}  // namespace

namespace {

// A development build (stage field 0) of the patch utility's application.
class DevelopmentApp : public ZVCoreSHPatchAppInterface {
 public:
  uint32_t GetReleaseVersion() override { return 0x21010001; }
  const char* GetAppName() override { return "clashtest"; }
};

std::string ReadFile(const char* name) {
  // A missing file reads as an empty string.
  std::string text;
  if (FILE* f = std::fopen(name, "r")) {
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

// Takes all four slots and one heap buffer, then stops the service.
void ClashOnce() {
  DebugStream_Service* service = DebugStreamService();
  service->Acquire();
  {
    qxtest::ReportCapture capture;
    // Four streams take every slot and the fifth needs a heap buffer, one failed checkout.
    DebugStream a("x", 1, kDbgInfo), b("x", 1, kDbgInfo), c("x", 1, kDbgInfo), d("x", 1, kDbgInfo);
    DebugStream e("x", 1, kDbgInfo);
  }
  // The capture keeps the report that Release makes from reaching stderr.
  qxtest::ReportCapture capture;
  service->Release();
}

TEST(DebugStreamClashTest, DevelopmentBuildWritesTheClashFileWithTheCallChains) {
  // The clash file's name carries the application name returned by GetAppName.
  const char* file = "DebugStreamClash.clashtest.txt";
  // A file left from an earlier run would make the check meaningless, so it is removed first.
  std::remove(file);
  DevelopmentApp app;
  ZVSetApp(&app);
  ClashOnce();
  ZVSetApp(nullptr);
  std::string text = ReadFile(file);
  std::remove(file);
  // The file starts with the failed count and then lines of addresses, with " - " in the call
  // chains.
  EXPECT_EQ(text.rfind("=== DebugStream CLASH nFailed=1\n0x", 0), 0u) << text;
  EXPECT_NE(text.find(" - "), std::string::npos) << text;
}

TEST(DebugStreamClashTest, ReleaseBuildNeverWritesTheClashFile) {
  const char* file = "DebugStreamClash.zorvik SmartHeap Registry Patch Utility.txt";
  std::remove(file);
  // The base interface's version counts as a release build, so no clash file may appear.
  ZVCoreSHPatchAppInterface app;
  ZVSetApp(&app);
  ClashOnce();
  ZVSetApp(nullptr);
  EXPECT_EQ(ReadFile(file), "");
}

}  // namespace
