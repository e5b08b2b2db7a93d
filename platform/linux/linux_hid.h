// The linux HID backend: hidraw nodes found through libudev.
#pragma once

#include <memory>

#include "platform/hid_backend.h"

namespace fu {

std::unique_ptr<HidBackend> CreateLinuxHidBackend();

}  // namespace fu
