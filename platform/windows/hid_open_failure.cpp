// Windows keeps no words of its own about a failed open beyond the system
// error code the caller already has: the interface path is the name of the
// device, and no device node or permission file stands behind it that a
// user could be pointed to.
#include "platform/hid_open_failure.h"

#include "common/system_backends.h"

namespace fu {

std::string DescribeMachineHidOpenFailure(const std::string&) { return {}; }

bool HidAccessGrantedByUdevRules() { return false; }

std::string MachineHidSystemName(const std::string&) { return {}; }

}  // namespace fu
