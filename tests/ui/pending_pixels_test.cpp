// What a presenter's own thread gets of a window's pixels: everything that
// changed since it last looked, as one rectangle however many changes came
// in between, nothing for a repaint that changed nothing, and word of a
// changed shape only when the colour key's pixels changed; that shape as
// rectangles for the X server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ui/core/pending_pixels.h"

namespace fu::ui {
namespace {

constexpr std::uint32_t kKey = 0xFF00FF;
constexpr std::uint32_t kPanel = 0x282830;
constexpr std::uint32_t kFill = 0xE50040;
constexpr int kWidth = 40, kHeight = 20;

// A window's picture: a key-coloured frame, one pixel wide, around a panel.
struct Picture {
  std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(kWidth * kHeight, kPanel);
  Picture() {
    for (int x = 0; x < kWidth; ++x) pixels[x] = pixels[(kHeight - 1) * kWidth + x] = kKey;
    for (int y = 0; y < kHeight; ++y) pixels[y * kWidth] = pixels[y * kWidth + kWidth - 1] = kKey;
  }
  void Fill(PixelRect r, std::uint32_t c) {
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) pixels[y * kWidth + x] = c;
  }
  bool Put(PendingPixels& p, PixelRect changed) const {
    return p.Put(pixels.data(), kWidth, kHeight, changed, true, kKey);
  }
};

bool SameRect(PixelRect a, PixelRect b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The frame's pixels (in `place` when Take put them there) equal the
// picture's inside its rectangle.
void ExpectPixelsOf(const PendingPixels::Frame& f, const Picture& picture, const std::uint32_t* place = nullptr) {
  const std::uint32_t* pixels = f.pixels.data();
  if (place != nullptr) {
    ASSERT_TRUE(f.inPlace);
    ASSERT_TRUE(f.pixels.empty());
    pixels = place;
  } else {
    ASSERT_FALSE(f.inPlace);
    ASSERT_EQ(f.pixels.size(), static_cast<std::size_t>(f.rect.Width()) * f.rect.Height());
  }
  for (int y = f.rect.top; y < f.rect.bottom; ++y)
    for (int x = f.rect.left; x < f.rect.right; ++x)
      ASSERT_EQ(pixels[(y - f.rect.top) * f.rect.Width() + (x - f.rect.left)], picture.pixels[y * kWidth + x])
          << x << "," << y;
}

TEST(PendingPixels, TheFirstPictureGoesWholeWithItsShape) {
  PendingPixels p;
  PendingPixels::Frame f;
  EXPECT_FALSE(p.Take(&f));  // nothing yet
  Picture picture;
  // Even a change named smaller than the picture: a new picture goes whole.
  EXPECT_TRUE(picture.Put(p, PixelRect{5, 5, 6, 6}));
  ASSERT_TRUE(p.Take(&f));
  EXPECT_EQ(f.width, kWidth);
  EXPECT_EQ(f.height, kHeight);
  EXPECT_TRUE(SameRect(f.rect, PixelRect{0, 0, kWidth, kHeight}));
  ExpectPixelsOf(f, picture);
  ASSERT_TRUE(f.shapeChanged);
  EXPECT_TRUE(f.hasKey);
  EXPECT_EQ(f.keyPixel, kKey);
  const std::size_t stride = (kWidth + 7) / 8;
  ASSERT_EQ(f.shape.size(), stride * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool shown = (f.shape[y * stride + x / 8] >> (x % 8)) & 1;
      EXPECT_EQ(shown, picture.pixels[y * kWidth + x] != kKey) << x << "," << y;
    }
  }
  EXPECT_FALSE(p.Take(&f));  // taken
}

// The presenter may make the copy of the picture before the first one comes
// (while the window's thread paints it): the first picture still goes whole,
// though only a part of it is named, and all of it is the picture's.
TEST(PendingPixels, APreparedCopyStillTakesTheWholeFirstPicture) {
  for (const PixelRect prepared : {PixelRect{0, 0, kWidth, kHeight}, PixelRect{0, 0, kWidth / 2, kHeight}}) {
    PendingPixels p;
    PendingPixels::Frame f;
    p.Prepare(prepared.Width(), prepared.Height());
    EXPECT_FALSE(p.Take(&f));  // nothing painted yet
    Picture picture;
    picture.Fill(PixelRect{10, 5, 12, 8}, 0);  // black pixels are the picture's too
    EXPECT_TRUE(picture.Put(p, PixelRect{5, 5, 6, 6}));
    ASSERT_TRUE(p.Take(&f));
    EXPECT_TRUE(SameRect(f.rect, PixelRect{0, 0, kWidth, kHeight}));
    ExpectPixelsOf(f, picture);
    EXPECT_TRUE(f.shapeChanged);
    // Once a picture came, preparing again changes nothing.
    p.Prepare(kWidth * 2, kHeight);
    picture.Fill(PixelRect{20, 6, 21, 7}, kFill);
    EXPECT_TRUE(picture.Put(p, PixelRect{20, 6, 21, 7}));
    ASSERT_TRUE(p.Take(&f));
    EXPECT_TRUE(SameRect(f.rect, PixelRect{20, 6, 21, 7}));
    EXPECT_EQ(f.width, kWidth);
    ExpectPixelsOf(f, picture);
  }
}

// A presenter that shares memory with the screen gets a rectangle that fits
// there in it, and one that does not as usual.
TEST(PendingPixels, ARectangleThatFitsThePresentersPlaceGoesThere) {
  PendingPixels p;
  PendingPixels::Frame f;
  Picture picture;
  std::vector<std::uint32_t> place(kWidth * kHeight, 0);
  picture.Put(p, PixelRect{0, 0, kWidth, kHeight});
  ASSERT_TRUE(p.Take(&f, place.data(), place.size()));
  ExpectPixelsOf(f, picture, place.data());
  // Too large for the place: the frame's own pixels.
  picture.Fill(PixelRect{2, 3, 12, 9}, kFill);
  picture.Put(p, PixelRect{2, 3, 12, 9});
  ASSERT_TRUE(p.Take(&f, place.data(), 10 * 6 - 1));
  EXPECT_TRUE(SameRect(f.rect, PixelRect{2, 3, 12, 9}));
  ExpectPixelsOf(f, picture);
  // Exactly its size: there again.
  picture.Fill(PixelRect{2, 3, 12, 9}, kPanel);
  picture.Put(p, PixelRect{2, 3, 12, 9});
  ASSERT_TRUE(p.Take(&f, place.data(), 10 * 6));
  ExpectPixelsOf(f, picture, place.data());
}

TEST(PendingPixels, StepsThatComeFasterThanTheScreenAreShownTogether) {
  PendingPixels p;
  PendingPixels::Frame f;
  Picture picture;
  picture.Put(p, PixelRect{0, 0, kWidth, kHeight});
  ASSERT_TRUE(p.Take(&f));
  // A bar 30 pixels wide at (5, 8) grows by one column per step; every step
  // repaints the whole bar. Only the first step after a Take asks for the
  // presenter.
  const PixelRect bar{5, 8, 35, 12};
  for (int step = 1; step <= 4; ++step) {
    picture.Fill(PixelRect{bar.left, bar.top, bar.left + 10 + step, bar.bottom}, kFill);
    EXPECT_EQ(picture.Put(p, bar), step == 1) << step;
  }
  ASSERT_TRUE(p.Take(&f));
  // What differs: the ten columns filled first and the four steps after.
  EXPECT_TRUE(SameRect(f.rect, PixelRect{5, 8, 19, 12}));
  ExpectPixelsOf(f, picture);
  EXPECT_FALSE(f.shapeChanged);
  // A repaint that changes nothing shows nothing.
  EXPECT_FALSE(picture.Put(p, bar));
  EXPECT_FALSE(picture.Put(p, PixelRect{0, 0, kWidth, kHeight}));
  EXPECT_FALSE(p.Take(&f));
  // A change named beyond the picture is cut to it.
  picture.Fill(PixelRect{kWidth - 3, kHeight - 3, kWidth - 1, kHeight - 1}, kFill);
  EXPECT_TRUE(picture.Put(p, PixelRect{kWidth - 5, kHeight - 5, kWidth + 50, kHeight + 50}));
  ASSERT_TRUE(p.Take(&f));
  EXPECT_TRUE(SameRect(f.rect, PixelRect{kWidth - 3, kHeight - 3, kWidth - 1, kHeight - 1}));
  ExpectPixelsOf(f, picture);
}

TEST(PendingPixels, TheShapeIsMadeAnewOnlyWhenTheKeyedPixelsChange) {
  struct Case {
    const char* what;
    PixelRect area;
    std::uint32_t color;
    bool shapeChanged;
  };
  const Case cases[] = {
      {"the panel changes colour", {3, 3, 9, 9}, kFill, false},
      {"a hole is cut into the panel", {3, 3, 9, 9}, kKey, true},
      {"the frame is painted over", {0, 0, kWidth, 1}, kPanel, true},
      {"a keyed pixel is repainted with the key", {0, 0, 1, 1}, kKey, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PendingPixels p;
    PendingPixels::Frame f;
    Picture picture;
    picture.Put(p, PixelRect{0, 0, kWidth, kHeight});
    ASSERT_TRUE(p.Take(&f));
    picture.Fill(c.area, c.color);
    picture.Put(p, c.area);
    const bool taken = p.Take(&f);
    EXPECT_EQ(f.shapeChanged && taken, c.shapeChanged);
    if (c.shapeChanged) {
      EXPECT_FALSE(f.shape.empty());
    }
  }
  // Another key, or none: the shape goes again, with the same pixels.
  PendingPixels p;
  PendingPixels::Frame f;
  Picture picture;
  picture.Put(p, PixelRect{0, 0, kWidth, kHeight});
  ASSERT_TRUE(p.Take(&f));
  EXPECT_TRUE(p.Put(picture.pixels.data(), kWidth, kHeight, PixelRect{}, false, kKey));
  ASSERT_TRUE(p.Take(&f));
  EXPECT_TRUE(f.shapeChanged);
  EXPECT_FALSE(f.hasKey);
  EXPECT_TRUE(f.rect.Empty());
  EXPECT_TRUE(f.shape.empty());  // nothing is cut out
}

TEST(PendingPixels, ANewSizeBringsTheWholePicture) {
  PendingPixels p;
  PendingPixels::Frame f;
  Picture picture;
  picture.Put(p, PixelRect{0, 0, kWidth, kHeight});
  ASSERT_TRUE(p.Take(&f));
  // Twice the size (the window went to a 2x screen): all of it, though only
  // a corner is named, and black pixels too.
  std::vector<std::uint32_t> large(kWidth * 2 * kHeight * 2, 0);
  large[7] = kFill;
  EXPECT_TRUE(p.Put(large.data(), kWidth * 2, kHeight * 2, PixelRect{0, 0, 1, 1}, true, kKey));
  ASSERT_TRUE(p.Take(&f));
  EXPECT_EQ(f.width, kWidth * 2);
  EXPECT_TRUE(SameRect(f.rect, PixelRect{0, 0, kWidth * 2, kHeight * 2}));
  EXPECT_EQ(f.pixels, large);
  EXPECT_TRUE(f.shapeChanged);
  // Nothing that is not a picture.
  EXPECT_FALSE(p.Put(nullptr, kWidth, kHeight, PixelRect{0, 0, 1, 1}, true, kKey));
  EXPECT_FALSE(p.Put(large.data(), 0, kHeight, PixelRect{0, 0, 1, 1}, true, kKey));
  EXPECT_FALSE(p.Take(&f));
}

// The shape of `pixels` (`width` per row, kKey cut out) as ShapeRectangles
// gives it: the rectangles cover exactly the pixels shown, without overlap,
// in bands sorted from top to bottom and within a band from left to right.
std::vector<PixelRect> ExpectShapeCovered(const std::vector<std::uint32_t>& pixels, int width) {
  const int height = static_cast<int>(pixels.size()) / width;
  PendingPixels p;
  PendingPixels::Frame f;
  p.Put(pixels.data(), width, height, PixelRect{0, 0, width, height}, true, kKey);
  EXPECT_TRUE(p.Take(&f));
  std::vector<PixelRect> rects;
  EXPECT_TRUE(ShapeRectangles(f, pixels.size(), &rects));
  std::vector<int> covered(pixels.size(), 0);
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const PixelRect& r = rects[i];
    EXPECT_FALSE(r.Empty());
    EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= width && r.bottom <= height);
    if (i > 0) {
      const PixelRect& before = rects[i - 1];
      const bool sameBand = before.top == r.top && before.bottom == r.bottom && before.right < r.left;
      EXPECT_TRUE(sameBand || before.bottom <= r.top) << "rectangle " << i << " out of order";
    }
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, height); ++y)
      for (int x = std::max(r.left, 0); x < std::min(r.right, width); ++x) ++covered[y * width + x];
  }
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    EXPECT_EQ(covered[i], pixels[i] == kKey ? 0 : 1) << "pixel " << i % width << "," << i / width;
  }
  return rects;
}

TEST(PendingPixels, TheShapeGoesAsBandsOfRectangles) {
  Picture framed;  // the key all round: one rectangle
  std::vector<PixelRect> rects = ExpectShapeCovered(framed.pixels, kWidth);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_TRUE(SameRect(rects[0], PixelRect{1, 1, kWidth - 1, kHeight - 1}));
  Picture holed;  // and a hole: a band of two rectangles between two of one
  holed.Fill(PixelRect{10, 5, 20, 8}, kKey);
  EXPECT_EQ(ExpectShapeCovered(holed.pixels, kWidth).size(), 4u);
  // Nothing shown: no rectangle.
  EXPECT_TRUE(ExpectShapeCovered(std::vector<std::uint32_t>(kWidth * kHeight, kKey), kWidth).empty());
  // A width that is no whole number of bytes, runs across byte edges and
  // at both ends of a row.
  constexpr int kOdd = 13;
  std::vector<std::uint32_t> odd(kOdd * 4, kPanel);
  for (int x : {0, 7, 8, 12}) odd[kOdd + x] = kKey;
  for (int x = 3; x < 11; ++x) odd[2 * kOdd + x] = kKey;
  ExpectShapeCovered(odd, kOdd);
  // A checkerboard takes a rectangle per pixel: more than a limit allows.
  std::vector<std::uint32_t> checkers(kWidth * kHeight, kPanel);
  for (int i = 0; i < kWidth * kHeight; ++i)
    if ((i % kWidth + i / kWidth) % 2 == 0) checkers[i] = kKey;
  EXPECT_EQ(ExpectShapeCovered(checkers, kWidth).size(), static_cast<std::size_t>(kWidth * kHeight / 2));
  PendingPixels p;
  PendingPixels::Frame f;
  p.Put(checkers.data(), kWidth, kHeight, PixelRect{0, 0, kWidth, kHeight}, true, kKey);
  ASSERT_TRUE(p.Take(&f));
  std::vector<PixelRect> limited{PixelRect{}};
  EXPECT_FALSE(ShapeRectangles(f, kWidth * kHeight / 2 - 1, &limited));
  EXPECT_TRUE(limited.empty());
}

}  // namespace
}  // namespace fu::ui
