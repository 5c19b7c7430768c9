// varnock's options and the skip list it writes, on a registry file of each
// test's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "RegistryFile.h"
#include "SHPatchApp.h"
#include "TempRegistry.h"
#include "TestSupport.h"
#include "zorvik/PlatformHeap.h"
#include "zorvik/UserCommandLine.h"

namespace {

constexpr LSTATUS kOk = 0;  // ERROR_SUCCESS
// The application path becomes a single key name with its backslashes turned to forward slashes,
// so D:\Apps\Host.exe is stored as D:/Apps/Host.exe.
constexpr const char* kSkipPath = "SOFTWARE\\MicroQuill\\SmartHeap\\Apps\\D:/Apps/Host.exe\\SkipDLLs";

// Option names ignore case. The versions default to 21 and 0, and a 0 keeps the default. "7x"
// reads as 7, and -1 is ignored. The parse succeeds only when a non-empty path is given, though
// versions read before a failure are kept, as with 30. A quoted path keeps its space.
TEST(VarnockCommandLine, OptionsTable) {
  struct Case {
    const char* line;
    bool result;
    int32_t major, minor;
    const char* path;
  } cases[] = {
      {"", false, 21, 0, nullptr},
      {"-appPath D:\\Apps\\Host.exe", true, 21, 0, "D:\\Apps\\Host.exe"},
      {"-APPPATH x -MajorVer 22 -minorver 1", true, 22, 1, "x"},
      {"-majorVer 0 -minorVer 0 -appPath x", true, 21, 0, "x"},
      {"-majorVer 7x -minorVer 3 -appPath x", true, 7, 3, "x"},
      {"-majorVer -minorVer 5", false, 21, 5, nullptr},
      {"-minorVer -1 -appPath", false, 21, 0, nullptr},
      {"-appPath \"\" -majorVer 30", false, 30, 0, nullptr},
      {"-appPath \"C:\\My Apps\\a.exe\"", true, 21, 0, "C:\\My Apps\\a.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    int32_t argc = 0;
    char** argv = nullptr;
    // The line is split as if "varnock" were the program name. The argv it produces is freed at
    // the end of each case.
    ASSERT_EQ(UserCommandLineSplit(c.line, "varnock", &argc, &argv), kNoError);
    ZVCoreSHPatchApp app;
    EXPECT_EQ(app.PatchParseCommandLine(argc, argv), c.result);
    EXPECT_EQ(app.MajorVersion(), c.major);
    EXPECT_EQ(app.MinorVersion(), c.minor);
    // The path is only checked when a case expects one, or when a failed parse must leave it null.
    if (c.path) {
      EXPECT_STREQ(app.AppPath(), c.path);
    } else if (!c.result) {
      EXPECT_EQ(app.AppPath(), nullptr);
    }
    UserCommandLineFree(argv);
  }
}

// data is the value rendered as text: a DWORD as its decimal number, a string as its raw bytes.
struct Value {
  std::string name;
  uint32_t type;
  std::string data;
};

// Every value of a key, in the order they were first written.
std::vector<Value> ValuesOf(const char* path) {
  std::vector<Value> values;
  HKEY key = nullptr;
  // A missing key yields no values instead of failing the test.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != kOk) return values;
  for (uint32_t i = 0;; ++i) {
    char name[256];
    uint8_t data[256];
    uint32_t nameLength = sizeof(name), size = sizeof(data), type = 0;
    // Enumeration runs until RegEnumValueA reports anything but success, which ends the list. Both
    // buffers hold 256 bytes.
    if (RegEnumValueA(key, i, name, &nameLength, nullptr, &type, data, &size) != kOk) break;
    // A DWORD is read from its two low bytes, little-endian, so a count of 2 becomes "2".
    values.push_back({name, type, type == REG_DWORD ? std::to_string(data[0] | data[1] << 8)
                                                    : std::string(reinterpret_cast<char*>(data), size)});
  }
  RegCloseKey(key);
  return values;
}

void ExpectValues(const std::vector<Value>& actual, const std::vector<Value>& expected) {
  // Stopping on a size mismatch keeps the loop from indexing past the actual values.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(actual[i].name, expected[i].name);
    EXPECT_EQ(actual[i].type, expected[i].type);
    EXPECT_EQ(actual[i].data, expected[i].data);  // the names without their NUL
  }
}

// A second run finds both names already listed and writes nothing new, so the values and the count
// stay the same.
TEST(Varnock, WritesBothNamesOnceAndCountsThem) {
  qxtest::TempRegistry registry;
  EXPECT_EQ(WinMain(nullptr, nullptr, "-appPath D:\\Apps\\Host.exe", 1), 0);
  const std::vector<Value> expected = {{"File0", REG_SZ, "zorvik_SH_21_0.dll"},
                                       {"File1", REG_SZ, "zorvik_AT_SH_21_0.dll"},
                                       {"FileCount", REG_DWORD, "2"}};
  ExpectValues(ValuesOf(kSkipPath), expected);
  EXPECT_EQ(WinMain(nullptr, nullptr, "-appPath D:\\Apps\\Host.exe", 1), 0);
  ExpectValues(ValuesOf(kSkipPath), expected);
}

// The version pair forms the suffix of both names: 22 and 1 give _22_1.
TEST(Varnock, VersionsFormTheNames) {
  qxtest::TempRegistry registry;
  EXPECT_EQ(WinMain(nullptr, nullptr, "-majorVer 22 -minorVer 1 -appPath D:\\Apps\\Host.exe", 1), 0);
  ExpectValues(ValuesOf(kSkipPath), {{"File0", REG_SZ, "zorvik_SH_22_1.dll"},
                                     {"File1", REG_SZ, "zorvik_AT_SH_22_1.dll"},
                                     {"FileCount", REG_DWORD, "2"}});
}

// Entries already there are kept: a listed name in other case counts as
// listed, a value of another type under a File name is taken over, and other
// values are left alone.
TEST(Varnock, KeepsAndCountsExistingEntries) {
  // File0 starts as a DWORD and file1 as the SH name in capitals, with its NUL. The program puts
  // only the AT name into File0 and leaves file1 and Other as they are, giving a count of 2.
  qxtest::TempRegistry registry;
  HKEY skip = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSkipPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &skip, nullptr),
            kOk);
  const uint32_t one = 1;
  const char listed[] = "ZORVIK_SH_21_0.DLL";
  const char other[] = "other.dll";
  ASSERT_EQ(RegSetValueExA(skip, "File0", 0, REG_DWORD, reinterpret_cast<const uint8_t*>(&one), 4), kOk);
  ASSERT_EQ(RegSetValueExA(skip, "file1", 0, REG_SZ, reinterpret_cast<const uint8_t*>(listed), sizeof(listed)),
            kOk);
  ASSERT_EQ(RegSetValueExA(skip, "Other", 0, REG_SZ, reinterpret_cast<const uint8_t*>(other), sizeof(other)),
            kOk);
  RegCloseKey(skip);

  EXPECT_EQ(WinMain(nullptr, nullptr, "-appPath D:\\Apps\\Host.exe", 1), 0);
  ExpectValues(ValuesOf(kSkipPath), {{"File0", REG_SZ, "zorvik_AT_SH_21_0.dll"},
                                     {"file1", REG_SZ, std::string(listed, sizeof(listed))},
                                     {"Other", REG_SZ, std::string(other, sizeof(other))},
                                     {"FileCount", REG_DWORD, "2"}});
}

// A run without a usable path exits with 1 and creates nothing, not even SOFTWARE; status 2 is
// ERROR_FILE_NOT_FOUND.
TEST(Varnock, WithoutAPathNothingIsWritten) {
  qxtest::TempRegistry registry;
  for (const char* line : {"", "-appPath", "-majorVer 22"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(WinMain(nullptr, nullptr, line, 1), 1);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), LSTATUS{2});
  }
}

// The program's exit code and what it wrote on stderr, run with QX_REGISTRY
// naming `registry` (unset when empty).
struct Outcome {
  int exitCode;
  std::string output;
};

// The program runs through the shell with stderr folded into stdout, and the exit status is echoed
// last. The final "exit " marker is parsed as the code and cut from the output. If popen fails,
// the result is -1 with empty output.
Outcome RunVarnock(const std::string& registry, const std::string& arguments) {
  std::string command = registry.empty() ? "env -u QX_REGISTRY " : "env QX_REGISTRY='" + registry + "' ";
  command += QX_VARNOCK_COMMAND " " + arguments + " 2>&1; echo \"exit $?\"";
  Outcome outcome{-1, std::string()};
  FILE* program = popen(command.c_str(), "r");
  if (!program) return outcome;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, program)) outcome.output.append(buffer, n);
  pclose(program);
  const size_t last = outcome.output.rfind("exit ");
  if (last != std::string::npos) {
    outcome.exitCode = std::atoi(outcome.output.c_str() + last + 5);
    outcome.output.erase(last);
  }
  return outcome;
}

// A script learns from the exit code alone whether the skip list holds both
// names: 0 when it does, 1 for every failure (a registry status does not fit
// in an exit code), with one line on stderr that gives the status. The
// debugger output stays as it was.
TEST(Varnock, ExitsWithZeroOnlyWhenBothNamesAreListed) {
  // The earlier schema with just the HKEY_LOCAL_MACHINE and SOFTWARE key rows, used as the base
  // for the damaged-index case.
  const std::string keys =
      std::string(qxtest::kEarlierRegistrySchema) +
      "INSERT INTO regkeys VALUES(1, 0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine'), (2, 1, 'SOFTWARE', 'software');";
  struct Case {
    const char* what;
    bool registryNamed;
    std::string rows;
    std::string besideTheIndex;  // keys missing from the key index
    const char* arguments;
    int exitCode;
    const char* stderrText;
  } cases[] = {
      {"a fresh registry", true, "", "", "-appPath 'D:\\Apps\\Host.exe'", 0, ""},
      {"no application path", true, "", "", "-majorVer 22", 1,
       "varnock: no application path, nothing written (usage: varnock -appPath PATH [-majorVer N] [-minorVer N])\n"},
      {"no registry file named", false, "", "", "-appPath 'D:\\Apps\\Host.exe'", 1,
       "Unable to create or access memory manager registry settings.\n"
       "varnock: the skip list of D:\\Apps\\Host.exe is not complete (registry status 1011)\n"},
      {"a damaged key index", true, keys, "INSERT INTO regkeys VALUES(3, 2, 'MicroQuill', 'microquill');",
       "-appPath 'D:\\Apps\\Host.exe'", 1,
       "varnock: the skip list of D:\\Apps\\Host.exe is not complete (registry status 1011)\n"},
      {"another layout of the values", true,
       "CREATE TABLE regvalues(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name TEXT NOT NULL,"
       " type INTEGER NOT NULL, data BLOB NOT NULL);",
       "", "-appPath 'D:\\Apps\\Host.exe'", 1,
       "varnock: the skip list of D:\\Apps\\Host.exe is not complete (registry status 1011)\n"},
      {"values refused after the keys were made", true,
       std::string(qxtest::kEarlierRegistrySchema) +
           "CREATE TRIGGER refuse BEFORE INSERT ON regvalues BEGIN SELECT RAISE(ABORT, 'refused'); END;",
       "", "-appPath 'D:\\Apps\\Host.exe'", 1,
       "new/delete leak checking may not be enabled\nUnable to assign SkipDLLs registry entry.\n"
       "varnock: the skip list of D:\\Apps\\Host.exe is not complete (registry status 1016)\n"},
  };
  // Each case gets its own scratch registry file. Any rows are applied before the run, and keys
  // are added beside the index when the case asks for it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qxtest::ScratchDir scratch("qx-varnock-");
    const std::string file = (scratch.Path() / "registry.db").string();
    if (!c.rows.empty()) {
      ASSERT_EQ(qxtest::RunSql(file, c.rows), "");
    }
    if (!c.besideTheIndex.empty()) {
      ASSERT_EQ(qxtest::InsertKeysBesideTheirIndex(file, c.besideTheIndex), "");
    }
    const Outcome outcome = RunVarnock(c.registryNamed ? file : "", c.arguments);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.output;
    // A substring match allows other output around the expected lines. An empty expectation means
    // success, and then neither the varnock line nor the leak-check message may appear.
    if (*c.stderrText) {
      EXPECT_NE(outcome.output.find(c.stderrText), std::string::npos) << outcome.output;
    } else {
      EXPECT_EQ(outcome.output.find("varnock:"), std::string::npos) << outcome.output;
      EXPECT_EQ(outcome.output.find("new/delete leak checking"), std::string::npos) << outcome.output;
    }
  }
}

// Eight runs of the program at once for one application, each with a version
// of its own, on one fresh registry: every run counts what the others wrote
// before it adds its names, so all sixteen names are listed exactly once.
TEST(Varnock, ConcurrentRunsKeepEveryNameExactlyOnce) {
  // Three rounds repeat the race on a fresh registry each time. Each run gets major 22+run and
  // minor run, so all sixteen names differ.
  constexpr int kRuns = 8;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    qxtest::TempRegistry registry;
    std::multiset<std::string> expected;
    std::string command;
    for (int run = 0; run < kRuns; ++run) {
      const std::string major = std::to_string(22 + run), minor = std::to_string(run);
      expected.insert("zorvik_SH_" + major + "_" + minor + ".dll");
      expected.insert("zorvik_AT_SH_" + major + "_" + minor + ".dll");
      // Each run is started in the background and its pid is collected so the script can wait on
      // every one.
      command += QX_VARNOCK_COMMAND " -appPath 'D:\\Apps\\Host.exe' -majorVer " + major + " -minorVer " + minor +
                 " & pids=\"$pids $!\"; ";
    }
    // Every run must exit with 0.
    command += "status=0; for pid in $pids; do wait $pid || status=1; done; exit $status";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    std::multiset<std::string> listed;
    std::string count;
    for (const Value& value : ValuesOf(kSkipPath)) {
      if (value.type == REG_SZ) listed.insert(value.data);
      if (value.name == "FileCount") count = value.data;
    }
    // Multisets are compared, so a name written twice would show as a mismatch. The count must be
    // 16.
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(count, std::to_string(2 * kRuns));
  }
}

TEST(Varnock, ANullPathTakesTheProgramsOwnFile) {
  qxtest::TempRegistry registry;
  // With no path given, the key is named after the running test program's own file.
  EXPECT_EQ(PatchWriteSkipDLLs(nullptr, "_1_2"), kOk);
  HKEY apps = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\MicroQuill\\SmartHeap\\Apps", 0, KEY_READ, &apps),
            kOk);
  char name[256];
  uint32_t length = sizeof(name);
  // The first subkey under Apps is the one just written. Its name must contain no backslash, since
  // they are converted, and must include the test binary's name.
  ASSERT_EQ(RegEnumKeyExA(apps, 0, name, &length, nullptr, nullptr, nullptr, nullptr), kOk);
  RegCloseKey(apps);
  std::string app(name, length);
  EXPECT_EQ(app.find('\\'), std::string::npos);
  EXPECT_NE(app.find("varnock_tests"), std::string::npos) << app;
}

}  // namespace
