// Helpers shared by every test suite: byte strings written as hex text, and
// the capture of debug reports through the output procedure.
#pragma once

#include <cstdint>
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

 private:
  DebugOutputProcPtr m_previous;
};

}  // namespace qxtest
