// The shell-link stand-in: a reader of the ".lnk" binary format behind the
// link-object interfaces, and the per-thread apartment bookkeeping.
#include "zorvik/PlatformShellLink.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zorvik/PlatformCodePage.h"
#include "zorvik/PlatformFiles.h"

namespace qxplatform {

const GUID CLSID_ShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID IID_IShellLinkW = {0x000214F9, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID IID_IPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Compares field by field rather than with one memcmp of the struct, so padding bytes never take
// part; QueryInterface and CoCreateInstance rely on it for every interface and class check.
bool operator==(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 && std::memcmp(a.Data4, b.Data4, 8) == 0;
}

namespace {

// --- Apartments ----------------------------------------------------------------

enum class Apartment { kNone, kSingle, kMulti };
// Apartment state is per thread: a model set by one thread's CoInitializeEx is never seen by
// another, and CoCreateInstance on a thread that never initialized fails.
thread_local Apartment t_apartment = Apartment::kNone;
thread_local int32_t t_initCount = 0;

// --- The .lnk format -------------------------------------------------------------

constexpr uint32_t kHeaderSize = 0x4C;
// Bits of the link flags word read at offset 0x14; kVolumeIDAndLocalBasePath is instead a bit of
// the link-info flags read by ParseLink.
constexpr uint32_t kHasTargetIDList = 0x1;
constexpr uint32_t kHasLinkInfo = 0x2;
constexpr uint32_t kForceNoLinkInfo = 0x100;
constexpr uint32_t kVolumeIDAndLocalBasePath = 0x1;
const uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Little-endian readers with no bounds check: callers must first prove at + 4 (or at + 2) is
// within the vector.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// A NUL-terminated system code page string at [at, end); false when it runs off.
bool AnsiAt(const std::vector<uint8_t>& b, size_t at, size_t end, std::u16string* out) {
  out->clear();
  size_t n = at;
  while (n < end && b[n] != 0) ++n;
  // No terminator before end means the string runs past its block, which is reported as failure
  // rather than truncated.
  if (n >= end) return false;
  // An empty string succeeds with an empty result; MultiByteToWideChar is not called with a zero
  // count.
  if (n == at) return true;
  const char* text = reinterpret_cast<const char*>(&b[at]);
  const int32_t count = static_cast<int32_t>(n - at);
  int32_t units = MultiByteToWideChar(CP_ACP, 0, text, count, nullptr, 0);
  if (units <= 0) return false;
  out->resize(static_cast<size_t>(units));
  return MultiByteToWideChar(CP_ACP, 0, text, count, &(*out)[0], units) == units;
}

// Reads UTF-16LE units two bytes at a time; a trailing odd byte before end is ignored, and a
// missing terminator returns false.
bool UnicodeAt(const std::vector<uint8_t>& b, size_t at, size_t end, std::u16string* out) {
  out->clear();
  for (size_t i = at; i + 1 < end; i += 2) {
    char16_t c = Le16(b, i);
    if (c == 0) return true;
    out->push_back(c);
  }
  return false;
}

// The target path of a link file's bytes: S_OK with the path, S_FALSE when
// the link holds no path (an item-ID list only), E_FAIL when malformed.
HRESULT ParseLink(const std::vector<uint8_t>& b, std::u16string* target) {
  target->clear();
  // Rejects files shorter than the header, whose first field is not the header size, or whose
  // bytes at offset 4 do not match kLinkClsid.
  if (b.size() < kHeaderSize || Le32(b, 0) != kHeaderSize || std::memcmp(&b[4], kLinkClsid, 16) != 0) return E_FAIL;
  const uint32_t flags = Le32(b, 0x14);
  size_t at = kHeaderSize;
  if (flags & kHasTargetIDList) {
    if (at + 2 > b.size()) return E_FAIL;
    // Skips the item-ID list by its 16-bit length prefix; a length that runs past the file is
    // caught by the 0x1C bounds check that follows.
    at += 2 + Le16(b, at);
  }
  if (!(flags & kHasLinkInfo) || (flags & kForceNoLinkInfo)) return S_FALSE;
  if (at + 0x1C > b.size()) return E_FAIL;
  const size_t info = at;
  const uint32_t size = Le32(b, info);
  const uint32_t headerSize = Le32(b, info + 4);
  const uint32_t infoFlags = Le32(b, info + 8);
  // The header must fit inside the block, and the block inside the file, so every Le32 below stays
  // in range.
  if (size < 0x1C || info + size > b.size() || headerSize < 0x1C || headerSize > size) return E_FAIL;
  if (!(infoFlags & kVolumeIDAndLocalBasePath)) return S_FALSE;
  const size_t end = info + size;
  const uint32_t baseOffset = Le32(b, info + 0x10);
  const uint32_t suffixOffset = Le32(b, info + 0x18);
  uint32_t baseOffsetU = 0, suffixOffsetU = 0;
  // A header of at least 0x24 bytes holds the two Unicode offsets at 0x1C and 0x20; a nonzero
  // Unicode offset takes priority over its ANSI one.
  if (headerSize >= 0x24) {
    baseOffsetU = Le32(b, info + 0x1C);
    suffixOffsetU = Le32(b, info + 0x20);
  }
  std::u16string base, suffix;
  bool ok = baseOffsetU ? (baseOffsetU < size && UnicodeAt(b, info + baseOffsetU, end, &base))
                        : (baseOffset < size && AnsiAt(b, info + baseOffset, end, &base));
  if (!ok) return E_FAIL;
  // The suffix is optional: with both offsets zero, ok stays true and the suffix stays empty.
  if (suffixOffsetU)
    ok = suffixOffsetU < size && UnicodeAt(b, info + suffixOffsetU, end, &suffix);
  else if (suffixOffset)
    ok = suffixOffset < size && AnsiAt(b, info + suffixOffset, end, &suffix);
  if (!ok) return E_FAIL;
  *target = base + suffix;
  // A base and suffix that are both empty count as no path, not as an error.
  return target->empty() ? S_FALSE : S_OK;
}

class ShellLink : public IShellLinkW, public IPersistFile {
 public:
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (!out) return E_INVALIDARG;
    if (iid == IID_IShellLinkW) {
      *out = static_cast<IShellLinkW*>(this);
    } else if (iid == IID_IPersistFile) {
      *out = static_cast<IPersistFile*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++m_refs; }
  // Deletes the object when the count reaches zero; the destructor is private so only this path
  // can free it.
  uint32_t Release() override {
    uint32_t left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  HRESULT Load(const char16_t* fileName, uint32_t /*mode*/) override {
    std::string native;
    if (!NativeFileName(fileName, &native)) return STG_E_FILENOTFOUND;
    std::FILE* f = std::fopen(native.c_str(), "rb");
    if (!f) return STG_E_FILENOTFOUND;
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    size_t n;
    // The size cap is checked before each append, so up to one extra chunk past 1 MiB may be kept.
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0 && bytes.size() < (1u << 20))
      bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    HRESULT hr = ParseLink(bytes, &m_target);
    // S_FALSE from ParseLink becomes S_OK, leaving m_target empty; GetPath then reports S_FALSE.
    return hr == E_FAIL ? E_FAIL : S_OK;
  }
  HRESULT Resolve(void*, uint32_t) override { return S_OK; }
  HRESULT GetPath(char16_t* file, int32_t capacity, void*, uint32_t) override {
    if (!file || capacity <= 0) return E_INVALIDARG;
    // Truncates to capacity - 1 units to leave room for the NUL: with capacity 5 and a 10-unit
    // target, 4 units are copied and file[4] = 0, still returning S_OK.
    size_t n = m_target.size() < static_cast<size_t>(capacity - 1) ? m_target.size() : static_cast<size_t>(capacity - 1);
    std::memcpy(file, m_target.data(), n * sizeof(char16_t));
    file[n] = 0;
    return m_target.empty() ? S_FALSE : S_OK;
  }

 private:
  ~ShellLink() override = default;
  uint32_t m_refs = 1;
  std::u16string m_target;
};

}  // namespace

HRESULT CoInitializeEx(void*, uint32_t model) {
  Apartment wanted = (model & COINIT_APARTMENTTHREADED) ? Apartment::kSingle : Apartment::kMulti;
  if (t_apartment == Apartment::kNone) {
    t_apartment = wanted;
    t_initCount = 1;
    return S_OK;
  }
  // A second call with a different model is refused and not counted, so it needs no matching
  // CoUninitialize.
  if (t_apartment != wanted) return RPC_E_CHANGED_MODE;
  ++t_initCount;
  return S_FALSE;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  // Calls beyond the number of successful initializations are ignored; the last matching one
  // returns the thread to no apartment.
  if (t_initCount > 0 && --t_initCount == 0) t_apartment = Apartment::kNone;
}

HRESULT CoCreateInstance(const GUID& clsid, IUnknown* outer, uint32_t /*context*/, const GUID& iid, void** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (t_apartment == Apartment::kNone) return CO_E_NOTINITIALIZED;
  if (outer || !(clsid == CLSID_ShellLink)) return REGDB_E_CLASSNOTREG;
  // The object starts with one reference; a successful QueryInterface adds a second, and the
  // Release drops back to one owned by the caller, or frees the object when the interface is
  // refused.
  ShellLink* link = new ShellLink();
  HRESULT hr = static_cast<IShellLinkW*>(link)->QueryInterface(iid, out);
  static_cast<IShellLinkW*>(link)->Release();
  return hr;
}

}  // namespace qxplatform
