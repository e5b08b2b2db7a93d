// A HID backend in front of another (a simulated bus) that keeps every
// report written and read, can replace a read, and can make the devices it
// opens present themselves as devices of the machine.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_transaction.h"
#include "platform/hid_backend.h"

namespace fu::test {

using Report = std::array<std::uint8_t, kReportLength>;

// Wraps the devices it opens, so that their reports pass through Device on the way to the inner
// backend. All of them share the owner's records under one mutex, and the accessors return copies,
// which stay valid while more reports arrive. The inner backend must outlive this object, and this
// object the devices it opened.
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
  // Counts failed reads and reads of other lengths too, so it can exceed the size of Reads().
  int ReadCalls() {
    std::lock_guard<std::mutex> g(mutex_);
    return readCalls_;
  }
  // Command frames written with this command number.
  std::vector<Report> Commands(int command) {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<Report> out;
    for (const Report& r : writes_) {
      // The command number is the third byte of a frame.
      if (r[2] == command) out.push_back(r);
    }
    return out;
  }
  // Command frames written, final acknowledgements left out.
  std::size_t CommandCount() {
    std::lock_guard<std::mutex> g(mutex_);
    std::size_t n = 0;
    for (const Report& r : writes_) n += r[2] != ACK_REPORT;
    return n;
  }
  // Also restarts the index given to interceptRead at 0. The interceptor and the system device
  // settings stay.
  void Clear() {
    std::lock_guard<std::mutex> g(mutex_);
    writes_.clear();
    reads_.clear();
    readCalls_ = 0;
  }

  // How the devices opened from now on present themselves: as devices of
  // the machine behind the system's HID stack, naming themselves `product`.
  void PresentAsSystemDevices(std::u16string product) {
    std::lock_guard<std::mutex> g(mutex_);
    systemDevices_ = true;
    product_ = std::move(product);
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
    Device(RecordingBackend& owner, std::unique_ptr<HidDevice> inner) : owner_(owner), inner_(std::move(inner)) {
      // Copied once, so a later PresentAsSystemDevices leaves this device as it was opened.
      std::lock_guard<std::mutex> g(owner_.mutex_);
      system_ = owner_.systemDevices_;
      product_ = owner_.product_;
    }
    std::u16string ProductString() const override { return system_ ? product_ : inner_->ProductString(); }
    bool IsSystemDevice() const override { return system_; }
    std::uint16_t VendorId() const override { return inner_->VendorId(); }
    std::uint16_t ProductId() const override { return inner_->ProductId(); }
    std::uint16_t VersionNumber() const override { return inner_->VersionNumber(); }
    std::vector<std::uint8_t> ReportDescriptor() const override { return inner_->ReportDescriptor(); }
    DWORD SetFeature(const std::uint8_t* data, std::size_t length) override {
      // Report has a fixed size, so a write of another length is passed on without being recorded.
      if (length == kReportLength) {
        Report r;
        std::copy(data, data + kReportLength, r.begin());
        std::lock_guard<std::mutex> g(owner_.mutex_);
        // Recorded before the inner device answers, so a write that fails is kept as well.
        owner_.writes_.push_back(r);
      }
      return inner_->SetFeature(data, length);
    }
    DWORD GetFeature(std::uint8_t* data, std::size_t length) override {
      int index;
      {
        std::lock_guard<std::mutex> g(owner_.mutex_);
        // Numbered from 0 in order of the calls: the third read since Clear gets index 2.
        index = owner_.readCalls_++;
      }
      // The inner device is read even when the result will be replaced, so the interceptor finds
      // its answer in data.
      DWORD error = inner_->GetFeature(data, length);
      // The mutex is not held here, so the interceptor may call Writes() or Reads(). For the same
      // reason it must not be changed while a read is under way.
      if (owner_.interceptRead) {
        DWORD replaced = 0;
        // Returning true without setting the error turns even a failed read into a success, as
        // replaced starts at 0. After false the inner error stands, but changes made to data
        // remain.
        if (owner_.interceptRead(index, data, &replaced)) error = replaced;
      }
      // Keeps what the caller receives, after any replacement; failed reads are left out.
      if (error == 0 && length == kReportLength) {
        Report r;
        std::copy(data, data + kReportLength, r.begin());
        std::lock_guard<std::mutex> g(owner_.mutex_);
        owner_.reads_.push_back(r);
      }
      return error;
    }

   private:
    RecordingBackend& owner_;
    std::unique_ptr<HidDevice> inner_;
    bool system_ = false;
    std::u16string product_;
  };

  HidBackend& inner_;
  std::mutex mutex_;
  std::vector<Report> writes_;
  std::vector<Report> reads_;
  int readCalls_ = 0;
  bool systemDevices_ = false;
  std::u16string product_;
};

}  // namespace fu::test
