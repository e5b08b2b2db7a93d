// Inside the registry layer: the content of a store, the backends that keep
// it, and the text format of the file backend. Private to platform/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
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

// A key and its values. Values are found by name in O(log n) and kept in
// the order they were first set.
struct Key {
  explicit Key(std::u16string fullPath = {}) : path(std::move(fullPath)) {}

  std::u16string path;  // full path with its root, as written: HKEY_LOCAL_MACHINE\Software\...

  Value* FindValue(const std::u16string& name);
  const Value* FindValue(const std::u16string& name) const;
  void SetValue(const std::u16string& name, DWORD type, std::vector<std::uint8_t> data);
  void RemoveValue(const std::u16string& name);
  // The values in the order they were first set.
  std::vector<const Value*> Values() const;

 private:
  // A removed value leaves an empty slot until half the slots are empty.
  std::vector<std::optional<Value>> slots_;
  std::map<std::u16string, std::size_t> index_;  // folded name -> slot
  std::size_t emptySlots_ = 0;
};

// The whole content of a store. Names of keys and values compare without
// regard to ASCII letter case. Every key listed has the keys above it (below
// the root) listed too.
struct Hive {
  std::map<std::u16string, Key> keys;  // by folded path
  // False when the store holds something that is not a registry (bad file):
  // such a store shows no values and is never rewritten.
  bool clean = true;

  Key* FindKey(const std::u16string& path);
  const Key* FindKey(const std::u16string& path) const;
  // True when the key exists, listed itself or implied by a key below it.
  bool KeyExists(const std::u16string& path) const;
  // Creates the key (and the keys above it) when missing. *addedUnits, when
  // given, grows by the length of every path listed anew.
  Key& CreateKey(const std::u16string& path, std::size_t* addedUnits = nullptr);
  // Removes the key and every key below it.
  void RemoveKey(const std::u16string& path);
};

std::u16string Fold(const std::u16string& s);

// A backend keeps one hive.
class Store {
 public:
  virtual ~Store() = default;
  // The current content, shared and read-only (a caller that changes it
  // changes a copy and saves that). A missing store is an empty, clean
  // hive; a store that cannot be parsed is an empty hive with clean ==
  // false. Returns an error only when the store exists but cannot be read;
  // hive is then null.
  virtual DWORD Load(std::shared_ptr<const Hive>& hive) = 0;
  // ERROR_SUCCESS when the caller may change the store, else ERROR_ACCESS_DENIED.
  virtual DWORD CheckWrite() = 0;
  virtual DWORD Save(const Hive& hive) = 0;
};

Store& MemoryStore();  // platform/sim/registry_memory.cpp

// A registry the system keeps below the layer (Windows): the same calls,
// made by the system, which gives the status.
class SystemRegistry {
 public:
  virtual ~SystemRegistry() = default;
  virtual LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                               REGSAM desired, const void* security, PHKEY result, LPDWORD disposition) = 0;
  virtual LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD dataSize) = 0;
  virtual LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                              DWORD dataSize) = 0;
  virtual LONG RegCloseKey(HKEY key) = 0;
};

// The machine's own settings: a store the layer keeps (linux: the registry
// file, platform/linux/registry_file.cpp) or the system's registry
// (Windows, platform/windows/registry_system.cpp). Exactly one is set.
struct MachineSettings {
  Store* store = nullptr;
  SystemRegistry* system = nullptr;
};
const MachineSettings& TheMachineSettings();

// The export format ("Windows Registry Editor Version 5.00"): UTF-16LE with
// a byte-order mark (as written here) or UTF-8. Returns false for anything
// that is not such a file, for keys beyond the limits below and when memory
// runs out while parsing; hive then holds nothing.
bool ParseRegFile(const std::uint8_t* bytes, std::size_t size, Hive& hive);
std::vector<std::uint8_t> FormatRegFile(const Hive& hive);

// The registry's own limits on key names: a full path (with its root) of
// at most 32,767 units, parts of at most 255, at most 512 levels below the
// root.
constexpr std::size_t kMaxKeyPathUnits = 32767;
constexpr std::size_t kMaxKeyPartUnits = 255;
constexpr std::size_t kMaxKeyDepth = 512;
// The levels of a full path below its root.
std::size_t KeyDepth(const std::u16string& path);

// Limits of the file backend.
constexpr std::size_t kMaxFileBytes = 4u << 20;
constexpr std::size_t kMaxValueBytes = 64u << 10;
// The keys a file may give a hive, the keys above them counted, in units
// of their paths: no more than a file of the largest size lists when it
// lists every key (as an export and FormatRegFile do).
constexpr std::size_t kMaxHiveKeyUnits = kMaxFileBytes;

}  // namespace fu::registry
