// PNG output (and input for tests) through libpng's simplified API.
//
// What it does not do: it writes 8-bit RGB only (no alpha, no metadata);
// reading keeps the colours and drops the alpha channel; LoadPngFile reads a
// file of any size.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "gdi/gdi_objects.h"

namespace fu {

// Packs the pixels as R, G, B bytes with no row padding, then runs libpng's in-memory writer
// twice: once to learn the size, once to fill the buffer. A null `out` or an empty surface fails
// before anything is written.
bool EncodePng(const Surface& surface, std::vector<std::uint8_t>* out) {
  if (!out || surface.empty()) return false;
  const int w = surface.width(), h = surface.height();
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  std::uint8_t* p = rgb.data();
  for (int y = 0; y < h; ++y) {
    const Pixel* row = surface.row(y);
    for (int x = 0; x < w; ++x) {
      *p++ = static_cast<std::uint8_t>(row[x] >> 16);
      *p++ = static_cast<std::uint8_t>(row[x] >> 8);
      *p++ = static_cast<std::uint8_t>(row[x]);
    }
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With a null buffer libpng writes nothing and only reports the size in `size`. The row stride
  // of 0 means tightly packed rows, which is how `rgb` was filled.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  out->resize(size);
  bool ok = png_image_write_to_memory(&image, out->data(), &size, 0, rgb.data(), 0, nullptr) != 0;
  png_image_free(&image);
  if (!ok) {
    out->clear();
    return false;
  }
  // Trims the buffer to the byte count the second call reported.
  out->resize(size);
  return true;
}

// Writes beside the target and renames at the end, so a failed write leaves whatever stood at
// `path` untouched.
bool SaveSurfaceAsPng(const Surface& surface, const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (!EncodePng(surface, &bytes)) return false;
  std::string tmp = path + ".tmp";
  {
    // The inner scope closes the stream before the rename below.
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    f.flush();
    if (!f) {
      f.close();
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

bool DecodePng(const void* data, std::size_t size, Surface* out) {
  if (!data || !out) return false;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return false;
  // The sizes come from the file's header, so they are checked before the casts to int and before
  // any buffer is made from them.
  if (image.width == 0 || image.height == 0 || image.width > kMaxSurfaceDimension ||
      image.height > kMaxSurfaceDimension) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_BGRA;  // bytes B G R A = 0xAARRGGBB little-endian
  Surface s(static_cast<int>(image.width), static_cast<int>(image.height));
  // Both sides can be within their limit while the pixel count is not; the constructor then leaves
  // the surface empty.
  if (s.empty()) {
    png_image_free(&image);
    return false;
  }
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(image.width) * image.height * 4);
  if (!png_image_finish_read(&image, nullptr, buf.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  // p[3], the alpha byte, is skipped. `out` is assigned only after the whole picture is decoded,
  // so a failed read leaves the caller's surface as it was.
  const std::uint8_t* p = buf.data();
  for (int y = 0; y < s.height(); ++y) {
    for (int x = 0; x < s.width(); ++x, p += 4) {
      s.row(y)[x] = (static_cast<Pixel>(p[2]) << 16) | (static_cast<Pixel>(p[1]) << 8) | p[0];
    }
  }
  *out = std::move(s);
  return true;
}

bool LoadPngFile(const std::string& path, Surface* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return DecodePng(bytes.data(), bytes.size(), out);
}

}  // namespace fu
