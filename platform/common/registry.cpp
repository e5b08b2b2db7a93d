// The registry calls over a backend store (common/registry_store.h). On
// Windows the machine's own store is the system registry: the calls go to
// the system (windows/registry_system.cpp) unless the memory store is in use.
#include "platform/registry.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "common/registry_store.h"

namespace fu {
namespace {

using registry::Hive;
using registry::Store;

constexpr DWORD ERROR_KEY_DELETED = 1018;
// Rights that only read; everything else needs write access to the store.
constexpr REGSAM kReadOnlyRights = KEY_READ | 0x0100 /* WOW64_64KEY */ | 0x0200 /* WOW64_32KEY */;
using registry::kMaxKeyPartUnits;
using registry::kMaxKeyPathUnits;
constexpr std::size_t kMaxValueNameUnits = 16383;

struct OpenKey {
  std::u16string path;  // with its root
  REGSAM access;
};

struct State {
  std::mutex mutex;
  std::unordered_map<HKEY, std::unique_ptr<OpenKey>> keys;
  Store* store = nullptr;  // chosen at first use
  bool system = false;     // Windows: the system registry instead of a store
};

State& TheState() {
  static State state;
  return state;
}

// The machine's own store: the registry file on linux; on Windows the
// system registry, which is no Store (nullptr, and state.system is set).
Store* MachineStore(State& state) {
#ifdef _WIN32
  state.system = true;
  return nullptr;
#else
  state.system = false;
  return &registry::FileStore();
#endif
}

void Choose(State& state) {
  if (state.store == nullptr && !state.system) {
    const char* hid = std::getenv("FLASHUPGRADE_HID");
    if (hid != nullptr && std::strcmp(hid, "sim") == 0) {
      state.store = &registry::MemoryStore();
    } else {
      state.store = MachineStore(state);
    }
  }
}

Store& CurrentStore(State& state) {
  Choose(state);
  return *state.store;  // never called while state.system is set
}

#ifdef _WIN32
bool UsesSystemRegistry() {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.mutex);
  Choose(state);
  return state.system;
}
#define FU_SYSTEM_REGISTRY_CALL(call) \
  if (UsesSystemRegistry()) return system_registry::call
#else
#define FU_SYSTEM_REGISTRY_CALL(call)
#endif

// Reads a caller's NUL-terminated text, giving up past max units.
bool ReadText(LPCWSTR text, std::size_t max, std::u16string& out) {
  out.clear();
  if (text == nullptr) return true;
  for (std::size_t i = 0; text[i] != 0; ++i) {
    if (i >= max) return false;
    out.push_back(text[i]);
  }
  return true;
}

// The key a handle stands for; false for an unknown handle.
bool ResolveKey(State& state, HKEY key, std::u16string& path, REGSAM& access) {
  if (key == HKEY_LOCAL_MACHINE) {
    path = u"HKEY_LOCAL_MACHINE";
    access = KEY_ALL_ACCESS;  // what the store allows is checked separately
    return true;
  }
  auto it = state.keys.find(key);
  if (it == state.keys.end()) return false;
  path = it->second->path;
  access = it->second->access;
  return true;
}

// Part names: not empty, no control characters, at most 255 units.
bool ValidSubKey(const std::u16string& subKey) {
  if (subKey.empty()) return true;
  std::size_t partLength = 0;
  for (std::size_t i = 0; i <= subKey.size(); ++i) {
    if (i == subKey.size() || subKey[i] == u'\\') {
      if (partLength == 0 || partLength > kMaxKeyPartUnits) return false;
      partLength = 0;
    } else if (subKey[i] < 0x20) {
      return false;
    } else {
      ++partLength;
    }
  }
  return true;
}

}  // namespace

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM desired,
                     const void* security, PHKEY result, LPDWORD disposition) {
  FU_SYSTEM_REGISTRY_CALL(RegCreateKeyExW(key, subKey, reserved, keyClass, options, desired, security, result,
                                          disposition));
  (void)keyClass;
  (void)security;
  if (result == nullptr || subKey == nullptr || reserved != 0 || options != REG_OPTION_NON_VOLATILE) {
    return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  }
  *result = nullptr;
  std::u16string sub;
  if (!ReadText(subKey, kMaxKeyPathUnits, sub) || !ValidSubKey(sub)) return static_cast<LONG>(ERROR_BADKEY);

  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.mutex);
  std::u16string base;
  REGSAM baseAccess = 0;
  if (!ResolveKey(state, key, base, baseAccess)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  const std::u16string path = sub.empty() ? base : base + u"\\" + sub;
  if (path.size() > kMaxKeyPathUnits || registry::KeyDepth(path) > registry::kMaxKeyDepth) {
    return static_cast<LONG>(ERROR_BADKEY);
  }

  Store& store = CurrentStore(state);
  const bool wantsWrite = (desired & ~kReadOnlyRights) != 0;
  if (wantsWrite && store.CheckWrite() != ERROR_SUCCESS) return static_cast<LONG>(ERROR_ACCESS_DENIED);

  std::shared_ptr<const Hive> hive;
  if (const DWORD status = store.Load(hive); status != ERROR_SUCCESS) return static_cast<LONG>(status);
  DWORD how = REG_OPENED_EXISTING_KEY;
  if (!hive->KeyExists(path)) {
    if (!sub.empty() && store.CheckWrite() != ERROR_SUCCESS) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    if (!hive->clean) return static_cast<LONG>(ERROR_BADDB);  // never overwrite what we cannot read
    if (!sub.empty()) {
      Hive changed = *hive;
      changed.CreateKey(path);
      if (const DWORD status = store.Save(changed); status != ERROR_SUCCESS) return static_cast<LONG>(status);
      how = REG_CREATED_NEW_KEY;
    }
  }
  auto open = std::make_unique<OpenKey>(OpenKey{path, desired});
  HKEY handle = reinterpret_cast<HKEY>(open.get());
  state.keys.emplace(handle, std::move(open));
  *result = handle;
  if (disposition != nullptr) *disposition = how;
  return static_cast<LONG>(ERROR_SUCCESS);
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
  FU_SYSTEM_REGISTRY_CALL(RegQueryValueExW(key, valueName, reserved, type, data, dataSize));
  if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) {
    return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  }
  std::u16string name;
  if (!ReadText(valueName, kMaxValueNameUnits, name)) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);

  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.mutex);
  std::u16string path;
  REGSAM access = 0;
  if (!ResolveKey(state, key, path, access)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if ((access & KEY_QUERY_VALUE) == 0) return static_cast<LONG>(ERROR_ACCESS_DENIED);

  std::shared_ptr<const Hive> hive;
  if (const DWORD status = CurrentStore(state).Load(hive); status != ERROR_SUCCESS) {
    return static_cast<LONG>(status);
  }
  const registry::Key* k = hive->FindKey(path);
  const registry::Value* v = k ? k->FindValue(name) : nullptr;
  if (v == nullptr) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);

  const DWORD size = static_cast<DWORD>(v->data.size());
  if (type != nullptr) *type = v->type;
  if (data != nullptr) {
    if (*dataSize < size) {
      *dataSize = size;
      return static_cast<LONG>(ERROR_MORE_DATA);
    }
    if (size > 0) std::memcpy(data, v->data.data(), size);
  }
  if (dataSize != nullptr) *dataSize = size;
  return static_cast<LONG>(ERROR_SUCCESS);
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD dataSize) {
  FU_SYSTEM_REGISTRY_CALL(RegSetValueExW(key, valueName, reserved, type, data, dataSize));
  if (reserved != 0 || (data == nullptr && dataSize != 0)) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  if (dataSize > registry::kMaxValueBytes) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  std::u16string name;
  if (!ReadText(valueName, kMaxValueNameUnits, name)) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  for (char16_t c : name) {
    if (c == u'\r' || c == u'\n') return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  }

  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.mutex);
  std::u16string path;
  REGSAM access = 0;
  if (!ResolveKey(state, key, path, access)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if ((access & KEY_SET_VALUE) == 0) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  Store& store = CurrentStore(state);
  if (store.CheckWrite() != ERROR_SUCCESS) return static_cast<LONG>(ERROR_ACCESS_DENIED);

  std::shared_ptr<const Hive> hive;
  if (const DWORD status = store.Load(hive); status != ERROR_SUCCESS) return static_cast<LONG>(status);
  if (!hive->clean) return static_cast<LONG>(ERROR_BADDB);
  if (!hive->KeyExists(path)) return static_cast<LONG>(ERROR_KEY_DELETED);
  Hive changed = *hive;
  changed.CreateKey(path).SetValue(name, type, std::vector<std::uint8_t>(data, data + dataSize));
  return static_cast<LONG>(store.Save(changed));
}

LONG RegCloseKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return static_cast<LONG>(ERROR_SUCCESS);
  State& state = TheState();
  {
    std::lock_guard<std::mutex> guard(state.mutex);
    if (state.keys.erase(key) == 1) return static_cast<LONG>(ERROR_SUCCESS);
  }
  FU_SYSTEM_REGISTRY_CALL(RegCloseKey(key));
  return static_cast<LONG>(ERROR_INVALID_HANDLE);
}

void SetRegistryBackendForTesting(RegistryBackendKind kind) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.mutex);
  switch (kind) {
    case RegistryBackendKind::FromEnvironment:
      state.store = nullptr;
      state.system = false;
      break;
    case RegistryBackendKind::File:
      state.store = MachineStore(state);
      break;
    case RegistryBackendKind::Memory:
      state.store = &registry::MemoryStore();
      state.system = false;
      break;
  }
}

}  // namespace fu
