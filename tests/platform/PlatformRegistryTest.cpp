// The registry calls of the platform layer: the lock that keeps a process's
// work through its key handles apart from other processes' work, and what the
// stand-in does when it cannot open its file (every call answers
// ERROR_CANTOPEN, and the user is told once, on stderr, which file and why).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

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
// cannot reach the registry.
std::string TwoCallsThatCannotOpen() {
  if (!std::freopen(std::getenv(kStderrFileVariable), "w", stderr)) return "stderr could not be redirected";
  for (int call = 0; call < 2; ++call) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key) != kRegErrorCantOpen)
      return "a call did not answer ERROR_CANTOPEN";
  }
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
  const std::string folder = scratch.Path().string();
  EXPECT_EQ(StderrOfTwoCalls(scratch, folder), "registry: cannot open the registry file \"" + folder +
                                                   "\" (QX_REGISTRY): unable to open database file\n");
}

TEST(PlatformRegistry, AFileThatIsNoDatabaseIsNamedOnceAndLeftAsItWas) {
  qxtest::ScratchDir scratch("qx-registry-");
  const std::string file = (scratch.Path() / "registry.db").string();
  const std::string text(4096, 'x');
  std::ofstream(file) << text;
  EXPECT_EQ(StderrOfTwoCalls(scratch, file),
            "registry: cannot open the registry file \"" + file + "\" (QX_REGISTRY): file is not a database\n");
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), text);
}

}  // namespace
