// The critical work the program named. The Windows window system reads it
// (ui/windows); elsewhere it is only kept.
#include "platform/session.h"

#include <memory>
#include <mutex>

namespace fu {
namespace {

struct CriticalWork {
  std::function<bool()> isRunning;
  std::u16string reason;
};

std::mutex g_mutex;
std::shared_ptr<const CriticalWork> g_work;

std::shared_ptr<const CriticalWork> Current() {
  std::lock_guard<std::mutex> g(g_mutex);
  return g_work;
}

}  // namespace

void SetCriticalWork(std::function<bool()> isRunning, std::u16string reason) {
  auto work = std::make_shared<const CriticalWork>(CriticalWork{std::move(isRunning), std::move(reason)});
  std::lock_guard<std::mutex> g(g_mutex);
  g_work = std::move(work);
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
