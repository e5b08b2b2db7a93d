// A simulated keyboard at a given firmware version, plugged the way the
// end-to-end tests of both programs plug it.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/sim_bus.h"

namespace fu::test {

inline std::shared_ptr<SimKeyboard> AddKeyboardAt(SimHidBus& bus, std::uint8_t major, std::uint8_t minor,
                                                  std::uint8_t patch, SimKeyboardConfig config = {}) {
  config.firmware[0] = major;
  config.firmware[1] = minor;
  config.firmware[2] = patch;
  // Model 5's memory below the transfer's start offset is the package image.
  if (config.factoryImage == 0) config.factoryImage = 3037;
  return bus.AddKeyboard(config);
}

}  // namespace fu::test
