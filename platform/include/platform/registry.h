// The registry: keys holding typed, named values.
//
// The Windows API calls the system uses, with their Windows behaviour:
// handles (HKEY), access masks that decide what a handle may do, REG_SZ and
// REG_DWORD values, buffer sizes in bytes, ERROR_* status codes as results.
//
// Backends:
//   - file: one machine-wide file in the registry export format
//     ("Windows Registry Editor Version 5.00"), /etc/flashupgrade/registry.reg.
//     Everyone may read it; whoever may write the file (root) may change it.
//     Changes rewrite the whole file atomically (temporary file + rename).
//     A file that cannot be parsed counts as holding no values, and it is
//     never overwritten.
//   - memory: an in-process store that starts empty. Used with the simulated
//     keyboard (FLASHUPGRADE_HID=sim), so that demo runs never touch /etc.
// The backend is chosen once, at first use, from FLASHUPGRADE_HID; tests
// choose one with SetRegistryBackendForTesting.
//
// Every call is thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32types.h"

namespace fu {

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;

inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights of a key handle.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// RegCreateKeyExW options and dispositions.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Registry status codes beyond those of win32types.h.
constexpr DWORD ERROR_BADDB = 1009;       // the store cannot be read as a registry
constexpr DWORD ERROR_BADKEY = 1010;      // bad key name

// Opens subKey under key, creating it (and the keys above it) when it is
// missing. Creating needs write access to the store; so does asking for any
// right beyond reading (KEY_SET_VALUE, KEY_CREATE_SUB_KEY, ...).
// security (SECURITY_ATTRIBUTES) is ignored: keys take the rights of the store.
// Returns ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE,
// ERROR_INVALID_PARAMETER, ERROR_BADKEY, ERROR_BADDB or a file error.
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                     REGSAM desired, const void* security, PHKEY result,
                     LPDWORD disposition);

// Reads one value (name null or empty: the key's default value). With data
// null only the type and size are returned. When *dataSize is smaller than
// the value, returns ERROR_MORE_DATA, sets *dataSize to the size needed and
// writes nothing to data. A missing value is ERROR_FILE_NOT_FOUND.
// As on Windows, a REG_SZ value is returned as stored: it need not end in a
// terminator, and the caller must check.
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize);

// Stores one value. The handle needs KEY_SET_VALUE.
LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD dataSize);

LONG RegCloseKey(HKEY key);

// ---------------------------------------------------------------------------
// For tests and tools only; the program itself never calls these.

// FromEnvironment: choose again from FLASHUPGRADE_HID at the next call.
enum class RegistryBackendKind { FromEnvironment, File, Memory };

// Chooses the backend for the rest of the process (or until called again).
void SetRegistryBackendForTesting(RegistryBackendKind kind);

// Points the file backend at another file ("" restores the default path).
void SetRegistryFileForTesting(const std::string& path);
// The file the file backend uses.
std::string RegistryFilePath();

// The memory backend: forget every key and value; decide whether callers
// may write (true by default, as for an administrator).
void ResetMemoryRegistryForTesting();
void SetMemoryRegistryWritableForTesting(bool writable);

}  // namespace fu
