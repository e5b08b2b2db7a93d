// The registry calls over a backend store (common/registry_store.h), or over
// the system's registry where that is the machine's store (Windows).
//
// The store in use is chosen once, at first use, from the world
// (platform/backend_world.h): the memory store in the simulated world, the
// machine's settings otherwise. A key the layer opened stays with the store
// it was opened in; HKEY_LOCAL_MACHINE is the store in use; anything else
// goes to the system's registry while that is in use, and is refused
// (ERROR_INVALID_HANDLE) while the layer keeps the store.
#include "platform/registry.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "common/registry_store.h"
#include "platform/backend_world.h"

namespace fu {
namespace {

using registry::Hive;
using registry::Store;
using registry::SystemRegistry;

constexpr DWORD ERROR_KEY_DELETED = 1018;
// Rights that only read; everything else needs write access to the store.
constexpr REGSAM kReadOnlyRights = KEY_READ | 0x0100 /* WOW64_64KEY */ | 0x0200 /* WOW64_32KEY */;
using registry::kMaxKeyPartUnits;
using registry::kMaxKeyPathUnits;
constexpr std::size_t kMaxValueNameUnits = 16383;

struct OpenKey {
  std::u16string path;  // with its root
  REGSAM access;
  Store* store;  // the store it was opened in
};

// Where the calls go: a store the layer keeps, or the system's registry.
// Exactly one is set once chosen.
struct Choice {
  Store* store = nullptr;
  SystemRegistry* system = nullptr;
};

// The registry layer's state; mutex guards all of it, and no call to the
// system's registry is made while it is held.
struct State {
  std::mutex mutex;
  std::unordered_map<HKEY, std::unique_ptr<OpenKey>> keys;
  bool chosen = false;
  Choice choice;
};

State& TheState() {
  static State state;
  return state;
}

Choice MachineChoice() {
  const registry::MachineSettings& machine = registry::TheMachineSettings();
  return Choice{machine.store, machine.system};
}

Choice ChoiceFromWorld() {
  if (ChosenBackendWorld() == BackendWorld::Simulated) return Choice{&registry::MemoryStore(), nullptr};
  return MachineChoice();
}

const Choice& CurrentChoice(State& state) {
  if (!state.chosen) {
    state.choice = ChoiceFromWorld();
    state.chosen = true;
  }
  return state.choice;
}

// The system's registry when it answers for a key: for any key but those
// the layer opened, while it is the store in use. nullptr: the layer
// answers (and refuses a key it does not know).
SystemRegistry* SystemFor(HKEY key) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.mutex);
  if (state.keys.count(key) != 0) return nullptr;
  return CurrentChoice(state).system;
}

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

// The key a handle stands for and its store; false for a handle the layer
// does not answer for (any more).
bool ResolveKey(State& state, HKEY key, std::u16string& path, REGSAM& access, Store*& store) {
  if (key == HKEY_LOCAL_MACHINE) {
    path = u"HKEY_LOCAL_MACHINE";
    access = KEY_ALL_ACCESS;  // what the store allows is checked separately
    store = CurrentChoice(state).store;
    return store != nullptr;
  }
  auto it = state.keys.find(key);
  if (it == state.keys.end()) return false;
  path = it->second->path;
  access = it->second->access;
  store = it->second->store;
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
  if (SystemRegistry* system = SystemFor(key)) {
    return system->RegCreateKeyExW(key, subKey, reserved, keyClass, options, desired, security, result,
                                   disposition);
  }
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
  Store* baseStore = nullptr;
  if (!ResolveKey(state, key, base, baseAccess, baseStore)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  const std::u16string path = sub.empty() ? base : base + u"\\" + sub;
  if (path.size() > kMaxKeyPathUnits || registry::KeyDepth(path) > registry::kMaxKeyDepth) {
    return static_cast<LONG>(ERROR_BADKEY);
  }

  Store& store = *baseStore;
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
  auto open = std::make_unique<OpenKey>(OpenKey{path, desired, &store});
  HKEY handle = reinterpret_cast<HKEY>(open.get());
  state.keys.emplace(handle, std::move(open));
  *result = handle;
  if (disposition != nullptr) *disposition = how;
  return static_cast<LONG>(ERROR_SUCCESS);
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
  if (SystemRegistry* system = SystemFor(key)) {
    return system->RegQueryValueExW(key, valueName, reserved, type, data, dataSize);
  }
  if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) {
    return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  }
  std::u16string name;
  if (!ReadText(valueName, kMaxValueNameUnits, name)) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);

  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.mutex);
  std::u16string path;
  REGSAM access = 0;
  Store* store = nullptr;
  if (!ResolveKey(state, key, path, access, store)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if ((access & KEY_QUERY_VALUE) == 0) return static_cast<LONG>(ERROR_ACCESS_DENIED);

  std::shared_ptr<const Hive> hive;
  if (const DWORD status = store->Load(hive); status != ERROR_SUCCESS) {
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
  if (SystemRegistry* system = SystemFor(key)) {
    return system->RegSetValueExW(key, valueName, reserved, type, data, dataSize);
  }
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
  Store* keyStore = nullptr;
  if (!ResolveKey(state, key, path, access, keyStore)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if ((access & KEY_SET_VALUE) == 0) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  Store& store = *keyStore;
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
  SystemRegistry* system = SystemFor(key);
  return system != nullptr ? system->RegCloseKey(key) : static_cast<LONG>(ERROR_INVALID_HANDLE);
}

void SetRegistryBackendForTesting(RegistryBackendKind kind) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.mutex);
  state.chosen = kind != RegistryBackendKind::FromEnvironment;
  switch (kind) {
    case RegistryBackendKind::FromEnvironment:
      state.choice = Choice{};
      break;
    case RegistryBackendKind::File:
      state.choice = MachineChoice();
      break;
    case RegistryBackendKind::Memory:
      state.choice = Choice{&registry::MemoryStore(), nullptr};
      break;
  }
}

}  // namespace fu
