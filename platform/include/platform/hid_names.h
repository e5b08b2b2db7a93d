// What the system below calls a HID interface, for people and scripts: the
// name a support person looks for on that machine.
#pragma once

#include <string>

namespace fu {

// The system's name of the interface at `path` (an interface path of
// platform/hid.h): on linux the hidraw node of a machine's interface
// ("/dev/hidraw3", from the path's instance part); on Windows the
// interface path itself, which is what the system calls it. A path that
// names no node (a keyboard of the simulated bus, whose instance is no
// hidraw name) is its own name.
std::string HidSystemName(const std::string& path);

}  // namespace fu
