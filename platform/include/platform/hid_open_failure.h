// Why an open of a HID interface failed, in the words of the system below.
#pragma once

#include <string>

namespace fu {

// The reason the last failed open of `path` failed, naming the device node,
// e.g. "/dev/hidraw3: permission denied", or for a node of the simulated
// bus "simulated node <path>: permission denied, ...". Empty when the backend
// in use keeps no such words, when the last failed open was of another path,
// or when none failed.
std::string DescribeHidOpenFailure(const std::string& path);

// Whether users are given access to the machine's HID devices by udev rules
// (linux), so that a refused open can be answered with the rule to install.
// Windows grants access itself: nothing to install there.
bool HidAccessGrantedByUdevRules();

// Whether the last failed open of `path` was of a node of the simulated bus.
// Its nodes stand for linux's hidraw nodes on every platform, so a refused
// one is answered as on linux.
bool HidOpenFailedOnSimulatedNode(const std::string& path);

}  // namespace fu
