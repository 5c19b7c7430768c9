// Shortcut resolution: every ".lnk" component of a file name, with the prefix
// before it, is replaced by the shortcut's target, so that a folder shortcut
// can stand in the middle of a path.
//
// The link object lives in a single-threaded apartment. A thread that already
// belongs to the other model cannot host it, so the resolution then runs on a
// short-lived thread of its own that initialises its apartment itself; this
// is the only thread the core library starts.
#include "zorvik/Shortcut.h"

#include <system_error>
#include <thread>

#include "zorvik/DebugStream.h"
#include "zorvik/PlatformFiles.h"
#include "zorvik/PlatformShellLink.h"

namespace {
constexpr uint32_t kIdNoInterface = 0x50a70501;
constexpr uint32_t kIdComInit = 0x50a70502;
constexpr uint32_t kIdThreadFailed = 0x50a70503;
constexpr uint32_t kIdNotInitialized = 0x50a70504;
constexpr uint32_t kIdCoInitFailed = 0x50a70505;

constexpr int32_t kMaxPath = 260;

struct ResolveContext {
  std::u16string* path;
  bool initializeCom;
};

bool EndsWithLnk(const std::u16string& name) {
  if (name.size() <= 4) return false;
  const char16_t* ext = u".lnk";
  for (size_t i = 0; i < 4; ++i) {
    char16_t c = name[name.size() - 4 + i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    if (c != ext[i]) return false;
  }
  return true;
}

bool Exists(const std::u16string& name) { return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool ResolveInApartment(ResolveContext* context) {
  if (context->initializeCom) {
    HRESULT hr = CoInitialize(nullptr);
    if (hr < 0) {
      DebugStream ds(__FILE__, __LINE__, kDbgError, kIdComInit);
      ds << "Failed to initialize COM in ResolveInApartment. Error Code: " << DbgFmtHex(static_cast<uint32_t>(hr));
      ds.Process();
      return false;
    }
  }
  bool resolved = false;
  IShellLinkW* link = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link));
  if (hr < 0 || !link) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, kIdNoInterface);
    ds << "Failed to retrieve IShellLink interface. Windows may not be properly installed. Error Code: "
       << DbgFmtHex(static_cast<uint32_t>(hr));
    ds.Process();
  } else {
    IPersistFile* file = nullptr;
    // One unit more than a path may have, so that a target too long for
    // MAX_PATH shows as one that fills the buffer instead of being cut to a
    // shorter path that may exist.
    char16_t buffer[kMaxPath + 1] = {};
    if (link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)) >= 0 && file &&
        file->Load(context->path->c_str(), STGM_READ) >= 0 && link->Resolve(nullptr, SLR_NO_UI | SLR_NOSEARCH) >= 0 &&
        link->GetPath(buffer, kMaxPath + 1, nullptr, 0) >= 0) {
      std::u16string target(buffer);
      // A target of the longest length is taken only when it exists.
      if (!target.empty() && (target.size() < kMaxPath - 1 || (target.size() == kMaxPath - 1 && Exists(target)))) {
        *context->path = target;
        resolved = true;
      }
    }
    if (file) file->Release();
    link->Release();
  }
  if (context->initializeCom) CoUninitialize();
  return resolved;
}
}  // namespace

bool Win32ResolveShortCut(std::u16string& name) {
  if (!EndsWithLnk(name)) {
    if (name.size() > 4 && Exists(name)) return false;
    name += u".lnk";
    if (!Exists(name)) {
      name.resize(name.size() - 4);
      return false;
    }
  }
  ResolveContext context{&name, false};
  HRESULT hr = CoInitialize(nullptr);
  if (hr == RPC_E_CHANGED_MODE) {
    context.initializeCom = true;
    bool result = false;
    try {
      std::thread worker([&] { result = ResolveInApartment(&context); });
      worker.join();
    } catch (const std::system_error& e) {
      DebugStream ds(__FILE__, __LINE__, kDbgError, kIdThreadFailed);
      ds << "Failed to create ResolveInApartment thread. Error Code: " << static_cast<int32_t>(e.code().value());
      ds.Process();
      return false;
    }
    return result;
  }
  if (hr == S_OK)
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdNotInitialized,
              "Win32ResolveShortCut called from thread that wasn't CoInitialized().");
  if (hr == S_OK || hr == S_FALSE) {
    bool result = ResolveInApartment(&context);
    CoUninitialize();
    return result;
  }
  DebugStream ds(__FILE__, __LINE__, kDbgError, kIdCoInitFailed);
  ds << "CoInitialize failed. Error Code: " << DbgFmtHex(static_cast<uint32_t>(hr));
  ds.Process();
  return false;
}

bool ResolveShortcutsInPath(std::u16string& path) {
  bool changed = false;
  size_t a = path.find(u'\\', 1);
  while (a != std::u16string::npos) {
    std::u16string prefix = path.substr(0, a);
    if (Win32ResolveShortCut(prefix)) {
      // Exactly one backslash joins the target and the rest.
      size_t cut = (!prefix.empty() && prefix.back() == u'\\') ? a + 1 : a;
      path.replace(0, cut, prefix);
      changed = true;
      size_t next = prefix.size() + (prefix.back() == u'\\' ? 0 : 1);
      a = next < path.size() ? path.find(u'\\', next) : std::u16string::npos;
    } else {
      a = path.find(u'\\', a + 1);
    }
  }
  bool last = Win32ResolveShortCut(path);
  return last || changed;
}
