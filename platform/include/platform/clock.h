// The one clock of the program.
//
// Every pause (Sleep) and every timer goes through the installed clock. The
// real clock sleeps on CLOCK_MONOTONIC with absolute deadlines, so pauses are
// exact. Tests install a FakeClock: pauses return at once, advance virtual
// time and are recorded, so a device that never answers is tested in
// milliseconds and its pauses can be counted.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/win32types.h"

namespace fu {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time in milliseconds.
  virtual std::uint64_t NowMs() = 0;
  // Blocks the calling thread for ms milliseconds of this clock's time.
  virtual void SleepMs(std::uint32_t ms) = 0;
  // Waits on cv (lock held by the caller) until it is notified or the clock
  // reaches deadlineMs. Spurious returns are allowed: callers re-check their
  // condition and the time. A fake clock lets the deadline pass at once when
  // nothing else happens, so timers fire without real waiting.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         std::uint64_t deadlineMs) = 0;
};

// The clock in use. Defaults to the real clock.
Clock& GetClock();
// Installs a clock (nullptr restores the real one). Not thread-safe against
// concurrent Sleep calls: install before threads start.
void SetClock(Clock* clock);

// Win32-shaped entry points.
void Sleep(DWORD ms);
DWORD GetTickCount();

class RealClock final : public Clock {
 public:
  RealClock();
  std::uint64_t NowMs() override;
  void SleepMs(std::uint32_t ms) override;
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 std::uint64_t deadlineMs) override;
};

// Virtual time for tests. Thread-safe.
class FakeClock final : public Clock {
 public:
  std::uint64_t NowMs() override;
  void SleepMs(std::uint32_t ms) override;
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 std::uint64_t deadlineMs) override;

  // Moves virtual time forward without recording a pause.
  void Advance(std::uint64_t ms);
  // Every pause taken through SleepMs, in order.
  std::vector<std::uint32_t> Pauses();
  std::size_t PauseCount();
  std::uint64_t TotalPausedMs();
  void ClearPauses();

 private:
  std::mutex mutex_;
  std::uint64_t now_ = 0;
  std::vector<std::uint32_t> pauses_;
};

// Installs a clock for the life of the object and restores the previous one.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace fu
