// The running application of the type library's tests: the patch utility's
// application object, with the version word a test asks for, installed for
// the lifetime of the object.
#pragma once

#include <cstdint>

#include "zorvik/ZVCoreSHPatchApp.h"

namespace qxtest {

class ScopedTestApp : public ZVCoreSHPatchAppInterface {
 public:
  explicit ScopedTestApp(uint32_t version = ZVCoreSHPatchAppInterface::kVersion)
      : m_version(version), m_previous(ZVApp()) {
    ZVSetApp(this);
  }
  ~ScopedTestApp() override { ZVSetApp(m_previous); }
  ScopedTestApp(const ScopedTestApp&) = delete;
  ScopedTestApp& operator=(const ScopedTestApp&) = delete;

  uint32_t GetAppVersion() override { return m_version; }
  uint32_t GetReleaseVersion() override { return m_version; }

 private:
  uint32_t m_version;
  ZVAppInterface* m_previous;
};

}  // namespace qxtest
