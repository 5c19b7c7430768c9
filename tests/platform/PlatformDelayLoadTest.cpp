// The delayed-load notification and the binding of a core build in a process
// without a pre-core initialiser (no type library is loaded here).
#include "zorvik/PlatformDelayLoad.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint32_t> gNotifications;

uintptr_t RenamingHook(uint32_t notification, DelayLoadInfo* info) {
  gNotifications.push_back(notification);
  if (notification == dliNotePreLoadLibrary) info->szDll = "zorvik_AT_21_0.dll";
  return 0x1234;
}

class DelayLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    m_saved = DelayLoadNotifyHook;
    gNotifications.clear();
  }
  void TearDown() override { DelayLoadNotifyHook = m_saved; }
  PfnDliHook m_saved = nullptr;
};

TEST_F(DelayLoad, NotificationGoesToTheInstalledHook) {
  DelayLoadNotifyHook = nullptr;
  DelayLoadInfo info = {sizeof(DelayLoadInfo), "zorvik_SH_21_0.dll"};
  EXPECT_EQ(NotifyDelayLoad(dliNotePreLoadLibrary, &info), 0u);
  EXPECT_STREQ(info.szDll, "zorvik_SH_21_0.dll");

  DelayLoadNotifyHook = RenamingHook;
  EXPECT_EQ(NotifyDelayLoad(dliStartProcessing, &info), 0x1234u);
  EXPECT_STREQ(info.szDll, "zorvik_SH_21_0.dll");
  EXPECT_EQ(NotifyDelayLoad(dliNotePreLoadLibrary, &info), 0x1234u);
  EXPECT_STREQ(info.szDll, "zorvik_AT_21_0.dll");
  EXPECT_EQ(gNotifications, (std::vector<uint32_t>{dliStartProcessing, dliNotePreLoadLibrary}));
}

TEST_F(DelayLoad, ABindAfterTheCoreAskedForItsBuildChangesNothing) {
  // Nothing bound a build before the memory manager read its switches.
  EXPECT_STREQ(GetBoundCoreBuild(), "");
  DelayLoadNotifyHook = RenamingHook;
  // The loader's notification still goes out, and the record's name comes back.
  EXPECT_STREQ(BindDelayLoadedCoreBuild("zorvik_SH_21_0.dll"), "zorvik_AT_21_0.dll");
  EXPECT_EQ(gNotifications, std::vector<uint32_t>{dliNotePreLoadLibrary});
  EXPECT_STREQ(GetBoundCoreBuild(), "");
}

}  // namespace
