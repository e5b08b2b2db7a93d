/*
 * Answers resource lookups from one process-wide list of entries and asks the system for what the
 * list lacks. Registered tables and scoped overrides push entries to the front, and FindResourceW
 * takes the first match, so the newest wins. The handle it returns is the address of the entry;
 * SizeofResource and LoadResource look that address up again to tell the store's handles from the
 * system's. One mutex guards the list, and each registration, override and end of an override
 * moves the generation on.
 */
#include "platform/resources.h"

#include "common/resource_store.h"
#include "common/system_backends.h"
#include "platform/ascii.h"

#include <atomic>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

namespace fu {
namespace {

struct Entry {
  std::string type;        // upper-case type name, empty when numeric
  std::uint16_t typeId;
  std::uint16_t id;
  const std::uint8_t* data;
  std::uint32_t size;
  std::size_t token;       // 0 for embedded entries
  // A match on such an entry ends the search as not found, which also hides older entries and the
  // system's resource.
  bool hidden;
  // The override's copy of its bytes. Empty for embedded entries, whose data points at the
  // registered bytes themselves, so those must outlive their use here.
  std::vector<std::uint8_t> owned;
};

struct Store {
  std::mutex mutex;
  std::list<Entry> entries;  // newest first; addresses stay valid
  // Starts at 1 so that no override shares token 0 with the embedded entries, which its destructor
  // would then remove.
  std::size_t nextToken = 1;
};

Store& TheStore() {
  static Store store;
  return store;
}

std::atomic<std::uint64_t> g_generation{0};

char UpperAscii(char16_t c) {
  return static_cast<char>(AsciiUpper(c));
}

// A resource type or name: an integer or an upper-cased ASCII text.
struct Key {
  std::optional<std::uint16_t> number;
  std::string text;
  bool valid = true;
};

Key ParseKey(LPCWSTR p) {
  Key key;
  if (p == nullptr) {
    key.valid = false;
    return key;
  }
  if (IS_INTRESOURCE(p)) {
    key.number = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
    return key;
  }
  if (p[0] == u'#') {
    std::uint32_t value = 0;
    std::size_t i = 1;
    for (; p[i] != 0; ++i) {
      // Testing value before each multiplication keeps it from overflowing: at most 65535 * 10 + 9
      // is computed. "#70000" reaches 70000 on its last digit and is refused after the loop, as is
      // a lone "#".
      if (p[i] < u'0' || p[i] > u'9' || value > 0xFFFF) {
        key.valid = false;
        return key;
      }
      value = value * 10 + static_cast<std::uint32_t>(p[i] - u'0');
    }
    if (i == 1 || value > 0xFFFF) key.valid = false;
    key.number = static_cast<std::uint16_t>(value);
    return key;
  }
  for (std::size_t i = 0; p[i] != 0 && i < 256; ++i) key.text.push_back(UpperAscii(p[i]));
  return key;
}

std::string UpperType(const char* type) {
  std::string s;
  for (; type && *type; ++type) s.push_back(UpperAscii(static_cast<char16_t>(*type)));
  return s;
}

bool TypeMatches(const Entry& e, const Key& type) {
  if (type.number) return e.type.empty() && e.typeId == *type.number;
  return !e.type.empty() && e.type == type.text;
}

}  // namespace

void RegisterEmbeddedResources(const EmbeddedResource* table, std::size_t count) {
  Store& store = TheStore();
  std::lock_guard<std::mutex> guard(store.mutex);
  for (std::size_t i = 0; i < count; ++i) {
    const EmbeddedResource& r = table[i];
    if (r.data == nullptr) continue;
    // Within one table a later row wins over an earlier one with the same type and id, since each
    // goes to the front.
    store.entries.push_front(Entry{r.type ? UpperType(r.type) : std::string(), r.typeId, r.id, r.data,
                                   r.size, 0, false, {}});
  }
  g_generation.fetch_add(1);
}

std::uint64_t ResourceStoreGeneration() { return g_generation.load(); }

HMODULE GetModuleHandleW(LPCWSTR name) {
  static int self;
  if (name != nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return &self;
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  (void)module;
  const Key nameKey = ParseKey(name);
  const Key typeKey = ParseKey(type);
  // Only numeric names are served: a text name fails here, before the system is asked.
  if (!nameKey.valid || !typeKey.valid || !nameKey.number) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  {
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.mutex);
    for (Entry& e : store.entries) {
      if (e.id == *nameKey.number && TypeMatches(e, typeKey)) {
        if (e.hidden) {
          SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
          return nullptr;
        }
        return reinterpret_cast<HRSRC>(&e);
      }
    }
  }
  // Not registered here: the executable's own resources, where the system
  // keeps them (Windows); nothing on linux.
  if (HRSRC found = FindSystemResource(name, type)) return found;
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

namespace {

// The store's entry behind a handle, or nullptr for a system resource.
const Entry* OwnEntry(HRSRC resource) {
  Store& store = TheStore();
  std::lock_guard<std::mutex> guard(store.mutex);
  for (const Entry& e : store.entries) {
    // Compares addresses only, so a system handle can be passed in without being dereferenced.
    if (reinterpret_cast<HRSRC>(const_cast<Entry*>(&e)) == resource) return &e;
  }
  return nullptr;
}

}  // namespace

DWORD SizeofResource(HMODULE, HRSRC resource) {
  if (resource == nullptr) return 0;
  if (const Entry* e = OwnEntry(resource)) return e->size;
  return SizeofSystemResource(resource);
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (resource == nullptr) return nullptr;
  if (const Entry* e = OwnEntry(resource)) return const_cast<std::uint8_t*>(e->data);
  return LoadSystemResource(resource);
}

LPVOID LockResource(HGLOBAL data) { return data; }

ScopedResourceOverride::ScopedResourceOverride(LPCWSTR type, WORD id, const void* data, std::size_t size) {
  const Key typeKey = ParseKey(type);
  Entry e{typeKey.number ? std::string() : typeKey.text, typeKey.number.value_or(0), id, nullptr,
          static_cast<std::uint32_t>(size), 0, data == nullptr, {}};
  if (data != nullptr) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    e.owned.assign(bytes, bytes + size);
  }
  Store& store = TheStore();
  std::lock_guard<std::mutex> guard(store.mutex);
  token_ = store.nextToken++;
  e.token = token_;
  store.entries.push_front(std::move(e));
  Entry& added = store.entries.front();
  // Set once the entry sits in its list node, where the bytes stay put until the destructor
  // removes it. Handles and data got from this override end with it.
  added.data = added.owned.data();
  g_generation.fetch_add(1);
}

ScopedResourceOverride::~ScopedResourceOverride() {
  Store& store = TheStore();
  std::lock_guard<std::mutex> guard(store.mutex);
  // Uncovers whatever the override stood in front of. The token, not the position, picks the
  // entry, so overrides may end in any order.
  store.entries.remove_if([this](const Entry& e) { return e.token == token_; });
  g_generation.fetch_add(1);
}

}  // namespace fu
