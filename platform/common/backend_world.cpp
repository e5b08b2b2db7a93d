/*
 * Selects the simulated world only when FLASHUPGRADE_HID is exactly "sim"; otherwise, or when
 * unset, the machine.
 */
#include "platform/backend_world.h"

#include <cstdlib>
#include <cstring>

namespace fu {

BackendWorld ChosenBackendWorld() {
  const char* choice = std::getenv("FLASHUPGRADE_HID");
  return choice != nullptr && std::strcmp(choice, "sim") == 0 ? BackendWorld::Simulated : BackendWorld::Machine;
}

}  // namespace fu
