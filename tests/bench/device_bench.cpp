// One acknowledgement-only exchange with the simulated keyboard at zero
// latency, on the real clock: 5 ms before the write and 2 ms before the
// acknowledgement read are mandated; "overhead_us" is what the exchange
// costs beyond them. BM_MandatedPausesOnly shows how much of that is the
// system's timer wake-up latency rather than the exchange itself.
#include <benchmark/benchmark.h>

#include <chrono>

#include "device/device_commands.h"
#include "device/device_transaction.h"
#include "device/hid_device.h"
#include "platform/clock.h"
#include "platform/hid_backend.h"
#include "sim/sim_bus.h"

namespace fu {
namespace {

constexpr double kMandatedUs = 7000.0;

void BM_AckOnlyExchange(benchmark::State& state) {
  SimHidBus bus;
  auto keyboard = bus.AddKeyboard();
  SetHidBackend(&bus);
  DeviceLink link;
  link.isOpen = OpenHidDevice(keyboard->Path().c_str(), true, true, true, false, &link) ? 1 : 0;
  const auto* code = reinterpret_cast<const BYTE*>(UnlockCode);
  if (link.isOpen == 0 || DeviceTransaction(&link, CMD_UNLOCK, code, kUnlockCodeLength) != 0) {
    state.SkipWithError("the simulated keyboard did not open or unlock");
    SetHidBackend(nullptr);
    return;
  }

  double totalUs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const DWORD result = DeviceTransaction(&link, CMD_UNLOCK, code, kUnlockCodeLength);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(result);
    if (result != 0) state.SkipWithError("exchange failed");
    totalUs += std::chrono::duration<double, std::micro>(end - start).count();
  }
  if (state.iterations() > 0) {
    state.counters["overhead_us"] = totalUs / static_cast<double>(state.iterations()) - kMandatedUs;
  }
  CloseHidDevice(&link);
  SetHidBackend(nullptr);
}
BENCHMARK(BM_AckOnlyExchange)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The two mandated pauses alone: what the system's timer wake-ups cost on
// this machine, to tell them apart from the exchange's own cost.
void BM_MandatedPausesOnly(benchmark::State& state) {
  double totalUs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Sleep(kPauseBeforeWriteMs);
    Sleep(kPauseBeforeAckPollMs);
    const auto end = std::chrono::steady_clock::now();
    totalUs += std::chrono::duration<double, std::micro>(end - start).count();
  }
  if (state.iterations() > 0) {
    state.counters["overhead_us"] = totalUs / static_cast<double>(state.iterations()) - kMandatedUs;
  }
}
BENCHMARK(BM_MandatedPausesOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace fu
