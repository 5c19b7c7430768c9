// Object layer over the Windows registry: a key object that opens, creates,
// enumerates, queries, sets, deletes and flushes, and the value and
// enumeration objects it hands out. The platform information reads the
// product name through it.
//
// Every registry call's Windows error code is kept in the object that made
// it (GetErrorCode); an operation whose registry call fails returns 4000. The
// root objects are shared by every thread, so for them each thread keeps its
// own error code and query buffer: a thread reads only its own calls' results.
// Texts are narrow, in the system code page. Objects handed out are the
// caller's, given back with Release; enumerations and values borrow the key
// they came from, which must outlive them.
#pragma once

#include <cstdint>
#include <string>

#include "zorvik/AutoDeletor.h"
#include "zorvik/PlatformRegistry.h"
#include "zorvik/ZVMemory.h"
#include "zorvik/ZvErr.h"

// The registry views a key can be opened in.
inline constexpr uint32_t kRegistryDefaultView = 0;
inline constexpr uint32_t kRegistry64BitView = qxplatform::KEY_WOW64_64KEY;

class IWinRegistryKeyEnumeration;
class IWinRegistryValueEnumeration;

class IWinRegistryKey {
 public:
  virtual ~IWinRegistryKey() = default;
  virtual bool IsOpen() const = 0;
  virtual const char* GetName() const = 0;
  virtual const char* GetPath() const = 0;
  // -1 when the registry cannot tell.
  virtual int32_t GetSubKeyCount() = 0;
  virtual int32_t GetValueCount() = 0;
  virtual uint32_t GetErrorCode() const = 0;
  // Each group of overloads does the same work; the const char* form does it.
  virtual ZvErr OpenSubKey(const std::string& name, bool writable, IWinRegistryKey** key) = 0;
  virtual ZvErr OpenSubKey(const char* name, bool writable, IWinRegistryKey** key) = 0;
  // Read-only.
  virtual ZvErr OpenSubKey(const std::string& name, IWinRegistryKey** key) = 0;
  virtual ZvErr OpenSubKey(const char* name, IWinRegistryKey** key) = 0;
  virtual bool HasSubKey(const std::string& name) = 0;
  virtual bool HasSubKey(const char* name) = 0;
  // Opens the subkey, creating it when missing.
  virtual ZvErr CreateSubKey(const std::string& name, IWinRegistryKey** key) = 0;
  virtual ZvErr CreateSubKey(const char* name, IWinRegistryKey** key) = 0;
  virtual ZvErr EnumerateSubKeys(IWinRegistryKeyEnumeration** enumeration) = 0;
  virtual ZvErr EnumerateValues(IWinRegistryValueEnumeration** enumeration) = 0;
  // A REG_SZ or (expanded) REG_EXPAND_SZ value, or null. The text lives in
  // the key's query buffer until the next query on this key.
  virtual const char* QueryString(const std::string& name) = 0;
  virtual const char* QueryString(const char* name) = 0;
  virtual const char* QueryDefaultString() = 0;
  // The raw bytes of a value (followed by two NULs), or null; in the query
  // buffer like QueryString's text.
  virtual const void* QueryValue(const std::string& name, uint32_t* type, uint32_t* size) = 0;
  virtual const void* QueryValue(const char* name, uint32_t* type, uint32_t* size) = 0;
  // A REG_SZ with its terminating NUL.
  virtual ZvErr SetString(const std::string& name, const std::string& text) = 0;
  virtual ZvErr SetString(const std::string& name, const char* text) = 0;
  virtual ZvErr SetString(const char* name, const std::string& text) = 0;
  virtual ZvErr SetString(const char* name, const char* text) = 0;
  virtual ZvErr SetDefaultString(const std::string& text) = 0;
  virtual ZvErr SetDefaultString(const char* text) = 0;
  // The subkey's default value (the subkey made when missing), without NUL.
  virtual ZvErr SetSubKeyDefaultString(const std::string& subKey, const std::string& text) = 0;
  virtual ZvErr SetSubKeyDefaultString(const std::string& subKey, const char* text) = 0;
  virtual ZvErr SetSubKeyDefaultString(const char* subKey, const std::string& text) = 0;
  virtual ZvErr SetSubKeyDefaultString(const char* subKey, const char* text) = 0;
  virtual ZvErr SetValue(const std::string& name, uint32_t type, const void* data, uint32_t size) = 0;
  virtual ZvErr SetValue(const char* name, uint32_t type, const void* data, uint32_t size) = 0;
  // Removes the subkey with everything below it.
  virtual ZvErr DeleteSubKey(const std::string& name) = 0;
  virtual ZvErr DeleteSubKey(const char* name) = 0;
  virtual ZvErr Flush() = 0;
  virtual ZvErr Close() = 0;
  // Deletes a key the wrapper opened; a root key stays.
  virtual void Release() = 0;
};

class IWinRegistryValue {
 public:
  virtual ~IWinRegistryValue() = default;
  virtual const char* GetName() const = 0;
  virtual const uint8_t* GetData() const = 0;
  virtual uint32_t GetDataSize() const = 0;
  virtual uint32_t GetType() const = 0;
  virtual uint32_t GetErrorCode() const = 0;
  // The text of a REG_SZ, the expanded text of a REG_EXPAND_SZ, else null.
  virtual const char* GetString() = 0;
  virtual void Release() = 0;
};

class IWinRegistryKeyEnumeration {
 public:
  virtual ~IWinRegistryKeyEnumeration() = default;
  virtual uint32_t GetErrorCode() const = 0;
  // The current subkey, open read-only; the enumeration's own.
  virtual IWinRegistryKey* GetCurrent() = 0;
  // False after the last subkey or on a failure (then the error code says).
  virtual bool Next() = 0;
  virtual void Release() = 0;
};

class IWinRegistryValueEnumeration {
 public:
  virtual ~IWinRegistryValueEnumeration() = default;
  virtual uint32_t GetErrorCode() const = 0;
  virtual IWinRegistryValue* GetCurrent() = 0;
  virtual bool Next() = 0;
  virtual void Release() = 0;
};

// What a key's calls leave for their caller to read.
struct WinRegistryCallState {
  uint8_t* queryBuffer = nullptr;
  uint32_t queryBufferSize = 0;
  uint32_t lastError = 0;
};

class WinRegistryKey : public IWinRegistryKey, public ZVHeapObject {
 public:
  // Owned unless the parent path is empty (a root). A null parent path raises
  // QXExcept 1, running out of memory QXExcept 2.
  WinRegistryKey(qxplatform::HKEY handle, const char* parentPath, const char* name, uint32_t view);
  ~WinRegistryKey() override;
  WinRegistryKey(const WinRegistryKey&) = delete;
  WinRegistryKey& operator=(const WinRegistryKey&) = delete;

  bool IsOpen() const override { return m_handle != nullptr; }
  const char* GetName() const override { return m_name; }
  const char* GetPath() const override { return m_path; }
  int32_t GetSubKeyCount() override;
  int32_t GetValueCount() override;
  uint32_t GetErrorCode() const override;
  ZvErr OpenSubKey(const std::string& name, bool writable, IWinRegistryKey** key) override;
  ZvErr OpenSubKey(const char* name, bool writable, IWinRegistryKey** key) override;
  ZvErr OpenSubKey(const std::string& name, IWinRegistryKey** key) override;
  ZvErr OpenSubKey(const char* name, IWinRegistryKey** key) override;
  bool HasSubKey(const std::string& name) override;
  bool HasSubKey(const char* name) override;
  ZvErr CreateSubKey(const std::string& name, IWinRegistryKey** key) override;
  ZvErr CreateSubKey(const char* name, IWinRegistryKey** key) override;
  ZvErr EnumerateSubKeys(IWinRegistryKeyEnumeration** enumeration) override;
  ZvErr EnumerateValues(IWinRegistryValueEnumeration** enumeration) override;
  const char* QueryString(const std::string& name) override;
  const char* QueryString(const char* name) override;
  const char* QueryDefaultString() override;
  const void* QueryValue(const std::string& name, uint32_t* type, uint32_t* size) override;
  const void* QueryValue(const char* name, uint32_t* type, uint32_t* size) override;
  ZvErr SetString(const std::string& name, const std::string& text) override;
  ZvErr SetString(const std::string& name, const char* text) override;
  ZvErr SetString(const char* name, const std::string& text) override;
  ZvErr SetString(const char* name, const char* text) override;
  ZvErr SetDefaultString(const std::string& text) override;
  ZvErr SetDefaultString(const char* text) override;
  ZvErr SetSubKeyDefaultString(const std::string& subKey, const std::string& text) override;
  ZvErr SetSubKeyDefaultString(const std::string& subKey, const char* text) override;
  ZvErr SetSubKeyDefaultString(const char* subKey, const std::string& text) override;
  ZvErr SetSubKeyDefaultString(const char* subKey, const char* text) override;
  ZvErr SetValue(const std::string& name, uint32_t type, const void* data, uint32_t size) override;
  ZvErr SetValue(const char* name, uint32_t type, const void* data, uint32_t size) override;
  ZvErr DeleteSubKey(const std::string& name) override;
  ZvErr DeleteSubKey(const char* name) override;
  ZvErr Flush() override;
  ZvErr Close() override;
  void Release() override;

  // For the enumerations of this key.
  qxplatform::HKEY GetHandle() const { return m_handle; }
  void SetErrorCode(uint32_t error) { Calls().lastError = error; }

 private:
  // This key's own state, or for a root the calling thread's state for the
  // roots of this view.
  WinRegistryCallState& Calls();
  ZvErr OpenOrCreate(const char* name, bool create, bool writable, IWinRegistryKey** key);
  // Makes the query buffer hold at least `size` bytes.
  bool ReserveQueryBuffer(uint32_t size);
  void FreeQueryBuffer();
  const char* QueryStringOrThrow(const char* name);

  qxplatform::HKEY m_handle;
  int32_t m_owned;
  char* m_name = nullptr;
  char* m_path = nullptr;
  WinRegistryCallState m_calls;
  uint32_t m_view;
};

class WinRegistryValue : public IWinRegistryValue, public ZVHeapObject {
 public:
  // Takes over `name` and `data` (blocks of ZVMalloc; data holds size + 1
  // bytes, the last a NUL). A null parent raises QXExcept 1.
  WinRegistryValue(WinRegistryKey* parent, char* name, uint8_t* data, uint32_t size, uint32_t type);
  ~WinRegistryValue() override;
  WinRegistryValue(const WinRegistryValue&) = delete;
  WinRegistryValue& operator=(const WinRegistryValue&) = delete;

  const char* GetName() const override { return m_name; }
  const uint8_t* GetData() const override { return m_data; }
  uint32_t GetDataSize() const override { return m_size; }
  uint32_t GetType() const override { return m_type; }
  uint32_t GetErrorCode() const override { return m_lastError; }
  const char* GetString() override;
  void Release() override;

 private:
  [[maybe_unused]] WinRegistryKey* m_parent;  // the key the value was read from; kept, not consulted
  char* m_name;
  uint8_t* m_data;
  uint32_t m_size;
  uint32_t m_type;
  char* m_expanded = nullptr;
  uint32_t m_lastError = 0;
};

class WinRegistryKeyEnumeration : public IWinRegistryKeyEnumeration, public ZVHeapObject {
 public:
  explicit WinRegistryKeyEnumeration(WinRegistryKey* parent);
  ~WinRegistryKeyEnumeration() override;
  WinRegistryKeyEnumeration(const WinRegistryKeyEnumeration&) = delete;
  WinRegistryKeyEnumeration& operator=(const WinRegistryKeyEnumeration&) = delete;

  uint32_t GetErrorCode() const override { return m_lastError; }
  IWinRegistryKey* GetCurrent() override { return m_current; }
  bool Next() override;
  void Release() override;

 private:
  int32_t m_index = -1;
  WinRegistryKey* m_parent;
  IWinRegistryKey* m_current = nullptr;
  uint32_t m_lastError = 0;
  char m_name[256];
};

class WinRegistryValueEnumeration : public IWinRegistryValueEnumeration, public ZVHeapObject {
 public:
  explicit WinRegistryValueEnumeration(WinRegistryKey* parent);
  ~WinRegistryValueEnumeration() override;
  WinRegistryValueEnumeration(const WinRegistryValueEnumeration&) = delete;
  WinRegistryValueEnumeration& operator=(const WinRegistryValueEnumeration&) = delete;

  uint32_t GetErrorCode() const override { return m_lastError; }
  IWinRegistryValue* GetCurrent() override { return m_current; }
  bool Next() override;
  void Release() override;

 private:
  int32_t m_index = -1;
  WinRegistryKey* m_parent;
  WinRegistryValue* m_current = nullptr;
  uint32_t m_lastError = 0;
};

// The process-wide HKEY_LOCAL_MACHINE object of a view (kRegistryDefaultView
// or kRegistry64BitView), made with the other on the first call and kept to
// process exit. Any other view is a fatal report.
IWinRegistryKey* GetHKLMRootKey(uint32_t view);
