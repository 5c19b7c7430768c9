#include "TestSupport.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace qxtest {

namespace {
std::mutex gMutex;
std::vector<Report>* gReports = nullptr;

void CaptureProc(const char* file, int32_t line, int32_t level, uint32_t id, const char* text, int32_t) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gReports) gReports->push_back(Report{file ? file : "", line, level, id, text ? text : ""});
}
}  // namespace

std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  int nibbles = 0;
  unsigned value = 0;
  for (char c : hex) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c == ' ' || c == '\n' || c == '\t') continue;
    else throw std::invalid_argument("not a hex digit in Bytes()");
    value = value * 16 + static_cast<unsigned>(d);
    if (++nibbles == 2) {
      out.push_back(static_cast<uint8_t>(value));
      nibbles = 0;
      value = 0;
    }
  }
  if (nibbles) throw std::invalid_argument("odd number of hex digits in Bytes()");
  return out;
}

std::string Hex(const void* data, size_t size) {
  std::string out;
  const auto* p = static_cast<const uint8_t*>(data);
  char buf[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", p[i]);
    if (i) out += ' ';
    out += buf;
  }
  return out;
}

ReportCapture::ReportCapture() {
  std::lock_guard<std::mutex> lock(gMutex);
  gReports = new std::vector<Report>;
  m_previous = SetDebugOutputProc(&CaptureProc);
}

ReportCapture::~ReportCapture() {
  SetDebugOutputProc(m_previous);
  std::lock_guard<std::mutex> lock(gMutex);
  delete gReports;
  gReports = nullptr;
}

std::vector<Report> ReportCapture::Reports() const {
  std::lock_guard<std::mutex> lock(gMutex);
  return *gReports;
}

void ReportCapture::Clear() {
  std::lock_guard<std::mutex> lock(gMutex);
  gReports->clear();
}

std::vector<Report> ReportCapture::WithId(uint32_t id) const {
  std::vector<Report> out;
  for (const Report& r : Reports())
    if (r.id == id) out.push_back(r);
  return out;
}

bool ReportCapture::Has(uint32_t id, const std::string& text) const {
  for (const Report& r : Reports())
    if (r.id == id && r.text == text) return true;
  return false;
}

}  // namespace qxtest
