// The COM-style string and blob objects: the self-owning counted strings
// (narrow and UTF-16) with their interface ids, the string over a long-string
// handle, and the two blobs. The variant's plain functions take names and
// texts through them, and the flex-data faces pass text and bytes in them.
#include "typhold/VYLStr.h"

#include <clocale>
#include <cstring>
#include <limits>
#include <type_traits>

#include "zorvik/DebugStream.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/Platform.h"
#include "zorvik/PlatformCodePage.h"

namespace typhold {

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IVYStr = {0x55DF0000 + 1000, 0xAE32, 0x11D3, {0xAD, 0x4D, 0x00, 0x50, 0x04, 0x16, 0x95, 0x9D}};
const IID IID_IVYWStr = {0x55DF0000 + 1001, 0xAE32, 0x11D3, {0xAD, 0x4D, 0x00, 0x50, 0x04, 0x16, 0x95, 0x9D}};

}  // namespace typhold

using typhold::E_FAIL;
using typhold::E_NOINTERFACE;
using typhold::E_OUTOFMEMORY;
using typhold::HRESULT;
using typhold::IID;

namespace {

constexpr uint32_t kIdBadCStrBuffer = 0x224688FF;
constexpr uint32_t kIdForeignBlock = 0x313A0D51;

// IUnknown's id as some callers write it: the third 32-bit word (bytes 8 to
// 11 of the id) may read 0x000000C0 or 0x0000C000.
bool IsUnknownId(const IID& iid) {
  if (iid == typhold::IID_IUnknown) return true;
  IID alt = typhold::IID_IUnknown;
  alt.Data4[0] = 0x00;
  alt.Data4[1] = 0xC0;
  return iid == alt;
}

}  // namespace

// --- Counted strings -----------------------------------------------------------------

template <class T, class Traits>
CVYStrBase<T, Traits>::CVYStrBase(const char16_t* text, int32_t count) {
  if (!text || count < 1) return;
  if constexpr (std::is_same_v<T, char>) {
    const int32_t needed = WideCharToMultiByte(CP_ACP, 0, text, count, nullptr, 0, nullptr, nullptr);
    if (needed < 1) return;
    m_text.resize(static_cast<size_t>(needed));
    WideCharToMultiByte(CP_ACP, 0, text, count, &m_text[0], needed, nullptr, nullptr);
  } else {
    m_text.assign(reinterpret_cast<const T*>(text), static_cast<size_t>(count));
  }
}

template <class T, class Traits>
HRESULT CVYStrBase<T, Traits>::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_NOINTERFACE;
  if (IsUnknownId(iid) || iid == CVYStrTraits<T>::Id()) {
    *out = static_cast<typename CVYStrTraits<T>::Interface*>(this);
    AddRef();
    return typhold::S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

template <class T, class Traits>
uint32_t CVYStrBase<T, Traits>::AddRef() {
  return static_cast<uint32_t>(InterlockedIncrement(&m_refCount));
}

template <class T, class Traits>
uint32_t CVYStrBase<T, Traits>::Release() {
  const int32_t count = InterlockedDecrement(&m_refCount);
  if (count == 0) delete this;
  return static_cast<uint32_t>(count);
}

template <class T, class Traits>
HRESULT CVYStrBase<T, Traits>::SetSize(int32_t size, bool) {
  // The size is compared unsigned, so a negative one asks for more than an
  // element count can say: it cannot grow.
  const uint32_t n = static_cast<uint32_t>(size);
  if (n > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return E_OUTOFMEMORY;
  try {
    m_text.resize(n);
  } catch (...) {
  }
  return m_text.size() == n ? typhold::S_OK : E_OUTOFMEMORY;
}

template class CVYStrBase<char>;
template class CVYStrBase<char16_t>;

// --- The string over a handle -----------------------------------------------------------

CVYLStr::CVYLStr(const char* text) { CopyFromCStr(text); }

CVYLStr::CVYLStr(const char* bytes, int32_t length) { CopyFromCStr(bytes, length); }

// A null handle leaves the string without a handle of its own.
CVYLStr::CVYLStr(LStrHandle text) {
  if (text) CopyFromLStr(text);
}

ZvErr CVYLStr::CopyFromCStr(const char* text) { return CopyFromCStr(text, text ? StrLen(text) : 0); }

ZvErr CVYLStr::CopyFromCStr(const char* bytes, int32_t length) { return m_text.Assign(bytes, length); }

ZvErr CVYLStr::CopyFromLStr(LStrHandle text) {
  if (!text || !*text) return m_text.Assign(nullptr, 0);
  return m_text.Assign((*text)->str, (*text)->cnt);
}

void CVYLStr::CopyToCStr(int32_t size, char* buffer) const {
  if (size <= 0 || !buffer) {
    DbgReport(__FILE__, __LINE__, kDbgFatal, kIdBadCStrBuffer, "CVYLStr::CopyToCStr: no room for the text");
    return;
  }
  m_text.CopyToCStr(buffer, size);
}

void CVYLStr::CopyToPStr(unsigned char* buffer) const { m_text.CopyToPStr(buffer); }

HRESULT CVYLStr::QueryInterface(const IID&, void**) { return E_FAIL; }

const char* CVYLStr::GetReadPtr() const {
  const LStrHandle h = m_text.Handle();
  return (h && *h) ? reinterpret_cast<const char*>((*h)->str) : nullptr;
}

char* CVYLStr::GetWritePtr() { return const_cast<char*>(GetReadPtr()); }

int32_t CVYLStr::GetSize() const {
  const LStrHandle h = m_text.Handle();
  return (h && *h) ? (*h)->cnt : 0;
}

HRESULT CVYLStr::SetSize(int32_t size, bool) { return m_text.Resize(size); }

// --- Blobs ---------------------------------------------------------------------------------

CVYLBlob::~CVYLBlob() { delete m_str; }

HRESULT CVYLBlob::QueryInterface(const IID&, void**) { return E_FAIL; }

const unsigned char* CVYLBlob::GetReadPtr() const {
  return m_str ? reinterpret_cast<const unsigned char*>(m_str->GetReadPtr()) : nullptr;
}

int32_t CVYLBlob::GetSize() const { return m_str ? m_str->GetSize() : 0; }

unsigned char* CVYLBlob::GetWritePtr() {
  return m_str ? reinterpret_cast<unsigned char*>(m_str->GetWritePtr()) : nullptr;
}

HRESULT CVYLBlob::SetSize(int32_t size, bool shrink) { return m_str ? m_str->SetSize(size, shrink) : E_FAIL; }

HRESULT CVYLBlobNoDispose::QueryInterface(const IID&, void**) { return E_FAIL; }

HRESULT CVYLBlobNoDispose::SetSize(int32_t size, bool shrink) {
  if (size == m_size) return typhold::S_OK;
  if (size < 0) return E_OUTOFMEMORY;
  if (size > m_size || shrink) {
    if (m_notOurs) {
      DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdForeignBlock,
                "CVYLBlobNoDispose::SetSize(): Trying to free a pointer we didn't allocate");
      return E_FAIL;
    }
    if (m_block) DSDisposePtr(m_block);
    m_block = size > 0 ? DSNewPtr(static_cast<uint32_t>(size)) : nullptr;
    m_notOurs = 0;
    m_size = m_block ? size : 0;
  }
  return m_block ? typhold::S_OK : E_OUTOFMEMORY;
}

// --- Text into a string handle -----------------------------------------------------------------

ZvErr CopyIVYStrToNewLStrHandle(const IVYStr* text, LStrHandle* out) {
  if (!out || !text) return kBadArgument;
  const int32_t size = text->GetSize();
  auto h = reinterpret_cast<LStrHandle>(DSNewHClr(static_cast<uint32_t>(size > 0 ? size : 0) + 4));
  if (!h) return kOutOfMemory;
  *out = h;
  const char* chars = text->GetReadPtr();
  if (!chars) return kNoError;
  // Up to the first NUL, and never past the object's size.
  size_t n = 0;
  while (static_cast<int32_t>(n) < size && chars[n]) ++n;
  (*h)->cnt = static_cast<int32_t>(n);
  std::memcpy((*h)->str, chars, n);
  return kNoError;
}

// --- The locale of the system code page ----------------------------------------------------------

namespace {

_locale_t gACPLocale = nullptr;

// Made once, on the first call or else while the library loads; the unload
// frees it and leaves null behind for whatever runs after.
void MakeACPLocale() {
  struct Owner {
    Owner() { gACPLocale = _create_locale(LC_ALL, ".ACP"); }
    ~Owner() {
      _locale_t locale = gACPLocale;
      gACPLocale = nullptr;
      _free_locale(locale);
    }
  };
  static Owner owner;
}

const bool gACPLocaleMadeAtLoad = (MakeACPLocale(), true);

}  // namespace

_locale_t GetACPLocale() {
  MakeACPLocale();
  return gACPLocale;
}
