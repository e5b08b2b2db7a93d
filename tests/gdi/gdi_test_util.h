// Small helpers shared by the drawing tests.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "platform/gdi.h"

namespace fu::test {

// A memory DC with a w x h bitmap filled with `fill`, released on scope exit.
class MemDc {
 public:
  // The size must be one that CreateCompatibleBitmap accepts, because the surface is used without
  // a null check.
  MemDc(int w, int h, COLORREF fill = RGB(255, 255, 255)) {
    dc_ = CreateCompatibleDC(nullptr);
    bmp_ = CreateCompatibleBitmap(nullptr, w, h);
    old_ = SelectObject(dc_, bmp_);
    GetBitmapSurface(bmp_)->Fill(PixelFromColor(fill));
  }
  // The order matters: the bitmap is taken out of the DC first, since a selected bitmap cannot be
  // deleted.
  ~MemDc() {
    SelectObject(dc_, old_);
    DeleteDC(dc_);
    DeleteObject(bmp_);
  }
  // A copy would release the same handles a second time.
  MemDc(const MemDc&) = delete;
  MemDc& operator=(const MemDc&) = delete;
  HDC dc() const { return dc_; }
  HBITMAP bitmap() const { return bmp_; }
  // The reference is valid only as long as this object keeps the bitmap alive.
  Surface& surface() const { return *GetBitmapSurface(bmp_); }
  COLORREF at(int x, int y) const { return ColorFromPixel(surface().at(x, y)); }

 private:
  HDC dc_;
  HBITMAP bmp_;
  HGDIOBJ old_;
};

struct InkBox {
  // Starts inverted so that the first ink pixel sets all four sides: one at (4, 7) gives 4, 7, 5,
  // 8.
  int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;  // right/bottom exclusive
  long count = 0;
  bool empty() const { return count == 0; }
  int width() const { return empty() ? 0 : right - left; }
  int height() const { return empty() ? 0 : bottom - top; }
};

// Pixels that differ from the background colour.
inline InkBox FindInk(const Surface& s, Pixel background, RECT area = RECT{0, 0, INT_MAX, INT_MAX}) {
  InkBox b;
  // The area is clamped to the surface, so the default rectangle means all of it.
  for (int y = std::max<int>(0, area.top); y < std::min(s.height(), static_cast<int>(area.bottom)); ++y) {
    for (int x = std::max<int>(0, area.left); x < std::min(s.width(), static_cast<int>(area.right)); ++x) {
      if (s.at(x, y) == background) continue;
      ++b.count;
      b.left = std::min(b.left, x);
      b.top = std::min(b.top, y);
      b.right = std::max(b.right, x + 1);
      b.bottom = std::max(b.bottom, y + 1);
    }
  }
  return b;
}

// Runs of rows that hold ink: one [top, bottom) band per visible text line.
inline std::vector<std::pair<int, int>> InkBands(const Surface& s, Pixel background) {
  std::vector<std::pair<int, int>> bands;
  int start = -1;
  // Runs one step past the last row, where no ink is found, to close a band that touches the
  // bottom. Ink in rows 2 to 4 and 8 to 9 of 10 gives [2, 5) and [8, 10).
  for (int y = 0; y <= s.height(); ++y) {
    bool ink = false;
    for (int x = 0; y < s.height() && x < s.width() && !ink; ++x) ink = s.at(x, y) != background;
    if (ink && start < 0) start = y;
    if (!ink && start >= 0) {
      bands.emplace_back(start, y);
      start = -1;
    }
  }
  return bands;
}

inline bool SamePixels(const Surface& a, const Surface& b) {
  // Sizes are compared first, so the loops never read outside b.
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.at(x, y) != b.at(x, y)) return false;
    }
  }
  return true;
}

}  // namespace fu::test
