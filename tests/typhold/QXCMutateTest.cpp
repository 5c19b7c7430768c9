// Version mutation and branch compatibility, judged through the branch table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "TestApp.h"
#include "TestSupport.h"
#include "typhold/QXCMutate.h"

namespace {

std::string HexWord(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

constexpr uint32_t kReference = 0x21002005;  // a line present in the table

struct MutateCase {
  const char* why;
  uint32_t change;
  uint32_t dataBelow;  // just below the branch version that decides: mutates
  uint32_t dataAt;     // the deciding branch version itself: does not
};

// One case per row of the table, each judged for the line 21.0. The change is
// chosen so that the deciding pair is not simply the first one where the row
// has more than one pair, and where the pairs are out of order, so that a
// search that sorted them would pick another pair.
const MutateCase kRowCases[] = {
    {"row 20.0 -> 21.0", 0x20006000, 0x21001FFF, 0x21002000},
    {"row 19.0 -> 20.0", 0x19008000, 0x20001FFF, 0x20002000},
    {"row 18.0 -> 19.0", 0x18002000, 0x19001FFF, 0x19002000},
    {"row 17.0 -> 18.0", 0x17007FFF, 0x18001FFF, 0x18002000},
    {"row 16.0 -> 17.0", 0x16000001, 0x17001FFF, 0x17002000},
    {"row 15.0 -> 16.0, first pair decides before the smaller ones", 0x15006011, 0x16002005, 0x16002006},
    {"row 14.0 -> 15.0, second pair", 0x14006100, 0x1500200F, 0x15002010},
    {"row 13.0 -> 14.0, last pair", 0x13008050, 0x14004011, 0x14004012},
    {"row 12.0 -> 13.0, last pair", 0x12010000, 0x13002164, 0x13002165},
    {"row 11.0 -> 12.0, equal to a from version", 0x11008012, 0x12002011, 0x12002012},
    {"row 10.5 -> 11.0", 0x10502001, 0x11002236, 0x11002237},
    {"row 10.0 -> 11.0, fifth pair", 0x10006100, 0x1100201F, 0x11002020},
    {"row 9.0 -> 10.0, unsorted pairs: the first decides", 0x09006040, 0x1000200F, 0x10002010},
    {"row 8.6 -> 9.0", 0x08604005, 0x09002005, 0x09002006},
};

TEST(VersionShouldMutate, EveryRowDecidesByItsFirstPairAtOrAboveTheChange) {
  qxtest::ScopedTestApp app;
  qxtest::ReportCapture capture;
  for (const MutateCase& c : kRowCases) {
    SCOPED_TRACE(c.why);
    EXPECT_TRUE(VersionShouldMutate(c.dataBelow, c.change, kReference));
    EXPECT_FALSE(VersionShouldMutate(c.dataAt, c.change, kReference));
    EXPECT_FALSE(VersionShouldMutate(c.dataAt + 1, c.change, kReference));
    // The running version (line 21.0) is the reference of the short form.
    EXPECT_TRUE(VersionShouldMutate(c.dataBelow, c.change));
    EXPECT_FALSE(VersionShouldMutate(c.dataAt, c.change));
  }
  EXPECT_TRUE(capture.From("QXCMutate.cpp").empty());
}

TEST(VersionShouldMutate, ChangeAfterEveryPairOfTheRowReachedTheNewerLineWithTheRunningRelease) {
  qxtest::ScopedTestApp app;  // 0x21018001
  EXPECT_TRUE(VersionShouldMutate(0x21018001, 0x20009000, kReference));
  EXPECT_FALSE(VersionShouldMutate(0x21018002, 0x20009000, kReference));
  // Row 8.6 -> 9.0: after its last pair as well.
  EXPECT_TRUE(VersionShouldMutate(0x09008000, 0x08609000, kReference));
}

TEST(VersionShouldMutate, WithoutAMatchingRowTheVersionsCompareAsNumbers) {
  qxtest::ScopedTestApp app;
  qxtest::ReportCapture capture;
  struct Case {
    uint32_t data, change;
    bool mutates;
  } cases[] = {
      {0x08602038, 0x08602039, true},   // no row 8.6 -> 8.6
      {0x08602039, 0x08602039, false},
      {0x21002004, 0x21002005, true},   // same line
      {0x20009000, 0x08604005, false},  // no row 8.6 -> 20.0
      {0x08000000, 0x20006000, true},   // data older than the change's line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(HexWord(c.data));
    EXPECT_EQ(VersionShouldMutate(c.data, c.change, kReference), c.mutates);
  }
  EXPECT_TRUE(capture.From("QXCMutate.cpp").empty());
}

TEST(VersionShouldMutate, DataOfTheReferenceVersionNeverMutates) {
  qxtest::ScopedTestApp app;
  for (uint32_t change : {0u, 0x08602039u, 0x21002005u, 0x21002006u, 0xFFFFFFFFu})
    EXPECT_FALSE(VersionShouldMutate(kReference, change, kReference)) << change;
  // Even for a reference whose line the table does not know.
  qxtest::ReportCapture capture;
  EXPECT_FALSE(VersionShouldMutate(0x22002000, 0x23000000, 0x22002000));
  EXPECT_TRUE(capture.From("QXCMutate.cpp").empty());
}

TEST(VersionShouldMutate, ReferenceLineMissingFromTheTableIsReportedAndComparedPlainly) {
  qxtest::ScopedTestApp app;
  for (uint32_t reference : {0x22002000u, 0x10502001u /* 10.5 only ever branched */}) {
    qxtest::ReportCapture capture;
    EXPECT_TRUE(VersionShouldMutate(0x09002005, 0x09002006, reference));
    // Row 8.6 -> 9.0 would have said true here; the plain comparison decides.
    EXPECT_FALSE(VersionShouldMutate(0x09002005, 0x08604005, reference));
    auto reports = capture.From("QXCMutate.cpp");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].level, kDbgError);
    EXPECT_EQ(reports[0].text,
              "Version tables need to be updated for VersionShouldMutate for this branch: " + std::to_string(reference));
  }
}

TEST(VersionShouldMutate, ShortFormJudgesForTheRunningLine) {
  qxtest::ScopedTestApp app(0x09002100);  // running line 9.0
  EXPECT_TRUE(VersionShouldMutate(0x09002005, 0x08604005));
  EXPECT_FALSE(VersionShouldMutate(0x09002006, 0x08604005));
  // Change after the row's last pair: data up to the running version mutates.
  EXPECT_TRUE(VersionShouldMutate(0x09002100, 0x08609000, 0x09002000));
  EXPECT_FALSE(VersionShouldMutate(0x09002101, 0x08609000, 0x09002000));
}

struct BranchCase {
  uint32_t running;
  uint32_t version;
  uint32_t expected;
};

TEST(GetBranchCompatibleVersion, MapsTheOlderLineOntoEveryRunningLine) {
  const BranchCase cases[] = {
      {0x21002000, 0x20006010, 0x21002000},
      {0x21002000, 0x20009000, 0x21002001},  // after every pair: running + 1
      {0x21002000, 0x19008000, 0x19008000},  // not the line 21.0 branched from
      {0x21002000, 0x21001000, 0x21001000},
      {0x20004000, 0x19000001, 0x20002000},
      {0x19004000, 0x18008000, 0x19002000},
      {0x18004000, 0x17008000, 0x18002000},
      {0x17004000, 0x16008001, 0x17004001},
      {0x16003000, 0x15006000, 0x16002006},  // unsorted: the first pair already decides
      {0x16003000, 0x15008001, 0x16003001},
      {0x15003000, 0x14006100, 0x15002010},
      {0x14005000, 0x13008090, 0x14004012},
      {0x13003000, 0x12012017, 0x13002165},
      {0x12003000, 0x11006113, 0x12002001},
      // Line 11.0 branched from 10.5 and from 10.0; the first row (10.5) is
      // the one that counts, so versions of 10.0 stay as they are.
      {0x11003000, 0x10502000, 0x11002237},
      {0x11003000, 0x10006100, 0x10006100},
      {0x10003000, 0x09006050, 0x10002010},
      {0x09003000, 0x08604005, 0x09002006},
      {0x09003000, 0x08500000, 0x08500000},
  };
  qxtest::ReportCapture capture;
  for (const BranchCase& c : cases) {
    SCOPED_TRACE(HexWord(c.running) + " " + HexWord(c.version));
    qxtest::ScopedTestApp app(c.running);
    EXPECT_EQ(GetBranchCompatibleVersion(c.version), c.expected);
  }
  EXPECT_TRUE(capture.From("QXCMutate.cpp").empty());
}

TEST(GetBranchCompatibleVersion, RunningLineMissingFromTheTableIsReported) {
  qxtest::ScopedTestApp app(0x22002000);
  qxtest::ReportCapture capture;
  EXPECT_EQ(GetBranchCompatibleVersion(0x21006000), 0x21006000u);
  ASSERT_EQ(capture.From("QXCMutate.cpp").size(), 1u);
  EXPECT_EQ(capture.From("QXCMutate.cpp")[0].level, kDbgError);
  EXPECT_EQ(capture.From("QXCMutate.cpp")[0].text,
            "Version tables need to be updated for GetBranchCompatibleVersion for this branch: 570433536");
}

TEST(VersionLine, IsTheMajorAndMinorDigits) {
  EXPECT_EQ(GetVersionLine(0x21018001), (VersionLine{21, 0}));
  EXPECT_EQ(GetVersionLine(0x10502001), (VersionLine{10, 5}));
  EXPECT_EQ(GetVersionLine(0x08608002), (VersionLine{8, 6}));
}

}  // namespace
