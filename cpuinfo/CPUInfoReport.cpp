// The one way out for every message of the CPU information code: a formatted
// "file(line): text" handed to the callback that the core library installs.
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "CPUInfoInternal.h"
#include "zorvik/CPUInfo.h"

namespace {
std::atomic<CPUInfoErrorReportCallback> g_callback{nullptr};
}

void SetCPUInfoErrorReportCallback(CPUInfoErrorReportCallback callback) { g_callback.store(callback); }

namespace {
int32_t VFormat(char* buffer, uint32_t size, const char* format, va_list args) {
  if (buffer == nullptr || size == 0 || format == nullptr) return -1;
  const int n = std::vsnprintf(buffer, size, format, args);
  if (n < 0 || static_cast<uint32_t>(n) >= size) return -1;
  return n;
}
}  // namespace

int32_t CPUInfoSnprintf(char* buffer, uint32_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t n = VFormat(buffer, size, format, args);
  va_end(args);
  return n;
}

void ReportCPUInfoMessage(bool condition, const char* sourceFile, int32_t line, uint32_t level,
                          const char* message) {
  if (condition) return;
  char text[1024];
  // A message too long for the buffer is still sent, cut at the buffer's end.
  CPUInfoSnprintf(text, sizeof text, "%s(%d): %s", sourceFile != nullptr ? sourceFile : "",
                  static_cast<int>(line), message != nullptr ? message : "<NULL>");
  text[sizeof text - 1] = '\0';
  CPUInfoErrorReportCallback callback = g_callback.load();
  if (callback != nullptr) callback(level, text);
}

void ReportCPUInfof(const char* file, int32_t line, uint32_t level, const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  if (VFormat(message, sizeof message, format, args) < 0) message[sizeof message - 1] = '\0';
  va_end(args);
  ReportCPUInfoMessage(false, file, line, level, message);
}
