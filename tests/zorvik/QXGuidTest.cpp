// GUIDs of the core: the null GUID and the text of a GUID in a report.
#include <gtest/gtest.h>

#include <cstring>

#include "TestSupport.h"
#include "zorvik/DebugStream.h"
#include "zorvik/QXGuid.h"

namespace {

TEST(QXGuid, TheNullGUIDIsAllZero) {
  const QXGuidType null = NullQXGuid();
  const unsigned char zero[16] = {};
  EXPECT_EQ(std::memcmp(&null, zero, sizeof zero), 0);
}

TEST(QXGuid, AReportShowsTheGUIDInItsUsualText) {
  qxtest::ReportCapture capture;
  const QXGuidType g{0x0123ABCD, 0x4567, 0x89EF, {0x01, 0x02, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xFF}};
  DebugStream ds("x", 1, kDbgInfo, 0x7e510001);
  ds << "clsid " << g;
  ds.Process();
  EXPECT_TRUE(capture.Has(0x7e510001, "clsid {0123abcd-4567-89ef-0102-a0b0c0d0e0ff}"));
}

}  // namespace
