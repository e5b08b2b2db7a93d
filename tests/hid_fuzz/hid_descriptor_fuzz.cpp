// ParseHidReportDescriptor on arbitrary bytes: never a crash, and a parse
// that succeeds describes itself consistently.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/hid_descriptor.h"

// Feeds arbitrary bytes to the report descriptor parser and, when it accepts them, compares the
// counts in its caps with the sizes of the lists it built for input, output and feature reports. A
// mismatch aborts, which the fuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fu::HidParsedDescriptor parsed;
  if (!fu::ParseHidReportDescriptor(data, size, &parsed)) return 0;
  const fu::HIDP_CAPS& c = parsed.caps;
  const bool consistent =
      c.NumberInputButtonCaps == parsed.buttonCaps[fu::HidP_Input].size() &&
      c.NumberInputValueCaps == parsed.valueCaps[fu::HidP_Input].size() &&
      c.NumberOutputButtonCaps == parsed.buttonCaps[fu::HidP_Output].size() &&
      c.NumberOutputValueCaps == parsed.valueCaps[fu::HidP_Output].size() &&
      c.NumberFeatureButtonCaps == parsed.buttonCaps[fu::HidP_Feature].size() &&
      c.NumberFeatureValueCaps == parsed.valueCaps[fu::HidP_Feature].size();
  // buttonCounts runs parallel to buttonCaps, with one entry per button cap.
  for (int kind = 0; kind < 3; ++kind) {
    if (parsed.buttonCounts[kind].size() != parsed.buttonCaps[kind].size()) std::abort();
  }
  if (!consistent) std::abort();
  return 0;
}
