// ParseRegFile on arbitrary bytes (the machine-wide settings file). Besides
// not crashing: a file that parses stays within the registry's limits, an
// unusable one leaves nothing behind, and what parses comes back the same
// when written out with FormatRegFile and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/registry_store.h"

namespace {

using fu::registry::Hive;
using fu::registry::Key;
using fu::registry::Value;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool SameValues(const Key& a, const Key& b) {
  const std::vector<const Value*> va = a.Values(), vb = b.Values();
  if (va.size() != vb.size()) return false;
  for (std::size_t i = 0; i < va.size(); ++i) {
    if (va[i]->name != vb[i]->name || va[i]->type != vb[i]->type || va[i]->data != vb[i]->data) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Hive hive;
  if (!fu::registry::ParseRegFile(data, size, hive)) {
    Check(!hive.clean && hive.keys.empty());
    return 0;
  }
  Check(hive.clean);
  std::size_t keyUnits = 0;
  for (const auto& [folded, key] : hive.keys) {
    Check(folded == fu::registry::Fold(key.path));
    Check(key.path.size() <= fu::registry::kMaxKeyPathUnits);
    Check(fu::registry::KeyDepth(key.path) <= fu::registry::kMaxKeyDepth);
    keyUnits += key.path.size();
    for (const Value* v : key.Values()) {
      Check(v->data.size() <= fu::registry::kMaxValueBytes);
      Check(key.FindValue(v->name) == v);
    }
  }
  Check(keyUnits <= fu::registry::kMaxHiveKeyUnits);

  const std::vector<std::uint8_t> written = fu::registry::FormatRegFile(hive);
  if (written.size() > fu::registry::kMaxFileBytes) return 0;  // the store refuses to write it
  Hive again;
  Check(fu::registry::ParseRegFile(written.data(), written.size(), again));
  Check(again.keys.size() == hive.keys.size());
  for (const auto& [folded, key] : hive.keys) {
    const Key* other = again.FindKey(key.path);
    Check(other != nullptr && other->path == key.path && SameValues(key, *other));
  }
  return 0;
}
