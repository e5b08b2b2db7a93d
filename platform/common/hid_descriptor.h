// A small HID report-descriptor parser: what HidP_GetCaps,
// HidP_GetButtonCaps, HidP_GetValueCaps and HidP_MaxUsageListLength report.
//
// Main items Input, Output, Feature, Collection, End Collection; global
// items Usage Page, Logical/Physical Min/Max, Unit Exponent, Unit, Report
// Size, Report ID, Report Count, Push, Pop; local items Usage, Usage Min,
// Usage Max. Report byte lengths include the report-id byte, as Windows
// gives them (a 64-byte report without report ids is 65 bytes long).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/hid.h"

namespace fu {

struct HidParsedDescriptor {
  HIDP_CAPS caps{};
  std::vector<HIDP_BUTTON_CAPS> buttonCaps[3];  // by HIDP_REPORT_TYPE
  std::vector<HIDP_VALUE_CAPS> valueCaps[3];
  std::vector<ULONG> buttonCounts[3];           // report count behind each button cap
};

// False for a malformed descriptor (truncated item, unbalanced collection or
// push/pop, sizes beyond what a report can hold).
bool ParseHidReportDescriptor(const std::uint8_t* data, std::size_t length, HidParsedDescriptor* out);

}  // namespace fu
