// The critical work the program named. The Windows window system reads it
// (ui/windows); elsewhere it is only kept.
#include "platform/session.h"

#include <memory>
#include <mutex>
#include <utility>

namespace fu {
namespace {

struct CriticalWork {
  std::function<bool()> isRunning;
  std::u16string reason;
};

// Lives as long as the process: other threads may ask while the program's
// static objects are destroyed at its end.
struct Store {
  std::mutex mutex;
  std::shared_ptr<const CriticalWork> work;
};
Store& TheStore() {
  static Store* const store = new Store();
  return *store;
}

std::shared_ptr<const CriticalWork> Current() {
  std::lock_guard<std::mutex> g(TheStore().mutex);
  return TheStore().work;
}

}  // namespace

void SetCriticalWork(std::function<bool()> isRunning, std::u16string reason) {
  auto work = std::make_shared<const CriticalWork>(CriticalWork{std::move(isRunning), std::move(reason)});
  std::shared_ptr<const CriticalWork> old;
  {
    std::lock_guard<std::mutex> g(TheStore().mutex);
    old = std::exchange(TheStore().work, std::move(work));
  }
}

bool CriticalWorkRunning() {
  // Asked without the lock held: the question may take its own.
  auto work = Current();
  return work && work->isRunning && work->isRunning();
}

std::u16string CriticalWorkReason() {
  auto work = Current();
  return work && work->isRunning ? work->reason : std::u16string();
}

}  // namespace fu
