// The stand-in skin: a dark panel with rounded corners, a title bar with the
// product mark, a red accent, red image buttons and a recessed progress
// track. Only integer arithmetic is used (see skin_art.h).
//
// Colour-keyed edges (everything next to magenta) are decided per pixel,
// without blending, so a colour key cuts them exactly. Shapes inside the
// panel are smoothed by 4 x 4 supersampling.
#include "tools/skingen/skin_art.h"

#include <cstdint>
#include <initializer_list>

namespace fu::skingen {
namespace {

using u32 = std::uint32_t;
using i64 = std::int64_t;

constexpr u32 Rgb(int r, int g, int b) {
  return (static_cast<u32>(r) << 16) | (static_cast<u32>(g) << 8) | static_cast<u32>(b);
}
constexpr int Red(u32 c) { return static_cast<int>((c >> 16) & 0xFF); }
constexpr int Green(u32 c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int Blue(u32 c) { return static_cast<int>(c & 0xFF); }

// a + (b - a) * num / den per channel, rounded.
u32 Mix(u32 a, u32 b, int num, int den) {
  if (den <= 0) return a;
  if (num < 0) num = 0;
  if (num > den) num = den;
  auto ch = [&](int x, int y) { return (x * (den - num) + y * num + den / 2) / den; };
  return Rgb(ch(Red(a), Red(b)), ch(Green(a), Green(b)), ch(Blue(a), Blue(b)));
}

// Vertical gradient from top to bottom over [y0, y1].
u32 Ramp(u32 top, u32 bottom, int y, int y0, int y1) { return Mix(top, bottom, y - y0, y1 - y0); }

constexpr u32 kWarningRed = Rgb(229, 0, 64);
constexpr u32 kWhite = Rgb(255, 255, 255);

// Rounded rectangle [x0, x1) x [y0, y1) with corner radius r, all in pixels.
struct RoundRect {
  int x0, y0, x1, y1, r;

  RoundRect Inset(int d) const { return {x0 + d, y0 + d, x1 - d, y1 - d, r > d ? r - d : 0}; }

  // Is the point (X / scale, Y / scale) inside?
  bool Contains(i64 X, i64 Y, i64 scale) const {
    if (X < x0 * scale || X >= x1 * scale || Y < y0 * scale || Y >= y1 * scale) return false;
    i64 cx = X < (x0 + r) * scale ? (x0 + r) * scale : X >= (x1 - r) * scale ? (x1 - r) * scale : X;
    i64 cy = Y < (y0 + r) * scale ? (y0 + r) * scale : Y >= (y1 - r) * scale ? (y1 - r) * scale : Y;
    i64 dx = X - cx, dy = Y - cy;
    return dx * dx + dy * dy <= static_cast<i64>(r) * r * scale * scale;
  }
  // Decided at the pixel's centre: no partial pixels.
  bool ContainsPixel(int x, int y) const { return Contains(2 * x + 1, 2 * y + 1, 2); }
};

// Sub-pixel units: 8 per pixel. The 16 samples of pixel (x, y) lie at
// x * 8 + 1, 3, 5, 7 and the same for y.
constexpr i64 kSub = 8;

struct Segment {
  i64 ax, ay, bx, by;  // end points in sub-pixel units
  i64 radius;          // half the stroke width, sub-pixel units

  bool Covers(i64 px, i64 py) const {
    i64 dx = bx - ax, dy = by - ay;
    i64 wx = px - ax, wy = py - ay;
    i64 len2 = dx * dx + dy * dy;
    i64 t = wx * dx + wy * dy;
    i64 r2 = radius * radius;
    if (len2 == 0 || t <= 0) return wx * wx + wy * wy <= r2;
    if (t >= len2) {
      i64 ex = px - bx, ey = py - by;
      return ex * ex + ey * ey <= r2;
    }
    i64 cross = wx * dy - wy * dx;
    return cross * cross <= r2 * len2;
  }
};

// Half-pixel coordinates are written as value * 2 in these helpers: P(22, 1)
// is 22.5 px. Result in sub-pixel units.
constexpr i64 P(int whole, int halves = 0) { return whole * kSub + halves * (kSub / 2); }

// Blends colour into the picture where the shape covers it, weighted by the
// covered samples out of 16 and by alpha / 256.
template <typename Shape>
void Paint(Picture& pic, int x0, int y0, int x1, int y1, u32 colour, int alpha, const Shape& covers) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      int hits = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx)
          if (covers(x * kSub + 2 * sx + 1, y * kSub + 2 * sy + 1)) ++hits;
      if (hits == 0) continue;
      u32& px = pic.at(x, y);
      px = Mix(px, colour, hits * alpha, 16 * 256);
    }
  }
}

void PaintSegments(Picture& pic, int x0, int y0, int x1, int y1, u32 colour, int alpha,
                   std::initializer_list<Segment> segments) {
  Paint(pic, x0, y0, x1, y1, colour, alpha, [&](i64 px, i64 py) {
    for (const Segment& s : segments)
      if (s.Covers(px, py)) return true;
    return false;
  });
}

// ---------------------------------------------------------------- panel

constexpr int kDialogWidth = 500;
constexpr int kDialogHeight = 353;
constexpr int kPanelRadius = 14;
constexpr int kHeaderBottom = 20;  // hairline row under the title bar, just above the first text line
constexpr int kBarTop = 168;       // where the dialog places the progress bar

// Colour of the panel's body (below the title bar) in row y; the same in
// every column between the borders, so the bar images can match it.
u32 BodyColour(int y) { return Ramp(Rgb(36, 39, 46), Rgb(18, 20, 24), y, kHeaderBottom + 2, kDialogHeight - 1); }

// 5 x 7 capitals for the word mark.
struct Glyph {
  char c;
  std::uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'A', {0b01110, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}},
    {'D', {0b11110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b11110}},
    {'E', {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b11111}},
    {'F', {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b10000}},
    {'G', {0b01111, 0b10000, 0b10000, 0b10111, 0b10001, 0b10001, 0b01111}},
    {'H', {0b10001, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}},
    {'L', {0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b11111}},
    {'P', {0b11110, 0b10001, 0b10001, 0b11110, 0b10000, 0b10000, 0b10000}},
    {'R', {0b11110, 0b10001, 0b10001, 0b11110, 0b10100, 0b10010, 0b10001}},
    {'S', {0b01111, 0b10000, 0b10000, 0b01110, 0b00001, 0b00001, 0b11110}},
    {'U', {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110}},
};

void PaintWord(Picture& pic, int x, int y, const char* text, u32 colour) {
  for (; *text; ++text) {
    if (*text == ' ') {
      x += 4;
      continue;
    }
    for (const Glyph& g : kGlyphs) {
      if (g.c != *text) continue;
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col)
          if (g.rows[row] & (0x10 >> col)) pic.at(x + col, y + row) = colour;
    }
    x += 6;
  }
}

// The product mark: a red tile with an upward arrow over a tray.
void PaintMark(Picture& pic, int left, int top) {
  constexpr int kSize = 14;
  const RoundRect tile{left, top, left + kSize, top + kSize, 3};
  // The tile's own gradient, smoothed at its edge (it lies inside the panel).
  for (int y = top; y < top + kSize; ++y) {
    u32 colour = Ramp(Rgb(244, 30, 86), Rgb(196, 0, 54), y, top, top + kSize - 1);
    Paint(pic, left, y, left + kSize, y + 1, colour, 256, [&](i64 px, i64 py) { return tile.Contains(px, py, kSub); });
  }
  const int cx = left + 7;
  const i64 r = kSub * 5 / 8;
  PaintSegments(pic, left, top, left + kSize, top + kSize, kWhite, 256,
                {{P(cx), P(top + 3), P(cx), P(top + 9), r},
                 {P(cx), P(top + 3), P(cx - 3), P(top + 6), r},
                 {P(cx), P(top + 3), P(cx + 3), P(top + 6), r},
                 {P(cx - 4), P(top + 11), P(cx + 4), P(top + 11), r}});
}

Picture DrawBackground(bool transferring) {
  Picture pic(kDialogWidth, kDialogHeight);
  const RoundRect outer{0, 0, kDialogWidth, kDialogHeight, kPanelRadius};
  const RoundRect ring1 = outer.Inset(1);
  const RoundRect ring2 = outer.Inset(2);
  const u32 hairline = Rgb(58, 62, 72);
  for (int y = 0; y < kDialogHeight; ++y) {
    for (int x = 0; x < kDialogWidth; ++x) {
      u32 c;
      if (!outer.ContainsPixel(x, y)) {
        c = kMagenta;
      } else if (!ring1.ContainsPixel(x, y)) {
        c = Rgb(8, 9, 11);  // dark outline against any desktop
      } else if (!ring2.ContainsPixel(x, y)) {
        c = Ramp(Rgb(86, 92, 104), Rgb(40, 43, 50), y, 0, kDialogHeight - 1);  // inner light edge
      } else if (y < kHeaderBottom) {
        c = Ramp(Rgb(54, 58, 67), Rgb(41, 44, 52), y, 0, kHeaderBottom - 1);
      } else if (y == kHeaderBottom) {
        // Red accent under the title bar; across the whole width while a
        // transfer runs.
        c = transferring ? kWarningRed : x < 150 ? kWarningRed : x < 270 ? Mix(kWarningRed, hairline, x - 150, 120) : hairline;
      } else if (y == kHeaderBottom + 1) {
        c = Rgb(14, 15, 18);
      } else {
        c = BodyColour(y);
        // A lifted band behind the title line, with a red tick to its left.
        if (y >= 72 && y < 126) c = Mix(c, Rgb(70, 76, 88), y == 72 || y == 125 ? 30 : 22, 100);
        if (y >= 82 && y < 114 && x >= 12 && x < 15) c = kWarningRed;
      }
      pic.at(x, y) = c;
    }
  }
  PaintMark(pic, 9, 3);
  PaintWord(pic, 30, 7, "FLASH UPGRADE", Rgb(156, 162, 176));
  if (transferring) {
    // A faint warning sign where the button sits when no transfer runs.
    const i64 r = kSub * 3 / 4;
    const int cx = 462;
    PaintSegments(pic, 436, 290, 490, 340, kWarningRed, 150,
                  {{P(cx), P(296), P(cx - 22), P(334), r},
                   {P(cx - 22), P(334), P(cx + 22), P(334), r},
                   {P(cx + 22), P(334), P(cx), P(296), r},
                   {P(cx), P(308), P(cx), P(322), r * 3 / 2},
                   {P(cx), P(328), P(cx), P(328), r * 2}});
  }
  return pic;
}

// ---------------------------------------------------------------- buttons

struct ButtonLook {
  u32 border;
  u32 ringTop, ringBottom;
  u32 fillTop, fillBottom;
  int gloss;  // percent of white over the upper half
};

// A button image: keyed rounded outline, dark border, inner edge, fill.
Picture DrawButton(int width, int height, int radius, const ButtonLook& look) {
  Picture pic(width, height);
  const RoundRect outer{0, 0, width, height, radius};
  const RoundRect inner = outer.Inset(1);
  const RoundRect body = outer.Inset(2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      u32 c;
      if (!outer.ContainsPixel(x, y)) {
        c = kMagenta;
      } else if (!inner.ContainsPixel(x, y)) {
        c = look.border;
      } else if (!body.ContainsPixel(x, y)) {
        c = Ramp(look.ringTop, look.ringBottom, y, 0, height - 1);
      } else {
        c = Ramp(look.fillTop, look.fillBottom, y, 0, height - 1);
        if (y < height / 2) c = Mix(c, kWhite, look.gloss, 100);
      }
      pic.at(x, y) = c;
    }
  }
  return pic;
}

constexpr int kButtonWidth = 174;
constexpr int kButtonHeight = 45;

Picture DrawBigButton(int state) {  // 0 normal, 1 pressed, 2 hover
  static const ButtonLook looks[] = {
      {Rgb(104, 0, 28), Rgb(255, 96, 136), Rgb(206, 0, 58), Rgb(236, 14, 74), Rgb(186, 0, 52), 10},
      {Rgb(64, 0, 18), Rgb(92, 0, 26), Rgb(170, 0, 48), Rgb(132, 0, 36), Rgb(172, 0, 48), 0},
      {Rgb(140, 0, 38), Rgb(255, 178, 200), Rgb(246, 50, 100), Rgb(255, 58, 110), Rgb(222, 0, 64), 16},
  };
  return DrawButton(kButtonWidth, kButtonHeight, 8, looks[state]);
}

constexpr int kCloseWidth = 26;
constexpr int kCloseHeight = 15;

Picture DrawCloseButton(int state) {  // 0 normal, 1 pressed, 2 hover
  static const ButtonLook looks[] = {
      {Rgb(16, 17, 20), Rgb(92, 98, 110), Rgb(60, 64, 73), Rgb(70, 75, 86), Rgb(52, 56, 64), 0},
      {Rgb(60, 0, 16), Rgb(110, 0, 30), Rgb(150, 0, 42), Rgb(140, 0, 38), Rgb(164, 0, 46), 0},
      {Rgb(110, 0, 30), Rgb(255, 110, 148), Rgb(214, 0, 60), Rgb(236, 16, 76), Rgb(200, 0, 56), 0},
  };
  static const u32 marks[] = {Rgb(214, 218, 226), Rgb(236, 236, 240), kWhite};
  Picture pic = DrawButton(kCloseWidth, kCloseHeight, 3, looks[state]);
  // The x mark, 7 px across; pressed shifts it down by one pixel.
  const int cx = 13, cy = 7 + (state == 1 ? 1 : 0);
  const i64 r = kSub * 3 / 4;
  PaintSegments(pic, 3, 2, kCloseWidth - 3, kCloseHeight - 2, marks[state], 256,
                {{P(cx - 3), P(cy - 3, 1), P(cx + 3), P(cy + 3, 1), r},
                 {P(cx + 3), P(cy - 3, 1), P(cx - 3), P(cy + 3, 1), r}});
  return pic;
}

// ---------------------------------------------------------------- progress bar

constexpr int kBarWidth = 488;
constexpr int kBarHeight = 58;
constexpr int kFillWidth = 32;
constexpr int kTrackTop = 17;     // dark top edge of the track
constexpr int kTrackBottom = 40;  // light bottom edge of the track

// Rows outside the track repeat the panel behind the bar, so the bar
// blends into the dialog whatever width the fill has.
Picture DrawBarBackground() {
  Picture pic(kBarWidth, kBarHeight);
  for (int y = 0; y < kBarHeight; ++y) {
    for (int x = 0; x < kBarWidth; ++x) {
      u32 c = BodyColour(kBarTop + y);
      if (y == kTrackTop) {
        c = Rgb(6, 7, 9);
      } else if (y == kTrackBottom) {
        c = Rgb(66, 71, 82);
      } else if (y > kTrackTop && y < kTrackBottom) {
        c = (x == 0 || x == kBarWidth - 1) ? Rgb(6, 7, 9) : Ramp(Rgb(10, 11, 14), Rgb(22, 24, 29), y, kTrackTop + 1, kTrackBottom - 1);
        // Faint marks at each eighth.
        if (x % 61 == 0 && x > 0 && y > kTrackTop + 3 && y < kTrackBottom - 3) c = Rgb(34, 37, 44);
      }
      pic.at(x, y) = c;
    }
  }
  return pic;
}

// Every column is the same, so stretching the fill keeps its look.
Picture DrawBarFill() {
  Picture pic(kFillWidth, kBarHeight);
  for (int y = 0; y < kBarHeight; ++y) {
    u32 c = BodyColour(kBarTop + y);
    if (y == kTrackTop) {
      c = Rgb(96, 0, 26);
    } else if (y == kTrackTop + 1) {
      c = Rgb(255, 128, 162);
    } else if (y == kTrackBottom) {
      c = Rgb(255, 70, 116);
    } else if (y > kTrackTop && y < kTrackBottom) {
      const int mid = (kTrackTop + kTrackBottom) / 2;
      c = y <= mid ? Ramp(Rgb(255, 54, 106), kWarningRed, y, kTrackTop + 2, mid) : Ramp(kWarningRed, Rgb(168, 0, 46), y, mid, kTrackBottom - 1);
    }
    for (int x = 0; x < kFillWidth; ++x) pic.at(x, y) = c;
  }
  return pic;
}

}  // namespace

std::vector<SkinBitmap> GenerateSkin() {
  std::vector<SkinBitmap> skin;
  skin.push_back({648, "648_background.bmp", DrawBackground(false)});
  skin.push_back({667, "667_background_transfer.bmp", DrawBackground(true)});
  skin.push_back({647, "647_bar_background.bmp", DrawBarBackground()});
  skin.push_back({646, "646_bar_fill.bmp", DrawBarFill()});
  skin.push_back({662, "662_button_normal.bmp", DrawBigButton(0)});
  skin.push_back({661, "661_button_pressed.bmp", DrawBigButton(1)});
  skin.push_back({663, "663_button_hover.bmp", DrawBigButton(2)});
  skin.push_back({209, "209_close_normal.bmp", DrawCloseButton(0)});
  skin.push_back({121, "121_close_pressed.bmp", DrawCloseButton(1)});
  skin.push_back({656, "656_close_hover.bmp", DrawCloseButton(2)});
  // The dialog base's own close images, used when an owner sets none.
  skin.push_back({179, "179_close_default_normal.bmp", DrawCloseButton(0)});
  skin.push_back({180, "180_close_default_pressed.bmp", DrawCloseButton(1)});
  return skin;
}

std::vector<std::uint8_t> EncodeBmp24(const Picture& picture) {
  const std::uint32_t stride = (static_cast<std::uint32_t>(picture.width) * 3 + 3) & ~3u;
  const std::uint32_t imageSize = stride * static_cast<std::uint32_t>(picture.height);
  const std::uint32_t offset = 14 + 40;
  std::vector<std::uint8_t> out;
  out.reserve(offset + imageSize);
  auto u16 = [&](std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto u32le = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  // BITMAPFILEHEADER
  out.push_back('B');
  out.push_back('M');
  u32le(offset + imageSize);
  u16(0);
  u16(0);
  u32le(offset);
  // BITMAPINFOHEADER, bottom-up rows
  u32le(40);
  u32le(static_cast<std::uint32_t>(picture.width));
  u32le(static_cast<std::uint32_t>(picture.height));
  u16(1);
  u16(24);
  u32le(0);  // BI_RGB
  u32le(imageSize);
  u32le(2835);  // 72 dpi
  u32le(2835);
  u32le(0);
  u32le(0);
  for (int y = picture.height - 1; y >= 0; --y) {
    for (int x = 0; x < picture.width; ++x) {
      u32 c = picture.at(x, y);
      out.push_back(static_cast<std::uint8_t>(Blue(c)));
      out.push_back(static_cast<std::uint8_t>(Green(c)));
      out.push_back(static_cast<std::uint8_t>(Red(c)));
    }
    for (std::uint32_t pad = static_cast<std::uint32_t>(picture.width) * 3; pad < stride; ++pad) out.push_back(0);
  }
  return out;
}

}  // namespace fu::skingen
