// Inside the registry layer: the content of a store, the backends that keep
// it, and the text format of the file backend. Private to platform/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/win32types.h"

namespace fu::registry {

struct Value {
  std::u16string name;  // as written; empty for the default value
  DWORD type = 0;
  std::vector<std::uint8_t> data;
};

struct Key {
  std::u16string path;  // full path with its root, as written: HKEY_LOCAL_MACHINE\Software\...
  std::vector<Value> values;

  Value* FindValue(const std::u16string& name);
  void SetValue(const std::u16string& name, DWORD type, std::vector<std::uint8_t> data);
  void RemoveValue(const std::u16string& name);
};

// The whole content of a store. Names of keys and values compare without
// regard to ASCII letter case.
struct Hive {
  std::map<std::u16string, Key> keys;  // by folded path
  // False when the store holds something that is not a registry (bad file):
  // such a store shows no values and is never rewritten.
  bool clean = true;

  Key* FindKey(const std::u16string& path);
  // True when the key exists, listed itself or implied by a key below it.
  bool KeyExists(const std::u16string& path) const;
  // Creates the key (and the keys above it) when missing.
  Key& CreateKey(const std::u16string& path);
  void RemoveKey(const std::u16string& path);
};

std::u16string Fold(const std::u16string& s);

// A backend keeps one hive.
class Store {
 public:
  virtual ~Store() = default;
  // The current content. A missing store is an empty, clean hive; a store
  // that cannot be parsed is an empty hive with clean == false. Returns an
  // error only when the store exists but cannot be read.
  virtual DWORD Load(Hive& hive) = 0;
  // ERROR_SUCCESS when the caller may change the store, else ERROR_ACCESS_DENIED.
  virtual DWORD CheckWrite() = 0;
  virtual DWORD Save(const Hive& hive) = 0;
};

Store& FileStore();    // platform/linux/registry_file.cpp (linux only)
Store& MemoryStore();  // platform/sim/registry_memory.cpp

// The export format ("Windows Registry Editor Version 5.00"): UTF-16LE with
// a byte-order mark (as written here) or UTF-8. Returns false for anything
// that is not such a file; hive then holds nothing.
bool ParseRegFile(const std::uint8_t* bytes, std::size_t size, Hive& hive);
std::vector<std::uint8_t> FormatRegFile(const Hive& hive);

// Limits of the file backend.
constexpr std::size_t kMaxFileBytes = 4u << 20;
constexpr std::size_t kMaxValueBytes = 64u << 10;

}  // namespace fu::registry

#ifdef _WIN32
// The system registry (platform/windows/registry_system.cpp): the same calls,
// made by the system.
namespace fu::system_registry {
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM desired,
                     const void* security, PHKEY result, LPDWORD disposition);
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize);
LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LONG RegCloseKey(HKEY key);
}  // namespace fu::system_registry
#endif
