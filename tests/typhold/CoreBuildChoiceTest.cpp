// The load-time choice of the core library's build: the settings on the
// command line and in the preferences file, the file name built from them,
// the search order of the file's sections, and the memory-debug settings
// copied into the environment.
#include "typhold/CoreBuildChoice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "zorvik/PlatformHeap.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

const char* const kMemoryDebugKeys[] = {"QXGuardBytes", "QXGuardBytes_Handle", "QXGuardBytes_Ptr",
                                        "QXGuardBytes_NewDelete", "QXHandleCheck"};

// Splits on single spaces, and the blank > start check drops the empty pieces that runs of spaces
// would give, so "a  b" gives "a" and "b". The loop runs while start <= size so that the last
// piece is taken; an empty line gives an empty vector.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> args;
  size_t start = 0;
  while (start <= line.size()) {
    size_t blank = line.find(' ', start);
    if (blank == std::string::npos) blank = line.size();
    if (blank > start) args.push_back(line.substr(start, blank - start));
    start = blank + 1;
  }
  return args;
}

// An unset variable comes back as "<unset>", so a test can tell it apart from a variable set to
// the empty string.
std::string Env(const char* key) {
  const char* v = std::getenv(key);
  return v ? v : "<unset>";
}

// C: is a fresh folder; the program runs as C:\bin\myapp.exe, so its default
// preferences file is C:\bin\myapp.ini and its section [myapp].
class BuildChoice : public ::testing::Test {
 protected:
  // The memory-debug keys are unset so that values from the process or from an earlier test cannot
  // show through in what ChooseCoreBuild copies into the environment.
  void SetUp() override {
    m_root = qxtest::NewScratchDir("qx_buildchoice_");
    fs::create_directories(m_root / "bin");
    setenv("QX_DRIVE_C", m_root.c_str(), 1);
    for (const char* key : kMemoryDebugKeys) unsetenv(key);
  }
  // Unsets the same keys again so that the copies a test caused do not reach later tests, then
  // drops the drive mapping before removing the folder it named.
  void TearDown() override {
    for (const char* key : kMemoryDebugKeys) unsetenv(key);
    unsetenv("QX_DRIVE_C");
    fs::remove_all(m_root);
  }
  // Writes in binary mode so that each "\n" stays one byte, and replaces any earlier file at the
  // same path under the scratch root.
  void Put(const std::string& relative, const std::string& bytes) {
    std::ofstream(m_root / relative, std::ios::binary) << bytes;
  }
  // Chooses for "C:\bin\myapp.exe <arguments>".
  CoreBuildChoice Choose(const std::string& arguments, const char* exePath = "C:\\bin\\myapp.exe",
                         bool complete = true) {
    // The executable path goes in as the first argument, as the process would see it; a null path
    // becomes an empty first argument, but it is still passed on as null.
    std::vector<std::string> args = Split(arguments);
    args.insert(args.begin(), exePath ? exePath : "");
    return Choose(args, exePath, complete);
  }
  CoreBuildChoice Choose(const std::vector<std::string>& args, const char* exePath, bool complete) {
    CoreBuildChoice choice;
    // Fills the result with 0x5a bytes first, so a field that ChooseCoreBuild leaves unset reads
    // as garbage rather than as a zero that might happen to match the expected value.
    std::memset(&choice, 0x5a, sizeof choice);
    ChooseCoreBuild(args, exePath, complete, &choice);
    return choice;
  }
  fs::path m_root;
};

TEST(CommandLineSetting, FindsKeyEqualsValueBeforeTheDashes) {
  struct Case {
    const char* line;
    uint32_t size;
    const char* want;  // null: not found
  } cases[] = {
      {"app QX_USE_MALLOC=1", 2, "1"},
      {"app QX_USE_MALLOC=0 more", 2, "0"},
      {"app QX_USE_MALLOC=1234", 2, "1"},  // "0" and "1" are taken as one character
      {"app QX_USE_MALLOC=7", 2, "7"},
      {"app QX_USE_MALLOC=77", 2, nullptr},  // does not fit: not cut
      {"app QX_USE_MALLOC=", 2, nullptr},
      {"app QX_USE_MALLOC= x", 2, nullptr},  // an empty value sets nothing
      {"app QX_USE_MALLOC", 2, nullptr},
      {"QX_USE_MALLOC=", 2, nullptr},
      {"app -- QX_USE_MALLOC=1", 2, nullptr},  // after "--": the hosted program's
      {"app QX_USE_MALLOC=1 --", 2, "1"},
      {"app --x QX_USE_MALLOC=1", 2, nullptr},  // "--" anywhere before it ends the scan
      {"app QX_USE_MALLOCX=1 QX_USE_MALLOC=1", 2, "1"},
      {"app zorvik=custom.dll next", 256, "custom.dll"},
      {"app zorvik=custom.dll", 11, "custom.dll"},
      {"app zorvik=custom.dll", 10, nullptr},
      {"app zorvik=0custom.dll", 256, "0"},
      {"", 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The buffer starts as size 'x' characters. Because || stops at the first hit, a failed first
    // look-up must leave the buffer empty, since an empty string is what a miss is expected to
    // give. For "zorvik=custom.dll", size 11 holds the 10 characters plus a terminator, and size
    // 10 does not.
    std::string value(c.size, 'x');
    EXPECT_EQ(FindCommandLineSetting(c.line, "QX_USE_MALLOC", value.data(), c.size) ||
                  FindCommandLineSetting(c.line, "zorvik", value.data(), c.size),
              c.want != nullptr);
    EXPECT_EQ(value.c_str(), std::string(c.want ? c.want : ""));
  }
  char one = 'x';
  // A zero-sized buffer finds nothing and leaves the byte untouched. A null line, key or buffer
  // also gives false.
  EXPECT_FALSE(FindCommandLineSetting("a QX_USE_MALLOC=1", "QX_USE_MALLOC", &one, 0));
  EXPECT_EQ(one, 'x');
  EXPECT_FALSE(FindCommandLineSetting(nullptr, "QX_USE_MALLOC", &one, 1));
  EXPECT_FALSE(FindCommandLineSetting("a QX_USE_MALLOC=1", nullptr, &one, 1));
  EXPECT_FALSE(FindCommandLineSetting("a QX_USE_MALLOC=1", "QX_USE_MALLOC", nullptr, 2));
}

TEST(CommandLineSetting, RandomLinesStayInsideTheBuffer) {
  // The fixed seed makes each of the 2000 random lines the same on every run, so a failure can be
  // reproduced.
  std::mt19937 rng(11);
  const char* pieces[] = {"QX_USE_MALLOC", "=", "--", " ", "0", "1", "x", "zorvik", "QX_USE_MALLOC="};
  for (int round = 0; round < 2000; ++round) {
    std::string line;
    for (uint32_t n = rng() % 12; n > 0; --n) line += pieces[rng() % 9];
    const uint32_t size = 1 + rng() % 4;
    // The buffer has size + 1 bytes, but only size is passed. The '#' at index size is a sentinel
    // that must survive, and the value must end with a terminator inside the first size bytes.
    std::string value(size + 1, '#');
    const bool found = FindCommandLineSetting(line.c_str(), "QX_USE_MALLOC", value.data(), size);
    SCOPED_TRACE(line);
    const size_t length = std::strlen(value.c_str());
    ASSERT_LT(length, size);
    EXPECT_EQ(value[size], '#');  // nothing written past the buffer
    EXPECT_EQ(found, length > 0);
    if (found) {
      // A found value must appear literally after "QX_USE_MALLOC=" somewhere in the line.
      EXPECT_NE(line.find("QX_USE_MALLOC=" + value.substr(0, length)), std::string::npos);
    }
  }
}

// By these cases, the default name is zorvik_SH_21_0.dll. A non-zero QX_USE_MALLOC drops "_SH",
// QX_ALLOC_TRACKER=1 adds "_AT", and a zorvik= name replaces the whole name. settingFound and
// fromCommandLine both follow whether any key was given.
TEST_F(BuildChoice, NamesFromTheCommandLine) {
  struct Case {
    const char* arguments;
    const char* name;
    bool found;
  } cases[] = {
      {"", "zorvik_SH_21_0.dll", false},
      {"QX_USE_MALLOC=0", "zorvik_SH_21_0.dll", true},  // asked for, and the same as the default
      {"QX_USE_MALLOC=1", "zorvik_21_0.dll", true},
      {"QX_ALLOC_TRACKER=0", "zorvik_SH_21_0.dll", true},
      {"QX_ALLOC_TRACKER=1", "zorvik_AT_SH_21_0.dll", true},
      {"QX_USE_MALLOC=0 QX_ALLOC_TRACKER=0", "zorvik_SH_21_0.dll", true},
      {"QX_USE_MALLOC=0 QX_ALLOC_TRACKER=1", "zorvik_AT_SH_21_0.dll", true},
      {"QX_USE_MALLOC=1 QX_ALLOC_TRACKER=0", "zorvik_21_0.dll", true},
      {"QX_USE_MALLOC=1 QX_ALLOC_TRACKER=1", "zorvik_AT_21_0.dll", true},
      {"QX_ALLOC_TRACKER=1 x QX_USE_MALLOC=1", "zorvik_AT_21_0.dll", true},
      {"QX_USE_MALLOC=5", "zorvik_21_0.dll", true},  // any non-zero value
      {"zorvik=custom.dll other", "custom.dll", true},
      {"QX_USE_MALLOC=1 QX_ALLOC_TRACKER=1 zorvik=custom.dll", "custom.dll", true},  // the name wins
      {"zorvik=", "zorvik_SH_21_0.dll", false},
      {"-- QX_USE_MALLOC=1 zorvik=x.dll", "zorvik_SH_21_0.dll", false},
      {"QX_ALLOC_TRACKER=1 -- QX_USE_MALLOC=1", "zorvik_AT_SH_21_0.dll", true},
      {"qx_use_malloc=1", "zorvik_SH_21_0.dll", false},  // keys keep their case here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    CoreBuildChoice choice = Choose(c.arguments);
    EXPECT_STREQ(choice.files[0].chosen, c.name);
    EXPECT_EQ(choice.settingFound, c.found);
    EXPECT_EQ(choice.fromCommandLine, c.found);
    EXPECT_STREQ(choice.prefFile, "C:\\bin\\myapp.ini");
  }
}

TEST_F(BuildChoice, CommandLineValuesThatDoNotFitCountAsAbsent) {
  // 256 characters do not fit, so the name falls back to the default and counts as not found. 251
  // 'n' plus ".dll" makes 255 characters, which fit with the terminator. A 10000-character
  // argument between two settings does not stop the scan.
  CoreBuildChoice choice = Choose("zorvik=" + std::string(256, 'n'));
  EXPECT_STREQ(choice.files[0].chosen, "zorvik_SH_21_0.dll");
  EXPECT_FALSE(choice.settingFound);
  const std::string longest = std::string(251, 'n') + ".dll";
  choice = Choose("zorvik=" + longest);
  EXPECT_EQ(std::string(choice.files[0].chosen), longest);
  choice = Choose("QX_USE_MALLOC=1 " + std::string(10000, 'z') + " QX_ALLOC_TRACKER=1");
  EXPECT_STREQ(choice.files[0].chosen, "zorvik_AT_21_0.dll");
}

TEST_F(BuildChoice, NamesFromThePreferencesFile) {
  struct Case {
    const char* section;
    const char* name;
    bool found;
  } cases[] = {
      {"", "zorvik_SH_21_0.dll", false},
      {"QX_USE_MALLOC=0\n", "zorvik_SH_21_0.dll", true},
      {"QX_USE_MALLOC=1\n", "zorvik_21_0.dll", true},
      {"QX_ALLOC_TRACKER=1\n", "zorvik_AT_SH_21_0.dll", true},
      {"QX_USE_MALLOC=0\nQX_ALLOC_TRACKER=1\n", "zorvik_AT_SH_21_0.dll", true},
      {"QX_USE_MALLOC=1\nQX_ALLOC_TRACKER=0\n", "zorvik_21_0.dll", true},
      {"QX_USE_MALLOC=1\nQX_ALLOC_TRACKER=1\n", "zorvik_AT_21_0.dll", true},
      {"qx_use_malloc = 1\n", "zorvik_21_0.dll", true},  // the file's names have no case
      {"QX_USE_MALLOC=false\n", "zorvik_21_0.dll", true},  // only the first character counts
      {"QX_USE_MALLOC=0ff\n", "zorvik_SH_21_0.dll", true},
      {"QX_USE_MALLOC=\n", "zorvik_SH_21_0.dll", false},
      {"zorvik=custom.dll\n", "custom.dll", true},
      {"QX_USE_MALLOC=1\nzorvik= \"my build.dll\" \n", "my build.dll", true},
      {"zorvik=\n", "zorvik_SH_21_0.dll", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    // Each case rewrites the whole default preferences file. The command line stays empty, so
    // fromCommandLine must stay false whatever the file holds.
    Put("bin/myapp.ini", std::string("[myapp]\n") + c.section);
    CoreBuildChoice choice = Choose("");
    EXPECT_STREQ(choice.files[0].chosen, c.name);
    EXPECT_EQ(choice.settingFound, c.found);
    EXPECT_FALSE(choice.fromCommandLine);
  }
}

TEST_F(BuildChoice, OverlongNameInTheFileIsRefusedNotCut) {
  // The 300-character name is refused rather than cut, while the tracker key in the same section
  // still counts, so settingFound is true. A 255-character name is taken whole.
  Put("bin/myapp.ini", "[myapp]\nQX_ALLOC_TRACKER=1\nzorvik=" + std::string(300, 'n') + "\n");
  CoreBuildChoice choice = Choose("");
  EXPECT_STREQ(choice.files[0].chosen, "zorvik_AT_SH_21_0.dll");
  EXPECT_TRUE(choice.settingFound);
  const std::string longest(255, 'n');
  Put("bin/myapp.ini", "[myapp]\nzorvik=" + longest + "\n");
  choice = Choose("");
  EXPECT_EQ(std::string(choice.files[0].chosen), longest);
}

TEST_F(BuildChoice, SectionOrderAppThenQexon) {
  struct Case {
    const char* file;
    const char* exePath;
    bool complete;
    const char* name;
  } cases[] = {
      // The application's section counts: "Qexon" is not read at all.
      {"[Qexon]\nQX_ALLOC_TRACKER=1\n[myapp]\nQX_USE_MALLOC=1\n", "C:\\bin\\myapp.exe", true, "zorvik_21_0.dll"},
      // The application's section is missing or holds none of the keys.
      {"[Qexon]\nQX_ALLOC_TRACKER=1\n", "C:\\bin\\myapp.exe", true, "zorvik_AT_SH_21_0.dll"},
      {"[myapp]\nother=1\n[Qexon]\nzorvik=q.dll\n", "C:\\bin\\myapp.exe", true, "q.dll"},
      // The section is named after the executable's file name without extension.
      {"[myapp.exe]\nQX_USE_MALLOC=1\n[Qexon]\nQX_ALLOC_TRACKER=1\n", "C:\\bin\\myapp.exe", true,
       "zorvik_AT_SH_21_0.dll"},
      {"[myapp]\nQX_USE_MALLOC=1\n", "C:\\bin\\myapp", true, "zorvik_21_0.dll"},
  };
  // Each case replaces the file, and every case holds some key in a section that is read, so
  // settingFound is expected in all of them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Put("bin/myapp.ini", c.file);
    CoreBuildChoice choice = Choose("", c.exePath, c.complete);
    EXPECT_STREQ(choice.prefFile, "C:\\bin\\myapp.ini");
    EXPECT_STREQ(choice.files[0].chosen, c.name);
    EXPECT_TRUE(choice.settingFound);
  }
}

TEST_F(BuildChoice, CommandLineSettingsKeepTheFileOutOfTheBuildChoice) {
  // QXGuardBytes in the file still reaches the environment even though the command-line key keeps
  // the file's QX_USE_MALLOC and zorvik= out of the name.
  Put("bin/myapp.ini", "[myapp]\nQX_USE_MALLOC=1\nzorvik=file.dll\nQXGuardBytes=4\n");
  CoreBuildChoice choice = Choose("QX_ALLOC_TRACKER=1");
  EXPECT_STREQ(choice.files[0].chosen, "zorvik_AT_SH_21_0.dll");
  EXPECT_TRUE(choice.fromCommandLine);
  EXPECT_EQ(Env("QXGuardBytes"), "4");  // the memory-debug copy still happens
}

TEST_F(BuildChoice, PreferencesFileFromPrefOrTheExecutable) {
  fs::create_directories(m_root / "p");
  Put("p/a.ini", "[myapp]\nQX_USE_MALLOC=1\n");
  Put("p/b.ini", "[myapp]\nQX_ALLOC_TRACKER=1\n");
  struct Case {
    const char* arguments;
    const char* exePath;
    bool complete;
    const char* prefFile;
  } cases[] = {
      {"-pref C:\\p\\a.ini", "C:\\bin\\myapp.exe", true, "C:\\p\\a.ini"},
      {"-pref C:\\p\\missing.ini -pref C:\\p\\b.ini", "C:\\bin\\myapp.exe", true, "C:\\p\\b.ini"},
      {"-pref C:\\p\\a.ini -pref C:\\p\\b.ini", "C:\\bin\\myapp.exe", true, "C:\\p\\a.ini"},  // first existing
      {"-pref -pref C:\\p\\b.ini", "C:\\bin\\myapp.exe", true, "C:\\bin\\myapp.ini"},  // "-pref" was the value
      {"-- -pref C:\\p\\a.ini", "C:\\bin\\myapp.exe", true, "C:\\bin\\myapp.ini"},
      {"-pref", "C:\\bin\\myapp.exe", true, "C:\\bin\\myapp.ini"},
      {"", "C:\\bin\\my.app.exe", true, "C:\\bin\\my.app.ini"},
      {"", "C:\\bin.d\\myapp", true, "C:\\bin.d\\myapp.ini"},
      {"", "C:\\bin\\myapp.exe", false, "C:\\bin\\myapp.exe"},  // a cut path is taken as it came
      {"", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.arguments) + " | " + c.exePath);
    CoreBuildChoice choice = Choose(c.arguments, c.exePath, c.complete);
    EXPECT_STREQ(choice.prefFile, c.prefFile);
    EXPECT_FALSE(choice.fromCommandLine);
  }
  // Without a file name nothing is read; without the application's name only "Qexon" is.
  Put("bin/myapp.exe", "[myapp]\nQX_USE_MALLOC=1\n[Qexon]\nQX_ALLOC_TRACKER=1\n");
  // With complete false, the executable path itself is read as the preferences file. With no
  // application name only [Qexon] is read, which is why the tracker setting shows and
  // QX_USE_MALLOC does not.
  EXPECT_STREQ(Choose("", "C:\\bin\\myapp.exe", false).files[0].chosen, "zorvik_AT_SH_21_0.dll");
  EXPECT_FALSE(Choose("", "", false).settingFound);
  // No arguments and a null path read nothing at all.
  EXPECT_FALSE(Choose(std::vector<std::string>(), nullptr, false).settingFound);
}

TEST_F(BuildChoice, OverlongPrefArgumentIsSkipped) {
  const std::string longName = "C:\\" + std::string(300, 'p') + ".ini";
  // The overlong -pref value is skipped and the default file is used. An overlong executable path
  // is kept cut to kPrefFileNameSize - 1 characters, leaving room for the terminator.
  CoreBuildChoice choice = Choose("-pref " + longName);
  EXPECT_STREQ(choice.prefFile, "C:\\bin\\myapp.ini");
  const std::string longExe = "C:\\" + std::string(400, 'e') + ".exe";
  choice = Choose("", longExe.c_str(), true);
  EXPECT_EQ(std::string(choice.prefFile), longExe.substr(0, kPrefFileNameSize - 1));
}

TEST_F(BuildChoice, MemoryDebugSettingsReachTheEnvironment) {
  Put("bin/myapp.ini",
      "[myapp]\n"
      "QXGuardBytes=8\n"
      "QXGuardBytes_Ptr=12345678\n"  // longer values arrive cut to 7 characters
      "QXGuardBytes_NewDelete=\n"
      "QX_USE_MALLOC=1\n"
      "[Qexon]\n"
      "QXGuardBytes=99\n"
      "QXHandleCheck=1\n"
      "QXGuardBytes_NewDelete=16\n");
  // Set before the choice, so it shows that a key found in neither section keeps the value it
  // already had.
  setenv("QXGuardBytes_Handle", "kept", 1);
  CoreBuildChoice choice = Choose("");
  EXPECT_STREQ(choice.files[0].chosen, "zorvik_21_0.dll");
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"QXGuardBytes", "8"},             // the application's section first
      {"QXGuardBytes_Handle", "kept"},   // in neither section: left alone
      {"QXGuardBytes_Ptr", "1234567"},
      {"QXGuardBytes_NewDelete", "16"},  // empty in the application's section: "Qexon"
      {"QXHandleCheck", "1"},            // only in "Qexon"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Env(c.key), c.value);
    char buffer[16];
    // The Windows-style look-up must agree with getenv; its return is compared with the value's
    // length, without the terminator, and every value fits the 16-byte buffer.
    EXPECT_EQ(GetEnvironmentVariableA(c.key, buffer, sizeof buffer), std::strlen(c.value));
  }
}

TEST_F(BuildChoice, MemoryDebugSettingsNeedAPreferencesFile) {
  Put("bin/myapp.ini", "[myapp]\nQXGuardBytes=8\n");
  // With no executable path there is no application name. Only [Qexon] could be read, and this
  // file has none, so QXGuardBytes stays unset until a call gives the application's name.
  Choose("", "", false);
  EXPECT_EQ(Env("QXGuardBytes"), "<unset>");
  Choose("-pref C:\\bin\\myapp.ini", "", false);  // no application name: only "Qexon" is read
  EXPECT_EQ(Env("QXGuardBytes"), "<unset>");
  Choose("-pref C:\\bin\\myapp.ini");
  EXPECT_EQ(Env("QXGuardBytes"), "8");
}

// The hook that was installed before the type library's: it records what it
// is told and answers a fixed value.
struct PreviousHook {
  // Shared by all tests through the static member, so BuildHook::SetUp and each loop round clear
  // it before it is read.
  static inline std::vector<std::pair<uint32_t, std::string>> calls;
  static uintptr_t Hook(uint32_t notification, DelayLoadInfo* info) {
    calls.emplace_back(notification, info && info->szDll ? info->szDll : "<none>");
    // The fixed answer lets a test tell that the previous hook's result was returned unchanged.
    return 0x5eed;
  }
};

class BuildHook : public BuildChoice {
 protected:
  void SetUp() override {
    BuildChoice::SetUp();
    // InstallCoreBuildHook replaces the global DelayLoadNotifyHook, so the fixture saves it here
    // and restores it in TearDown; otherwise a later test would start with a hook left over from
    // this one.
    m_saved = DelayLoadNotifyHook;
    PreviousHook::calls.clear();
  }
  void TearDown() override {
    DelayLoadNotifyHook = m_saved;
    BuildChoice::TearDown();
  }
  PfnDliHook m_saved = nullptr;
};

TEST_F(BuildHook, PreLoadNotificationGetsTheChosenNameAndGoesOnToThePreviousHook) {
  struct Case {
    const char* arguments;
    uint32_t notification;
    const char* name;
    const char* after;
  } cases[] = {
      {"QX_USE_MALLOC=1 QX_ALLOC_TRACKER=1", dliNotePreLoadLibrary, "zorvik_SH_21_0.dll", "zorvik_AT_21_0.dll"},
      {"zorvik=custom.dll", dliNotePreLoadLibrary, "zorvik_SH_21_0.dll", "custom.dll"},
      {"QX_ALLOC_TRACKER=1", dliNotePreLoadLibrary, "zorvik_SH_21_0.dll", "zorvik_AT_SH_21_0.dll"},
      // Asked for, but the same as the default: the name stays.
      {"QX_USE_MALLOC=0", dliNotePreLoadLibrary, "zorvik_SH_21_0.dll", "zorvik_SH_21_0.dll"},
      // Other files, other notifications and other spellings are left alone.
      {"QX_USE_MALLOC=1", dliNotePreLoadLibrary, "other.dll", "other.dll"},
      {"QX_USE_MALLOC=1", dliNotePreLoadLibrary, "ZORVIK_SH_21_0.DLL", "ZORVIK_SH_21_0.DLL"},
      {"QX_USE_MALLOC=1", dliStartProcessing, "zorvik_SH_21_0.dll", "zorvik_SH_21_0.dll"},
      {"QX_USE_MALLOC=1", dliNotePreGetProcAddress, "zorvik_SH_21_0.dll", "zorvik_SH_21_0.dll"},
      {"QX_USE_MALLOC=1", dliFailLoadLib, "zorvik_SH_21_0.dll", "zorvik_SH_21_0.dll"},
  };
  for (const Case& c : cases) {
    // Each case runs twice: once with no earlier hook and once chained to PreviousHook, to check
    // both what is returned and what is passed on.
    for (PfnDliHook previous : {PfnDliHook(nullptr), PfnDliHook(PreviousHook::Hook)}) {
      SCOPED_TRACE(std::string(c.arguments) + " | " + c.name + (previous ? " | chained" : ""));
      DelayLoadNotifyHook = previous;
      PreviousHook::calls.clear();
      CoreBuildChoice choice = Choose(c.arguments);
      ASSERT_TRUE(InstallCoreBuildHook(&choice));
      EXPECT_NE(DelayLoadNotifyHook, previous);
      // The record carries only its size and the name being loaded; the hook may rewrite szDll in
      // place.
      DelayLoadInfo info = {sizeof(DelayLoadInfo), c.name};
      const uintptr_t answer = NotifyDelayLoad(c.notification, &info);
      // Only a pre-load notification for exactly the default name, with a setting that changes it,
      // gets the chosen name; any other name, spelling or notification keeps the name it came
      // with.
      EXPECT_STREQ(info.szDll, c.after);
      if (previous) {
        EXPECT_EQ(answer, 0x5eedu);
        ASSERT_EQ(PreviousHook::calls.size(), 1u);
        EXPECT_EQ(PreviousHook::calls[0].first, c.notification);
        EXPECT_EQ(PreviousHook::calls[0].second, c.after);  // it sees the record as changed
      } else {
        // With no earlier hook the answer is 0.
        EXPECT_EQ(answer, 0u);
      }
      // Restored on each round so that the next install chains to the hook chosen for that round,
      // not to the one just installed.
      DelayLoadNotifyHook = m_saved;
    }
  }
}

TEST_F(BuildHook, NoSettingNoHook) {
  DelayLoadNotifyHook = PreviousHook::Hook;
  // zorvik= is empty and QX_USE_MALLOC=1 comes after "--", so no setting is found. The install
  // then refuses, as it does for a null choice, and the earlier hook stays in place, answering and
  // leaving the name alone.
  CoreBuildChoice choice = Choose("zorvik= -- QX_USE_MALLOC=1");
  EXPECT_FALSE(InstallCoreBuildHook(&choice));
  EXPECT_FALSE(InstallCoreBuildHook(nullptr));
  EXPECT_EQ(DelayLoadNotifyHook, &PreviousHook::Hook);
  DelayLoadInfo info = {sizeof(DelayLoadInfo), kCoreBuildDefaultName};
  EXPECT_EQ(NotifyDelayLoad(dliNotePreLoadLibrary, &info), 0x5eedu);
  EXPECT_STREQ(info.szDll, kCoreBuildDefaultName);
}

TEST_F(BuildHook, InstalledTwiceItStillCallsTheHookBeforeItOnce) {
  DelayLoadNotifyHook = PreviousHook::Hook;
  CoreBuildChoice first = Choose("QX_USE_MALLOC=1");
  CoreBuildChoice second = Choose("QX_ALLOC_TRACKER=1");
  ASSERT_TRUE(InstallCoreBuildHook(&first));
  // The second install must not chain to the first one's hook: one notification reaches
  // PreviousHook exactly once, and the name comes from the second choice.
  ASSERT_TRUE(InstallCoreBuildHook(&second));  // the later choice is the one used
  DelayLoadInfo info = {sizeof(DelayLoadInfo), kCoreBuildDefaultName};
  EXPECT_EQ(NotifyDelayLoad(dliNotePreLoadLibrary, &info), 0x5eedu);
  EXPECT_STREQ(info.szDll, "zorvik_AT_SH_21_0.dll");
  EXPECT_EQ(PreviousHook::calls.size(), 1u);
  // A record without a name, or none at all, is passed on untouched.
  DelayLoadInfo nameless = {sizeof(DelayLoadInfo), nullptr};
  EXPECT_EQ(NotifyDelayLoad(dliNotePreLoadLibrary, &nameless), 0x5eedu);
  EXPECT_EQ(nameless.szDll, nullptr);
  EXPECT_EQ(NotifyDelayLoad(dliNotePreLoadLibrary, nullptr), 0x5eedu);
  // The nameless record and the null record each reach PreviousHook once, making three calls in
  // all.
  EXPECT_EQ(PreviousHook::calls.size(), 3u);
}

TEST(BuildChoiceAtLoad, ThisProcessGotTheDefaultBuild) {
  // The tests start without any build setting (the runner's own options come
  // after "--" or carry none of the keys).
  const CoreBuildChoice& choice = GetCoreBuildChoice();
  // The runner's own options carry no build key, so this process's choice is the default and
  // nothing is marked as found.
  EXPECT_STREQ(choice.files[0].chosen, kCoreBuildDefaultName);
  EXPECT_FALSE(choice.settingFound);
  // The choice bound the build before the core's memory manager asked for it.
  EXPECT_STREQ(GetBoundCoreBuild(), kCoreBuildDefaultName);
  const std::string pref = choice.prefFile;
  // The default preferences file follows the test executable's name, so only its tail is checked;
  // the folder depends on where the tests run.
  const std::string tail = "\\typhold_tests.ini";
  ASSERT_GE(pref.size(), tail.size());
  EXPECT_EQ(pref.substr(pref.size() - tail.size()), tail);
}

}  // namespace
