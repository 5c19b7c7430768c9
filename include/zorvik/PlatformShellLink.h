// The shell-link object and the per-thread COM apartment it lives in.
//
// The link object reads the target of a ".lnk" file from the file's own
// binary format: the header, the optional item-ID list (skipped), and the
// link information's local base path and common path suffix, in their ANSI
// (system code page) or Unicode forms. A link that holds only an item-ID list
// loads but has no path. Apartments are emulated per thread: the first
// initialisation answers S_OK, a further one of the same model S_FALSE, one
// of the other model RPC_E_CHANGED_MODE; objects can be made only on a thread
// that is initialised.
#pragma once

#include <cstdint>

#include "zorvik/Platform.h"
#include "zorvik/PlatformNamespace.h"

namespace qxplatform {

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
bool operator==(const GUID& a, const GUID& b);

inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
inline constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002u);

inline constexpr uint32_t COINIT_MULTITHREADED = 0x0;
inline constexpr uint32_t COINIT_APARTMENTTHREADED = 0x2;
inline constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
inline constexpr uint32_t STGM_READ = 0x0;
inline constexpr uint32_t SLR_NO_UI = 0x1;
inline constexpr uint32_t SLR_NOSEARCH = 0x10;

extern const GUID CLSID_ShellLink;
extern const GUID IID_IShellLinkW;
extern const GUID IID_IPersistFile;

// CoInitialize(reserved) is the apartment-threaded initialisation.
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, uint32_t model);
void CoUninitialize();

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

class IPersistFile : public IUnknown {
 public:
  virtual HRESULT Load(const char16_t* fileName, uint32_t mode) = 0;
};

class IShellLinkW : public IUnknown {
 public:
  virtual HRESULT Resolve(void* window, uint32_t flags) = 0;
  // The target; S_FALSE with an empty buffer when the link has no path.
  virtual HRESULT GetPath(char16_t* file, int32_t capacity, void* findData, uint32_t flags) = 0;
};

HRESULT CoCreateInstance(const GUID& clsid, IUnknown* outer, uint32_t context, const GUID& iid, void** out);

}  // namespace qxplatform
