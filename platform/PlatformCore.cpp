// Process-level services of the platform layer on Linux: debugger output on
// stderr, the tracer check, process ending, the tick count, random bytes,
// module loading and call-chain capture.
#include "zorvik/Platform.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace qxplatform {

namespace {

// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, uint32_t cp) {
  // The branch is chosen by how many bits the code point needs: below 0x80 one byte, below 0x800
  // two, below 0x10000 three, else four; for example U+20AC gives 0xE2 0x82 0xAC.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One write(2) per line, so lines of several threads never interleave.
void WriteLine(std::string& line) {
  // Each call ends exactly one line; an empty or null message still writes a lone newline.
  if (line.empty() || line.back() != '\n') line += '\n';
  const char* p = line.data();
  size_t left = line.size();
  // write(2) may take fewer bytes than asked, so the loop resumes at the first unwritten byte; an
  // error or a zero return drops the rest of the line.
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Windows-1252 bytes 0x80..0x9F; the rest of the page equals Latin-1.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

}  // namespace

void OutputDebugStringW(const char16_t* text) {
  std::string line;
  if (text) {
    for (const char16_t* p = text; *p; ++p) {
      uint32_t cp = *p;
      // A high surrogate followed by a low one joins into one code point, e.g. 0xD83D 0xDE00 gives
      // 0x1F600; reading p[1] stays inside the string because *p is not the terminator. A
      // surrogate without its partner becomes U+FFFD.
      if (cp >= 0xD800 && cp <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (p[1] - 0xDC00);
        ++p;
      } else if (cp >= 0xD800 && cp <= 0xDFFF) {
        cp = 0xFFFD;
      }
      AppendUtf8(line, cp);
    }
  }
  WriteLine(line);
}

void OutputDebugStringA(const char* text) {
  std::string line;
  if (text) {
    // Bytes are read as Windows-1252: 0x80..0x9F go through the table (0x80 becomes U+20AC), every
    // other byte is the same code point as in Latin-1.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
      AppendUtf8(line, (*p >= 0x80 && *p < 0xA0) ? kCp1252High[*p - 0x80] : *p);
  }
  WriteLine(line);
}

bool IsDebuggerPresent() {
  // The kernel lists the process id of an attached ptrace tracer on the TracerPid line, 0 when
  // none; an unreadable file or a missing line counts as no debugger.
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return false;
  char buf[256];
  long tracer = 0;
  while (std::fgets(buf, sizeof buf, f)) {
    if (std::strncmp(buf, "TracerPid:", 10) == 0) {
      tracer = std::strtol(buf + 10, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return tracer != 0;
}

void DebugBreak() {
  // The signal is raised only under a tracer, because an untraced SIGTRAP by default ends the
  // process with a core dump.
  if (IsDebuggerPresent()) ::raise(SIGTRAP);
}

// _exit ends at once, without atexit handlers or flushing stdio buffers.
void TerminateCurrentProcess(uint32_t exitCode) { ::_exit(static_cast<int>(exitCode)); }

uint32_t GetTickCount() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Milliseconds of the monotonic clock truncated to 32 bits, so the value wraps after 2^32 ms,
  // about 49.7 days; callers must compare by difference.
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

bool RtlGenRandom(void* buffer, uint32_t length) {
  // A null buffer is accepted only with length zero, which succeeds at once.
  if (!buffer && length) return false;
  auto* out = static_cast<unsigned char*>(buffer);
  uint32_t done = 0;
  while (done < length) {
    // getrandom may return fewer bytes than asked or be interrupted; EINTR retries, any other
    // error leaves the remainder to /dev/urandom.
    const ssize_t got = ::getrandom(out + done, length - done, 0);
    if (got > 0) {
      done += static_cast<uint32_t>(got);
    } else if (got < 0 && errno != EINTR) {
      break;
    }
  }
  if (done == length) return true;
  // A kernel without the call (or a sandbox that refuses it): the device.
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (done < length) {
    const ssize_t got = ::read(fd, out + done, length - done);
    if (got > 0) {
      done += static_cast<uint32_t>(got);
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return done == length;
}

namespace {
// Windows module names map to shared objects: "x.dll" becomes "libx.so"; a
// name that is absent is simply not loaded.
std::string SharedObjectName(const char* fileName) {
  // Only the last path part is kept; "C:\\bin\\Foo.dll" becomes "libFoo.so", while "Foo.Dll" or
  // "foo.so" comes back unchanged as its base name.
  std::string name(fileName);
  size_t slash = name.find_last_of("\\/");
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  size_t len = base.size();
  if (len > 4 && (base.compare(len - 4, 4, ".dll") == 0 || base.compare(len - 4, 4, ".DLL") == 0))
    return "lib" + base.substr(0, len - 4) + ".so";
  return base;
}
}  // namespace

HMODULE LoadLibraryA(const char* fileName) {
  if (!fileName || !*fileName) return nullptr;
  // RTLD_LOCAL keeps the object's symbols out of global lookup, so they are reached only through
  // GetProcAddress on this handle.
  return ::dlopen(SharedObjectName(fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
}

namespace {
// A library installed the Linux way is loaded under its versioned name
// ("libx.so.21"), which the plain name does not match: the path of the loaded
// object named `soName` followed by a version of digits and dots, or empty.
std::string LoadedVersionOf(const std::string& soName) {
  struct Search {
    const std::string* soName;
    std::string path;
  } search{&soName, std::string()};
  ::dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) -> int {
        auto* s = static_cast<Search*>(data);
        if (!info->dlpi_name) return 0;
        const char* slash = std::strrchr(info->dlpi_name, '/');
        const char* base = slash ? slash + 1 : info->dlpi_name;
        const std::string& want = *s->soName;
        // The loaded name must be the wanted name followed by a dot: "libx.so.21" matches
        // "libx.so", "libx.so.21a" is then rejected by the digits-and-dots check, and "libxy.so.1"
        // fails at the dot test.
        if (std::strncmp(base, want.c_str(), want.size()) != 0 || base[want.size()] != '.') return 0;
        const char* version = base + want.size() + 1;
        if (!*version || std::strspn(version, "0123456789.") != std::strlen(version)) return 0;
        s->path = info->dlpi_name;
        // Returning 1 stops the iteration, so the first matching object in load order wins.
        return 1;
      },
      &search);
  return search.path;
}
}  // namespace

HMODULE GetModuleHandleA(const char* fileName) {
  // A null name returns the handle of the main program, as dlopen does for a null file.
  if (!fileName) return ::dlopen(nullptr, RTLD_NOW);
  const std::string name = SharedObjectName(fileName);
  // RTLD_NOLOAD only finds objects already loaded; nothing is loaded here, so an absent library
  // yields null.
  if (HMODULE module = ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD)) return module;
  const std::string versioned = LoadedVersionOf(name);
  return versioned.empty() ? nullptr : ::dlopen(versioned.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

void* GetProcAddress(HMODULE module, const char* name) {
  if (!module || !name) return nullptr;
  return ::dlsym(module, name);
}

uint32_t CaptureStackBackTrace(uint32_t skip, uint32_t maxFrames, void** frames) {
  if (!frames || maxFrames == 0) return 0;
  constexpr int kMax = 128;
  void* all[kMax];
  int n = ::backtrace(all, kMax);
  // The frame of this function is dropped on top of the caller's skip count; skip 0 starts at the
  // caller.
  uint32_t first = skip + 1;  // this function's own frame
  uint32_t count = 0;
  // Since at most 128 frames are captured, a deeper stack is cut off there whatever maxFrames
  // allows.
  for (uint32_t i = first; i < static_cast<uint32_t>(n) && count < maxFrames; ++i) frames[count++] = all[i];
  return count;
}

bool DescribeCodeAddress(const void* address, char* symbol, size_t symbolSize, uintptr_t* offset,
                         char* module, size_t moduleSize) {
  // Outputs are cleared first, so on failure the caller sees empty text and offset 0.
  if (symbol && symbolSize) symbol[0] = 0;
  if (module && moduleSize) module[0] = 0;
  if (offset) *offset = 0;
  Dl_info info;
  if (!address || ::dladdr(address, &info) == 0) return false;
  if (module && moduleSize && info.dli_fname) {
    const char* base = std::strrchr(info.dli_fname, '/');
    std::snprintf(module, moduleSize, "%s", base ? base + 1 : info.dli_fname);
  }
  if (info.dli_sname) {
    if (symbol && symbolSize) std::snprintf(symbol, symbolSize, "%s", info.dli_sname);
    // The offset is measured from the nearest symbol when dladdr names one, otherwise from the
    // module's load base.
    if (offset) *offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_saddr);
  } else if (offset) {
    *offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase);
  }
  return true;
}

}  // namespace qxplatform
