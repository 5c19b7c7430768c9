// Profile strings, the shell's file test and the process's own arguments:
// the services the type library's load-time code calls before anything of
// the core library runs.
#include "zorvik/PlatformProcessArgs.h"
#include "zorvik/PlatformProfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// As in the file tests, each test's C: is its own scratch folder, and the profile file is
// C:\p.ini.
class ProfileFile : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = qxtest::NewScratchDir("qx_profile_");
    setenv("QX_DRIVE_C", m_root.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QX_DRIVE_C");
    fs::remove_all(m_root);
  }
  // Binary mode keeps the bytes exactly as given, CR before LF included.
  void Put(const std::string& bytes) { std::ofstream(m_root / "p.ini", std::ios::binary) << bytes; }
  // The value read with a buffer of `size` bytes, and its returned length.
  std::string Read(const char* section, const char* key, uint32_t size = 64, const char* def = "<def>",
                   uint32_t* length = nullptr) {
    // The 0x7f fill lets the next check see that the NUL sits at the returned length.
    std::string buffer(size, '\x7f');
    uint32_t n = GetPrivateProfileStringA(section, key, def, buffer.data(), size, "C:\\p.ini");
    if (length) *length = n;
    // The text before the first NUL must equal the first n bytes of the buffer, so the returned
    // length is where the terminator was written.
    EXPECT_EQ(buffer.c_str(), buffer.substr(0, n)) << "the length returned is the text's length";
    return buffer.c_str();
  }
  fs::path m_root;
};

TEST_F(ProfileFile, FindsKeysOfTheFirstSectionOfTheName) {
  // Comments, a key before any section, repeated keys and a second section of an already seen
  // name, each tested below.
  Put("; comment = no\n"
      "top=outside\n"
      "[Other]\n"
      "key=other\n"
      "  [ App ]  \r\n"
      "  Key  =  value with blanks  \r\n"
      ";key=commented\n"
      "quoted=\"  kept  \"\n"
      "single='x'\n"
      "half=\"x\n"
      "empty=\n"
      "eq=a=b\n"
      "dup=first\n"
      "dup=second\n"
      "[app]\n"
      "late=second section of the name\n"
      "[Other]\n");
  struct Case {
    const char* section;
    const char* key;
    const char* want;
  } cases[] = {
      {"App", "key", "value with blanks"},  // names without case and blanks; value trimmed
      {"APP", " KEY ", "value with blanks"},
      {"Other", "key", "other"},
      {"App", "quoted", "  kept  "},  // one pair of quotes goes, what they hold stays
      {"App", "single", "x"},
      {"App", "half", "\"x"},
      {"App", "empty", ""},
      {"App", "eq", "a=b"},
      {"App", "dup", "first"},
      {"App", "late", "<def>"},  // only the first section of a name is searched
      {"App", "top", "<def>"},
      {"Missing", "key", "<def>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(Read(c.section, c.key), c.want);
  }
}

TEST_F(ProfileFile, CutsToTheBufferAndReportsWhatWasCopied) {
  Put("[s]\nk=abcdef\n");
  struct Case {
    uint32_t size;
    const char* want;
    uint32_t length;
  } cases[] = {{64, "abcdef", 6}, {7, "abcdef", 6}, {6, "abcde", 5}, {2, "a", 1}, {1, "", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // 99 is a value the call must overwrite.
    uint32_t length = 99;
    EXPECT_EQ(Read("s", "k", c.size, "", &length), c.want);
    EXPECT_EQ(length, c.length);
  }
  char untouched = 'z';
  // With size 0 nothing is written, not even a NUL, and 0 is returned.
  EXPECT_EQ(GetPrivateProfileStringA("s", "k", "", &untouched, 0, "C:\\p.ini"), 0u);
  EXPECT_EQ(untouched, 'z');
}

TEST_F(ProfileFile, MissingFileOrNamesGiveTheDefault) {
  // No file exists yet; the default comes back trimmed of its blanks, and a null default gives
  // empty text.
  EXPECT_EQ(Read("s", "k", 64, "  fallback  "), "fallback");
  EXPECT_EQ(Read("s", "k", 64, nullptr), "");
  Put("[s]\nk=v\n");
  // A null section or key gives empty text, not the default.
  EXPECT_EQ(Read(nullptr, "k"), "");
  EXPECT_EQ(Read("s", nullptr), "");
  char buffer[8] = "x";
  // A null file name and a folder named as the file both give the default, of length 1.
  EXPECT_EQ(GetPrivateProfileStringA("s", "k", "d", buffer, sizeof buffer, nullptr), 1u);
  EXPECT_STREQ(buffer, "d");
  EXPECT_EQ(GetPrivateProfileStringA("s", "k", "d", buffer, sizeof buffer, "C:\\"), 1u);  // a folder
  EXPECT_STREQ(buffer, "d");
}

// A FIFO or a device named as the file gives the default at once: reading
// one would wait for a writer for ever or never end.
TEST_F(ProfileFile, OnlyRegularFilesAreRead) {
  // A FIFO with no writer.
  ASSERT_TRUE(qxtest::MakeFifo(m_root / "fifo.ini"));
  qxtest::ExpectEndsInTime([] {
    std::string failures;
    for (const char* name : {"C:\\fifo.ini", "Z:\\dev\\zero"}) {
      char buffer[8] = "x";
      if (GetPrivateProfileStringA("s", "k", "d", buffer, sizeof buffer, name) != 1 || std::string(buffer) != "d")
        failures += std::string(name) + " did not give the default; ";
    }
    return failures;
  });
}

TEST_F(ProfileFile, SurvivesArbitraryBytesAndHugeLines) {
  // The fixed seed makes every run parse the same bytes.
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    std::string bytes(static_cast<size_t>(rng() % 2000), '\0');
    // The literal has 12 characters before its explicit NUL, so index 12 picks a NUL byte.
    for (char& c : bytes) c = "[]=;\n\r\t \"'ab\0"[rng() % 13];
    Put(bytes);
    // The result is not compared; the call must return and pass Read's length check.
    Read("a", "b", 16);
  }
  // A 3 MiB value read with 8 bytes gives 7 characters, and the length reported is 7.
  Put("[s]\nk=" + std::string(3 * 1024 * 1024, 'v') + "\n");
  uint32_t length = 0;
  EXPECT_EQ(Read("s", "k", 8, "", &length), "vvvvvvv");
  EXPECT_EQ(length, 7u);
  // The unclosed header runs to the end of its line, and parsing resumes there, so the later [s]
  // is still found.
  Put("[" + std::string(100000, 's') + "\nk=v\n[s]\nk=w\n");  // a header never closed
  EXPECT_EQ(Read("s", "k"), "w");
}

TEST_F(ProfileFile, PathFileExistsSeesFilesAndFolders) {
  Put("");
  EXPECT_TRUE(PathFileExistsA("C:\\p.ini"));
  EXPECT_TRUE(PathFileExistsA("C:\\"));
  EXPECT_FALSE(PathFileExistsA("C:\\missing.ini"));
  // An empty name, a null name and a server-and-share name all report false.
  EXPECT_FALSE(PathFileExistsA(""));
  EXPECT_FALSE(PathFileExistsA(nullptr));
  EXPECT_FALSE(PathFileExistsA("\\\\server\\share\\p.ini"));
}

TEST(ProcessArgs, AreTheArgumentsOfThisProcess) {
  const std::vector<std::string> args = GetProcessArguments();
  ASSERT_FALSE(args.empty());
  // The first argument is the test program's own path.
  EXPECT_NE(args[0].find("platform_tests"), std::string::npos) << args[0];
  std::string joined;
  for (size_t i = 0; i < args.size(); ++i) joined += (i ? " " : "") + args[i];
  // GetCommandLineA is the arguments joined by single spaces, with no quoting added for these.
  EXPECT_EQ(GetCommandLineA(), joined);
}

}  // namespace
