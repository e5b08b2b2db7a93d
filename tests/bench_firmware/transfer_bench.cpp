// A whole 575-block transfer to the simulated keyboard at zero latency, with
// the real clock. Its floor is the fixed pauses: 575 x (5 + 2) ms for the
// blocks and 2000 ms after the header (the header's own 7 ms aside).
//   wall_ratio: wall time / (575 x 7 ms + 2000 ms); should stay at most 1.02
//   cpu_share:  process CPU time / wall time; at most 0.03 (no busy waiting)
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <ctime>
#include <memory>

#include "device/device_commands.h"
#include "device/device_transaction.h"
#include "device/hid_device.h"
#include "firmware/transfer.h"
#include "platform/hid_backend.h"
#include "sim/sim_bus.h"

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

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_WholeTransfer575Blocks(benchmark::State& state) {
  constexpr double kFloorSeconds = (575 * 7 + 2000) / 1000.0;
  double wallSum = 0, cpuSum = 0;
  bool ok = true;
  for (auto _ : state) {
    SimHidBus bus;
    SimKeyboardConfig config;
    config.modelCode = 5;
    config.firmware[0] = 4;
    config.firmware[1] = 0;
    config.firmware[2] = 197;
    auto keyboard = bus.AddKeyboard(config);
    SetHidBackend(&bus);
    DeviceLink link;
    OpenHidDevice(keyboard->Path().c_str(), true, true, false, false, &link);
    link.isOpen = 1;
    DeviceTransaction(&link, CMD_UNLOCK, reinterpret_cast<const BYTE*>(UnlockCode), kUnlockCodeLength);
    BenchHost host;
    host.link = &link;
    BenchProgress progress;

    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ProcessCpuSeconds();
    ok = TransferFirmware(&host, &link, &progress) && progress.steps == 575 && ok;
    const double cpu = ProcessCpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(wall);
    wallSum += wall;
    cpuSum += cpu;

    CloseHidDevice(&link);
    SetHidBackend(nullptr);
  }
  if (!ok) state.SkipWithError("the transfer failed");
  const double n = static_cast<double>(state.iterations());
  state.counters["wall_ratio"] = wallSum / n / kFloorSeconds;
  state.counters["cpu_share"] = wallSum > 0 ? cpuSum / wallSum : 0;
}
BENCHMARK(BM_WholeTransfer575Blocks)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fu
