// The process's arguments on Linux: /proc/self/cmdline holds them as
// NUL-terminated strings one after another. Read with plain file calls so it
// works while libraries are still loading.
#include "zorvik/PlatformProcessArgs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qxplatform {

namespace {

std::string ReadCmdline() {
  std::string bytes;
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char chunk[4096];
  while (bytes.size() < kMaxProcessArgsBytes) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  if (bytes.size() > kMaxProcessArgsBytes) {
    // Keep whole arguments only: cut after the last terminator within bounds.
    size_t end = bytes.rfind('\0', kMaxProcessArgsBytes - 1);
    bytes.resize(end == std::string::npos ? 0 : end + 1);
  }
  return bytes;
}

}  // namespace

std::vector<std::string> GetProcessArguments() {
  std::vector<std::string> args;
  const std::string bytes = ReadCmdline();
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    args.emplace_back(bytes, start, end - start);
    start = end + 1;
  }
  return args;
}

std::string GetCommandLineA() {
  std::string line;
  const std::vector<std::string> args = GetProcessArguments();
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line += ' ';
    line += args[i];
  }
  return line;
}

}  // namespace qxplatform
