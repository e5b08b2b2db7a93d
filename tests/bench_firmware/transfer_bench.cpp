// A whole 575-block transfer to the simulated keyboard at zero latency, with
// the real clock. Its floor is the fixed pauses: 575 x (5 + 2) ms for the
// blocks and 2000 ms after the header (the header's own 7 ms aside).
//   wall_ratio: wall time / (575 x 7 ms + 2000 ms); should stay at most 1.02
//   cpu_share:  process CPU time / wall time; at most 0.03 (no busy waiting)
//
// BM_TransferInTheUpgradeWindow: the same in the upgrade dialog the user
// watches, 575 and 1150 blocks (window_transfer.h): run under Xvfb
// (xvfb-run) for the X11 window, with FLASHUPGRADE_PRESENTER=headless for the
// headless one. Goals: wall_ratio at most 1.03 in the X11 window, 1.02
// headless.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>

#include "firmware/transfer.h"
#include "window_transfer.h"

namespace fu {
namespace {

class BenchHost final : public FirmwareHost {
 public:
  BYTE ModelCode() const override { return 5; }
  FirmwareVersion PreviousVersion() const override { return {4, 0, 197}; }  // 575 blocks from 0
  FirmwareVersion PackageVersion() const override { return {7, 4, 18}; }
  CommandScratchSpan CommandScratch() override { return CommandScratchSpan(scratch); }
  DeviceLink* KeyboardLink() override { return link; }
  void UpdateWindow() override {}
  DeviceLink* link = nullptr;
  std::array<BYTE, kCommandScratchSize> scratch{};
};

class BenchProgress final : public ProgressTarget {
 public:
  void SetProgressRange(WORD, WORD upper) override { blocks = upper; }
  void StepProgress() override { ++steps; }
  int blocks = 0;
  int steps = 0;
};

void BM_WholeTransfer575Blocks(benchmark::State& state) {
  const double floorSeconds = bench::FloorSeconds(575);
  double wallSum = 0, cpuSum = 0;
  bool ok = true;
  for (auto _ : state) {
    bench::UnlockedSimKeyboard keyboard(5);
    BenchHost host;
    host.link = &keyboard.Link();
    BenchProgress progress;

    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = bench::ProcessCpuSeconds();
    ok = TransferFirmware(&host, &keyboard.Link(), &progress) && progress.steps == 575 && ok;
    const double cpu = bench::ProcessCpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(wall);
    wallSum += wall;
    cpuSum += cpu;
  }
  if (!ok) state.SkipWithError("the transfer failed");
  const double n = static_cast<double>(state.iterations());
  state.counters["wall_ratio"] = wallSum / n / floorSeconds;
  state.counters["cpu_share"] = wallSum > 0 ? cpuSum / wallSum : 0;
}
BENCHMARK(BM_WholeTransfer575Blocks)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The transfer in the upgrade window (window_transfer.h).
void BM_TransferInTheUpgradeWindow(benchmark::State& state) {
  const int blocks = static_cast<int>(state.range(0));
  double wallSum = 0, cpuSum = 0;
  bool ok = true;
  for (auto _ : state) {
    const bench::WindowTransfer run = bench::TransferInTheUpgradeWindow(blocks);
    ok = ok && run.completed;
    state.SetIterationTime(run.wallSeconds > 0 ? run.wallSeconds : 1e-9);
    wallSum += run.wallSeconds;
    cpuSum += run.cpuSeconds;
  }
  if (!ok) state.SkipWithError("the transfer did not complete");
  state.SetLabel(bench::PresenterLabel());
  const double n = static_cast<double>(state.iterations());
  state.counters["wall_ratio"] = wallSum / n / bench::FloorSeconds(blocks);
  // CPU of the whole dialog's run (the program's side), per second of the transfer.
  state.counters["cpu_share"] = wallSum > 0 ? cpuSum / wallSum : 0;
}
BENCHMARK(BM_TransferInTheUpgradeWindow)
    ->Arg(575)
    ->Arg(1150)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fu
