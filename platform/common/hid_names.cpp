#include "platform/hid_names.h"

#include "common/system_backends.h"

namespace fu {

std::string HidSystemName(const std::string& path) {
  std::string name = MachineHidSystemName(path);
  return name.empty() ? path : name;
}

}  // namespace fu
