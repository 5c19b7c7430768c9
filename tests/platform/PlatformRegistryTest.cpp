// The registry calls of the platform layer: the lock that keeps a process's
// work through its key handles apart from other processes' work, what the
// stand-in does when it cannot open its file or finds it damaged (every call
// answers ERROR_CANTOPEN, the user is told once, on stderr, which file and why,
// and the file stays as it was), files of an earlier build, enumeration by
// index while the key changes, and a root's row made by another writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "RegistryFile.h"
#include "TempRegistry.h"
#include "TestSupport.h"
#include "zorvik/PlatformLastError.h"
#include "zorvik/PlatformRegistry.h"

namespace {

constexpr const char* kTestKey = "SOFTWARE\\QxTest";

// A process that dies with key handles open gives up its lock with its life:
// the next opener gets its handle at once instead of ERROR_LOCK_VIOLATION
// after the wait.
TEST(PlatformRegistryDeathTest, AKilledHolderOfKeysDoesNotBlockTheOthers) {
  qxtest::TempRegistry registry;
  EXPECT_DEATH(
      {
        HKEY held = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &held, nullptr) ==
            ERROR_SUCCESS)
          std::abort();
      },
      "");
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            static_cast<LSTATUS>(ERROR_SUCCESS));
  EXPECT_EQ(RegCloseKey(key), static_cast<LSTATUS>(ERROR_SUCCESS));
}

constexpr const char* kStderrFileVariable = "QX_TEST_STDERR_FILE";

// Runs in a process of its own, with stderr going to a file: two calls that
// cannot reach the registry, one that would write and one that would read.
std::string TwoCallsThatCannotOpen() {
  if (!std::freopen(std::getenv(kStderrFileVariable), "w", stderr)) return "stderr could not be redirected";
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      kRegErrorCantOpen)
    return "the create did not answer ERROR_CANTOPEN";
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key) != kRegErrorCantOpen)
    return "the open did not answer ERROR_CANTOPEN";
  std::fflush(stderr);
  return std::string();
}

// What a fresh process writes on stderr for two calls with this QX_REGISTRY.
std::string StderrOfTwoCalls(const qxtest::ScratchDir& scratch, const std::string& registry) {
  const std::string stderrFile = (scratch.Path() / "stderr.txt").string();
  qxtest::RunInFreshProcess({{"QX_REGISTRY", registry.c_str()}, {kStderrFileVariable, stderrFile.c_str()}},
                            TwoCallsThatCannotOpen);
  std::ifstream in(stderrFile);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PlatformRegistry, WithoutAFileNamedItSaysSoOnce) {
  qxtest::ScratchDir scratch("qx-registry-");
  EXPECT_EQ(StderrOfTwoCalls(scratch, ""), "registry: QX_REGISTRY names no registry file\n");
}

TEST(PlatformRegistry, AFolderCannotBeOpenedAndItSaysWhichOnce) {
  qxtest::ScratchDir scratch("qx-registry-");
  // A folder inside the scratch folder, so that the lock file made beside it
  // goes with the scratch folder.
  const std::string folder = (scratch.Path() / "folder").string();
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  EXPECT_EQ(StderrOfTwoCalls(scratch, folder), "registry: cannot open the registry file \"" + folder +
                                                   "\" (QX_REGISTRY): unable to open database file\n");
}

std::string Contents(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PlatformRegistry, AFileThatIsNoDatabaseIsNamedOnceAndLeftAsItWas) {
  qxtest::ScratchDir scratch("qx-registry-");
  const std::string file = (scratch.Path() / "registry.db").string();
  const std::string text(4096, 'x');
  std::ofstream(file) << text;
  EXPECT_EQ(StderrOfTwoCalls(scratch, file),
            "registry: cannot open the registry file \"" + file + "\" (QX_REGISTRY): file is not a database\n");
  EXPECT_EQ(Contents(file), text);
}

constexpr const char* kNoteFileVariable = "QX_TEST_NOTE_FILE";

// Runs in a process of its own, as the scenarios above do after their test's
// body made its scratch folder: makes one and notes where.
std::string MakeAScratchFolder() {
  std::ofstream(std::getenv(kNoteFileVariable)) << qxtest::NewScratchDir("qx-registry-").string();
  return std::string();
}

// A fresh process ends without unwinding; what it made in the temporary
// folder still goes when it has ended.
TEST(PlatformRegistry, AFreshProcessLeavesNothingInTheTemporaryFolder) {
  qxtest::ScratchDir scratch("qx-registry-");
  const std::string note = (scratch.Path() / "note.txt").string();
  qxtest::RunInFreshProcess({{kNoteFileVariable, note.c_str()}}, MakeAScratchFolder);
  const std::string made = Contents(note);
  ASSERT_NE(made, "");
  EXPECT_FALSE(std::filesystem::exists(made)) << made;
}

// The keys HKEY_LOCAL_MACHINE\SOFTWARE of a registry file.
const std::string kRootAndSoftware =
    std::string(qxtest::kEarlierRegistrySchema) +
    "INSERT INTO regkeys VALUES(1, 0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine'), (2, 1, 'SOFTWARE', 'software');";

// Files that SQLite opens but that the registry must not write further: a look-up
// through a damaged index misses a key that exists, and a key cut off from the
// roots is a branch the calls would build beside; each is refused, with the first
// damage named, by the first open in a process, and left as it is.
TEST(PlatformRegistry, ADamagedFileIsNamedOnceAndLeftAsItWas) {
  struct Case {
    const char* damage;
    std::string rows;
    std::string besideTheIndex;  // keys missing from the index
    const char* why;
  } cases[] = {
      {"an index without a key", kRootAndSoftware, "INSERT INTO regkeys VALUES(3, 2, 'QxTest', 'qxtest');",
       "damaged, left as it is: row 3 missing from index sqlite_autoindex_regkeys_1"},
      {"a loop of parents", kRootAndSoftware + "INSERT INTO regkeys VALUES(3, 4, 'A', 'a'), (4, 3, 'B', 'b');", "",
       "damaged, left as it is: key 3 is cut off from the roots (a parent missing, or a loop of parents)"},
      {"a missing parent", kRootAndSoftware + "INSERT INTO regkeys VALUES(3, 9, 'A', 'a');", "",
       "damaged, left as it is: key 3 is cut off from the roots (a parent missing, or a loop of parents)"},
      {"a key that is its own parent", kRootAndSoftware + "INSERT INTO regkeys VALUES(3, 3, 'A', 'a');", "",
       "damaged, left as it is: key 3 is cut off from the roots (a parent missing, or a loop of parents)"},
      {"values of a missing key", kRootAndSoftware + "INSERT INTO regvalues VALUES(1, 9, 'v', 'v', 1, x'41');", "",
       "damaged, left as it is: values of the missing key 9"},
      {"another layout of the values",
       "CREATE TABLE regvalues(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name TEXT NOT NULL,"
       " type INTEGER NOT NULL, data BLOB NOT NULL);",
       "", "not a registry of this system: no such column: fold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    qxtest::ScratchDir scratch("qx-registry-");
    const std::string file = (scratch.Path() / "registry.db").string();
    ASSERT_EQ(qxtest::RunSql(file, c.rows), "");
    if (!c.besideTheIndex.empty()) {
      ASSERT_EQ(qxtest::InsertKeysBesideTheirIndex(file, c.besideTheIndex), "");
    }
    const std::string before = Contents(file);
    EXPECT_EQ(StderrOfTwoCalls(scratch, file),
              "registry: cannot open the registry file \"" + file + "\" (QX_REGISTRY): " + c.why + "\n");
    EXPECT_TRUE(Contents(file) == before) << "the file was written";
  }
}

struct Value {
  std::string name;
  uint32_t type;
  std::string data;
};

bool operator==(const Value& a, const Value& b) { return a.name == b.name && a.type == b.type && a.data == b.data; }

std::ostream& operator<<(std::ostream& out, const Value& v) {
  return out << v.name << " (" << v.type << "): " << qxtest::Hex(v.data.data(), v.data.size());
}

// The value at an index of an open key; its name empty past the last.
Value ValueAt(HKEY key, uint32_t index) {
  char name[64];
  uint8_t data[64];
  uint32_t nameLength = sizeof(name), size = sizeof(data), type = 0;
  if (RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) return Value{};
  return {std::string(name, nameLength), type, std::string(reinterpret_cast<char*>(data), size)};
}

std::vector<Value> ValuesOf(HKEY key) {
  std::vector<Value> values;
  for (uint32_t i = 0;; ++i) {
    Value value = ValueAt(key, i);
    if (value.name.empty()) return values;
    values.push_back(value);
  }
}

std::vector<std::string> SubKeysOf(HKEY key) {
  std::vector<std::string> names;
  for (uint32_t i = 0;; ++i) {
    char name[64];
    uint32_t length = sizeof(name);
    if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return names;
    names.emplace_back(name, length);
  }
}

// A file written by a build before the index of the values' order is read
// whole by this one, in the order its values were first set (their row ids,
// here not the order of their names), and written; the open gives the file
// that index, so that the order no longer costs a sort of the key's values.
TEST(PlatformRegistry, AnEarlierBuildsFileIsReadWholeAndWritten) {
  qxtest::TempRegistry registry;
  std::string rows = kRootAndSoftware +
                     "INSERT INTO regkeys VALUES(3, 2, 'QxTest', 'qxtest'), (4, 3, 'beta', 'beta'),"
                     " (5, 3, 'Alpha', 'alpha'), (6, 3, 'GAMMA', 'gamma');";
  std::vector<Value> expected;
  for (int i = 0; i < 40; ++i) {
    // Row ids fall as the names rise; every fourth datum is empty, the others
    // binary with a zero byte.
    const std::string name = (i % 3 ? "Value" : "VALUE") + std::to_string(i);
    const std::string data = i % 4 ? std::string("\x00\x01", 2) + std::to_string(i) : std::string();
    expected.push_back({name, static_cast<uint32_t>(i % 5), data});
  }
  for (size_t i = 0; i < expected.size(); ++i) {
    std::string fold = expected[i].name;
    for (char& c : fold) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string blob = qxtest::Hex(expected[i].data.data(), expected[i].data.size());
    blob.erase(std::remove(blob.begin(), blob.end(), ' '), blob.end());
    rows += "INSERT INTO regvalues VALUES(" + std::to_string(1000 - i) + ", 3, '" + expected[i].name + "', '" + fold +
            "', " + std::to_string(expected[i].type) + ", x'" + blob + "');";
  }
  std::vector<Value> stored(expected.rbegin(), expected.rend());  // by row id
  ASSERT_EQ(qxtest::RunSql(registry.File(), rows), "");

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  EXPECT_EQ(ValuesOf(key), stored);
  for (const Value& v : expected) {
    SCOPED_TRACE(v.name);
    uint8_t data[64];
    uint32_t type = 0, size = sizeof(data);
    ASSERT_EQ(RegQueryValueExA(key, v.name.c_str(), nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ((Value{v.name, type, std::string(reinterpret_cast<char*>(data), size)}), v);
  }
  EXPECT_EQ(SubKeysOf(key), (std::vector<std::string>{"Alpha", "beta", "GAMMA"}));

  // A new value comes last, a replaced one keeps its place.
  const uint8_t bytes[] = {7, 0, 7};
  ASSERT_EQ(RegSetValueExA(key, "Added", 0, REG_BINARY, bytes, sizeof(bytes)), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "value1", 0, REG_BINARY, bytes, sizeof(bytes)), ERROR_SUCCESS);
  RegCloseKey(key);
  for (Value& v : stored)
    if (v.name == "Value1") v = {"Value1", REG_BINARY, std::string("\x07\x00\x07", 3)};
  stored.push_back({"Added", REG_BINARY, std::string("\x07\x00\x07", 3)});
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(ValuesOf(key), stored);
  RegCloseKey(key);

  const std::vector<std::string> plan =
      qxtest::SqlRows(registry.File(), "EXPLAIN QUERY PLAN SELECT name FROM regvalues WHERE key = 3 ORDER BY id");
  ASSERT_FALSE(plan.empty());
  for (const std::string& step : plan) EXPECT_EQ(step.find("TEMP B-TREE"), std::string::npos) << step;
}
// Enumeration goes by index whatever happened between two calls: a handle that
// goes on from the row its last call reached must see that a value or subkey
// before that row went away, whoever removed it.
TEST(PlatformRegistry, EnumerationAfterARemovalStillGoesByIndex) {
  qxtest::TempRegistry registry;
  const std::string file = registry.File();
  struct Case {
    const char* who;
    void (*remove)(HKEY key, const std::string& path, const std::string& file);
  } cases[] = {
      {"the enumerating handle",
       [](HKEY key, const std::string&, const std::string&) {
         EXPECT_EQ(RegDeleteValueA(key, "V1"), ERROR_SUCCESS);
         EXPECT_EQ(RegDeleteKeyA(key, "K1"), ERROR_SUCCESS);
       }},
      {"another handle",
       [](HKEY, const std::string& path, const std::string&) {
         HKEY other = nullptr;
         ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &other), ERROR_SUCCESS);
         EXPECT_EQ(RegDeleteValueA(other, "V1"), ERROR_SUCCESS);
         EXPECT_EQ(RegDeleteKeyA(other, "K1"), ERROR_SUCCESS);
         RegCloseKey(other);
       }},
      {"another connection",
       [](HKEY, const std::string&, const std::string& file) {
         EXPECT_EQ(qxtest::RunSql(file, "DELETE FROM regvalues WHERE fold = 'v1'; DELETE FROM regkeys WHERE fold = 'k1';"),
                   "");
       }},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    const std::string path = std::string(kTestKey) + "\\Case" + std::to_string(round++);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (uint32_t i = 0; i < 6; ++i) {
      const std::string name = std::to_string(i);
      ASSERT_EQ(RegSetValueExA(key, ("V" + name).c_str(), 0, REG_DWORD, reinterpret_cast<const uint8_t*>(&i), 4),
                ERROR_SUCCESS);
      HKEY sub = nullptr;
      ASSERT_EQ(RegCreateKeyExA(key, ("K" + name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
                ERROR_SUCCESS);
      RegCloseKey(sub);
    }
    char name[64];
    uint32_t length = sizeof(name);
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(ValueAt(key, i).name, "V" + std::to_string(i));
      length = sizeof(name);
      ASSERT_EQ(RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
      EXPECT_EQ(std::string(name, length), "K" + std::to_string(i));
    }
    c.remove(key, path, file);
    // Now V0 V2 V3 V4 V5 and K0 K2 K3 K4 K5.
    EXPECT_EQ(ValueAt(key, 3).name, "V4");
    EXPECT_EQ(ValueAt(key, 3).name, "V4");
    length = sizeof(name);
    ASSERT_EQ(RegEnumKeyExA(key, 3, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name, length), "K4");
    RegCloseKey(key);
  }
}

// Two writers meet at a fresh file's root: a call looks the root up, finds
// none, and another connection makes the root's row before the call's insert
// runs. The call takes that row instead of failing on its unique name.
TEST(PlatformRegistry, ARootMadeMeanwhileByAnotherWriterIsTaken) {
  qxtest::TempRegistry registry;
  // The file as this build makes it, with no key in it.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(qxtest::RunSql(registry.File(), "DELETE FROM regkeys;"), "");

  qxtest::HeldWrite other(registry.File(),
                          "INSERT INTO regkeys(parent, name, fold) VALUES(0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine');");
  ASSERT_EQ(other.Error(), "");
  LSTATUS status = -1;
  std::thread call([&] {
    status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  });
  // Time for the call to miss the root and wait for the other's write. Had it
  // not got that far, it would find the committed root and show nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(other.Commit(), "");
  call.join();
  EXPECT_EQ(status, ERROR_SUCCESS);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  EXPECT_EQ(qxtest::SqlRows(registry.File(), "SELECT COUNT(*) FROM regkeys WHERE parent = 0"),
            std::vector<std::string>{"1"});
}
}  // namespace
