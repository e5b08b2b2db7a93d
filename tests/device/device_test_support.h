// Test support for the device link: a simulated bus installed as the HID
// backend, behind a recorder that keeps every report written and read (and
// can replace a read), under a FakeClock.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_commands.h"
#include "device/device_transaction.h"
#include "device/hid_device.h"
#include "platform/clock.h"
#include "platform/hid.h"
#include "platform/hid_backend.h"
#include "recording_backend.h"
#include "sim/sim_bus.h"

namespace fu::test {

inline SimKeyboardConfig KeyboardConfig(std::uint16_t vendorId = 0x3c51, std::uint16_t productId = 0x2020) {
  SimKeyboardConfig c;
  c.identity = {vendorId, productId, 2};
  return c;
}

inline void Reseal(std::uint8_t* report) {
  const std::uint16_t check = ComputeCheckValue(report + 1, 62);
  report[63] = static_cast<std::uint8_t>(check & 0xFF);
  report[64] = static_cast<std::uint8_t>(check >> 8);
}

// A FakeClock, a simulated bus and the recorder in front of it.
class SimBusTest : public ::testing::Test {
 protected:
  SimBusTest() : clockScope_(clock), recorder(bus) {}

  void SetUp() override {
    SetHidBackend(&recorder);
    AcceptBadCheckValue = true;
  }
  void TearDown() override {
    CloseHidDevice(&link);
    SetHidBackend(nullptr);
    AcceptBadCheckValue = true;
  }

  std::shared_ptr<SimKeyboard> AddKeyboard(SimKeyboardConfig config = KeyboardConfig()) {
    return bus.AddKeyboard(std::move(config));
  }

  // Opens the keyboard's path into link the way the detection does.
  bool OpenLink(const std::string& path) {
    CloseHidDevice(&link);
    ResetLinkState(&link);
    link.isOpen = OpenHidDevice(path.c_str(), true, true, true, false, &link) ? 1 : 0;
    return link.isOpen == 1;
  }

  DWORD Unlock() {
    return DeviceTransaction(&link, CMD_UNLOCK, reinterpret_cast<const BYTE*>(UnlockCode), kUnlockCodeLength);
  }

  // Opens and unlocks; then forgets what was recorded and paused so far.
  void OpenAndUnlock(const std::shared_ptr<SimKeyboard>& keyboard) {
    ASSERT_TRUE(OpenLink(keyboard->Path()));
    ASSERT_EQ(Unlock(), 0u);
    recorder.Clear();
    clock.ClearPauses();
  }

  DWORD GetInfo() {
    BYTE scratch[kPayloadLength] = {};
    return DeviceTransaction(&link, CMD_GET_INFO, scratch, kPayloadLength);
  }

  std::size_t PausesOf(std::uint32_t ms) {
    std::size_t n = 0;
    for (std::uint32_t p : clock.Pauses()) n += (p == ms);
    return n;
  }

  FakeClock clock;
  ScopedClock clockScope_;
  SimHidBus bus;
  RecordingBackend recorder;
  DeviceLink link;
};

}  // namespace fu::test
