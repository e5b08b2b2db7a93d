// The keyboard's replies as DeviceTransaction and the command set see them,
// from a device whose every answer comes from the fuzzer's bytes. Besides
// not crashing: an exchange reported as a success (0) really was one -- the
// command was acknowledged with its sequence and status 0, and a command
// with a response got a response with the next sequence, whose final
// acknowledgement went out -- and the data handed on is that response's.
//
// The bytes: the first byte's low bit sets AcceptBadCheckValue; then each
// report the device is asked for or given takes one control byte:
//   write:  bit 7 set -> the write fails
//   read:   0x00-0x3F  the read fails
//           0x40-0x7F  an acknowledgement of the last command (sequence
//                      right or off by the next byte's low bits, status from
//                      the next byte, check value right unless bit 5)
//           0x80-0xBF  a response to it (the same, with 59 data bytes)
//           0xC0-0xFF  the next 65 bytes as they are
// Once the bytes run out, every call fails as for a device that is gone.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/device_commands.h"
#include "device/device_transaction.h"
#include "device/hid_device.h"
#include "platform/clock.h"
#include "platform/hid.h"
#include "platform/hid_backend.h"

namespace {

using Report = std::array<std::uint8_t, 65>;
constexpr fu::DWORD kDeviceGone = 1167;  // ERROR_DEVICE_NOT_CONNECTED
constexpr fu::DWORD kGenFailure = 31;    // ERROR_GEN_FAILURE

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Event {
  bool write;
  bool ok;
  Report frame;
};

// What the device answers, and everything it saw and said.
struct Script {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t at = 0;
  Report lastWrite{};
  std::vector<Event> events;

  bool Next(std::uint8_t* out) {
    if (at >= size) return false;
    *out = data[at++];
    return true;
  }
};
Script g_script;

void Seal(std::uint8_t* report) {
  const std::uint16_t check = fu::ComputeCheckValue(report + 1, 62);
  report[63] = static_cast<std::uint8_t>(check & 0xFF);
  report[64] = static_cast<std::uint8_t>(check >> 8);
}

bool Sealed(const Report& r) {
  return fu::ComputeCheckValue(r.data() + 1, 62) == static_cast<std::uint16_t>(r[63] | (r[64] << 8));
}

// A reply built from the last command: type, sequence, then data.
bool Built(std::uint8_t control, std::uint8_t type, Report& out) {
  std::uint8_t seqByte = 0, status = 0;
  if (!g_script.Next(&seqByte) || !g_script.Next(&status)) return false;
  out.fill(0);
  out[2] = type;
  const std::uint8_t base = type == fu::ACK_REPORT ? g_script.lastWrite[3]
                                                    : static_cast<std::uint8_t>((g_script.lastWrite[3] + 1) % 255);
  out[3] = static_cast<std::uint8_t>(base + (seqByte & 3));
  out[4] = status;
  if (type == fu::RESPONSE_REPORT) {
    for (std::size_t i = 5; i < 63 && g_script.Next(&out[i]);) ++i;
  }
  Seal(out.data());
  if (control & 0x20) out[63] ^= 1;
  return true;
}

class ScriptedDevice final : public fu::HidDevice {
 public:
  std::uint16_t VendorId() const override { return 0x3c51; }
  std::uint16_t ProductId() const override { return 0x2020; }
  std::uint16_t VersionNumber() const override { return 0x0100; }
  std::vector<std::uint8_t> ReportDescriptor() const override {
    return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75,
            0x08, 0x95, 0x40, 0xB1, 0x02, 0x09, 0x03, 0x95, 0x08, 0x81, 0x02, 0xC0};
  }
  fu::DWORD SetFeature(const std::uint8_t* data, std::size_t length) override {
    if (length != 65) return kGenFailure;
    Event e{true, false, {}};
    std::memcpy(e.frame.data(), data, 65);
    std::uint8_t control = 0;
    const fu::DWORD error = !g_script.Next(&control) ? kDeviceGone : (control & 0x80) ? kGenFailure : 0;
    e.ok = error == 0;
    if (e.ok && data[2] != fu::ACK_REPORT) g_script.lastWrite = e.frame;
    g_script.events.push_back(e);
    return error;
  }
  fu::DWORD GetFeature(std::uint8_t* data, std::size_t length) override {
    if (length != 65) return kGenFailure;
    Report r{};
    std::uint8_t control = 0;
    bool ok = g_script.Next(&control) && control >= 0x40;
    if (ok && control < 0x80) {
      ok = Built(control, fu::ACK_REPORT, r);
    } else if (ok && control < 0xC0) {
      ok = Built(control, fu::RESPONSE_REPORT, r);
    } else if (ok) {
      for (std::size_t i = 0; i < 65; ++i) {
        if (!g_script.Next(&r[i])) r[i] = 0;
      }
    }
    g_script.events.push_back({false, ok, r});
    if (!ok) return g_script.at >= g_script.size ? kDeviceGone : kGenFailure;
    std::memcpy(data, r.data(), 65);
    return 0;
  }
};

class ScriptedBackend final : public fu::HidBackend {
 public:
  std::vector<fu::HidInterface> Enumerate() override { return {{Path()}}; }
  std::unique_ptr<fu::HidDevice> Open(const std::string& path, fu::DWORD, fu::DWORD, bool, fu::DWORD* error) override {
    if (path != Path()) {
      *error = 2;
      return nullptr;
    }
    return std::make_unique<ScriptedDevice>();
  }
  int Subscribe(fu::HidNoticeCallback) override { return 1; }
  void Unsubscribe(int) override {}
  static std::string Path() { return fu::MakeHidInterfacePath(0x3c51, 0x2020, 2, "fuzz"); }
};

// Pauses cost nothing and leave no record.
class InstantClock final : public fu::Clock {
 public:
  std::uint64_t NowMs() override { return now_; }
  void SleepMs(std::uint32_t ms) override { now_ += ms; }
  void WaitUntil(std::unique_lock<std::mutex>&, std::condition_variable&, std::uint64_t deadlineMs) override {
    if (now_ < deadlineMs) now_ = deadlineMs;
  }

 private:
  std::uint64_t now_ = 0;
};

bool ExpectsResponse(std::int32_t command) {
  return fu::ClassifyCommand(command) == fu::CommandClass::AckAndResponse;
}

// A valid acknowledgement of the command frame: its sequence, status 0.
bool AcceptingAck(const Event& e, std::uint8_t sequence) {
  const Report& f = e.frame;
  return !e.write && e.ok && f[2] == fu::ACK_REPORT && f[3] == sequence && f[4] == 0 && f[5] == 0 &&
         (fu::AcceptBadCheckValue.load() || Sealed(f));
}

// The events of one exchange that returned 0 must show a real success.
// Every attempt writes the same frame (one sequence number per exchange).
// A command without a response: the last write was acknowledged. One with a
// response: the frame was acknowledged, and the response read last -- the
// data handed on -- carries the next sequence and had its final
// acknowledgement sent. (A response may come after the device acknowledged
// an earlier attempt and answers a later one only with other reports.)
void CheckSuccess(const fu::DeviceLink& link, std::int32_t command, std::size_t from) {
  const std::vector<Event>& ev = g_script.events;
  Check(link.exchangeComplete == 1);
  std::size_t w = ev.size();
  for (std::size_t i = from; i < ev.size(); ++i) {
    if (ev[i].write && ev[i].ok && ev[i].frame[2] == static_cast<std::uint8_t>(command)) w = i;
  }
  Check(w < ev.size());  // the command went out
  const std::uint8_t sequence = ev[w].frame[3];
  if (!ExpectsResponse(command)) {
    bool acknowledged = false;
    for (std::size_t i = w + 1; i < ev.size(); ++i) {
      Check(!ev[i].write);
      acknowledged = acknowledged || AcceptingAck(ev[i], sequence);
    }
    Check(acknowledged);
    return;
  }
  std::size_t r = ev.size();
  for (std::size_t i = from; i < ev.size(); ++i) {
    if (!ev[i].write && ev[i].ok && ev[i].frame[2] == fu::RESPONSE_REPORT) r = i;
  }
  Check(r < ev.size());  // a response came
  const Report& response = ev[r].frame;
  Check(response[3] == static_cast<std::uint8_t>((sequence + 1) % 255) &&
        (fu::AcceptBadCheckValue.load() || Sealed(response)));
  bool acknowledged = false;
  for (std::size_t i = from; i < r; ++i) acknowledged = acknowledged || AcceptingAck(ev[i], sequence);
  Check(acknowledged);
  bool finalAck = false;
  for (std::size_t i = r + 1; i < ev.size(); ++i) {
    const Report& f = ev[i].frame;
    finalAck = finalAck || (ev[i].write && ev[i].ok && f[2] == fu::ACK_REPORT && f[3] == response[3] && Sealed(f));
    Check(!ev[i].write || f[2] == fu::ACK_REPORT);
  }
  Check(finalAck);
  Check(std::memcmp(link.replyReport, response.data(), 65) == 0);  // the data handed on
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static InstantClock clock;
  static fu::ScopedClock useClock(clock);
  static ScriptedBackend backend;
  // One link for every input, opened once; each input starts it afresh.
  static fu::DeviceLink link;
  static const bool opened = [] {
    fu::SetHidBackend(&backend);
    return fu::OpenHidDevice(ScriptedBackend::Path().c_str(), true, true, true, false, &link);
  }();
  Check(opened);
  link.isOpen = 1;
  link.sequence = 0;
  if (size == 0) return 0;
  fu::AcceptBadCheckValue = (data[0] & 1) != 0;
  g_script = Script{};
  g_script.data = data + 1;
  g_script.size = size - 1;

  auto exchange = [&](std::int32_t command, const fu::BYTE* payload, fu::DWORD length) {
    const std::size_t from = g_script.events.size();
    const fu::DWORD result = fu::DeviceTransaction(&link, command, payload, length);
    if (result == 0) CheckSuccess(link, command, from);
    return result;
  };
  exchange(fu::CMD_UNLOCK, reinterpret_cast<const fu::BYTE*>(fu::UnlockCode), fu::kUnlockCodeLength);
  fu::BYTE scratch[fu::kCommandScratchSize] = {};
  exchange(fu::CMD_GET_INFO, scratch, fu::kPayloadLength);
  fu::BYTE block[fu::kPayloadLength] = {1, 0};
  exchange(fu::CMD_TRANSFER_BLOCK, block, fu::kPayloadLength);

  const std::size_t from = g_script.events.size();
  fu::WCHAR serial[fu::kSerialLength + 1];
  if (fu::ReadDeviceSerial(&link, fu::CommandScratchSpan(scratch), serial)) {
    CheckSuccess(link, fu::CMD_READ_SERIAL, from);
    std::size_t n = 0;
    while (n < fu::kSerialLength && link.replyReport[fu::kSerialOffset + n] != 0) {
      Check(serial[n] == link.replyReport[fu::kSerialOffset + n]);
      ++n;
    }
    Check(serial[n] == 0);
  }
  return 0;
}
