// The linux HID backend: hidraw nodes found through libudev.
//
// Interfaces are the hidraw nodes. Their identity (vendor, product, interface
// number) comes from the usb_device and usb_interface above each node, or,
// for nodes without a USB parent, from the HID_ID of the hid device. The
// instance part of a path is the node's kernel name ("hidraw3"); an open maps
// it back to /dev/hidraw3 and accepts the path only when it is exactly the
// path that node has now.
//
// Opens:
//   - query-only (access 0): the node itself is not opened; attributes and
//     the report descriptor come from sysfs, so a user who may not read the
//     node still sees them. Feature reports fail on such a device.
//   - read and/or write: the node is opened with the matching mode. Sharing
//     is an advisory flock: exclusive opens take LOCK_EX, shared ones LOCK_SH,
//     both without waiting; a conflict gives ERROR_SHARING_VIOLATION.
//
// Notices come from a udev monitor on a thread of the backend, started by the
// first subscriber and stopped when the last one leaves (or with the backend).
#pragma once

#include <memory>
#include <string>

#include "platform/hid_backend.h"

namespace fu {

std::unique_ptr<HidBackend> CreateLinuxHidBackend();

// Why the last failed open of `path` (through any linux backend of this
// process) failed, in plain words, e.g. "/dev/hidraw3: permission denied".
// Empty when the last failed open was of another path, or none failed.
std::string DescribeLastHidOpenFailure(const std::string& path);

// The hidraw node an interface path names ("/dev/hidraw3" for an instance
// part "hidraw3"); empty when its instance part is no hidraw node's name.
std::string HidrawNodeOfPath(const std::string& path);

// The system error code for an errno value: for an open of a node
// (ENOENT -> ERROR_FILE_NOT_FOUND) or for a report on an open node (a vanished
// device gives ERROR_DEVICE_NOT_CONNECTED).
enum class HidErrnoContext { Open, Report };
DWORD HidErrorFromErrno(int err, HidErrnoContext context);

}  // namespace fu
