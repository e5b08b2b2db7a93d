// fu-icongen: draws the program's icon from the skin's bitmaps.
//
//   fu-icongen <skin folder> <size> <out.png>
//   fu-icongen <skin folder> --ico <out.ico>   the Windows icon: 16 to 256
//                                              pixels, PNG images
//
// The icon is a rounded tile of the dialog's background with the progress
// bar across its lower part, half filled. Only integer arithmetic, and the
// PNG carries no time or text, so the file is the same byte for byte on
// every machine: the build draws it, nothing is committed.
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kMagenta = 0xFF00FF;

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row 0 at the top
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The skin's bitmaps are uncompressed 24-bit BMPs; anything else is refused.
bool ReadBmp24(const std::string& path, Picture* out) {
  std::ifstream file(path, std::ios::binary);
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
  const std::uint32_t offset = Le32(b, 10);
  const std::int32_t width = static_cast<std::int32_t>(Le32(b, 18));
  std::int32_t height = static_cast<std::int32_t>(Le32(b, 22));
  const unsigned bits = b[28] | (b[29] << 8);
  const std::uint32_t compression = Le32(b, 30);
  if (bits != 24 || compression != 0 || width <= 0 || width > 4096 || height == 0 || height > 4096 ||
      height < -4096) {
    return false;
  }
  const bool bottomUp = height > 0;
  if (!bottomUp) height = -height;
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  if (offset > b.size() || b.size() - offset < stride * static_cast<std::size_t>(height)) return false;
  out->width = width;
  out->height = height;
  out->pixels.assign(static_cast<std::size_t>(width) * height, 0);
  for (int y = 0; y < height; ++y) {
    const std::size_t row = offset + stride * static_cast<std::size_t>(bottomUp ? height - 1 - y : y);
    for (int x = 0; x < width; ++x) {
      const std::size_t p = row + static_cast<std::size_t>(x) * 3;
      out->pixels[static_cast<std::size_t>(y) * width + x] = b[p] | (b[p + 1] << 8) | (b[p + 2] << 16);
    }
  }
  return true;
}

// Box average of the source rectangle [x0, x1) x [y0, y1), magenta left out.
// Returns false when every pixel there is magenta.
bool Average(const Picture& src, int x0, int y0, int x1, int y1, std::uint32_t* rgb) {
  std::uint64_t r = 0, g = 0, b = 0, n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const std::uint32_t c = src.at(x, y);
      if (c == kMagenta) continue;
      r += (c >> 16) & 0xFF;
      g += (c >> 8) & 0xFF;
      b += c & 0xFF;
      ++n;
    }
  }
  if (n == 0) return false;
  *rgb = static_cast<std::uint32_t>(((r + n / 2) / n) << 16 | ((g + n / 2) / n) << 8 | ((b + n / 2) / n));
  return true;
}

// Scales the region (sx, sy, sw, sh) of src onto (dx, dy, dw, dh) of the RGBA
// canvas, by box averages.
void Place(const Picture& src, int sx, int sy, int sw, int sh, std::vector<std::uint32_t>& canvas,
           int size, int dx, int dy, int dw, int dh) {
  for (int y = 0; y < dh; ++y) {
    const int y0 = sy + y * sh / dh;
    const int y1 = std::max(y0 + 1, sy + (y + 1) * sh / dh);
    for (int x = 0; x < dw; ++x) {
      const int x0 = sx + x * sw / dw;
      const int x1 = std::max(x0 + 1, sx + (x + 1) * sw / dw);
      std::uint32_t rgb;
      if (Average(src, x0, y0, x1, y1, &rgb)) canvas[static_cast<std::size_t>(dy + y) * size + dx + x] = rgb;
    }
  }
}

// Coverage (0..255) of a rounded square of `size` with corner radius r at
// pixel (x, y), from 4 x 4 samples.
int Coverage(int size, int r, int x, int y) {
  int inside = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) {
      // Sample position in quarter pixels, relative to the nearest corner centre.
      const int px = x * 8 + sx * 2 + 1, py = y * 8 + sy * 2 + 1;  // eighths
      const int lim = size * 8, rr = r * 8;
      int cx = px < rr ? rr : (px > lim - rr ? lim - rr : px);
      int cy = py < rr ? rr : (py > lim - rr ? lim - rr : py);
      const long dx = px - cx, dy = py - cy;
      if (dx * dx + dy * dy <= static_cast<long>(rr) * rr) ++inside;
    }
  }
  return (inside * 255 + 8) / 16;
}

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

bool EncodePng(int size, const std::vector<std::uint32_t>& canvas, const std::vector<std::uint8_t>& alpha,
               std::vector<std::uint8_t>* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, &AppendBytes, nullptr);
  png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<std::size_t>(size) * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * size + x;
      const std::uint32_t c = canvas[i];
      row[x * 4 + 0] = (c >> 16) & 0xFF;
      row[x * 4 + 1] = (c >> 8) & 0xFF;
      row[x * 4 + 2] = c & 0xFF;
      row[x * 4 + 3] = alpha[i];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

void PutLe(std::vector<std::uint8_t>& b, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

struct Skin {
  Picture background, barBackground, barFill;
};

// The icon at one size, as PNG bytes.
bool DrawIcon(const Skin& skin, int size, std::vector<std::uint8_t>* png);

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: fu-icongen <skin folder> <size> <out.png>\n"
                         "       fu-icongen <skin folder> --ico <out.ico>\n");
    return 2;
  }
  const std::string folder = argv[1];
  const bool ico = std::string(argv[2]) == "--ico";
  const int size = ico ? 256 : std::atoi(argv[2]);
  if (size < 16 || size > 1024) {
    std::fprintf(stderr, "fu-icongen: size must be 16 to 1024\n");
    return 2;
  }
  Skin skin;
  for (auto [name, picture] : {std::pair{"648_background.bmp", &skin.background},
                               std::pair{"647_bar_background.bmp", &skin.barBackground},
                               std::pair{"646_bar_fill.bmp", &skin.barFill}}) {
    if (!ReadBmp24(folder + "/" + name, picture)) {
      std::fprintf(stderr, "fu-icongen: cannot read %s/%s as a 24-bit BMP\n", folder.c_str(), name);
      return 1;
    }
  }
  std::vector<std::uint8_t> out;
  if (!ico) {
    if (!DrawIcon(skin, size, &out) || !WriteFile(argv[3], out)) {
      std::fprintf(stderr, "fu-icongen: cannot write %s\n", argv[3]);
      return 1;
    }
    return 0;
  }
  // An ICO file: its header, one directory entry per image, then the images
  // (PNG, which every Windows since Vista reads in icons).
  const int sizes[] = {16, 24, 32, 48, 64, 256};
  std::vector<std::vector<std::uint8_t>> images;
  for (int s : sizes) {
    images.emplace_back();
    if (!DrawIcon(skin, s, &images.back())) return 1;
  }
  PutLe(out, 0, 2);
  PutLe(out, 1, 2);  // icon
  PutLe(out, static_cast<std::uint32_t>(images.size()), 2);
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    out.push_back(static_cast<std::uint8_t>(sizes[i] % 256));  // 0 stands for 256
    out.push_back(static_cast<std::uint8_t>(sizes[i] % 256));
    out.push_back(0);  // no palette
    out.push_back(0);
    PutLe(out, 1, 2);   // planes
    PutLe(out, 32, 2);  // bits per pixel
    PutLe(out, static_cast<std::uint32_t>(images[i].size()), 4);
    PutLe(out, offset, 4);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
  if (!WriteFile(argv[3], out)) {
    std::fprintf(stderr, "fu-icongen: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}

namespace {

bool DrawIcon(const Skin& skin, int size, std::vector<std::uint8_t>* png) {
  const Picture& background = skin.background;
  const Picture& barBackground = skin.barBackground;
  const Picture& barFill = skin.barFill;
  std::vector<std::uint32_t> canvas(static_cast<std::size_t>(size) * size, 0);
  // The tile: a square of the background below its title line.
  const int side = std::min(background.width, background.height) * 6 / 7;
  Place(background, (background.width - side) / 2, background.height - side, side, side, canvas, size, 0,
        0, size, size);
  // The bar across the lower part, its track half filled.
  const int margin = size / 10;
  const int barWidth = size - 2 * margin;
  const int barHeight = barWidth * barBackground.height / barBackground.width * 2;
  const int barTop = size - margin - barHeight - size / 16;
  Place(barBackground, 0, 0, barBackground.width, barBackground.height, canvas, size, margin, barTop,
        barWidth, barHeight);
  Place(barFill, 0, 0, barFill.width, barFill.height, canvas, size, margin, barTop, barWidth * 5 / 8,
        barHeight);

  // An upward arrow above the bar, in the colour of the bar's fill.
  std::uint32_t arrowColour = 0xFFFFFF;
  Average(barFill, 0, barFill.height / 3, barFill.width, barFill.height * 2 / 3, &arrowColour);
  const int cx = size / 2, tip = size / 8, headBase = size * 3 / 8, stemBottom = barTop - size / 10;
  const int headHalf = size / 4, stemHalf = size / 12;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int inside = 0;
      for (int s = 0; s < 16; ++s) {
        // Sample position in quarter pixels.
        const int px = x * 4 + (s % 4), py = y * 4 + (s / 4);
        const int dx = std::abs(px - cx * 4);
        const bool head = py >= tip * 4 && py < headBase * 4 &&
                          static_cast<long>(dx) * (headBase - tip) <= static_cast<long>(py - tip * 4) * headHalf;
        const bool stem = py >= headBase * 4 && py < stemBottom * 4 && dx <= stemHalf * 4;
        if (head || stem) ++inside;
      }
      if (inside == 0) continue;
      std::uint32_t& c = canvas[static_cast<std::size_t>(y) * size + x];
      std::uint32_t mixed = 0;
      for (int shift = 0; shift <= 16; shift += 8) {
        const std::uint32_t a = (arrowColour >> shift) & 0xFF, b = (c >> shift) & 0xFF;
        mixed |= ((a * inside + b * (16 - inside) + 8) / 16) << shift;
      }
      c = mixed;
    }
  }

  std::vector<std::uint8_t> alpha(canvas.size());
  const int radius = size / 6;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      alpha[static_cast<std::size_t>(y) * size + x] = static_cast<std::uint8_t>(Coverage(size, radius, x, y));
    }
  }
  return EncodePng(size, canvas, alpha, png);
}

}  // namespace
