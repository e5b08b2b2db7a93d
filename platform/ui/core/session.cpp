// The critical work the program named. The Windows window system polls it
// (ui/windows); on linux the message loops look at it when they fall idle
// (NoteCriticalWork) and the backend holds off sleep and shutdown.
#include "platform/session.h"

#include "common/system_backends.h"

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

void NoteCriticalWork() {
  static std::mutex mutex;
  static bool held = false;
  const bool running = CriticalWorkRunning();
  std::lock_guard<std::mutex> g(mutex);
  if (running == held) return;
  held = running;
  HoldSystemSession(running, CriticalWorkReason());
}

}  // namespace fu
