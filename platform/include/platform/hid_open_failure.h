// Why an open of a HID interface failed, in the words of the system below.
#pragma once

#include <string>

namespace fu {

// The reason the last failed open of `path` failed, naming the device node,
// e.g. "/dev/hidraw3: permission denied". Empty when the backend in use keeps
// no such words, when the last failed open was of another path, or when none
// failed.
std::string DescribeHidOpenFailure(const std::string& path);

}  // namespace fu
