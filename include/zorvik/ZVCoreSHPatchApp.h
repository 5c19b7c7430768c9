// The application object of varnock, the heap-configuration patch utility:
// installed with ZVSetApp before the core starts and alive until the core has
// stopped, whose stops its destructor runs. Tests use it as the running
// application.
#pragma once

#include <string>

#include "zorvik/ZVApp.h"

class ZVCoreSHPatchAppInterface : public ZVAppInterface {
 public:
  static constexpr const char* kAppName = "zorvik SmartHeap Registry Patch Utility";
  // Stage field 8: a release build, so debug clash recording stays off.
  static constexpr uint32_t kVersion = 0x21018001;

  // Stops the core: the second stage, then the services.
  ~ZVCoreSHPatchAppInterface() override;
  const char* GetAppName() override { return kAppName; }
  const char* GetAppFamilyName() override { return kAppName; }
  uint32_t GetAppVersion() override { return kVersion; }
  uint32_t GetReleaseVersion() override { return kVersion; }
  const char* GetAppVersionText() override { return "21.0"; }
  const char* GetReleaseVersionText() override { return "21.0"; }
  const char* GetAppYearText() override { return "20XX"; }
  const char* GetAppYearReleaseText() override { return "20XX RX"; }
  const char* GetAppDisplayName() override { return GetPrefsName(); }
  const char* GetPrefsName() override { return kAppName; }
  const char* GetAppSubName() override { return ""; }
  int32_t GetAppNumber() override { return 1; }
  bool UsesOwnPrefsSection() override { return false; }
  bool IsRTVariant() override { return false; }
  bool IsKesuVariant() override { return false; }
  bool IsQxrtEngine() override { return false; }
  bool IsEmbeddedVariant() override { return false; }
  int32_t PrepareAppPath() override { return 0; }
  bool GetModeFlag() override { return false; }
  // Copies the source PStr into the destination.
  int32_t CopyPStr(int32_t ignored, unsigned char* dest, const unsigned char* src) override;
  const char* GetAppLicenseText() override { return "N/A"; }
  const std::string& GetAppEmptyString() override;
  void Reserved1() override {}
  int32_t Reserved2() override { return 0; }
  int32_t Reserved3(int32_t) override { return 0; }
  int32_t Reserved4() override { return 0; }
  int32_t Reserved5() override { return 0; }
  void Reserved6() override {}
  int32_t Reserved7() override { return 0; }
  int32_t Reserved8(int32_t, int32_t, int32_t) override { return 0; }
  int32_t Reserved9(int32_t, int32_t, int32_t) override { return 0; }
  int32_t Reserved10() override { return 0; }
};
