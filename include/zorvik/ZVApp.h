// The running application's description: installed once per process by the
// program before the core starts, queried by every library of the system.
#pragma once

#include <cstdint>
#include <string>

#include "zorvik/ZVMemory.h"

class ZVAppInterface : public ZVHeapObject {
 public:
  virtual ~ZVAppInterface() = default;
  virtual const char* GetAppName() = 0;
  virtual const char* GetAppFamilyName() = 0;
  // The running version word, compared with stored versions.
  virtual uint32_t GetAppVersion() = 0;
  // Its stage field (bits 12 to 15) equal to 8 marks a release build.
  virtual uint32_t GetReleaseVersion() = 0;
  virtual const char* GetAppVersionText() = 0;
  virtual const char* GetReleaseVersionText() = 0;
  virtual const char* GetAppYearText() = 0;
  virtual const char* GetAppYearReleaseText() = 0;
  virtual const char* GetAppDisplayName() = 0;
  virtual const char* GetPrefsName() = 0;
  virtual const char* GetAppSubName() = 0;
  virtual int32_t GetAppNumber() = 0;
  virtual bool UsesOwnPrefsSection() = 0;
  virtual bool IsRTVariant() = 0;
  virtual bool IsKesuVariant() = 0;
  virtual bool IsQxrtEngine() = 0;
  virtual bool IsEmbeddedVariant() = 0;
  virtual int32_t PrepareAppPath() = 0;
  virtual bool GetModeFlag() = 0;
  virtual int32_t CopyPStr(int32_t ignored, unsigned char* dest, const unsigned char* src) = 0;
  virtual const char* GetAppLicenseText() = 0;
  virtual const std::string& GetAppEmptyString() = 0;
  virtual void Reserved1() = 0;
  virtual int32_t Reserved2() = 0;
  virtual int32_t Reserved3(int32_t) = 0;
  virtual int32_t Reserved4() = 0;
  virtual int32_t Reserved5() = 0;
  virtual void Reserved6() = 0;
  virtual int32_t Reserved7() = 0;
  virtual int32_t Reserved8(int32_t, int32_t, int32_t) = 0;
  virtual int32_t Reserved9(int32_t, int32_t, int32_t) = 0;
  virtual int32_t Reserved10() = 0;
};

// Installs the application object (it stays the caller's); null before.
void ZVSetApp(ZVAppInterface* app);
ZVAppInterface* ZVApp();
// The installed object's version word (GetAppVersion), 0 while none is
// installed. Asked of the object on the first call after each installation
// and kept until the next: an application's version does not change while it
// runs.
uint32_t ZVAppVersion();
