// Firmware version comparison.
#pragma once

#include <string>

#include "firmware/version.h"
#include "platform/win32types.h"

namespace fu {

// The version this package installs.
inline constexpr FirmwareVersion kPackageVersion{7, 4, 18};

// True when a is greater than b: major first, then minor, then patch.
constexpr bool IsNewer(const FirmwareVersion& a, const FirmwareVersion& b) {
  if (a.major != b.major) return a.major > b.major;
  if (a.minor != b.minor) return a.minor > b.minor;
  return a.patch > b.patch;
}

// " %u.%u.%u": a blank, then major, minor and patch in decimal.
inline std::u16string FormatVersion(const FirmwareVersion& v) {
  const std::string narrow = " " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                             std::to_string(v.patch);
  return std::u16string(narrow.begin(), narrow.end());
}

}  // namespace fu
