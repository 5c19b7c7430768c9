// A registry file of a test's own: QX_REGISTRY names a fresh file while the
// object lives, and the file and its lock file are removed (and the variable
// restored) after.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "zorvik/PlatformHeap.h"

namespace qxtest {

class TempRegistry {
 public:
  TempRegistry() {
    bool found = false;
    char previous[4096];
    uint32_t n = GetEnvironmentVariableA("QX_REGISTRY", previous, sizeof(previous), &found);
    m_hadPrevious = found && n < sizeof(previous);
    if (m_hadPrevious) m_previous = previous;
    std::random_device random;
    m_file = (std::filesystem::temp_directory_path() /
              ("qx-registry-" + std::to_string(random()) + std::to_string(random()) + ".db"))
                 .string();
    SetEnvironmentVariableA("QX_REGISTRY", m_file.c_str());
  }
  ~TempRegistry() {
    SetEnvironmentVariableA("QX_REGISTRY", m_hadPrevious ? m_previous.c_str() : nullptr);
    std::error_code ignored;
    std::filesystem::remove(m_file, ignored);
    // The lock file that processes with open key handles hold beside it.
    std::filesystem::remove(m_file + "-lock", ignored);
  }
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;
  const std::string& File() const { return m_file; }

 private:
  std::string m_file;
  std::string m_previous;
  bool m_hadPrevious = false;
};

}  // namespace qxtest
