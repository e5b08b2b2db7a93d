// Blits, clipping of window DCs, object selection and handle checks.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>

#include "gdi/gdi_test_util.h"
#include "platform/gdi.h"

namespace fu {
namespace {

using test::MemDc;

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kMagenta = RGB(255, 0, 255);

// A 2 x 2 source: red green / blue magenta.
void Paint2x2(MemDc& src) {
  SetPixel(src.dc(), 0, 0, kRed);
  SetPixel(src.dc(), 1, 0, kGreen);
  SetPixel(src.dc(), 0, 1, kBlue);
  SetPixel(src.dc(), 1, 1, kMagenta);
}

TEST(BlitTest, BitBltCopiesAndClipsAtTheDestinationEdges) {
  MemDc src(2, 2);
  Paint2x2(src);
  MemDc dst(3, 3);
  // Half of the copy lies left of and above the destination.
  ASSERT_TRUE(BitBlt(dst.dc(), -1, -1, 2, 2, src.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(dst.at(0, 0), kMagenta);
  EXPECT_EQ(dst.at(1, 0), kWhite);
  EXPECT_EQ(dst.at(0, 1), kWhite);
  ASSERT_TRUE(BitBlt(dst.dc(), 2, 2, 5, 5, src.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(dst.at(2, 2), kRed);
}

TEST(BlitTest, SourceOutsideItsBitmapLeavesTheDestination) {
  MemDc src(2, 2);
  Paint2x2(src);
  MemDc dst(4, 1);
  ASSERT_TRUE(BitBlt(dst.dc(), 0, 0, 4, 1, src.dc(), -1, 0, SRCCOPY));
  EXPECT_EQ(dst.at(0, 0), kWhite);
  EXPECT_EQ(dst.at(1, 0), kRed);
  EXPECT_EQ(dst.at(2, 0), kGreen);
  EXPECT_EQ(dst.at(3, 0), kWhite);
}

TEST(BlitTest, OverlappingCopyWithinOneBitmap) {
  MemDc dc(4, 1);
  for (int x = 0; x < 4; ++x) SetPixel(dc.dc(), x, 0, RGB(x * 10, 0, 0));
  ASSERT_TRUE(BitBlt(dc.dc(), 1, 0, 3, 1, dc.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(dc.at(1, 0), RGB(0, 0, 0));
  EXPECT_EQ(dc.at(2, 0), RGB(10, 0, 0));
  EXPECT_EQ(dc.at(3, 0), RGB(20, 0, 0));
}

TEST(BlitTest, StretchBltScalesAndMirrors) {
  MemDc src(2, 2);
  Paint2x2(src);
  struct Case {
    int cx, cy;
    COLORREF topLeft, topRight, bottomLeft;
  };
  const Case cases[] = {
      {4, 4, kRed, kGreen, kBlue},    // doubled
      {-4, 4, kGreen, kRed, kMagenta},  // mirrored left-right
      {4, -4, kBlue, kMagenta, kRed},   // mirrored top-bottom
  };
  for (const Case& c : cases) {
    MemDc dst(4, 4);
    int x = c.cx < 0 ? 4 : 0, y = c.cy < 0 ? 4 : 0;
    ASSERT_TRUE(StretchBlt(dst.dc(), x, y, c.cx, c.cy, src.dc(), 0, 0, 2, 2, SRCCOPY));
    SCOPED_TRACE(testing::Message() << c.cx << " x " << c.cy);
    EXPECT_EQ(dst.at(0, 0), c.topLeft);
    EXPECT_EQ(dst.at(1, 1), c.topLeft);
    EXPECT_EQ(dst.at(3, 0), c.topRight);
    EXPECT_EQ(dst.at(2, 1), c.topRight);
    EXPECT_EQ(dst.at(0, 3), c.bottomLeft);
  }
}

TEST(BlitTest, StretchBltShrinksAProgressFill) {
  // The bar's fill: a 32-pixel image stretched to a computed width.
  MemDc fill(32, 2, kGreen);
  MemDc bar(488, 2, kWhite);
  ASSERT_TRUE(StretchBlt(bar.dc(), 0, 0, 244, 2, fill.dc(), 0, 0, 32, 2, SRCCOPY));
  auto ink = test::FindInk(bar.surface(), PixelFromColor(kWhite));
  EXPECT_EQ(ink.left, 0);
  EXPECT_EQ(ink.right, 244);
  EXPECT_EQ(ink.count, 244 * 2);
}

TEST(BlitTest, TransparentBltSkipsTheKeyColour) {
  MemDc src(2, 2);
  Paint2x2(src);
  MemDc dst(4, 4, kWhite);
  ASSERT_TRUE(TransparentBlt(dst.dc(), 0, 0, 4, 4, src.dc(), 0, 0, 2, 2, kMagenta));
  EXPECT_EQ(dst.at(0, 0), kRed);
  EXPECT_EQ(dst.at(3, 0), kGreen);
  EXPECT_EQ(dst.at(0, 3), kBlue);
  EXPECT_EQ(dst.at(3, 3), kWhite);  // magenta skipped
  EXPECT_EQ(dst.at(2, 2), kWhite);
  // Mirroring is not allowed here.
  EXPECT_FALSE(TransparentBlt(dst.dc(), 4, 0, -4, 4, src.dc(), 0, 0, 2, 2, kMagenta));
}

TEST(BlitTest, WindowDcDrawsAtItsOriginAndOnlyInsideItsClip) {
  Surface window(20, 20, PixelFromColor(kWhite));
  // A child at (5, 5), 10 x 10, of which only the left half is visible.
  RECT clip{5, 5, 10, 15};
  HDC child = CreateSurfaceDC(&window, POINT{5, 5}, &clip);
  ASSERT_NE(child, nullptr);
  HBRUSH red = CreateSolidBrush(kRed);
  RECT everything{-100, -100, 100, 100};
  EXPECT_TRUE(FillRect(child, &everything, red));
  auto ink = test::FindInk(window, PixelFromColor(kWhite));
  EXPECT_EQ(ink.left, 5);
  EXPECT_EQ(ink.top, 5);
  EXPECT_EQ(ink.right, 10);
  EXPECT_EQ(ink.bottom, 15);
  EXPECT_EQ(ink.count, 5 * 10);

  // Blits land at the origin, and the clip holds for them too.
  MemDc src(2, 2);
  Paint2x2(src);
  window.Fill(PixelFromColor(kWhite));
  ASSERT_TRUE(BitBlt(child, 3, 0, 2, 2, src.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(ColorFromPixel(window.at(8, 5)), kRed);
  EXPECT_EQ(ColorFromPixel(window.at(9, 6)), kMagenta);
  ASSERT_TRUE(BitBlt(child, 4, 0, 2, 2, src.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(ColorFromPixel(window.at(10, 5)), kWhite);  // outside the clip
  EXPECT_EQ(GetPixel(child, 5, 0), CLR_INVALID);

  // Reading through the DC sees the same pixels.
  EXPECT_EQ(GetPixel(child, 3, 0), kRed);
  // A moved DC draws at its new place.
  RECT whole{0, 0, 20, 20};
  ASSERT_TRUE(SetSurfaceDCPlacement(child, POINT{0, 0}, &whole));
  SetPixel(child, 0, 0, kBlue);
  EXPECT_EQ(ColorFromPixel(window.at(0, 0)), kBlue);

  DeleteObject(red);
  EXPECT_TRUE(DeleteDC(child));
}

TEST(BlitTest, ChildCapturesTheParentPixelsUnderIt) {
  // The hover button copies what its parent drew under it into a cache.
  Surface window(30, 30, PixelFromColor(kWhite));
  HDC parent = CreateSurfaceDC(&window, POINT{0, 0}, nullptr);
  SetPixel(parent, 12, 7, kGreen);
  MemDc cache(10, 10, kBlue);
  ASSERT_TRUE(BitBlt(cache.dc(), 0, 0, 10, 10, parent, 10, 5, SRCCOPY));
  EXPECT_EQ(cache.at(2, 2), kGreen);
  EXPECT_EQ(cache.at(0, 0), kWhite);
  DeleteDC(parent);
}

TEST(BlitTest, SelectionRulesAndStaleHandles) {
  HDC a = CreateCompatibleDC(nullptr);
  HDC b = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(nullptr, 5, 3);
  BITMAP bm{};
  ASSERT_EQ(GetObjectW(bmp, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 5);
  EXPECT_EQ(bm.bmHeight, 3);
  EXPECT_EQ(bm.bmBitsPixel, 32);

  HGDIOBJ old = SelectObject(a, bmp);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(SelectObject(b, bmp), nullptr);  // one DC at a time
  EXPECT_FALSE(DeleteObject(bmp));           // still selected
  EXPECT_EQ(SelectObject(a, old), bmp);
  EXPECT_TRUE(DeleteObject(bmp));

  // The dead handle is refused everywhere.
  EXPECT_EQ(SelectObject(a, bmp), nullptr);
  EXPECT_EQ(GetObjectW(bmp, sizeof bm, &bm), 0);
  EXPECT_FALSE(DeleteObject(bmp));
  EXPECT_EQ(GetBitmapSurface(bmp), nullptr);
  EXPECT_TRUE(DeleteDC(b));
  EXPECT_FALSE(BitBlt(a, 0, 0, 1, 1, b, 0, 0, SRCCOPY));
  EXPECT_EQ(SetTextColor(b, kRed), CLR_INVALID);
  EXPECT_FALSE(DeleteDC(b));
  // A bitmap handle is not a DC and a DC is not an object to delete.
  HBITMAP other = CreateCompatibleBitmap(nullptr, 1, 1);
  EXPECT_FALSE(DeleteDC(reinterpret_cast<HDC>(other)));
  EXPECT_FALSE(DeleteObject(a));
  EXPECT_TRUE(DeleteObject(other));
  // A memory DC without a bitmap draws nothing and does not fail.
  MemDc src(1, 1, kRed);
  EXPECT_TRUE(BitBlt(a, 0, 0, 1, 1, src.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(a, 0, 0), CLR_INVALID);
  EXPECT_TRUE(DeleteDC(a));

  // Deleting a DC frees what was selected into it.
  HDC c = CreateCompatibleDC(nullptr);
  HBITMAP kept = CreateCompatibleBitmap(nullptr, 1, 1);
  SelectObject(c, kept);
  DeleteDC(c);
  EXPECT_TRUE(DeleteObject(kept));
}

TEST(BlitTest, BitmapSizesAreBounded) {
  EXPECT_EQ(CreateCompatibleBitmap(nullptr, 0, 10), nullptr);
  EXPECT_EQ(CreateCompatibleBitmap(nullptr, -1, 10), nullptr);
  EXPECT_EQ(CreateCompatibleBitmap(nullptr, kMaxSurfaceDimension + 1, 1), nullptr);
  EXPECT_EQ(CreateCompatibleBitmap(nullptr, kMaxSurfaceDimension, kMaxSurfaceDimension), nullptr);
  Surface s(10, 10);
  EXPECT_FALSE(s.Resize(kMaxSurfaceDimension + 1, 1));
  EXPECT_EQ(s.width(), 10);
  s.set(9, 9, 0x123456);
  ASSERT_TRUE(s.Resize(12, 11, 0xABCDEF));
  EXPECT_EQ(s.at(9, 9), 0x123456u);
  EXPECT_EQ(s.at(11, 10), 0xABCDEFu);
  // The same size keeps every pixel, and the buffer.
  const Pixel* before = &s.row(0)[0];
  ASSERT_TRUE(s.Resize(12, 11, 0x111111));
  EXPECT_EQ(&s.row(0)[0], before);
  EXPECT_EQ(s.at(9, 9), 0x123456u);
  EXPECT_EQ(s.at(11, 10), 0xABCDEFu);
}

TEST(BlitTest, ExtremeCoordinatesDrawNothingAndDoNotOverflow) {
  MemDc src(2, 2);
  Paint2x2(src);
  MemDc dst(4, 4, kWhite);
  const int big = INT_MAX, small = INT_MIN;
  const int values[] = {big, small, big - 1, small + 1};
  for (int a : values) {
    for (int b : values) {
      BitBlt(dst.dc(), a, b, b, a, src.dc(), b, a, SRCCOPY);
      BitBlt(dst.dc(), a, b, a, b, nullptr, 0, 0, WHITENESS);
      StretchBlt(dst.dc(), a, a, b, b, src.dc(), b, a, a, b, SRCCOPY);
      TransparentBlt(dst.dc(), a, b, 3, 3, src.dc(), b, a, 2, 2, kMagenta);
      RECT r{a, b, b, a};
      FillRect(dst.dc(), &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      DrawTextW(dst.dc(), u"AB CD", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      DrawTextW(dst.dc(), u"AB CD", -1, &r, DT_WORDBREAK | DT_WORD_ELLIPSIS);
      TextOutW(dst.dc(), a, b, u"AB", 2);
    }
  }
  // Copies far away from the bitmap leave it alone.
  EXPECT_EQ(dst.at(0, 0), kWhite);
  EXPECT_EQ(dst.at(3, 3), kWhite);
}

TEST(BlitTest, SizeQueriesRaceWithDeletionSafely) {
  // The skin swaps its background bitmap on the worker thread while the UI
  // thread asks for the size of the current one.
  std::atomic<HBITMAP> current{CreateCompatibleBitmap(nullptr, 3, 3)};
  std::atomic<bool> stop{false};
  std::atomic<long> answered{0};
  std::thread reader([&] {
    while (!stop) {
      BITMAP bm{};
      if (GetObjectW(current.load(), sizeof bm, &bm) != 0) {
        EXPECT_EQ(bm.bmWidth, 3);
        ++answered;
      }
      GetObjectType(current.load());
    }
  });
  // Keep swapping until the reader has been running for a while.
  for (int i = 0; i < 2000 || answered.load() < 200; ++i) {
    HBITMAP old = current.exchange(CreateCompatibleBitmap(nullptr, 3, 3));
    EXPECT_TRUE(DeleteObject(old));
  }
  stop = true;
  reader.join();
  DeleteObject(current.load());
}

TEST(BlitTest, RectHelpers) {
  RECT r;
  SetRect(&r, 10, 20, 30, 40);
  EXPECT_TRUE(PtInRect(&r, POINT{10, 20}));
  EXPECT_FALSE(PtInRect(&r, POINT{30, 20}));  // right edge outside
  EXPECT_FALSE(PtInRect(&r, POINT{10, 40}));  // bottom edge outside
  OffsetRect(&r, -10, -20);
  InflateRect(&r, 1, 2);
  RECT want{-1, -2, 21, 22};
  EXPECT_TRUE(EqualRect(&r, &want));
  RECT a{0, 0, 10, 10}, b{10, 0, 20, 10}, out{1, 1, 1, 1};
  EXPECT_FALSE(IntersectRect(&out, &a, &b));
  EXPECT_TRUE(IsRectEmpty(&out));
  EXPECT_TRUE(UnionRect(&out, &a, &b));
  RECT u{0, 0, 20, 10};
  EXPECT_TRUE(EqualRect(&out, &u));
}

}  // namespace
}  // namespace fu
