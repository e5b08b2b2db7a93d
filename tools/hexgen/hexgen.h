// Stand-in firmware images for the "HEX" resources.
//
// We do not have the keyboard maker's firmware. These functions make
// deterministic Intel HEX texts in the two forms the package uses, so the
// program and the simulated keyboard can be exercised end to end. The texts
// in res/firmware/ are this generator's output; the real images replace them
// one for one (same ids, same forms).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fu::hexgen {

// The resource ids of the package, in ascending order.
std::vector<std::uint16_t> StandInIds();

// True for the ids in the small form (records of 1 to 16 bytes, out of
// address order, within 0x0000..0x3FFF).
bool IsSmallForm(std::uint16_t id);

// The number of image bytes a large image covers (0x8000 or 0x10000); 0 for
// the small form.
std::uint32_t LargeImageSize(std::uint16_t id);

// The Intel HEX text of a stand-in image (CR LF line ends, last line
// ":00000001FF"). Empty for an id outside the package.
std::string StandInHex(std::uint16_t id);

}  // namespace fu::hexgen
