// The registry wrapper of the core library: key, value and enumeration
// objects over the platform's registry calls. Each object records the Windows
// code of its last registry call (a root object, which all threads share, the
// calling thread's own); failures in the registry give 4000, null
// arguments 1 (with code 87) and a lack of memory 2 (with code 14). Queries
// answer null on failure and never let an exception out.
#include "zorvik/WinRegistry.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "zorvik/DebugStream.h"
#include "zorvik/PlatformLastError.h"
#include "zorvik/QXExcept.h"

namespace {

// Recorded as the last error when a required argument is null.
constexpr uint32_t kErrorInvalidParameter = ERROR_INVALID_PARAMETER;
// Recorded as the last error when an allocation fails.
constexpr uint32_t kErrorOutOfMemory = static_cast<uint32_t>(kRegErrorOutOfMemory);

// The text must not be null. The copy includes the NUL, is null when allocation fails, and is
// freed with ZVFree.
char* CopyText(const char* text) {
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(ZVMalloc(length + 1));
  if (copy) std::memcpy(copy, text, length + 1);
  return copy;
}

// Lets AutoDeletor free a ZVMalloc text on every way out of a scope, a throw included.
struct ZVFreeDeletor {
  void operator()(char* block) const { ZVFree(block); }
};

// The exception carries the error and text, but the file and line are those of this function, not
// of the caller.
[[noreturn]] void Fail(ZvErr error, const char* text) { throw QXExcept(error, text, __FILE__, __LINE__); }

// A thread's state for the root objects, one per view; their query buffers
// are freed when the thread ends.
struct RootCallStates {
  // Copying is deleted because the destructor frees the buffers, and two copies would free them
  // twice.
  RootCallStates() = default;
  RootCallStates(const RootCallStates&) = delete;
  RootCallStates& operator=(const RootCallStates&) = delete;
  ~RootCallStates() {
    for (WinRegistryCallState& state : views) ZVFree(state.queryBuffer);
  }
  // Index 0 is the default view and index 1 the 64-bit view, as Calls picks them.
  WinRegistryCallState views[2];
};

}  // namespace

// --- WinRegistryKey -------------------------------------------------------------

WinRegistryKey::WinRegistryKey(HKEY handle, const char* parentPath, const char* name, uint32_t view)
    : m_handle(handle), m_owned(0), m_view(view) {
  // A null parent throws kBadArgument, while a null name is treated as the empty name.
  if (!parentPath) Fail(kBadArgument, "Registry Key Parent Name cannot be NULL");
  if (!name) name = "";
  // Only keys with a non-empty parent path are owned, that is the sub-keys made by OpenOrCreate.
  // The roots of GetHKLMRootKey pass "", so their handle is never closed, Release never deletes
  // them, and their call state is per thread.
  m_owned = *parentPath ? 1 : 0;
  m_name = CopyText(name);
  size_t parentLength = std::strlen(parentPath);
  size_t nameLength = std::strlen(name);
  m_path = static_cast<char*>(ZVMalloc(parentLength + 1 + nameLength + 1));
  // Both allocations are tried before the check, so either failure frees both blocks (ZVFree
  // returns on null) and throws kOutOfMemory.
  if (!m_name || !m_path) {
    ZVFree(m_name);
    ZVFree(m_path);
    Fail(kOutOfMemory, "Out of Memory");
  }
  // The path is parent, a backslash, then name. For example, "HKEY_LOCAL_MACHINE" and "Software"
  // need 18+1+8+1 = 28 bytes and give "HKEY_LOCAL_MACHINE\Software". An empty parent gives the
  // name alone and leaves one byte spare.
  char* p = m_path;
  if (parentLength) {
    std::memcpy(p, parentPath, parentLength);
    p += parentLength;
    *p++ = '\\';
  }
  std::memcpy(p, name, nameLength + 1);
}

WinRegistryKey::~WinRegistryKey() {
  // A root's predefined handle is left open. A root's query buffers belong to RootCallStates and
  // are freed when its thread ends, not here.
  if (m_handle && m_owned) RegCloseKey(m_handle);
  ZVFree(m_name);
  ZVFree(m_path);
  ZVFree(m_calls.queryBuffer);
}

WinRegistryCallState& WinRegistryKey::Calls() {
  // A root object is shared by every thread, so its last error and query buffer come from the
  // calling thread's state for the root's view. An owned key keeps one state of its own.
  if (m_owned) return m_calls;
  static thread_local RootCallStates t_roots;
  return t_roots.views[m_view == kRegistry64BitView ? 1 : 0];
}

// Calls is not const, since the first call on a thread creates its root states. For a root this
// answers the calling thread's code.
uint32_t WinRegistryKey::GetErrorCode() const { return const_cast<WinRegistryKey*>(this)->Calls().lastError; }

int32_t WinRegistryKey::GetSubKeyCount() {
  WinRegistryCallState& calls = Calls();
  uint32_t count = 0;
  calls.lastError = static_cast<uint32_t>(RegQueryInfoKeyA(m_handle, nullptr, nullptr, nullptr, &count, nullptr,
                                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  // Gives -1 on failure, with the registry's code left in the last error.
  return calls.lastError == ERROR_SUCCESS ? static_cast<int32_t>(count) : -1;
}

int32_t WinRegistryKey::GetValueCount() {
  WinRegistryCallState& calls = Calls();
  uint32_t count = 0;
  calls.lastError = static_cast<uint32_t>(RegQueryInfoKeyA(m_handle, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                           nullptr, &count, nullptr, nullptr, nullptr, nullptr));
  // Same query as GetSubKeyCount, reading the count of values instead of sub-keys.
  return calls.lastError == ERROR_SUCCESS ? static_cast<int32_t>(count) : -1;
}

ZvErr WinRegistryKey::OpenOrCreate(const char* name, bool create, bool writable, IWinRegistryKey** key) {
  WinRegistryCallState& calls = Calls();
  // On a null argument *key is left untouched.
  if (!name || !key) {
    calls.lastError = kErrorInvalidParameter;
    return kBadArgument;
  }
  *key = nullptr;
  HKEY handle = nullptr;
  LSTATUS status;
  if (create) {
    // Creating always asks for full access. The view is OR-ed into the access mask, so the sub-key
    // is opened in the same view as this key.
    status = RegCreateKeyExA(m_handle, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | m_view, nullptr,
                             &handle, nullptr);
  } else {
    // Opening asks for read access, or for full access when writable.
    status = RegOpenKeyExA(m_handle, name, 0, (writable ? KEY_ALL_ACCESS : KEY_READ) | m_view, &handle);
  }
  calls.lastError = static_cast<uint32_t>(status);
  // On a registry failure *key stays null and the code is the registry's own.
  if (status != ERROR_SUCCESS) return kRegistryFailure;
  // The new object copies its texts; when it cannot, the handle must not be
  // left open behind the caller's back.
  WinRegistryKey* subKey = nullptr;
  // A nothrow new is null only when the object's storage fails. The constructor's Fail throws
  // instead, and the catch turns that into the same null.
  try {
    subKey = new (std::nothrow) WinRegistryKey(handle, m_path, name, m_view);
  } catch (...) {
    subKey = nullptr;
  }
  if (!subKey) {
    calls.lastError = kErrorOutOfMemory;
    RegCloseKey(handle);
    return kOutOfMemory;
  }
  *key = subKey;
  return kNoError;
}

ZvErr WinRegistryKey::OpenSubKey(const std::string& name, bool writable, IWinRegistryKey** key) {
  return OpenSubKey(name.c_str(), writable, key);
}
ZvErr WinRegistryKey::OpenSubKey(const char* name, bool writable, IWinRegistryKey** key) {
  // The new key is owned, so the caller ends it with Release.
  return OpenOrCreate(name, false, writable, key);
}
ZvErr WinRegistryKey::OpenSubKey(const std::string& name, IWinRegistryKey** key) {
  return OpenSubKey(name.c_str(), key);
}
// Opens read-only.
ZvErr WinRegistryKey::OpenSubKey(const char* name, IWinRegistryKey** key) { return OpenSubKey(name, false, key); }

bool WinRegistryKey::HasSubKey(const std::string& name) { return HasSubKey(name.c_str()); }
bool WinRegistryKey::HasSubKey(const char* name) {
  WinRegistryCallState& calls = Calls();
  if (!name) {
    calls.lastError = kErrorInvalidParameter;
    return true;
  }
  HKEY handle = nullptr;
  // Probes by opening read-only and closing at once. Any failure to open, not only a missing key,
  // answers false.
  LSTATUS status = RegOpenKeyExA(m_handle, name, 0, KEY_READ | m_view, &handle);
  calls.lastError = static_cast<uint32_t>(status);
  if (status != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

ZvErr WinRegistryKey::CreateSubKey(const std::string& name, IWinRegistryKey** key) {
  return CreateSubKey(name.c_str(), key);
}
ZvErr WinRegistryKey::CreateSubKey(const char* name, IWinRegistryKey** key) {
  // Opens the key with full access if it already exists, otherwise creates it.
  return OpenOrCreate(name, true, true, key);
}

ZvErr WinRegistryKey::EnumerateSubKeys(IWinRegistryKeyEnumeration** enumeration) {
  // A null out-pointer is refused without touching the last error.
  if (!enumeration) return kBadArgument;
  *enumeration = new (std::nothrow) WinRegistryKeyEnumeration(this);
  if (!*enumeration) {
    Calls().lastError = kErrorOutOfMemory;
    return kOutOfMemory;
  }
  return kNoError;
}

ZvErr WinRegistryKey::EnumerateValues(IWinRegistryValueEnumeration** enumeration) {
  if (!enumeration) return kBadArgument;
  *enumeration = new (std::nothrow) WinRegistryValueEnumeration(this);
  if (!*enumeration) {
    Calls().lastError = kErrorOutOfMemory;
    return kOutOfMemory;
  }
  return kNoError;
}

bool WinRegistryKey::ReserveQueryBuffer(uint32_t size) {
  WinRegistryCallState& calls = Calls();
  // The buffer only grows. A request of 20 after one of 40 keeps the 40-byte buffer, while one of
  // 60 replaces it.
  if (calls.queryBuffer && calls.queryBufferSize >= size) return true;
  uint8_t* buffer = static_cast<uint8_t*>(ZVMalloc(size));
  // On failure the old buffer and its size stay as they were.
  if (!buffer) return false;
  // A new buffer starts zeroed and the old one is freed only after the new one exists.
  std::memset(buffer, 0, size);
  ZVFree(calls.queryBuffer);
  calls.queryBuffer = buffer;
  calls.queryBufferSize = size;
  return true;
}

void WinRegistryKey::FreeQueryBuffer() {
  WinRegistryCallState& calls = Calls();
  // Any pointer an earlier query returned from this state is dead after this.
  ZVFree(calls.queryBuffer);
  calls.queryBuffer = nullptr;
  calls.queryBufferSize = 0;
}

const char* WinRegistryKey::QueryStringOrThrow(const char* name) {
  WinRegistryCallState& calls = Calls();
  uint32_t type = 0;
  uint32_t size = 0;
  // The first call passes no buffer and only learns the type and byte size. A missing value
  // answers null without throwing.
  LSTATUS status = RegQueryValueExA(m_handle, name, nullptr, &type, nullptr, &size);
  calls.lastError = static_cast<uint32_t>(status);
  if (status != ERROR_SUCCESS) {
    FreeQueryBuffer();
    return nullptr;
  }
  // The throw is caught by QueryString, which answers null.
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    calls.lastError = kErrorInvalidParameter;
    Fail(kRegistryValueNotString, "Registery Value queried is not a string type");
  }
  // Two spare bytes let two NULs follow the data even when it was stored without one. The check
  // keeps size + 2 from wrapping, so a value of 10 bytes needs a 12-byte buffer.
  if (size > UINT32_MAX - 2 || !ReserveQueryBuffer(size + 2)) {
    calls.lastError = kErrorOutOfMemory;
    Fail(kOutOfMemory, "Unable to allocate buffer for registry query");
  }
  // The read is limited to the buffer less its two spare bytes, so the NULs written at read and
  // read + 1 stay inside it. A larger reused buffer allows a larger read.
  uint32_t read = calls.queryBufferSize - 2;
  status = RegQueryValueExA(m_handle, name, nullptr, &type, calls.queryBuffer, &read);
  calls.lastError = static_cast<uint32_t>(status);
  if (status != ERROR_SUCCESS) Fail(kRegistryFailure, "Error reading registry value");
  // A text stored without its NUL still ends here, whatever a reused buffer held.
  calls.queryBuffer[read] = 0;
  calls.queryBuffer[read + 1] = 0;
  if (type == REG_EXPAND_SZ) {
    // The raw text is copied first because the expansion writes into the same buffer it reads
    // from. The holder frees the copy on return and on a throw.
    char* copy = CopyText(reinterpret_cast<char*>(calls.queryBuffer));
    if (!copy) {
      calls.lastError = kErrorOutOfMemory;
      Fail(kOutOfMemory, "Out of Memory");
    }
    AutoDeletor<char*, ZVFreeDeletor> hold(copy);
    uint32_t needed =
        ExpandEnvironmentStringsA(copy, reinterpret_cast<char*>(calls.queryBuffer), calls.queryBufferSize);
    // A result of 0 is a failure, and the platform's code is kept as the last error.
    if (needed == 0) {
      calls.lastError = GetLastError();
      Fail(kRegistryFailure, "Failed to expand environment variables in registry value");
    }
    // A result above the buffer size is the size needed, NUL included. The buffer grows to that
    // plus 2 and the expansion runs again. If the second run still does not fit, the last error
    // becomes 1 and the result is kGenericFailure.
    if (needed > calls.queryBufferSize) {
      if (needed > UINT32_MAX - 2 || !ReserveQueryBuffer(needed + 2)) {
        calls.lastError = kErrorOutOfMemory;
        Fail(kOutOfMemory, "Unable to allocate buffer for registry query");
      }
      needed = ExpandEnvironmentStringsA(copy, reinterpret_cast<char*>(calls.queryBuffer), calls.queryBufferSize);
      if (needed == 0) {
        calls.lastError = GetLastError();
        Fail(kRegistryFailure, "Failed to expand environment variables in registry value");
      }
      if (needed > calls.queryBufferSize) {
        calls.lastError = 1;
        Fail(kGenericFailure, "Failed to extract expanded environment variables in registry value");
      }
    }
  }
  // The text lives in the call state's buffer and stays valid until the next query on the same
  // state, which for a root means the same thread and view.
  return reinterpret_cast<const char*>(calls.queryBuffer);
}

const char* WinRegistryKey::QueryString(const std::string& name) { return QueryString(name.c_str()); }
const char* WinRegistryKey::QueryString(const char* name) {
  try {
    // Any throw frees the buffer and answers null. The last error keeps the code set before the
    // throw.
    return QueryStringOrThrow(name);
  } catch (...) {
    FreeQueryBuffer();
    return nullptr;
  }
}
// A null name reads the key's unnamed default value.
const char* WinRegistryKey::QueryDefaultString() { return QueryString(static_cast<const char*>(nullptr)); }

const void* WinRegistryKey::QueryValue(const std::string& name, uint32_t* type, uint32_t* size) {
  return QueryValue(name.c_str(), type, size);
}
// Uses the same two-step read as QueryStringOrThrow, accepts any type and never throws. Every
// failure frees the buffer and answers null.
const void* WinRegistryKey::QueryValue(const char* name, uint32_t* type, uint32_t* size) {
  WinRegistryCallState& calls = Calls();
  uint32_t valueType = 0;
  uint32_t valueSize = 0;
  LSTATUS status = RegQueryValueExA(m_handle, name, nullptr, &valueType, nullptr, &valueSize);
  calls.lastError = static_cast<uint32_t>(status);
  if (status != ERROR_SUCCESS) {
    FreeQueryBuffer();
    return nullptr;
  }
  if (valueSize > UINT32_MAX - 2 || !ReserveQueryBuffer(valueSize + 2)) {
    calls.lastError = kErrorOutOfMemory;
    FreeQueryBuffer();
    return nullptr;
  }
  uint32_t read = calls.queryBufferSize - 2;
  status = RegQueryValueExA(m_handle, name, nullptr, &valueType, calls.queryBuffer, &read);
  calls.lastError = static_cast<uint32_t>(status);
  if (status != ERROR_SUCCESS) {
    FreeQueryBuffer();
    return nullptr;
  }
  calls.queryBuffer[read] = 0;
  calls.queryBuffer[read + 1] = 0;
  if (type) *type = valueType;
  // The size counts the bytes read, not the two NULs added after them.
  if (size) *size = read;
  return calls.queryBuffer;
}

ZvErr WinRegistryKey::SetString(const std::string& name, const std::string& text) {
  return SetString(name.c_str(), text.c_str());
}
ZvErr WinRegistryKey::SetString(const std::string& name, const char* text) { return SetString(name.c_str(), text); }
ZvErr WinRegistryKey::SetString(const char* name, const std::string& text) { return SetString(name, text.c_str()); }
ZvErr WinRegistryKey::SetString(const char* name, const char* text) {
  WinRegistryCallState& calls = Calls();
  if (!text) {
    calls.lastError = kErrorInvalidParameter;
    return kBadArgument;
  }
  // The stored size includes the terminating NUL. A null name writes the default value.
  uint32_t size = static_cast<uint32_t>(std::strlen(text) + 1);
  calls.lastError =
      static_cast<uint32_t>(RegSetValueExA(m_handle, name, 0, REG_SZ, reinterpret_cast<const uint8_t*>(text), size));
  return calls.lastError == ERROR_SUCCESS ? kNoError : kRegistryFailure;
}

ZvErr WinRegistryKey::SetDefaultString(const std::string& text) { return SetDefaultString(text.c_str()); }
ZvErr WinRegistryKey::SetDefaultString(const char* text) { return SetString(static_cast<const char*>(nullptr), text); }

ZvErr WinRegistryKey::SetSubKeyDefaultString(const std::string& subKey, const std::string& text) {
  return SetSubKeyDefaultString(subKey.c_str(), text.c_str());
}
ZvErr WinRegistryKey::SetSubKeyDefaultString(const std::string& subKey, const char* text) {
  return SetSubKeyDefaultString(subKey.c_str(), text);
}
ZvErr WinRegistryKey::SetSubKeyDefaultString(const char* subKey, const std::string& text) {
  return SetSubKeyDefaultString(subKey, text.c_str());
}
ZvErr WinRegistryKey::SetSubKeyDefaultString(const char* subKey, const char* text) {
  WinRegistryCallState& calls = Calls();
  if (!text) {
    calls.lastError = kErrorInvalidParameter;
    return kBadArgument;
  }
  // Sets the default value of the named sub-key, which the platform creates if it is missing. The
  // length is given without the NUL.
  calls.lastError =
      static_cast<uint32_t>(RegSetValueA(m_handle, subKey, REG_SZ, text, static_cast<uint32_t>(std::strlen(text))));
  return calls.lastError == ERROR_SUCCESS ? kNoError : kRegistryFailure;
}

ZvErr WinRegistryKey::SetValue(const std::string& name, uint32_t type, const void* data, uint32_t size) {
  return SetValue(name.c_str(), type, data, size);
}
ZvErr WinRegistryKey::SetValue(const char* name, uint32_t type, const void* data, uint32_t size) {
  WinRegistryCallState& calls = Calls();
  // Type, data and size pass straight through without checks.
  calls.lastError =
      static_cast<uint32_t>(RegSetValueExA(m_handle, name, 0, type, static_cast<const uint8_t*>(data), size));
  return calls.lastError == ERROR_SUCCESS ? kNoError : kRegistryFailure;
}

ZvErr WinRegistryKey::DeleteSubKey(const std::string& name) { return DeleteSubKey(name.c_str()); }
ZvErr WinRegistryKey::DeleteSubKey(const char* name) {
  AutoRelease<IWinRegistryKey> subKey;
  // Opens the key writable so its children can be deleted through it. An open failure returns
  // before anything is deleted.
  ZvErr err = OpenSubKey(name, true, &subKey);
  if (err != kNoError) return err;
  if (subKey->GetSubKeyCount() > 0) {
    // Names first, deletions after: deleting while enumerating would shift
    // the indexes under the enumeration.
    std::vector<std::string> names;
    try {
      // Growing the vector or a string may throw bad_alloc, which answers kOutOfMemory.
      AutoRelease<IWinRegistryKeyEnumeration> children;
      err = subKey->EnumerateSubKeys(&children);
      if (err != kNoError) return err;
      while (children->Next()) names.emplace_back(children->GetCurrent()->GetName());
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    }
    for (const std::string& child : names) {
      // Each child deletes its own subtree by the same recursion. The first failure stops the walk
      // and leaves the children already deleted gone.
      err = subKey->DeleteSubKey(child.c_str());
      if (err != kNoError) return err;
    }
  }
  LSTATUS status =
      m_view ? RegDeleteKeyExA(m_handle, name, m_view, 0) : RegDeleteKeyA(m_handle, name);
  Calls().lastError = static_cast<uint32_t>(status);
  return status == ERROR_SUCCESS ? kNoError : kRegistryFailure;
}

ZvErr WinRegistryKey::Flush() {
  WinRegistryCallState& calls = Calls();
  // A closed key flushes nothing and succeeds.
  if (!m_handle) {
    calls.lastError = ERROR_SUCCESS;
    return kNoError;
  }
  calls.lastError = static_cast<uint32_t>(RegFlushKey(m_handle));
  return calls.lastError == ERROR_SUCCESS ? kNoError : kRegistryFailure;
}

ZvErr WinRegistryKey::Close() {
  WinRegistryCallState& calls = Calls();
  // Roots and keys already closed succeed without a call. After closing, the handle is null, so
  // the destructor does not close it again.
  if (!m_handle || !m_owned) {
    calls.lastError = ERROR_SUCCESS;
    return kNoError;
  }
  calls.lastError = static_cast<uint32_t>(RegCloseKey(m_handle));
  m_handle = nullptr;
  return calls.lastError == ERROR_SUCCESS ? kNoError : kRegistryFailure;
}

void WinRegistryKey::Release() {
  // Roots are static objects and outlive every caller, so only owned keys are deleted.
  if (m_owned) delete this;
}

// --- WinRegistryValue -----------------------------------------------------------

WinRegistryValue::WinRegistryValue(WinRegistryKey* parent, char* name, uint8_t* data, uint32_t size, uint32_t type)
    : m_parent(parent), m_name(name), m_data(data), m_size(size), m_type(type) {
  // The value takes over the name and data blocks. On a null parent it frees them before throwing,
  // so the caller must not free them again.
  if (!parent) {
    ZVFree(name);
    ZVFree(data);
    Fail(kBadArgument, "Parent for Registry Value cannot be NULL");
  }
}

WinRegistryValue::~WinRegistryValue() {
  ZVFree(m_name);
  ZVFree(m_data);
  ZVFree(m_expanded);
}

// A REG_SZ value answers its own data, any type other than REG_SZ or REG_EXPAND_SZ answers null,
// and an expansion is made once and cached.
const char* WinRegistryValue::GetString() {
  if (!m_data) return nullptr;
  if (m_type == REG_SZ) return reinterpret_cast<const char*>(m_data);
  if (m_type != REG_EXPAND_SZ) return nullptr;
  if (m_expanded) return m_expanded;
  const char* source = reinterpret_cast<const char*>(m_data);
  try {
    // The first try uses twice the stored size plus one, for example 41 bytes for a 20-byte value.
    uint64_t room = 2ull * m_size + 1;
    if (room > UINT32_MAX) Fail(kOutOfMemory, "Out of Memory");
    m_expanded = static_cast<char*>(ZVMalloc(room));
    if (!m_expanded) {
      m_lastError = kErrorOutOfMemory;
      Fail(kOutOfMemory, "Out of Memory");
    }
    uint32_t needed = ExpandEnvironmentStringsA(source, m_expanded, static_cast<uint32_t>(room));
    if (needed == 0) {
      m_lastError = GetLastError();
      Fail(kRegistryFailure, "Failed to expand environment variables in registry value");
    }
    // When that is too small, the exact needed size plus one is allocated, and the second result
    // must fit in it.
    if (needed > room) {
      ZVFree(m_expanded);
      m_expanded = needed < UINT32_MAX ? static_cast<char*>(ZVMalloc(needed + 1)) : nullptr;
      if (!m_expanded) {
        m_lastError = kErrorOutOfMemory;
        Fail(kOutOfMemory, "Out of Memory");
      }
      uint32_t again = ExpandEnvironmentStringsA(source, m_expanded, needed + 1);
      if (again == 0 || again > needed + 1) {
        m_lastError = again == 0 ? GetLastError() : 1;
        Fail(kRegistryFailure, "Failed to expand environment variables in registry value");
      }
    }
  } catch (...) {
    // The partial expansion is dropped, so a later call starts again from the raw data.
    ZVFree(m_expanded);
    m_expanded = nullptr;
    return nullptr;
  }
  return m_expanded;
}

void WinRegistryValue::Release() { delete this; }

// --- Enumerations ---------------------------------------------------------------

WinRegistryKeyEnumeration::WinRegistryKeyEnumeration(WinRegistryKey* parent) : m_parent(parent) {
  if (!parent) Fail(kBadArgument, "Parent for Registry Enumeration cannot be NULL");
  // The current name starts empty until Next reads one.
  m_name[0] = 0;
}

WinRegistryKeyEnumeration::~WinRegistryKeyEnumeration() {
  if (m_current) m_current->Release();
}

bool WinRegistryKeyEnumeration::Next() {
  // The index advances before the read, and the previous sub-key is released, so a key from
  // GetCurrent lives only until the next Next or the enumeration's end.
  ++m_index;
  if (m_current) {
    m_current->Release();
    m_current = nullptr;
  }
  uint32_t length = sizeof(m_name);
  // The name is limited to the size of m_name. A false result means the end of the list or an
  // error, and m_last error tells which.
  LSTATUS status = RegEnumKeyExA(m_parent->GetHandle(), static_cast<uint32_t>(m_index), m_name, &length, nullptr,
                                 nullptr, nullptr, nullptr);
  m_lastError = static_cast<uint32_t>(status);
  if (status != ERROR_SUCCESS) return false;
  // Each sub-key is opened read-only as an owned key that the enumeration releases.
  if (m_parent->OpenSubKey(m_name, false, &m_current) != kNoError) {
    // The parent's code is copied, which for a root is the calling thread's.
    m_lastError = m_parent->GetErrorCode();
    return false;
  }
  return true;
}

void WinRegistryKeyEnumeration::Release() { delete this; }

WinRegistryValueEnumeration::WinRegistryValueEnumeration(WinRegistryKey* parent) : m_parent(parent) {
  if (!parent) Fail(kBadArgument, "Parent for Registry Enumeration cannot be NULL");
}

WinRegistryValueEnumeration::~WinRegistryValueEnumeration() { delete m_current; }

bool WinRegistryValueEnumeration::Next() {
  ++m_index;
  delete m_current;
  m_current = nullptr;
  HKEY key = m_parent->GetHandle();
  uint32_t index = static_cast<uint32_t>(m_index);
  uint32_t nameLength = 0;
  uint32_t dataSize = 0;
  // The first call only sizes the name and data. The name length excludes its NUL, so one byte is
  // added to it.
  LSTATUS status = RegEnumValueA(key, index, nullptr, &nameLength, nullptr, nullptr, nullptr, &dataSize);
  m_lastError = static_cast<uint32_t>(status);
  if (status != ERROR_SUCCESS) return false;
  // Keeps the + 1 below from wrapping.
  if (nameLength == UINT32_MAX || dataSize == UINT32_MAX) return false;
  char* name = static_cast<char*>(ZVMalloc(nameLength + 1));
  uint8_t* data = static_cast<uint8_t*>(ZVMalloc(dataSize + 1));
  if (!name || !data) {
    ZVFree(name);
    ZVFree(data);
    m_lastError = kErrorOutOfMemory;
    return false;
  }
  uint32_t nameRoom = nameLength + 1;
  uint32_t dataRoom = dataSize + 1;
  uint32_t type = 0;
  // The second call reads into the blocks, and the room values become the lengths actually read.
  status = RegEnumValueA(key, index, name, &nameRoom, nullptr, &type, data, &dataRoom);
  m_lastError = static_cast<uint32_t>(status);
  if (status != ERROR_SUCCESS) {
    ZVFree(name);
    ZVFree(data);
    return false;
  }
  data[dataRoom] = 0;
  // On success the value owns both blocks and frees them in its destructor.
  m_current = new (std::nothrow) WinRegistryValue(m_parent, name, data, dataRoom, type);
  if (!m_current) {
    // The nothrow allocation failed before the value took the blocks, so they are freed here.
    ZVFree(name);
    ZVFree(data);
    m_lastError = kErrorOutOfMemory;
    return false;
  }
  return true;
}

void WinRegistryValueEnumeration::Release() { delete this; }

// --- Root keys ------------------------------------------------------------------

IWinRegistryKey* GetHKLMRootKey(uint32_t view) {
  // Made together on first use (a thread-safe static) and destroyed at exit.
  static WinRegistryKey roots[2] = {
      WinRegistryKey(HKEY_LOCAL_MACHINE, "", "HKEY_LOCAL_MACHINE", kRegistryDefaultView),
      WinRegistryKey(HKEY_LOCAL_MACHINE, "", "HKEY_LOCAL_MACHINE", kRegistry64BitView)};
  // Index 0 serves the default view and index 1 the 64-bit view. Both have an empty parent path,
  // so neither is owned.
  if (view == kRegistryDefaultView) return &roots[0];
  if (view == kRegistry64BitView) return &roots[1];
  // Any other view is reported as fatal, and the answer is null if the report returns.
  DebugStream ds(__FILE__, __LINE__, kDbgFatal, 0x5a1e6b07);
  ds << "Requested unknown registry view " << static_cast<unsigned long>(view) << " for key " << "HKEY_LOCAL_MACHINE";
  ds.Process();
  return nullptr;
}
