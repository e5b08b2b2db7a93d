// What the HID API of platform/hid.h needs from a backend: the devices of a
// bus (enumerate, open) and their notices (arrival, removal).
//
// Backends:
//   - linux: hidraw nodes found through libudev, devices and notices
//     (platform/linux)
//   - sim:   an in-process bus of simulated devices, devices and notices
//     (platform/sim)
//   - windows: notices only; the system's own HID.DLL and SetupAPI serve
//     the calls of platform/hid.h themselves (platform/windows)
//
// The world in use is chosen once, at first use, from the environment
// (platform/backend_world.h): FLASHUPGRADE_HID=sim selects the simulated
// bus, anything else the machine's devices. Tests install a backend of
// their own with SetHidBackend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32types.h"

namespace fu {

// One present HID interface.
struct HidInterface {
  std::string path;  // the interface path (see platform/hid.h)
};

// An open interface. Feature reports are 65 bytes with the report id in
// byte 0; both calls block and return 0 or a system error code.
class HidDevice {
 public:
  virtual ~HidDevice() = default;
  virtual std::uint16_t VendorId() const = 0;
  virtual std::uint16_t ProductId() const = 0;
  virtual std::uint16_t VersionNumber() const = 0;
  // The device's HID report descriptor, as the device sends it.
  virtual std::vector<std::uint8_t> ReportDescriptor() const = 0;
  virtual DWORD SetFeature(const std::uint8_t* data, std::size_t length) = 0;
  virtual DWORD GetFeature(std::uint8_t* data, std::size_t length) = 0;
  // The product string the device names itself with (empty: none).
  virtual std::u16string ProductString() const { return {}; }
  // The USB serial number string (empty: none).
  virtual std::u16string SerialNumberString() const { return {}; }
  // Where the USB device is plugged in (platform/hid.h HidHandleUsbPort);
  // empty: not known.
  virtual std::string UsbPort() const { return {}; }
  // True when the interface is a device of the machine, reached through the
  // system's HID stack (hidraw), rather than one of the layer's own.
  virtual bool IsSystemDevice() const { return false; }
};

enum class HidNoticeKind { Arrival, Removal };
struct HidNotice {
  HidNoticeKind kind;
  std::string path;  // the interface path, in the same form as HidInterface::path
};
using HidNoticeCallback = std::function<void(const HidNotice&)>;

// The devices of a bus.
class HidDevices {
 public:
  virtual ~HidDevices() = default;
  // The HID interfaces present now.
  virtual std::vector<HidInterface> Enumerate() = 0;
  // Opens a path. desiredAccess is a combination of GENERIC_READ and
  // GENERIC_WRITE (0 = query only); shareMode 0 asks for exclusive use.
  // On failure returns nullptr and stores a system error code in *error.
  virtual std::unique_ptr<HidDevice> Open(const std::string& path, DWORD desiredAccess,
                                          DWORD shareMode, bool overlapped, DWORD* error) = 0;
};

// Arrival and removal notices.
class HidNotices {
 public:
  virtual ~HidNotices() = default;
  // The callback may run on a thread of the backend; it must not call back
  // into the backend. Returns a token for Unsubscribe.
  virtual int Subscribe(HidNoticeCallback callback) = 0;
  virtual void Unsubscribe(int token) = 0;
};

// A bus whose devices the layer serves the calls of platform/hid.h from,
// with their notices: the simulated bus, hidraw on linux, a test's bus.
class HidBackend : public HidDevices, public HidNotices {};

// The backend the layer serves the HID calls from; nullptr while the
// system's own HID stack serves them (Windows, FLASHUPGRADE_HID not "sim").
HidBackend* GetHidBackend();
// Where the notices of the devices in use come from: the backend's, or the
// system's while its stack serves the calls.
HidNotices& GetHidNotices();
// Installs a backend (nullptr: choose again from the environment). Install
// before any device is opened.
void SetHidBackend(HidBackend* backend);

// Builds the interface path for an identity and an instance text.
std::string MakeHidInterfacePath(std::uint16_t vendorId, std::uint16_t productId,
                                 int interfaceNumber, const std::string& instance);

}  // namespace fu
