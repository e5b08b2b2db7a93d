// fu-window-transfer-bench: the transfer in the upgrade window
// (window_transfer.h) without Google Benchmark, so that the Windows program's
// presenter can be measured under Wine as well; run by hand.
//
//   fu-window-transfer-bench [--runs N] [BLOCKS...]   (defaults: 3 runs, 575 1150)
//   fu-window-transfer-bench --pauses                 (the clock alone)
//
// Prints each run's time against the floor of its pauses and the process's
// CPU per second of it, then the mean ratio of each size. --pauses times a
// block's two pauses (5 ms and 2 ms) 575 times on the real clock, without
// keyboard or window: what the clock itself adds over the floor.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "window_transfer.h"

namespace {

int TimePauses() {
  const auto start = std::chrono::steady_clock::now();
  for (int block = 0; block < 575; ++block) {
    fu::Sleep(5);
    fu::Sleep(2);
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double floor = 575 * 0.007;
  std::printf("575 x (5 + 2) ms of pauses: %.3f s = %.4f x %.3f s\n", wall, wall / floor, floor);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pauses") == 0) return TimePauses();
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (const int blocks = std::atoi(argv[i]); blocks == 575 || blocks == 1150) {
      sizes.push_back(blocks);
    } else {
      std::fprintf(stderr, "usage: fu-window-transfer-bench [--runs N] [575|1150 ...] | --pauses\n");
      return 2;
    }
  }
  if (sizes.empty()) sizes = {575, 1150};
  if (runs < 1) runs = 1;
  int failures = 0;
  for (const int blocks : sizes) {
    const double floor = fu::bench::FloorSeconds(blocks);
    double ratioSum = 0;
    for (int run = 1; run <= runs; ++run) {
      const fu::bench::WindowTransfer t = fu::bench::TransferInTheUpgradeWindow(blocks);
      if (!t.completed) ++failures;
      ratioSum += t.wallSeconds / floor;
      std::printf("%s, %d blocks, run %d: %.3f s (floor %.3f s) = %.4f x floor, cpu share %.4f%s\n",
                  fu::bench::PresenterLabel().c_str(), blocks, run, t.wallSeconds, floor, t.wallSeconds / floor,
                  t.wallSeconds > 0 ? t.cpuSeconds / t.wallSeconds : 0, t.completed ? "" : "  NOT COMPLETED");
      std::fflush(stdout);
    }
    std::printf("%s, %d blocks: mean %.4f x floor over %d runs\n", fu::bench::PresenterLabel().c_str(), blocks,
                ratioSum / runs, runs);
  }
  return failures == 0 ? 0 : 1;
}
