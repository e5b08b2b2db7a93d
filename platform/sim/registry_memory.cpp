// The in-memory registry used with the simulated keyboard: starts empty and
// lives as long as the process. Writable unless a test says otherwise.
//
// What it does not do: keep values past the process, or share them with
// another process (each program starts with an empty store); read or write
// the registry file.
#include <atomic>
#include <memory>
#include <mutex>

#include "common/registry_store.h"
#include "platform/registry.h"

namespace fu {
namespace {

class MemoryBackend final : public registry::Store {
 public:
  DWORD Load(std::shared_ptr<const registry::Hive>& hive) override {
    std::lock_guard<std::mutex> guard(mutex_);
    hive = hive_;
    return ERROR_SUCCESS;
  }
  DWORD CheckWrite() override { return writable_.load() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED; }
  DWORD Save(const registry::Hive& hive) override {
    auto copy = std::make_shared<const registry::Hive>(hive);
    std::lock_guard<std::mutex> guard(mutex_);
    hive_ = std::move(copy);
    return ERROR_SUCCESS;
  }
  void Reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    hive_ = std::make_shared<const registry::Hive>();
  }
  void SetWritable(bool writable) { writable_ = writable; }

 private:
  std::mutex mutex_;
  std::shared_ptr<const registry::Hive> hive_ = std::make_shared<const registry::Hive>();
  std::atomic<bool> writable_{true};
};

MemoryBackend& Backend() {
  static MemoryBackend backend;
  return backend;
}

}  // namespace

registry::Store& registry::MemoryStore() { return Backend(); }

void ResetMemoryRegistryForTesting() { Backend().Reset(); }
void SetMemoryRegistryWritableForTesting(bool writable) { Backend().SetWritable(writable); }

}  // namespace fu
