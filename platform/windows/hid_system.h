// The system's own HID below platform/hid.h (Windows only): SetupAPI and
// HID.DLL, which serve the HID calls while the machine's devices are in use
// (hid_system.cpp), and the device notices (hid_system_notices.cpp).
//
// common/hid.cpp reaches both through TheMachineHid()
// (common/system_backends.h); this header is for the Windows backend's own
// files and its tests.
//
// Private to platform/; this header includes no system header.
#pragma once

#include <memory>
#include <optional>

#include "common/system_backends.h"
#include "platform/hid_backend.h"
#include "platform/win32types.h"

namespace fu {
namespace system_hid {

// SetupAPI and HID.DLL. Each call takes the layer's types, which are laid
// out like the system's (checked in hid_system.cpp), and returns the
// system's result; GetLastError gives the system's error.
SystemHid& TheSystem();

// The notice a WM_DEVICECHANGE with this event code and broadcast record
// stands for: an arrival or removal of a HID interface, with its path from
// dbcc_name in UTF-8. Nothing for other events, other record types or
// classes, and for a record whose dbcc_size is too small for a name or
// holds no terminator.
std::optional<HidNotice> NoticeFromDeviceChange(WPARAM event, const void* record);

// The system's arrival and removal notices of HID interfaces.
std::unique_ptr<HidNotices> CreateNotices();

// For tests: the message-only window that receives the device broadcasts of
// notices made by CreateNotices, while they have subscribers; nullptr
// otherwise (or for other notices).
HWND NoticeWindowOf(HidNotices& notices);

}  // namespace system_hid
}  // namespace fu
