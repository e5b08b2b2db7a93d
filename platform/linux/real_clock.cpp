// The real clock on linux: CLOCK_MONOTONIC with absolute deadlines.
#include "platform/clock.h"

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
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
  const std::uint64_t deadline = MonotonicNs() + static_cast<std::uint64_t>(ms) * 1000000ull;
  // Timer slack is per thread; worker threads start with the default.
  // Even with the finest slack the kernel wakes a sleeper some tens of
  // microseconds late (more in a virtual machine), which a transfer's two
  // pauses per block would add up to a second or more. So each thread
  // learns how late it usually wakes, sleeps until that much before the
  // deadline and watches the clock for the rest: the pause ends at its
  // deadline, never before it.
  struct Waking {
    bool slackSet = false;
    std::uint64_t lateNs = 50000;  // a first guess; learnt from each pause
  };
  static thread_local Waking waking;
  if (!waking.slackSet) {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    waking.slackSet = true;
  }
  constexpr std::uint64_t kMarginNs = 20000;    // beyond the usual lateness
  constexpr std::uint64_t kMostEarlyNs = 300000;  // the most the clock is watched for
  const std::uint64_t early = std::min(waking.lateNs + kMarginNs, kMostEarlyNs);
  if (static_cast<std::uint64_t>(ms) * 1000000ull > early) {
    const std::uint64_t wake = deadline - early;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(wake / 1000000000ull);
    ts.tv_nsec = static_cast<long>(wake % 1000000000ull);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    const std::uint64_t woke = MonotonicNs();
    const std::uint64_t late = woke > wake ? woke - wake : 0;
    // A moving average over about eight pauses; one very late wake-up (the
    // machine busy) moves it only a little.
    waking.lateNs = waking.lateNs - waking.lateNs / 8 + std::min(late, kMostEarlyNs) / 8;
  }
  while (MonotonicNs() < deadline) {
  }
}

}  // namespace fu
