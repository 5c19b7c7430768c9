// Helpers shared by every test suite: byte strings written as hex text, and
// the capture of debug reports through the output procedure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "zorvik/DebugStream.h"

namespace qxtest {

// "00 05 0A ff" -> {0x00, 0x05, 0x0a, 0xff}; blanks are ignored.
std::vector<uint8_t> Bytes(const std::string& hex);
// {0x00, 0x05} -> "00 05" (upper-case, one blank between bytes).
std::string Hex(const void* data, size_t size);
inline std::string Hex(const std::vector<uint8_t>& bytes) { return Hex(bytes.data(), bytes.size()); }

struct Report {
  std::string file;
  int32_t line;
  int32_t level;
  uint32_t id;
  std::string text;
};

// Captures every report made while it lives (reports of all threads), and
// restores the previous output procedure when it ends. One at a time.
class ReportCapture {
 public:
  ReportCapture();
  ~ReportCapture();
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  std::vector<Report> Reports() const;
  void Clear();
  // The reports with this id.
  std::vector<Report> WithId(uint32_t id) const;
  bool Has(uint32_t id, const std::string& text) const;
  // The reports made in one source file, named by its path's tail
  // ("ResourceManager.cpp", "zorvik/MemoryManager.cpp"): what the component
  // under test said, whatever else the process reported meanwhile (starting a
  // service may describe the processor, and some processors make reports).
  std::vector<Report> From(const std::string& sourceFile) const;
  // The reports made in the sources of one folder of the tree ("typhold/").
  std::vector<Report> Under(const std::string& folder) const;

 private:
  DebugOutputProcPtr m_previous;
};

// A new, empty folder of the running test's own in the system's temporary
// folder, named from `prefix`, the test and a random part: runs by other users,
// other checkouts or other targets at the same time never share one.
std::filesystem::path NewScratchDir(const std::string& prefix);

// Such a folder, removed with everything in it when the object goes.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix) : m_path(NewScratchDir(prefix)) {}
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Makes a FIFO (a named pipe) at `path`; false when it cannot.
bool MakeFifo(const std::filesystem::path& path);

// Runs `probe` in a forked copy of this process that a watchdog ends after a
// minute, so that a call that would never return fails the test instead of
// hanging it. The probe answers what went wrong, or an empty text; the test
// fails with that text unless the probe ended in time with an empty one.
void ExpectEndsInTime(const std::function<std::string()>& probe);

// A scenario that runs in a process of its own: it returns what went wrong,
// or an empty text.
using Scenario = std::string (*)();

// Runs the current test again in a new process of this test program, with
// these environment variables set from the start (settings that the core reads
// while it loads need a fresh process; a forked child would inherit the
// settings already read). There, `scenario` runs instead of the test and ends
// the process. On the 32-bit target the program is started through the
// emulator the build names, never through the kernel. The child's TMPDIR is a
// folder of its own that is removed when it has ended. Fails the test with the
// child's output unless the scenario succeeded.
void RunInFreshProcess(const std::vector<std::pair<const char*, const char*>>& env, Scenario scenario);

}  // namespace qxtest
