// The COM-style buffer objects through which text and bytes cross the
// library's COM-style faces: the interface template IVYBuffer<T> with its
// narrow (IVYStr), wide (IVYWStr, UTF-16) and byte (IVYBlob) forms, and four
// implementations:
// - CVYStrBase<T>: a reference-counted string that owns itself and answers
//   QueryInterface;
// - CVYLStr: an IVYStr over a long-string handle, owned by its creator;
// - CVYLBlob: an IVYBlob forwarding to an owned CVYLStr;
// - CVYLBlobNoDispose: an IVYBlob over a plain pointer block, which may be
//   the caller's.
//
// The COM declarations are the library's own, in namespace typhold so that
// they never meet the platform layer's.
#pragma once

#include <cstdint>
#include <string>

#include "zorvik/PlatformCodePage.h"
#include "zorvik/SharedStrings.h"
#include "zorvik/ZVMemory.h"
#include "zorvik/ZVStrings.h"
#include "zorvik/ZvErr.h"

namespace typhold {

using HRESULT = int32_t;

// An interface id in the Windows GUID layout.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
using IID = GUID;

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);

// {00000000-0000-0000-C000-000000000046}
extern const IID IID_IUnknown;
// The base {55DF0000-AE32-11D3-AD4D-00500416959D} plus 1000 and 1001.
extern const IID IID_IVYStr;
extern const IID IID_IVYWStr;

// Three operations in three slots, and no destructor: objects are released,
// not deleted, through it.
class IUnknown {
 public:
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

}  // namespace typhold

template <class T>
class IVYBuffer : public typhold::IUnknown {
 public:
  virtual const T* GetReadPtr() const = 0;
  // The element count.
  virtual int32_t GetSize() const = 0;
  virtual T* GetWritePtr() = 0;
  // A result code.
  virtual typhold::HRESULT SetSize(int32_t size, bool shrink) = 0;
  virtual ~IVYBuffer() = default;
};

class IVYStr : public IVYBuffer<char> {};
class IVYWStr : public IVYBuffer<char16_t> {};
class IVYBlob : public IVYBuffer<unsigned char> {};

// The interface a string class of element type T implements, and its id.
template <class T>
struct CVYStrTraits;
template <>
struct CVYStrTraits<char> {
  using Interface = IVYStr;
  static const typhold::IID& Id() { return typhold::IID_IVYStr; }
};
template <>
struct CVYStrTraits<char16_t> {
  using Interface = IVYWStr;
  static const typhold::IID& Id() { return typhold::IID_IVYWStr; }
};

// A string object that counts its references with locked operations and
// deletes itself at the last Release; it starts with the creator's reference.
template <class T, class Traits = std::char_traits<T>>
class CVYStrBase : public CVYStrTraits<T>::Interface, public ZVHeapObject {
 public:
  CVYStrBase() = default;
  // The narrow string of `count` UTF-16 units (none: empty) in the system
  // code page; a failed conversion keeps what it got.
  CVYStrBase(const char16_t* text, int32_t count);

  typhold::HRESULT QueryInterface(const typhold::IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  const T* GetReadPtr() const override { return m_text.c_str(); }
  int32_t GetSize() const override { return static_cast<int32_t>(m_text.size()); }
  T* GetWritePtr() override { return &m_text[0]; }
  // Grows with zero elements or truncates; E_OUTOFMEMORY (the text kept)
  // when it cannot grow.
  typhold::HRESULT SetSize(int32_t size, bool shrink) override;

 private:
  int32_t m_refCount = 1;
  std::basic_string<T, Traits> m_text;
};

using CVYStr = CVYStrBase<char>;
using CVYWStr = CVYStrBase<char16_t>;

extern template class CVYStrBase<char>;
extern template class CVYStrBase<char16_t>;

// An IVYStr over a long-string handle that it owns; its creator deletes it
// (AddRef and Release do nothing).
class CVYLStr : public IVYStr, public ZVHeapObject {
 public:
  CVYLStr() = default;
  explicit CVYLStr(const char* text);
  CVYLStr(const char* bytes, int32_t length);
  explicit CVYLStr(LStrHandle text);
  ~CVYLStr() override = default;

  ZvErr CopyFromCStr(const char* text);
  ZvErr CopyFromCStr(const char* bytes, int32_t length);
  ZvErr CopyFromLStr(LStrHandle text);
  // Ends the process for a size below 1 or a null buffer.
  void CopyToCStr(int32_t size, char* buffer) const;
  void CopyToPStr(unsigned char* buffer) const;
  LStrHandle GetHandle() const { return m_text.Handle(); }

  typhold::HRESULT QueryInterface(const typhold::IID& iid, void** out) override;
  uint32_t AddRef() override { return 0; }
  uint32_t Release() override { return 0; }
  const char* GetReadPtr() const override;
  int32_t GetSize() const override;
  char* GetWritePtr() override;
  // The core's status of the resize.
  typhold::HRESULT SetSize(int32_t size, bool shrink) override;

 private:
  QXString m_text;
};

// An IVYBlob that forwards to the CVYLStr its creator gives it, and deletes
// that string.
class CVYLBlob : public IVYBlob, public ZVHeapObject {
 public:
  ~CVYLBlob() override;

  typhold::HRESULT QueryInterface(const typhold::IID& iid, void** out) override;
  uint32_t AddRef() override { return 0; }
  uint32_t Release() override { return 0; }
  const unsigned char* GetReadPtr() const override;
  int32_t GetSize() const override;
  unsigned char* GetWritePtr() override;
  typhold::HRESULT SetSize(int32_t size, bool shrink) override;

  CVYLStr* m_str = nullptr;
};

// An IVYBlob over a pointer block. Over a caller's bytes (m_notOurs 1) it
// never frees nor replaces them; an empty one allocates its block on the
// first growth and hands it on: its destructor frees nothing.
#pragma pack(push, 1)
class CVYLBlobNoDispose : public IVYBlob, public ZVHeapObject {
 public:
  typhold::HRESULT QueryInterface(const typhold::IID& iid, void** out) override;
  uint32_t AddRef() override { return 0; }
  uint32_t Release() override { return 0; }
  const unsigned char* GetReadPtr() const override { return m_block; }
  int32_t GetSize() const override { return m_size; }
  unsigned char* GetWritePtr() override { return m_block; }
  // Equal: nothing. Larger, or smaller with shrink: a new block of the size
  // (refused with E_FAIL and a report over a caller's bytes). E_OUTOFMEMORY
  // when no block is held afterwards.
  typhold::HRESULT SetSize(int32_t size, bool shrink) override;

  unsigned char* m_block = nullptr;
  int32_t m_size = 0;
  uint8_t m_notOurs = 0;
};
#pragma pack(pop)

// A new string handle (cleared, GetSize + 4 bytes) holding the object's text
// up to its first NUL: 1 for a null output or object, 2 without memory.
ZvErr CopyIVYStrToNewLStrHandle(const IVYStr* text, LStrHandle* out);

// The locale of the system code page (all categories), made while the
// library loads; null once its unload has freed it.
qxplatform::_locale_t GetACPLocale();
