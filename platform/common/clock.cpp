#include "platform/clock.h"

#include <atomic>
#include <chrono>

namespace fu {
namespace {

// Never destroyed: threads that run until the process ends (the server of
// the cross-process windows) may still ask it the time while the process
// is ending.
RealClock& TheRealClock() {
  static RealClock* clock = new RealClock;
  return *clock;
}

std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock& GetClock() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : TheRealClock();
}

void SetClock(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

void Sleep(DWORD ms) { GetClock().SleepMs(ms); }

DWORD GetTickCount() { return static_cast<DWORD>(GetClock().NowMs()); }

// The same on every system: the real clock's NowMs and a timed wait.
void RealClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          std::uint64_t deadlineMs) {
  const std::uint64_t now = NowMs();
  if (deadlineMs <= now) return;
  cv.wait_for(lock, std::chrono::milliseconds(deadlineMs - now));
}

std::uint64_t FakeClock::NowMs() {
  std::lock_guard<std::mutex> guard(mutex_);
  return now_;
}

void FakeClock::SleepMs(std::uint32_t ms) {
  std::lock_guard<std::mutex> guard(mutex_);
  pauses_.push_back(ms);
  now_ += ms;
}

void FakeClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          std::uint64_t deadlineMs) {
  // Give other threads a moment to deliver something; when nothing came,
  // let virtual time reach the deadline.
  if (cv.wait_for(lock, std::chrono::microseconds(200)) == std::cv_status::timeout) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (now_ < deadlineMs) now_ = deadlineMs;
  }
}

void FakeClock::Advance(std::uint64_t ms) {
  std::lock_guard<std::mutex> guard(mutex_);
  now_ += ms;
}

std::vector<std::uint32_t> FakeClock::Pauses() {
  std::lock_guard<std::mutex> guard(mutex_);
  return pauses_;
}

std::size_t FakeClock::PauseCount() {
  std::lock_guard<std::mutex> guard(mutex_);
  return pauses_.size();
}

std::uint64_t FakeClock::TotalPausedMs() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::uint64_t total = 0;
  for (auto p : pauses_) total += p;
  return total;
}

void FakeClock::ClearPauses() {
  std::lock_guard<std::mutex> guard(mutex_);
  pauses_.clear();
}

ScopedClock::ScopedClock(Clock& clock) : previous_(g_clock.load()) { SetClock(&clock); }
ScopedClock::~ScopedClock() { SetClock(previous_); }

}  // namespace fu
