// The registry calls of the platform layer: the lock that keeps a process's
// work through its key handles apart from other processes' work.
#include "zorvik/PlatformRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "TempRegistry.h"
#include "zorvik/PlatformLastError.h"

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

}  // namespace
