// The Windows registry as the system sees it (the ANSI calls of advapi32),
// kept in an SQLite database whose file the environment variable
// QX_REGISTRY names.
//
// Keys form a tree under the predefined roots; names of keys and values are
// compared without regard to case (the system code page's lower case) and
// keep the case they were created with. Values hold a type number and raw
// bytes; texts are stored exactly as given (a REG_SZ written without its NUL
// reads back without it). Every call returns a Windows error code and never
// sets the thread's last error, as the registry calls do.
//
// Without QX_REGISTRY, or when its file cannot be opened, every call fails
// with ERROR_CANTOPEN; so does every call on a file that a process's first
// open finds damaged (by SQLite's integrity check, or keys cut off from the
// roots), which is left as it is. A handle keeps its own connection to the
// file it was opened in. While a process has key handles open it holds the
// lock file "<file>-lock" beside the registry, so that what it reads and
// writes through them does not interleave with another process's handles: an
// open in another process waits up to 10 seconds for the last of them to be
// closed (or for their process to end) and then fails with
// ERROR_LOCK_VIOLATION.
//
// The 32-bit and 64-bit views are one tree here: KEY_WOW64_64KEY and
// KEY_WOW64_32KEY are accepted (not both) and change nothing.
#pragma once

#include <cstdint>

#include "zorvik/PlatformNamespace.h"

namespace qxplatform {

struct HKEY__;
using HKEY = HKEY__*;
using LSTATUS = int32_t;

// Predefined root keys: never opened or closed by their user.
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u));

// Access rights.
inline constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr uint32_t KEY_NOTIFY = 0x0010;
inline constexpr uint32_t KEY_CREATE_LINK = 0x0020;
inline constexpr uint32_t KEY_WOW64_64KEY = 0x0100;
inline constexpr uint32_t KEY_WOW64_32KEY = 0x0200;
inline constexpr uint32_t KEY_READ = 0x20019;
inline constexpr uint32_t KEY_WRITE = 0x20006;
inline constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

// Value types.
inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_MULTI_SZ = 7;
inline constexpr uint32_t REG_QWORD = 11;

// RegCreateKeyExA options and dispositions.
inline constexpr uint32_t REG_OPTION_NON_VOLATILE = 0;
inline constexpr uint32_t REG_CREATED_NEW_KEY = 1;
inline constexpr uint32_t REG_OPENED_EXISTING_KEY = 2;

// Windows error codes of the registry calls (those of PlatformLastError.h too).
inline constexpr LSTATUS kRegErrorOutOfMemory = 14;      // ERROR_OUTOFMEMORY
inline constexpr LSTATUS kRegErrorBadPathName = 161;     // ERROR_BAD_PATHNAME
inline constexpr LSTATUS kRegErrorMoreData = 234;        // ERROR_MORE_DATA
inline constexpr LSTATUS kRegErrorNoMoreItems = 259;     // ERROR_NO_MORE_ITEMS
inline constexpr LSTATUS kRegErrorBadKey = 1010;         // ERROR_BADKEY
inline constexpr LSTATUS kRegErrorCantOpen = 1011;       // ERROR_CANTOPEN
inline constexpr LSTATUS kRegErrorIOFailed = 1016;       // ERROR_REGISTRY_IO_FAILED
inline constexpr LSTATUS kRegErrorKeyDeleted = 1018;     // ERROR_KEY_DELETED

// Opens (creating the missing keys of) the path `subKey` below `key`; a null
// or empty subKey opens `key` again. `disposition` (may be null) tells a new
// key from an existing one. The rights of `key` do not matter here; the
// rights of the handles for values are checked on every value call.
LSTATUS RegCreateKeyExA(HKEY key, const char* subKey, uint32_t reserved, char* keyClass, uint32_t options,
                        uint32_t desired, void* security, HKEY* result, uint32_t* disposition);
// Opens an existing key: ERROR_FILE_NOT_FOUND when a key of the path is missing.
LSTATUS RegOpenKeyExA(HKEY key, const char* subKey, uint32_t options, uint32_t desired, HKEY* result);
// Closes a handle; a root key is accepted and stays; an unknown handle gives
// ERROR_INVALID_HANDLE.
LSTATUS RegCloseKey(HKEY key);
// Writes what the key holds now (the database commits every change at once).
LSTATUS RegFlushKey(HKEY key);

// Counts and longest lengths of the key's subkeys and values: name lengths in
// characters without the NUL, data in bytes. Needs KEY_QUERY_VALUE. The class
// and time outputs are always emptied.
LSTATUS RegQueryInfoKeyA(HKEY key, char* keyClass, uint32_t* classLength, uint32_t* reserved,
                         uint32_t* subKeys, uint32_t* maxSubKeyLength, uint32_t* maxClassLength,
                         uint32_t* values, uint32_t* maxValueNameLength, uint32_t* maxValueLength,
                         uint32_t* securityDescriptorSize, void* lastWriteTime);
// The name of the subkey at `index` (subkeys in order of their lower-case
// names); `nameLength` holds the buffer's size with room for the NUL and
// receives the name's length without it. ERROR_NO_MORE_ITEMS past the last,
// ERROR_MORE_DATA when the buffer is short. Needs KEY_ENUMERATE_SUB_KEYS.
LSTATUS RegEnumKeyExA(HKEY key, uint32_t index, char* name, uint32_t* nameLength, uint32_t* reserved,
                      char* keyClass, uint32_t* classLength, void* lastWriteTime);
// The value at `index` (values in the order they were first set): name as in
// RegEnumKeyExA, type and data as in RegQueryValueExA. A null name buffer
// only reports the name's length. Needs KEY_QUERY_VALUE.
LSTATUS RegEnumValueA(HKEY key, uint32_t index, char* valueName, uint32_t* valueNameLength, uint32_t* reserved,
                      uint32_t* type, uint8_t* data, uint32_t* dataSize);
// Type and data of a value (null or empty name: the key's default value).
// Without a data buffer only the size is reported; a short buffer gives
// ERROR_MORE_DATA with the size needed. ERROR_FILE_NOT_FOUND for a missing
// value. Needs KEY_QUERY_VALUE.
LSTATUS RegQueryValueExA(HKEY key, const char* valueName, uint32_t* reserved, uint32_t* type, uint8_t* data,
                         uint32_t* dataSize);
// Creates or replaces a value with the type and the bytes given. Needs
// KEY_SET_VALUE.
LSTATUS RegSetValueExA(HKEY key, const char* valueName, uint32_t reserved, uint32_t type, const uint8_t* data,
                       uint32_t size);
// Sets the default value of `subKey` (created when missing; null or empty:
// the key itself) to a REG_SZ of `size` bytes; any other type is refused.
LSTATUS RegSetValueA(HKEY key, const char* subKey, uint32_t type, const char* data, uint32_t size);
// Removes a value. Needs KEY_SET_VALUE.
LSTATUS RegDeleteValueA(HKEY key, const char* valueName);
// Removes a subkey that has no subkeys (ERROR_ACCESS_DENIED otherwise) with
// its values. Handles still open on it then answer ERROR_KEY_DELETED.
LSTATUS RegDeleteKeyA(HKEY key, const char* subKey);
// RegDeleteKeyA in a registry view (KEY_WOW64_32KEY or KEY_WOW64_64KEY).
LSTATUS RegDeleteKeyExA(HKEY key, const char* subKey, uint32_t view, uint32_t reserved);

// Copies `source` into `destination` with every %NAME% of a set environment
// variable replaced by its value (an unset one stays as written). Returns the
// size of the result in bytes with its NUL; when that exceeds `size` the
// destination holds no result. 0 for a null source.
uint32_t ExpandEnvironmentStringsA(const char* source, char* destination, uint32_t size);

}  // namespace qxplatform
