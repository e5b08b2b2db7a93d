/*
 * Forwards open-failure explanations to the linux HID backend; udev rules govern access here.
 */
#include "platform/hid_open_failure.h"

#include "linux/linux_hid.h"

namespace fu {

std::string DescribeHidOpenFailure(const std::string& path) { return DescribeLastHidOpenFailure(path); }

bool HidAccessGrantedByUdevRules() { return true; }

}  // namespace fu
