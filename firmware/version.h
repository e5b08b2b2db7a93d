// A keyboard firmware version: three unsigned bytes, shown as " %u.%u.%u".
#pragma once

#include "platform/win32types.h"

namespace fu {

struct FirmwareVersion {
  BYTE major = 0;
  BYTE minor = 0;
  BYTE patch = 0;

  friend bool operator==(const FirmwareVersion&, const FirmwareVersion&) = default;
};

}  // namespace fu
