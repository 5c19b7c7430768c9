// Profile strings on Linux: a small self-contained INI reader. The core's own
// INI library needs the memory manager and the file services; this one only
// needs the C library, because its first caller runs while the type library
// is still loading.
#include "zorvik/PlatformProfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "zorvik/PlatformCodePage.h"
#include "zorvik/PlatformFiles.h"

namespace qxplatform {

namespace {

bool NativeName(const char* name, std::string* native) {
  if (!name || !*name) return false;
  const size_t length = std::strlen(name);
  if (length >= 32768) return false;
  std::u16string wide(length + 1, u'\0');
  if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), static_cast<int32_t>(wide.size())) <= 0) return false;
  return NativeFileName(wide.c_str(), native);
}

bool ReadWholeFile(const char* fileName, std::string* bytes) {
  std::string native;
  if (!NativeName(fileName, &native)) return false;
  // Without blocking, a FIFO opens at once (instead of waiting for a writer)
  // and is then refused with every other file that is not regular.
  int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  char chunk[4096];
  while (bytes->size() < kMaxProfileFileBytes) {
    size_t want = sizeof chunk;
    if (kMaxProfileFileBytes - bytes->size() < want) want = kMaxProfileFileBytes - bytes->size();
    ssize_t n = ::read(fd, chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes->append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

void TrimInPlace(const char** begin, const char** end) {
  while (*begin < *end && IsBlank(**begin)) ++*begin;
  while (*end > *begin && IsBlank((*end)[-1])) --*end;
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const char* begin, const char* end, const char* name) {
  const char* nb = name;
  const char* ne = name + std::strlen(name);
  TrimInPlace(&nb, &ne);
  if (end - begin != ne - nb) return false;
  for (; begin < end; ++begin, ++nb)
    if (FoldAscii(*begin) != FoldAscii(*nb)) return false;
  return true;
}

// Finds the value of key in the first section named `section`; false when
// the section or the key is missing.
bool FindValue(const std::string& text, const char* section, const char* key, std::string* value) {
  const char* p = text.data();
  const char* const end = p + text.size();
  bool inSection = false;
  bool sectionSeen = false;
  while (p < end) {
    const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!lineEnd) lineEnd = end;
    const char* b = p;
    const char* e = lineEnd;
    p = lineEnd < end ? lineEnd + 1 : end;
    TrimInPlace(&b, &e);
    if (b == e || *b == ';') continue;
    if (*b == '[') {
      const char* close = static_cast<const char*>(std::memchr(b, ']', static_cast<size_t>(e - b)));
      if (!close) continue;
      if (inSection) return false;  // only the first section of the name counts
      const char* nb = b + 1;
      const char* ne = close;
      TrimInPlace(&nb, &ne);
      inSection = !sectionSeen && SameName(nb, ne, section);
      sectionSeen = sectionSeen || inSection;
      continue;
    }
    if (!inSection) continue;
    const char* eq = static_cast<const char*>(std::memchr(b, '=', static_cast<size_t>(e - b)));
    if (!eq) continue;
    const char* kb = b;
    const char* ke = eq;
    TrimInPlace(&kb, &ke);
    if (!SameName(kb, ke, key)) continue;
    const char* vb = eq + 1;
    const char* ve = e;
    TrimInPlace(&vb, &ve);
    if (ve - vb >= 2 && (*vb == '"' || *vb == '\'') && ve[-1] == *vb) {
      ++vb;
      --ve;
    }
    value->assign(vb, static_cast<size_t>(ve - vb));
    return true;
  }
  return false;
}

uint32_t CopyOut(const char* text, size_t length, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  if (length > size - 1) length = size - 1;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<uint32_t>(length);
}

}  // namespace

uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue, char* buffer,
                                  uint32_t size, const char* fileName) {
  if (!section || !key) return CopyOut("", 0, buffer, size);
  std::string text;
  std::string value;
  if (ReadWholeFile(fileName, &text) && FindValue(text, section, key, &value))
    return CopyOut(value.data(), value.size(), buffer, size);
  const char* db = defaultValue ? defaultValue : "";
  const char* de = db + std::strlen(db);
  TrimInPlace(&db, &de);
  return CopyOut(db, static_cast<size_t>(de - db), buffer, size);
}

bool PathFileExistsA(const char* path) {
  std::string native;
  if (!NativeName(path, &native)) return false;
  struct stat st;
  return ::stat(native.c_str(), &st) == 0;
}

}  // namespace qxplatform
