// What common/ asks of the real platform backend (linux/ or windows/).
// Private to platform/.
#pragma once

#include <memory>

#include "platform/hid_backend.h"

namespace fu {

// The backend for the machine's real HID interfaces (FLASHUPGRADE_HID unset
// or not "sim").
std::unique_ptr<HidBackend> CreateSystemHidBackend();

}  // namespace fu
