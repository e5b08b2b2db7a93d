// The real clock on Windows: the performance counter for time, and pauses
// that end on their deadline.
//
// Windows wakes sleeping threads on its timer tick, 15.6 ms by default, so a
// plain Sleep(5) lasts about 15 ms and a transfer of 575 blocks would take
// four times as long. Pauses therefore wait on a high-resolution waitable
// timer (Windows 10 1803 and later). Where there is none, the timer
// resolution is raised to 1 ms for the length of each pause
// (timeBeginPeriod / timeEndPeriod) and the pause ends on its deadline.


#include "common/per_thread.h"
#include "platform/clock.h"

#include <windows.h>
#include <timeapi.h>

namespace fu {
namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

std::int64_t CounterFrequency() {
  static const std::int64_t frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  return frequency;
}

std::int64_t NowUs() {
  LARGE_INTEGER c;
  ::QueryPerformanceCounter(&c);
  const std::int64_t f = CounterFrequency();
  return (c.QuadPart / f) * 1000000 + (c.QuadPart % f) * 1000000 / f;
}

// One timer per thread, made at the thread's first pause; nullptr when the
// system has no high-resolution timers.
class ThreadTimer {
 public:
  ThreadTimer() {
    timer_ = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  }
  ~ThreadTimer() {
    if (timer_ != nullptr) ::CloseHandle(timer_);
  }
  HANDLE get() const { return timer_; }

 private:
  HANDLE timer_ = nullptr;
};

// Waits until NowUs() reaches deadlineUs on the high-resolution timer.
bool WaitOnTimer(std::int64_t deadlineUs) {
  ThreadTimer& timer = PerThread<ThreadTimer>();
  if (timer.get() == nullptr) return false;
  for (;;) {
    const std::int64_t left = deadlineUs - NowUs();
    if (left <= 0) return true;
    LARGE_INTEGER due;
    due.QuadPart = -left * 10;  // relative, in 100 ns units
    if (!::SetWaitableTimerEx(timer.get(), &due, 0, nullptr, nullptr, nullptr, 0)) return false;
    if (::WaitForSingleObject(timer.get(), INFINITE) != WAIT_OBJECT_0) return false;
  }
}

// The fallback: 1 ms timer resolution while the pause lasts.
void WaitWithFineTicks(std::int64_t deadlineUs) {
  const bool raised = ::timeBeginPeriod(1) == TIMERR_NOERROR;
  for (;;) {
    const std::int64_t left = deadlineUs - NowUs();
    if (left <= 0) break;
    ::Sleep(static_cast<DWORD>((left + 999) / 1000));  // ends within a tick of 1 ms
  }
  if (raised) ::timeEndPeriod(1);
}

}  // namespace

RealClock::RealClock() = default;

std::uint64_t RealClock::NowMs() { return static_cast<std::uint64_t>(NowUs() / 1000); }

void RealClock::SleepMs(std::uint32_t ms) {
  const std::int64_t deadline = NowUs() + static_cast<std::int64_t>(ms) * 1000;
  if (ms == 0) {
    ::Sleep(0);
    return;
  }
  if (!WaitOnTimer(deadline)) WaitWithFineTicks(deadline);
}

}  // namespace fu
