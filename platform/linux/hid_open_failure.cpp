/*
 * Forwards open-failure reasons and device node names from the linux HID backend; the udev answer
 * is a constant.
 */
#include "platform/hid_open_failure.h"

#include "common/system_backends.h"
#include "linux/linux_hid.h"

namespace fu {

std::string DescribeMachineHidOpenFailure(const std::string& path) { return DescribeLastHidOpenFailure(path); }

bool HidAccessGrantedByUdevRules() { return true; }

std::string MachineHidSystemName(const std::string& path) { return HidrawNodeOfPath(path); }

}  // namespace fu
