// The stand-in skin of FlashUpgrade, drawn by code.
//
// Every bitmap the dialogs load is produced here from integer arithmetic
// only, so the output is the same byte for byte on every machine and with
// every compiler option. tools/skingen writes the files into res/skin/; the
// skin test checks that the committed files are exactly what this code
// draws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fu::skingen {

// The colour key of the skin: pixels of this colour are transparent.
constexpr std::uint32_t kMagenta = 0xFF00FF;

// 24-bit picture, 0xRRGGBB per pixel, row 0 at the top.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  Picture() = default;
  Picture(int w, int h, std::uint32_t fill = 0) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  std::uint32_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

struct SkinBitmap {
  int id = 0;            // BITMAP resource id
  std::string fileName;  // name of the file in res/skin/
  Picture picture;
};

// All bitmaps of the skin, in a fixed order.
std::vector<SkinBitmap> GenerateSkin();

// A bottom-up 24-bit Windows BMP file (BITMAPFILEHEADER + BITMAPINFOHEADER).
std::vector<std::uint8_t> EncodeBmp24(const Picture& picture);

}  // namespace fu::skingen
