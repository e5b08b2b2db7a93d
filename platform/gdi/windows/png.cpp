// PNG output (and input for tests) of surfaces and bitmaps, over WIC.
//
// What it does not do: it writes 8-bit RGB only (no alpha, no metadata);
// reading takes the first frame, keeps the colours and drops the alpha
// channel; LoadPngFile refuses files above 512 MiB.
#include <cstdint>
#include <vector>

#include "gdi/gdi_objects.h"
#include "gdi/windows/png_wic.h"

namespace fu {

namespace {

// Larger files cannot hold a surface this layer accepts.
constexpr std::size_t kMaxPngFileSize = std::size_t{512} * 1024 * 1024;

}  // namespace

bool EncodePng(const Surface& surface, std::vector<std::uint8_t>* out) {
  if (!out || surface.empty()) return false;
  const int w = surface.width(), h = surface.height();
  std::vector<std::uint8_t> bgr(static_cast<std::size_t>(w) * h * 3);
  std::uint8_t* p = bgr.data();
  for (int y = 0; y < h; ++y) {
    const Pixel* row = surface.row(y);
    for (int x = 0; x < w; ++x) {
      *p++ = static_cast<std::uint8_t>(row[x]);
      *p++ = static_cast<std::uint8_t>(row[x] >> 8);
      *p++ = static_cast<std::uint8_t>(row[x] >> 16);
    }
  }
  std::vector<std::uint8_t> bytes;
  if (!gdi::wic::EncodeBgrPng(bgr.data(), w, h, &bytes)) return false;
  *out = std::move(bytes);
  return true;
}

bool SaveSurfaceAsPng(const Surface& surface, const std::string& path) {
  std::vector<std::uint8_t> bytes;
  return EncodePng(surface, &bytes) && gdi::wic::WriteFileReplacing(path, bytes);
}

bool DecodePng(const void* data, std::size_t size, Surface* out) {
  if (!data || !out) return false;
  unsigned w = 0, h = 0;
  std::vector<std::uint8_t> bgra;
  if (!gdi::wic::DecodePngBgra(data, size, kMaxSurfaceDimension, kMaxSurfacePixels, &w, &h, &bgra)) return false;
  Surface s(static_cast<int>(w), static_cast<int>(h));
  if (s.empty()) return false;
  const std::uint8_t* p = bgra.data();
  for (int y = 0; y < s.height(); ++y) {
    for (int x = 0; x < s.width(); ++x, p += 4) {
      s.row(y)[x] = (static_cast<Pixel>(p[2]) << 16) | (static_cast<Pixel>(p[1]) << 8) | p[0];
    }
  }
  *out = std::move(s);
  return true;
}

bool LoadPngFile(const std::string& path, Surface* out) {
  std::vector<std::uint8_t> bytes;
  return out && gdi::wic::ReadWholeFile(path, kMaxPngFileSize, &bytes) && DecodePng(bytes.data(), bytes.size(), out);
}

}  // namespace fu
