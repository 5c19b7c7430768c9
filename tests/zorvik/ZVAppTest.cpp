// The application object: installing it and the patch utility's own object.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "zorvik/ServiceRegistry.h"
#include "zorvik/StringUtils.h"
#include "zorvik/ZVCoreSHPatchApp.h"

namespace {

TEST(ZVApp, InstallAndFetch) {
  ZVAppInterface* before = ZVApp();
  auto* app = new ZVCoreSHPatchAppInterface;
  ZVSetApp(app);
  EXPECT_EQ(ZVApp(), app);
  ZVSetApp(before);
  EXPECT_EQ(ZVApp(), before);
  delete app;
}

// The patch utility's object with a version word of the test's choice, which
// counts how often it is asked for it.
class VersionedApp : public ZVCoreSHPatchAppInterface {
 public:
  explicit VersionedApp(uint32_t version) : m_version(version) {}
  uint32_t GetAppVersion() override {
    ++asked;
    return m_version;
  }
  std::atomic<int> asked{0};

 private:
  uint32_t m_version;
};

// The version word is asked of an installed object once and then kept, but
// every installation asks again: also of an object made where the one before
// it was, and none while no object is installed.
TEST(ZVApp, VersionIsAskedOnceForEachInstallation) {
  ZVAppInterface* before = ZVApp();
  ZVSetApp(nullptr);
  EXPECT_EQ(ZVAppVersion(), 0u);
  // Never destroyed: the object's end would stop the core.
  alignas(VersionedApp) static unsigned char storage[sizeof(VersionedApp)];
  auto* first = ::new (static_cast<void*>(storage)) VersionedApp(0x21018001);
  ZVSetApp(first);
  EXPECT_EQ(ZVAppVersion(), 0x21018001u);
  EXPECT_EQ(ZVAppVersion(), 0x21018001u);
  EXPECT_EQ(first->asked.load(), 1);
  auto* second = ::new (static_cast<void*>(storage)) VersionedApp(0x09002100);  // at the same address
  ZVSetApp(second);
  EXPECT_EQ(ZVAppVersion(), 0x09002100u);
  EXPECT_EQ(second->asked.load(), 1);
  ZVSetApp(nullptr);
  EXPECT_EQ(ZVAppVersion(), 0u);
  ZVSetApp(before);
  EXPECT_EQ(ZVAppVersion(), before ? before->GetAppVersion() : 0u);
}

// An application replaced while its version word is being asked (here by
// the application itself, as another thread could) does not leave its word
// kept for the one installed after it.
class ReplacingApp : public VersionedApp {
 public:
  ReplacingApp(uint32_t version, ZVAppInterface* next) : VersionedApp(version), m_next(next) {}
  uint32_t GetAppVersion() override {
    const uint32_t word = VersionedApp::GetAppVersion();
    if (m_next) ZVSetApp(m_next);
    m_next = nullptr;
    return word;
  }

 private:
  ZVAppInterface* m_next;
};

TEST(ZVApp, AWordAskedOfAReplacedApplicationIsNotKept) {
  ZVAppInterface* before = ZVApp();
  alignas(VersionedApp) static unsigned char nextStorage[sizeof(VersionedApp)];
  alignas(ReplacingApp) static unsigned char firstStorage[sizeof(ReplacingApp)];
  auto* next = ::new (static_cast<void*>(nextStorage)) VersionedApp(0x22008000);
  auto* first = ::new (static_cast<void*>(firstStorage)) ReplacingApp(0x21018001, next);
  ZVSetApp(first);
  EXPECT_EQ(ZVAppVersion(), 0x21018001u);  // the answer of the application asked
  EXPECT_EQ(ZVApp(), next);
  EXPECT_EQ(ZVAppVersion(), 0x22008000u);
  EXPECT_EQ(ZVAppVersion(), 0x22008000u);
  EXPECT_EQ(next->asked.load(), 1);
  ZVSetApp(before);
}

// Threads that ask together right after an installation all get the word.
TEST(ZVApp, ThreadsAskingAtOnceAfterAnInstallationAgree) {
  ZVAppInterface* before = ZVApp();
  alignas(VersionedApp) static unsigned char storage[sizeof(VersionedApp)];
  auto* app = ::new (static_cast<void*>(storage)) VersionedApp(0x20006000);
  ZVSetApp(app);
  std::vector<uint32_t> got(8);
  std::vector<std::thread> threads;
  for (uint32_t& word : got) threads.emplace_back([&word] { word = ZVAppVersion(); });
  for (std::thread& t : threads) t.join();
  for (uint32_t word : got) EXPECT_EQ(word, 0x20006000u);
  ZVSetApp(before);
}

TEST(ZVCoreSHPatchApp, AnswersInInterfaceOrder) {
  ZVCoreSHPatchAppInterface object;
  ZVAppInterface& app = object;
  const std::string name = "zorvik SmartHeap Registry Patch Utility";
  EXPECT_EQ(app.GetAppName(), name);
  EXPECT_EQ(app.GetAppFamilyName(), name);
  EXPECT_EQ(app.GetAppVersion(), 0x21018001u);
  EXPECT_EQ(app.GetReleaseVersion(), 0x21018001u);
  EXPECT_EQ((app.GetReleaseVersion() >> 12) & 0xF, 8u);  // a release build
  EXPECT_STREQ(app.GetAppVersionText(), "21.0");
  EXPECT_STREQ(app.GetReleaseVersionText(), "21.0");
  EXPECT_STREQ(app.GetAppYearText(), "20XX");
  EXPECT_STREQ(app.GetAppYearReleaseText(), "20XX RX");
  EXPECT_EQ(app.GetAppDisplayName(), name);
  EXPECT_EQ(app.GetPrefsName(), name);
  EXPECT_STREQ(app.GetAppSubName(), "");
  EXPECT_EQ(app.GetAppNumber(), 1);
  EXPECT_FALSE(app.UsesOwnPrefsSection());
  EXPECT_FALSE(app.IsRTVariant());
  EXPECT_FALSE(app.IsKesuVariant());
  EXPECT_FALSE(app.IsQxrtEngine());
  EXPECT_FALSE(app.IsEmbeddedVariant());
  EXPECT_EQ(app.PrepareAppPath(), 0);
  EXPECT_FALSE(app.GetModeFlag());
  const uint8_t src[] = {3, 'a', 'b', 'c'};
  uint8_t dest[8] = {};
  EXPECT_EQ(app.CopyPStr(12345, dest, src), 0);
  EXPECT_EQ(std::memcmp(dest, src, 4), 0);
  EXPECT_STREQ(app.GetAppLicenseText(), "N/A");
  EXPECT_EQ(&app.GetAppEmptyString(), &StringUtils::EmptyNarrowString());
  app.Reserved1();
  EXPECT_EQ(app.Reserved2(), 0);
  EXPECT_EQ(app.Reserved3(5), 0);
  EXPECT_EQ(app.Reserved4(), 0);
  EXPECT_EQ(app.Reserved5(), 0);
  app.Reserved6();
  EXPECT_EQ(app.Reserved7(), 0);
  EXPECT_EQ(app.Reserved8(1, 2, 3), 0);
  EXPECT_EQ(app.Reserved9(1, 2, 3), 0);
  EXPECT_EQ(app.Reserved10(), 0);
}

// The object lives as long as the core runs: its end stops the core.
TEST(ZVCoreSHPatchApp, DestructorStopsTheCore) {
  auto* app = new ZVCoreSHPatchAppInterface;
  ZVSetApp(app);
  ASSERT_EQ(ZVCoreInitServices(), kNoError);
  ASSERT_EQ(ZVCoreInitSecondStage(), kNoError);
  StringUtilsLocaleCache_Service* cache = StringUtilsLocaleCacheService();
  EXPECT_TRUE(IsServiceRunning(cache));
  ZVSetApp(nullptr);
  delete app;
  EXPECT_FALSE(IsServiceRunning(StringUtilsLocaleCacheService()));
}

}  // namespace
