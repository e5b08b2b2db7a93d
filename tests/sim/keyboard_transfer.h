// A transfer written by hand, exchange by exchange, onto a simulated
// keyboard of the test's bus: the header, the blocks and an image whose
// trailer the keyboard accepts.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "../device/device_test_support.h"
#include "keyboard_image.h"

namespace fu::test {

constexpr std::uint32_t kImageSize = 0x8000;  // model code 5

// A finished image of S bytes whose trailer carries version 7.4.18 (tail T:
// 6 for the 64 KB images, 56 otherwise).
inline std::vector<BYTE> MakeImage(const std::vector<std::uint8_t>& below, std::uint32_t size = kImageSize) {
  std::vector<BYTE> image(size);
  for (std::uint32_t i = 0; i < size; ++i) image[i] = static_cast<BYTE>((i * 7 + 3) ^ (i >> 8));
  std::copy(below.begin(), below.begin() + 0x1000, image.begin());
  WriteKeyboardTrailer(image, size == 0x10000 ? 6 : 56);
  return image;
}

class KeyboardTransferTest : public SimBusTest {
 protected:
  // Sends the header for image bytes start..S-1 in blocks of B.
  DWORD SendHeader(const std::vector<BYTE>& image, std::uint32_t start, std::uint32_t blockSize,
                   std::uint16_t check) {
    const std::uint32_t bytes = static_cast<std::uint32_t>(image.size()) - start;
    const std::uint32_t blocks = (bytes + blockSize - 1) / blockSize;
    BYTE h[kPayloadLength] = {};
    h[0] = 0x01;
    h[1] = static_cast<BYTE>(bytes & 0xFF);
    h[2] = static_cast<BYTE>((bytes >> 8) & 0xFF);
    std::memcpy(h + 3, &blocks, 4);
    h[7] = static_cast<BYTE>(blockSize);
    h[8] = static_cast<BYTE>(check & 0xFF);
    h[9] = static_cast<BYTE>(check >> 8);
    return DeviceTransaction(&link, CMD_TRANSFER_BEGIN, h, kPayloadLength);
  }

  DWORD SendBlock(const std::vector<BYTE>& image, std::uint32_t start, std::uint32_t blockSize, std::uint32_t k) {
    const std::uint32_t bytes = static_cast<std::uint32_t>(image.size()) - start;
    const std::uint32_t n = std::min(blockSize, bytes - k * blockSize);
    BYTE b[kPayloadLength] = {};
    b[0] = static_cast<BYTE>(k & 0xFF);
    b[1] = static_cast<BYTE>(k >> 8);
    std::memcpy(b + 2, image.data() + start + k * blockSize, n);
    return DeviceTransaction(&link, CMD_TRANSFER_BLOCK, b, kPayloadLength);
  }

  // A whole transfer; the index of the first block that failed, or -1.
  int Transfer(const std::vector<BYTE>& image, std::uint32_t start, std::uint32_t blockSize,
               std::uint16_t check) {
    if (SendHeader(image, start, blockSize, check) != 0) return -2;
    const std::uint32_t bytes = static_cast<std::uint32_t>(image.size()) - start;
    const std::uint32_t blocks = (bytes + blockSize - 1) / blockSize;
    for (std::uint32_t k = 0; k < blocks; ++k) {
      if (SendBlock(image, start, blockSize, k) != 0) return static_cast<int>(k);
    }
    return -1;
  }
};

}  // namespace fu::test
