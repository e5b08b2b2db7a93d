// Test support for the device link: a simulated bus installed as the HID
// backend, behind a recorder that keeps every report written and read (and
// can replace a read or a write), under a FakeClock.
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
#include "sim/sim_bus.h"

namespace fu::test {

using Report = std::array<std::uint8_t, 65>;

class RecordingBackend final : public HidBackend {
 public:
  explicit RecordingBackend(HidBackend& inner) : inner_(inner) {}

  // Return true to replace the read (fill data or set *error).
  std::function<bool(int index, std::uint8_t* data, DWORD* error)> interceptRead;

  std::vector<Report> Writes() {
    std::lock_guard<std::mutex> g(mutex_);
    return writes_;
  }
  std::vector<Report> Reads() {
    std::lock_guard<std::mutex> g(mutex_);
    return reads_;
  }
  int ReadCalls() {
    std::lock_guard<std::mutex> g(mutex_);
    return readCalls_;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mutex_);
    writes_.clear();
    reads_.clear();
    readCalls_ = 0;
  }

  std::vector<HidInterface> Enumerate() override { return inner_.Enumerate(); }
  std::unique_ptr<HidDevice> Open(const std::string& path, DWORD access, DWORD share, bool overlapped,
                                  DWORD* error) override {
    std::unique_ptr<HidDevice> device = inner_.Open(path, access, share, overlapped, error);
    if (!device) return nullptr;
    return std::make_unique<Device>(*this, std::move(device));
  }
  int Subscribe(HidNoticeCallback callback) override { return inner_.Subscribe(std::move(callback)); }
  void Unsubscribe(int token) override { inner_.Unsubscribe(token); }

 private:
  class Device final : public HidDevice {
   public:
    Device(RecordingBackend& owner, std::unique_ptr<HidDevice> inner) : owner_(owner), inner_(std::move(inner)) {}
    std::uint16_t VendorId() const override { return inner_->VendorId(); }
    std::uint16_t ProductId() const override { return inner_->ProductId(); }
    std::uint16_t VersionNumber() const override { return inner_->VersionNumber(); }
    std::vector<std::uint8_t> ReportDescriptor() const override { return inner_->ReportDescriptor(); }
    DWORD SetFeature(const std::uint8_t* data, std::size_t length) override {
      if (length == 65) {
        Report r;
        std::copy(data, data + 65, r.begin());
        std::lock_guard<std::mutex> g(owner_.mutex_);
        owner_.writes_.push_back(r);
      }
      return inner_->SetFeature(data, length);
    }
    DWORD GetFeature(std::uint8_t* data, std::size_t length) override {
      int index;
      {
        std::lock_guard<std::mutex> g(owner_.mutex_);
        index = owner_.readCalls_++;
      }
      DWORD error = inner_->GetFeature(data, length);
      if (owner_.interceptRead) {
        DWORD replaced = 0;
        if (owner_.interceptRead(index, data, &replaced)) error = replaced;
      }
      if (error == 0 && length == 65) {
        Report r;
        std::copy(data, data + 65, r.begin());
        std::lock_guard<std::mutex> g(owner_.mutex_);
        owner_.reads_.push_back(r);
      }
      return error;
    }

   private:
    RecordingBackend& owner_;
    std::unique_ptr<HidDevice> inner_;
  };

  HidBackend& inner_;
  std::mutex mutex_;
  std::vector<Report> writes_;
  std::vector<Report> reads_;
  int readCalls_ = 0;
};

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
