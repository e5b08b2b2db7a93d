// fu-pause-bench: how long the real clock's transfer pauses take on this
// machine (a transfer of 575 blocks pauses 5 ms and 2 ms per block). Prints
// the mean length of each pause and the whole against its ideal. Built, not
// run, by the test command: run it by hand (under Wine or on Windows).
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"

int main(int argc, char** argv) {
  const int blocks = argc > 1 ? std::atoi(argv[1]) : 575;
  using Steady = std::chrono::steady_clock;
  const auto start = Steady::now();
  double five = 0, two = 0;
  for (int i = 0; i < blocks; ++i) {
    auto t0 = Steady::now();
    fu::Sleep(5);
    auto t1 = Steady::now();
    fu::Sleep(2);
    auto t2 = Steady::now();
    five += std::chrono::duration<double, std::milli>(t1 - t0).count();
    two += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const double total = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
  std::printf("blocks %d: Sleep(5) %.3f ms, Sleep(2) %.3f ms on average; %.1f ms in all = %.3f x the ideal %d ms\n",
              blocks, five / blocks, two / blocks, total, total / (7.0 * blocks), 7 * blocks);
  return 0;
}
