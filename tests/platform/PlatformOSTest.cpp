// The operating system's version record and product name.
#include "zorvik/PlatformOS.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "TestSupport.h"
#include "zorvik/PlatformLastError.h"

namespace {

// Each call rewrites the same file in dir and returns its path.
std::string WriteOSRelease(const qxtest::ScratchDir& dir, const std::string& content) {
  const std::string path = (dir.Path() / "os-release").string();
  std::ofstream(path) << content;
  return path;
}

TEST(OSProductName, FromTheOSReleaseFile) {
  struct Case {
    const char* content;
    const char* expected;
  };
  // PRETTY_NAME wins over NAME, and NAME serves only when PRETTY_NAME is absent; quotes and
  // backslash escapes are removed, a key must match whole, and trailing blanks and CR go.
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"NAME=Fedora\nVERSION_ID=39\n", "Fedora"},                          // no pretty name
      {"PRETTY_NAME='Alpine Linux v3.19'\r\n", "Alpine Linux v3.19"},        // single quotes, CRLF
      {"PRETTY_NAME=\"A \\\"quoted\\\" name\"\n", "A \"quoted\" name"},       // escapes
      {"# comment\nPRETTY_NAME_EXTRA=x\nPRETTY_NAME=Plain \n", "Plain"},  // other keys, trailing blank
      {"ID=debian\n", ""},                                                 // no name at all
  };
  const qxtest::ScratchDir dir("qx_osrelease_");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string path = WriteOSRelease(dir, c.content);
    char buffer[64];
    // The 'x' fill shows up if a result is not terminated.
    std::memset(buffer, 'x', sizeof buffer);
    const uint32_t length = ReadOSReleaseProductName(path.c_str(), buffer, sizeof buffer);
    EXPECT_EQ(length, std::strlen(c.expected));
    // A length of 0 means no name, and the buffer is not checked.
    if (length != 0) {
      EXPECT_STREQ(buffer, c.expected);
    }
  }
}

TEST(OSProductName, ShortBufferIsToldTheSizeAndLeftAlone) {
  const qxtest::ScratchDir dir("qx_osrelease_");
  const std::string path = WriteOSRelease(dir, "PRETTY_NAME=\"Debian GNU/Linux 12\"\n");
  char buffer[8] = "intact";
  // "Debian GNU/Linux 12" has 19 characters; 8 bytes are too few, so the call returns 20 and
  // writes nothing.
  EXPECT_EQ(ReadOSReleaseProductName(path.c_str(), buffer, sizeof buffer), 20u);  // 19 characters and the NUL
  EXPECT_STREQ(buffer, "intact");
  // A null buffer of size 0 only asks for the size.
  EXPECT_EQ(ReadOSReleaseProductName(path.c_str(), nullptr, 0), 20u);
  // A missing file and a null path both give 0.
  EXPECT_EQ(ReadOSReleaseProductName((path + ".missing").c_str(), buffer, sizeof buffer), 0u);
  EXPECT_EQ(ReadOSReleaseProductName(nullptr, buffer, sizeof buffer), 0u);
}

TEST(GetVersionExA, FillsTheRecordOfEitherSize) {
  // 156 bytes is the extended record and 148 the plain one; both are accepted.
  for (uint32_t size : {156u, 148u}) {
    SCOPED_TRACE(size);
    OSVERSIONINFOEXA info;
    // The 0xAB fill makes any field the call does not write read as 0xABAB.
    std::memset(&info, 0xAB, sizeof info);
    info.dwOSVersionInfoSize = size;
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_GT(info.dwMajorVersion, 0u);
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_STREQ(info.szCSDVersion, "");
    // The short record has no service-pack fields: they stay untouched.
    EXPECT_EQ(info.wServicePackMajor, size == 156 ? 0u : 0xABABu);
  }
}

TEST(GetVersionExA, RefusesAMissingOrWronglySizedRecord) {
  OSVERSIONINFOEXA info = {};
  // 100 matches neither size, so the call fails with ERROR_INVALID_PARAMETER and leaves the record
  // unfilled.
  info.dwOSVersionInfoSize = 100;
  // The error is cleared first, so the code seen afterwards is this call's.
  SetLastError(0);
  EXPECT_FALSE(GetVersionExA(&info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(info.dwMajorVersion, 0u);
  EXPECT_FALSE(GetVersionExA(nullptr));
}

}  // namespace
