// The real clock on linux: CLOCK_MONOTONIC with absolute deadlines.
#include "platform/clock.h"

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

namespace fu {
namespace {

std::uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace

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

}  // namespace fu
