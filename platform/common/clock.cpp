#include "platform/clock.h"

#include <sys/prctl.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace fu {
namespace {

RealClock& TheRealClock() {
  static RealClock clock;
  return clock;
}

std::atomic<Clock*> g_clock{nullptr};

std::uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace

Clock& GetClock() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : TheRealClock();
}

void SetClock(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

void Sleep(DWORD ms) { GetClock().SleepMs(ms); }

DWORD GetTickCount() { return static_cast<DWORD>(GetClock().NowMs()); }

RealClock::RealClock() {
  // The default timer slack of 50 us would add up over the thousands of
  // short pauses of a transfer; ask for the finest the kernel gives.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

std::uint64_t RealClock::NowMs() { return MonotonicNs() / 1000000ull; }

void RealClock::SleepMs(std::uint32_t ms) {
  // Timer slack is per thread; worker threads start with the default.
  static thread_local bool slackSet = false;
  if (!slackSet) {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    slackSet = true;
  }
  const std::uint64_t deadline = MonotonicNs() + static_cast<std::uint64_t>(ms) * 1000000ull;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(deadline / 1000000000ull);
  ts.tv_nsec = static_cast<long>(deadline % 1000000000ull);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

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
