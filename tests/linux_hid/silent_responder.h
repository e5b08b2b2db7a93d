// A device that takes every feature report and answers every read with
// zeros: present and openable, but never a keyboard that replies.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "linux_hid/hid_testbed.h"

namespace fu::test {

class SilentResponder final : public FeatureResponder {
 public:
  DWORD OnSetFeature(const std::uint8_t*, std::size_t) override { return 0; }
  DWORD OnGetFeature(std::uint8_t* data, std::size_t length) override {
    std::fill(data, data + length, 0);
    return 0;
  }
  std::vector<std::uint8_t> ReportDescriptor() const override {
    // A vendor collection with one 64-byte feature report.
    return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
            0x75, 0x08, 0x95, 0x40, 0x09, 0x02, 0xB1, 0x02, 0xC0};
  }
};

}  // namespace fu::test
