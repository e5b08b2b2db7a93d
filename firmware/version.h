// A keyboard firmware version: three unsigned bytes, shown as " %u.%u.%u";
// the version this package installs, and how two versions compare.
#pragma once

#include <string>

#include "platform/win32types.h"

namespace fu {

struct FirmwareVersion {
  BYTE major = 0;
  BYTE minor = 0;
  BYTE patch = 0;

  friend bool operator==(const FirmwareVersion&, const FirmwareVersion&) = default;
};

// The version this package installs.
inline constexpr FirmwareVersion kPackageVersion{7, 4, 18};

// True when a is greater than b: major first, then minor, then patch.
constexpr bool IsNewer(const FirmwareVersion& a, const FirmwareVersion& b) {
  if (a.major != b.major) return a.major > b.major;
  if (a.minor != b.minor) return a.minor > b.minor;
  return a.patch > b.patch;
}

// "major.minor.patch" in decimal.
inline std::string VersionText(const FirmwareVersion& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

// " %u.%u.%u": a blank, then major, minor and patch in decimal.
inline std::u16string FormatVersion(const FirmwareVersion& v) {
  const std::string narrow = " " + VersionText(v);
  return std::u16string(narrow.begin(), narrow.end());
}

}  // namespace fu
