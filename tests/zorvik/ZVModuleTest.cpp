// Module file and base names, and the application's path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestSupport.h"
#include "zorvik/AppPath.h"
#include "zorvik/ZVModule.h"

namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The executable's path reaches the system in Windows form under Z:, with
// its Linux file name.
TEST(ZVModule, ExecutableNameInWindowsForm) {
  EXPECT_EQ(ZVAppModuleHandle(), nullptr);
  std::string path;
  ZVModuleFileName(path, nullptr);
  EXPECT_EQ(path.substr(0, 3), "Z:\\");
  EXPECT_EQ(path.find('/'), std::string::npos);
  EXPECT_TRUE(EndsWith(path, "\\zorvik_tests")) << path;
  std::string base = "old";
  ZVModuleBaseName(base, nullptr);
  EXPECT_EQ(base, "zorvik_tests");
}

// A library keeps its Linux file name, the versioned one it is loaded under
// ("libzorvik.so.21"), and is found by its Windows name all the same; neither
// ".so" nor its version is a 4-character extension.
TEST(ZVModule, LibraryKeepsItsLinuxName) {
  HMODULE core = GetModuleHandleA("zorvik.dll");
  ASSERT_NE(core, nullptr);
  std::string path;
  ZVModuleFileName(path, core);
  EXPECT_EQ(path.substr(0, 3), "Z:\\");
  EXPECT_TRUE(EndsWith(path, std::string("\\") + QX_TEST_CORE_FILE_NAME)) << path;
  std::string base;
  ZVModuleBaseName(base, core);
  EXPECT_EQ(base, QX_TEST_CORE_FILE_NAME);
}

TEST(ZVModule, BaseNameOfPath) {
  struct Case {
    const char *path, *base;
  } cases[] = {
      {"D:\\tools\\app.exe", "app"},
      {"Z:\\opt\\app\\bin\\host", "host"},  // no extension: nothing is dropped
      {"D:\\a.b", ""},                       // shorter than 7 characters
      {"Z:\\host", "host"},
      {"C:\\x\\y.tar.gz", "y.tar.gz"},
      {"Z:\\qqqq.\\ab", "ab"},  // a dot in a directory is no extension
      {"noslash.exe", "noslash"},
      {"Z:\\caf\xE9.exe", "caf\xE9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string base = "old";
    ZVModuleBaseNameOfPath(base, c.path);
    EXPECT_EQ(base, c.base);
  }
}

TEST(AppPath, NameIsTheExecutablePath) {
  qxtest::ReportCapture capture;
  std::string path;
  ZVModuleFileName(path, nullptr);
  char buf[1024];
  EXPECT_EQ(GetAppPathName(buf, sizeof buf), kNoError);
  EXPECT_EQ(std::string(buf), path);
  // A Linux program name without an extension is not reported.
  EXPECT_TRUE(capture.WithId(0x689b04bc).empty());
  // A small buffer gets a cut, terminated copy.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(GetAppPathName(buf, 4), kNoError);
  EXPECT_STREQ(buf, "Z:\\");
  EXPECT_EQ(GetAppPathName(nullptr, 10), kBadArgument);
  EXPECT_EQ(GetAppPathName(buf, 0), kBadArgument);
}

}  // namespace
