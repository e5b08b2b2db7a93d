#include "platform/clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace fu {
namespace {

TEST(FakeClock, PausesReturnAtOnceAndAreRecorded) {
  FakeClock fake;
  ScopedClock use(fake);
  const auto before = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) Sleep(i % 2 ? 5 : 2);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  EXPECT_EQ(fake.PauseCount(), 1000u);
  EXPECT_EQ(fake.TotalPausedMs(), 500u * 5 + 500u * 2);
  EXPECT_EQ(fake.NowMs(), 3500u);
  EXPECT_EQ(GetTickCount(), 3500u);
}

TEST(FakeClock, WaitUntilLetsTheDeadlinePassWhenNothingHappens) {
  FakeClock fake;
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  while (fake.NowMs() < 20000) fake.WaitUntil(lock, cv, 20000);
  EXPECT_EQ(fake.NowMs(), 20000u);
  EXPECT_EQ(fake.PauseCount(), 0u);
}

TEST(ScopedClock, RestoresThePreviousClock) {
  Clock* real = &GetClock();
  {
    FakeClock fake;
    ScopedClock use(fake);
    EXPECT_EQ(&GetClock(), &fake);
  }
  EXPECT_EQ(&GetClock(), real);
}

TEST(FakeClock, IsSafeAcrossThreads) {
  FakeClock fake;
  std::thread a([&] { for (int i = 0; i < 1000; ++i) fake.SleepMs(1); });
  std::thread b([&] { for (int i = 0; i < 1000; ++i) fake.SleepMs(2); });
  a.join();
  b.join();
  EXPECT_EQ(fake.TotalPausedMs(), 3000u);
}

// The real clock may wake early and watch the time for the rest of a pause;
// a pause still never ends before its full length, on a thread that has
// not paused before and once it has learnt how late it wakes.
TEST(RealClock, APauseNeverEndsBeforeItsLength) {
  RealClock real;
  std::thread worker([&] {
    for (const std::uint32_t ms : {0u, 1u, 2u, 5u, 1u, 2u, 1u, 3u, 2u, 1u, 2u, 5u, 1u, 2u, 1u}) {
      const auto before = std::chrono::steady_clock::now();
      real.SleepMs(ms);
      // To the microsecond: Windows' counter is read in whole microseconds.
      EXPECT_GE(std::chrono::steady_clock::now() - before + std::chrono::microseconds(1), std::chrono::milliseconds(ms))
          << ms << " ms";
    }
  });
  worker.join();
}

}  // namespace
}  // namespace fu
