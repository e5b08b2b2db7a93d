// Drawing at a scale (a window at 2x on a HiDPI screen): the DC works in
// units, its surface holds scale x scale pixels per unit. Rectangles and
// blits land on whole blocks, bitmaps are stretched nearest neighbour, text
// is drawn with the font at the scaled height (sharp, not enlarged), and
// what goes back to the caller stays in units.
#include <gtest/gtest.h>

#include "gdi/gdi_test_util.h"
#include "platform/gdi.h"

namespace fu {
namespace {

using test::FindInk;

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(229, 0, 64);
constexpr COLORREF kBlue = RGB(0, 0, 255);

// A window surface of w x h units at `scale`, white.
struct ScaledWindow {
  ScaledWindow(int w, int h, int scale) : surface(w * scale, h * scale, PixelFromColor(kWhite)) {
    dc = CreateSurfaceDC(&surface, POINT{0, 0}, nullptr, scale);
  }
  ~ScaledWindow() { DeleteDC(dc); }
  Surface surface;
  HDC dc;
};

TEST(ScaledDrawing, RectanglesAndPixelsCoverWholeBlocks) {
  ScaledWindow w(20, 10, 2);
  HBRUSH red = CreateSolidBrush(kRed);
  RECT r{3, 2, 5, 4};
  FillRect(w.dc, &r, red);
  const test::InkBox ink = FindInk(w.surface, PixelFromColor(kWhite));
  EXPECT_EQ(ink.left, 6);
  EXPECT_EQ(ink.top, 4);
  EXPECT_EQ(ink.right, 10);
  EXPECT_EQ(ink.bottom, 8);
  EXPECT_EQ(GetPixel(w.dc, 3, 2), kRed);
  EXPECT_EQ(GetPixel(w.dc, 5, 2), kWhite);
  SetPixel(w.dc, 10, 5, kBlue);
  EXPECT_EQ(ColorFromPixel(w.surface.at(20, 10)), kBlue);
  EXPECT_EQ(ColorFromPixel(w.surface.at(21, 11)), kBlue);
  DeleteObject(red);
}

TEST(ScaledDrawing, OneXBitmapsAreStretchedNearestNeighbourAndKeepTheirSize) {
  // A 2 x 1 bitmap: red, blue.
  test::MemDc bitmap(2, 1);
  bitmap.surface().set(0, 0, PixelFromColor(kRed));
  bitmap.surface().set(1, 0, PixelFromColor(kBlue));
  ScaledWindow w(4, 2, 3);
  ASSERT_TRUE(BitBlt(w.dc, 1, 1, 2, 1, bitmap.dc(), 0, 0, SRCCOPY));
  for (int y = 3; y < 6; ++y) {
    for (int x = 3; x < 6; ++x) EXPECT_EQ(ColorFromPixel(w.surface.at(x, y)), kRed) << x << "," << y;
    for (int x = 6; x < 9; ++x) EXPECT_EQ(ColorFromPixel(w.surface.at(x, y)), kBlue) << x << "," << y;
  }
  EXPECT_EQ(ColorFromPixel(w.surface.at(2, 3)), kWhite);

  // Selected into a DC of the window's scale, the bitmap takes that scale
  // (what is drawn on it stays sharp) and still reports its own size.
  HDC memory = CreateCompatibleDC(w.dc);
  HBITMAP skin = CreateCompatibleBitmap(nullptr, 2, 1);
  GetBitmapSurface(skin)->set(0, 0, PixelFromColor(kRed));
  HGDIOBJ old = SelectObject(memory, skin);
  BITMAP size{};
  ASSERT_TRUE(GetObjectW(skin, sizeof size, &size));
  EXPECT_EQ(size.bmWidth, 2);
  EXPECT_EQ(size.bmHeight, 1);
  EXPECT_EQ(GetBitmapSurface(skin)->width(), 6);
  EXPECT_EQ(ColorFromPixel(GetBitmapSurface(skin)->at(2, 2)), kRed);
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(skin);
}

TEST(ScaledDrawing, TextIsDrawnWithTheFontAtTheScaledHeightAndMeasuredInUnits) {
  HFONT font = CreateFontW(16, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_CHARACTER_PRECIS,
                           CLIP_CHARACTER_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, u"DejaVu Sans");
  ScaledWindow one(200, 40, 1), two(200, 40, 2);
  SIZE extent1{}, extent2{};
  test::InkBox ink[2];
  int drawn[2] = {0, 0};
  ScaledWindow* windows[2] = {&one, &two};
  SIZE* extents[2] = {&extent1, &extent2};
  for (int i = 0; i < 2; ++i) {
    HDC dc = windows[i]->dc;
    HGDIOBJ old = SelectObject(dc, font);
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    RECT r{10, 5, 190, 35};
    drawn[i] = DrawTextW(dc, u"Version", -1, &r, DT_LEFT | DT_TOP);
    ASSERT_TRUE(GetTextExtentPoint32W(dc, u"Version", 7, extents[i]));
    ink[i] = FindInk(windows[i]->surface, PixelFromColor(kWhite));
    SelectObject(dc, old);
  }
  // Twice as large in pixels, at the same place in units...
  EXPECT_NEAR(ink[1].height(), 2 * ink[0].height(), 3);
  EXPECT_NEAR(ink[1].width(), 2 * ink[0].width(), 6);
  EXPECT_NEAR(ink[1].left, 2 * ink[0].left, 2);
  // ... and sharp: the 2x glyphs are not the 1x ones doubled, so some ink
  // edge falls on an odd pixel.
  bool odd = false;
  for (int y = 0; y < two.surface.height() && !odd; ++y) {
    for (int x = 1; x < two.surface.width() && !odd; x += 2) odd = two.surface.at(x, y) != two.surface.at(x - 1, y);
  }
  EXPECT_TRUE(odd);
  // Measured in units at either scale, within hinting (a font's advances at
  // 16 and at 32 pixels are not in proportion everywhere).
  EXPECT_NEAR(extent2.cx, extent1.cx, extent1.cx / 10 + 1);
  EXPECT_NEAR(extent2.cy, extent1.cy, 1);
  EXPECT_NEAR(drawn[1], drawn[0], 1) << "the height drawn, in units";
  RECT calc{0, 0, 0, 0};
  HGDIOBJ old = SelectObject(two.dc, font);
  DrawTextW(two.dc, u"Version", -1, &calc, DT_CALCRECT);
  SelectObject(two.dc, old);
  EXPECT_EQ(calc.right, extent2.cx);
  DeleteObject(font);
}

}  // namespace
}  // namespace fu
