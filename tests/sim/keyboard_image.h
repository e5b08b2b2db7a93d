// Images written by hand for the simulated keyboard: the trailer it checks
// after the last block, written here independently of the program's own
// FinishImage.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/sim_keyboard.h"

namespace fu::test {

// Writes the last 16 bytes of an image of `size` bytes: nine stamp bytes,
// the size, the check value of bytes 0 .. size-tail-1 and the version.
inline void WriteKeyboardTrailer(std::uint8_t* image, std::uint32_t size, std::uint32_t tail,
                                 std::uint8_t major = 7, std::uint8_t minor = 4, std::uint8_t patch = 18,
                                 std::uint8_t stamp = 0xA0) {
  std::uint8_t* trailer = image + size - 16;
  for (int i = 0; i < 9; ++i) trailer[i] = stamp;
  trailer[9] = static_cast<std::uint8_t>(size & 0xFF);
  trailer[10] = static_cast<std::uint8_t>((size >> 8) & 0xFF);
  const std::uint16_t check = SimKeyboard::CheckValue(image, size - tail);
  trailer[11] = static_cast<std::uint8_t>(check & 0xFF);
  trailer[12] = static_cast<std::uint8_t>(check >> 8);
  trailer[13] = major;
  trailer[14] = minor;
  trailer[15] = patch;
}

inline void WriteKeyboardTrailer(std::vector<std::uint8_t>& image, std::uint32_t tail) {
  WriteKeyboardTrailer(image.data(), static_cast<std::uint32_t>(image.size()), tail);
}

}  // namespace fu::test
