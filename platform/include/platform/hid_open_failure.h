// Why an open of a HID interface failed, in the words of the system below.
#pragma once

#include <string>

namespace fu {

// The reason the last failed open of `path` failed, naming the device node,
// e.g. "/dev/hidraw3: permission denied". Empty when the backend in use keeps
// no such words, when the last failed open was of another path, or when none
// failed.
std::string DescribeHidOpenFailure(const std::string& path);

// Whether users are given access to HID devices by udev rules (linux), so
// that a refused open can be answered with the rule to install. Windows
// grants access itself: nothing to install there.
bool HidAccessGrantedByUdevRules();

}  // namespace fu
