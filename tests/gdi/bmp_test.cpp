// .bmp resources: the formats the skin uses, and malformed files refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "gdi/gdi_test_util.h"
#include "platform/gdi.h"
#include "platform/resources.h"

namespace fu {
namespace {

// Writes little-endian, as .bmp fields are stored, over bytes that already exist: v must reach
// past at + 1, since indexing neither grows nor checks it.
void Put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint16_t x) {
  v[at] = x & 0xFF;
  v[at + 1] = x >> 8;
}
void Put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = (x >> (8 * i)) & 0xFF;
}

// The test picture: pixel (x, y) has red 40x+1, green 50y+2, blue 7.
COLORREF Expected(int x, int y) { return RGB(40 * x + 1, 50 * y + 2, 7); }

// A .bmp file of w x h pixels (24 or 32 bits, or 8 bits with a palette that
// holds the picture's colours), bottom-up unless topDown.
std::vector<std::uint8_t> MakeBmp(int w, int h, int bpp, bool topDown) {
  // An 8-bit picture gets one palette entry per pixel, so w * h must not exceed 256 or the index
  // no longer fits its byte.
  const int paletteCount = bpp == 8 ? w * h : 0;
  // Rows are padded to whole 32-bit words. Width 3 at 24 bits is 72 bits, (72 + 31) / 32 = 3
  // words, so 12 bytes of which 3 are padding.
  const std::size_t stride = ((static_cast<std::size_t>(w) * bpp + 31) / 32) * 4;
  // File header, info header, then the palette. Without a palette the pixels start at 54; a 3 x 4
  // picture at 8 bits has 12 entries and starts at 102.
  const std::size_t offset = 14 + 40 + 4 * paletteCount;
  std::vector<std::uint8_t> v(offset + stride * h, 0);
  v[0] = 'B';
  v[1] = 'M';
  Put32(v, 2, static_cast<std::uint32_t>(v.size()));
  Put32(v, 10, static_cast<std::uint32_t>(offset));
  Put32(v, 14, 40);
  Put32(v, 18, static_cast<std::uint32_t>(w));
  // A negative height is how the format marks rows stored top-down.
  Put32(v, 22, static_cast<std::uint32_t>(topDown ? -h : h));
  Put16(v, 26, 1);
  Put16(v, 28, static_cast<std::uint16_t>(bpp));
  Put32(v, 46, static_cast<std::uint32_t>(paletteCount));
  for (int y = 0; y < h; ++y) {
    // Bottom-up files begin with the lowest row, so with h = 4 picture row 0 is stored as file row
    // 3.
    int fileRow = topDown ? y : h - 1 - y;
    for (int x = 0; x < w; ++x) {
      COLORREF c = Expected(x, y);
      std::uint8_t* p = v.data() + offset + stride * fileRow;
      if (bpp == 8) {
        int index = y * w + x;
        // Palette entries follow the two headers at 54, four bytes each in blue, green, red order
        // with the last byte left 0. Pixel (2, 1) at width 3 has index 5, so its entry starts at
        // byte 74.
        std::uint8_t* q = v.data() + 54 + 4 * index;
        q[0] = GetBValue(c);
        q[1] = GetGValue(c);
        q[2] = GetRValue(c);
        p[x] = static_cast<std::uint8_t>(index);
      } else {
        // At 32 bits the fourth byte of the pixel stays 0.
        std::uint8_t* q = p + x * (bpp / 8);
        q[0] = GetBValue(c);
        q[1] = GetGValue(c);
        q[2] = GetRValue(c);
      }
    }
  }
  return v;
}

constexpr WORD kId = 4242;

// The override ends when this function returns, so callers examine the bitmap after the bytes are
// no longer registered. The caller owns the bitmap and must delete it.
HBITMAP LoadFrom(const std::vector<std::uint8_t>& bytes, UINT flags = LR_LOADMAP3DCOLORS) {
  ScopedResourceOverride res(RT_BITMAP, kId, bytes.data(), bytes.size());
  return static_cast<HBITMAP>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kId), IMAGE_BITMAP, 0, 0, flags));
}

// Expected gives every pixel of the picture a different colour, so a flipped row order, swapped
// channels or a wrong stride shows up as a mismatch at a named pixel.
TEST(BmpTest, LoadsEveryLayoutWithTheRightPixels) {
  struct Case {
    int bpp;
    bool topDown;
  };
  // Width 3 makes 24-bit rows need padding.
  for (Case c : {Case{24, false}, Case{24, true}, Case{32, false}, Case{32, true}, Case{8, false}}) {
    SCOPED_TRACE(testing::Message() << c.bpp << (c.topDown ? " top-down" : " bottom-up"));
    HBITMAP bmp = LoadFrom(MakeBmp(3, 4, c.bpp, c.topDown));
    ASSERT_NE(bmp, nullptr);
    BITMAP bm{};
    ASSERT_EQ(GetObjectW(bmp, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 3);
    EXPECT_EQ(bm.bmHeight, 4);
    Surface* s = GetBitmapSurface(bmp);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 3; ++x) EXPECT_EQ(ColorFromPixel(s->at(x, y)), Expected(x, y)) << x << "," << y;
    }
    EXPECT_TRUE(DeleteObject(bmp));
  }
}

TEST(BmpTest, LoadFlagsDoNotRemapColours) {
  // Magenta keys and the greys LR_LOADMAP3DCOLORS would remap stay as they are.
  auto bytes = MakeBmp(2, 1, 24, false);
  const std::uint8_t pixels[] = {255, 0, 255, 192, 192, 192};  // B G R: magenta, light grey
  // With no palette the pixels start at 54. The picture has a single row, so bottom-up order does
  // not matter, and the six bytes fill both pixels.
  std::memcpy(bytes.data() + 54, pixels, sizeof pixels);
  HBITMAP bmp = LoadFrom(bytes, LR_LOADMAP3DCOLORS | LR_LOADTRANSPARENT);
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(ColorFromPixel(GetBitmapSurface(bmp)->at(0, 0)), RGB(255, 0, 255));
  EXPECT_EQ(ColorFromPixel(GetBitmapSurface(bmp)->at(1, 0)), RGB(192, 192, 192));
  DeleteObject(bmp);
}

TEST(BmpTest, RequestedSizeScales) {
  auto bytes = MakeBmp(2, 2, 24, false);
  ScopedResourceOverride res(RT_BITMAP, kId, bytes.data(), bytes.size());
  auto* bmp = static_cast<HBITMAP>(LoadImageW(nullptr, MAKEINTRESOURCEW(kId), IMAGE_BITMAP, 4, 6, 0));
  ASSERT_NE(bmp, nullptr);
  BITMAP bm{};
  GetObjectW(bmp, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 4);
  EXPECT_EQ(bm.bmHeight, 6);
  // The last pixel of the scaled picture comes from the last one of the source: 3 * 2 / 4 = 1 and
  // 5 * 2 / 6 = 1.
  EXPECT_EQ(ColorFromPixel(GetBitmapSurface(bmp)->at(3, 5)), Expected(1, 1));
  DeleteObject(bmp);
}

// A resource is decoded once, but every load gets a bitmap of its own; a
// resource that changes is decoded anew.
TEST(BmpTest, EachLoadIsItsOwnBitmapAndAChangedResourceIsSeen) {
  const auto load = [] {
    return static_cast<HBITMAP>(LoadImageW(nullptr, MAKEINTRESOURCEW(kId), IMAGE_BITMAP, 0, 0, 0));
  };
  auto bytes = MakeBmp(3, 2, 24, false);
  {
    ScopedResourceOverride res(RT_BITMAP, kId, bytes.data(), bytes.size());
    HBITMAP first = load();
    ASSERT_NE(first, nullptr);
    // Spoils a pixel of the first bitmap. If loads wrote through to the decoded picture, the
    // second load would show this colour instead of the original.
    GetBitmapSurface(first)->set(1, 1, PixelFromColor(RGB(9, 9, 9)));
    DeleteObject(first);
    HBITMAP second = load();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ColorFromPixel(GetBitmapSurface(second)->at(1, 1)), Expected(1, 1));
    DeleteObject(second);
  }
  // Same id but another size, depth and row order, so a picture remembered from the first block
  // would fail the checks on width and height as well as on colour.
  auto other = MakeBmp(2, 3, 32, true);
  ScopedResourceOverride res(RT_BITMAP, kId, other.data(), other.size());
  HBITMAP changed = load();
  ASSERT_NE(changed, nullptr);
  BITMAP bm{};
  GetObjectW(changed, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 2);
  EXPECT_EQ(bm.bmHeight, 3);
  EXPECT_EQ(ColorFromPixel(GetBitmapSurface(changed)->at(1, 2)), Expected(1, 2));
  DeleteObject(changed);
}

// A bitmap readied ahead (PrepareImageW) loads as it would have: the right
// pixels, a bitmap of its own that later loads do not share, and never the
// pixels of a resource that changed since.
// Loads of one resource share its decoded pixels until one is drawn into;
// asking a bitmap its size is no drawing.
TEST(BmpTest, LoadsShareTheirPixelsUntilOneIsDrawnInto) {
  auto bytes = MakeBmp(3, 2, 24, false);
  ScopedResourceOverride res(RT_BITMAP, kId, bytes.data(), bytes.size());
  const auto load = [] { return static_cast<HBITMAP>(LoadImageW(nullptr, MAKEINTRESOURCEW(kId), IMAGE_BITMAP, 0, 0, 0)); };
  // The address is read through a const Surface, so asking for it is a read and not a write. Equal
  // addresses mean that two bitmaps share one buffer.
  const auto pixels = [](HBITMAP b) { return static_cast<const Surface*>(GetBitmapSurface(b))->data(); };
  HBITMAP kept = load();
  HBITMAP drawn = load();
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(drawn, nullptr);
  BITMAP size{};
  ASSERT_EQ(GetObjectW(kept, sizeof size, &size), static_cast<int>(sizeof size));
  EXPECT_EQ(size.bmWidth, 3);
  EXPECT_EQ(pixels(kept), pixels(drawn)) << "shared, also after GetObjectW";

  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, drawn);
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  const RECT all{0, 0, 3, 2};
  FillRect(dc, &all, brush);
  // The bitmap has to leave the DC before the end of the test, because a selected bitmap cannot be
  // deleted.
  SelectObject(dc, old);
  DeleteObject(brush);
  DeleteDC(dc);
  // Drawing moved the drawn bitmap to a buffer of its own; the loop below checks that neither the
  // earlier bitmap nor a later load sees the brush colour.
  EXPECT_NE(pixels(kept), pixels(drawn));
  EXPECT_EQ(ColorFromPixel(GetBitmapSurface(drawn)->at(1, 1)), RGB(1, 2, 3));
  HBITMAP again = load();
  for (HBITMAP b : {kept, again}) {
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(ColorFromPixel(GetBitmapSurface(b)->at(x, y)), Expected(x, y));
  }
  for (HBITMAP b : {kept, drawn, again}) DeleteObject(b);
}

// Follows a readied picture through its possible ends: taken by the next load, scaled to another
// size, or outdated because the resource changed before any load took it.
TEST(BmpTest, APreparedLoadIsTheSameBitmapOfItsOwn) {
  const auto load = [](int cx = 0, int cy = 0) {
    return static_cast<HBITMAP>(LoadImageW(nullptr, MAKEINTRESOURCEW(kId), IMAGE_BITMAP, cx, cy, 0));
  };
  const auto prepare = [] { return PrepareImageW(nullptr, MAKEINTRESOURCEW(kId)); };
  auto bytes = MakeBmp(3, 2, 24, false);
  {
    ScopedResourceOverride res(RT_BITMAP, kId, bytes.data(), bytes.size());
    ASSERT_TRUE(prepare());
    HBITMAP first = load();
    ASSERT_NE(first, nullptr);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(ColorFromPixel(GetBitmapSurface(first)->at(x, y)), Expected(x, y));
    // Painting the first bitmap checks that it shares nothing visible with the later loads; its
    // own pixel must still hold this colour further down.
    GetBitmapSurface(first)->set(1, 1, PixelFromColor(RGB(9, 9, 9)));
    HBITMAP second = load();  // the prepared copy is gone: copied anew
    ASSERT_TRUE(prepare());
    HBITMAP third = load(6, 4);  // a prepared load at another size scales
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(ColorFromPixel(GetBitmapSurface(second)->at(1, 1)), Expected(1, 1));
    EXPECT_EQ(GetBitmapSurface(third)->width(), 6);
    // 3 x 2 stretched to 6 x 4 doubles each pixel, so (2, 2) comes from source pixel (1, 1).
    EXPECT_EQ(ColorFromPixel(GetBitmapSurface(third)->at(2, 2)), Expected(1, 1));
    EXPECT_EQ(ColorFromPixel(GetBitmapSurface(first)->at(1, 1)), RGB(9, 9, 9));
    for (HBITMAP b : {first, second, third}) DeleteObject(b);
    // Readied but deliberately not loaded, so a prepared picture is still waiting when the
    // resource changes in the next block.
    ASSERT_TRUE(prepare());
  }
  // Prepared, then the resource changed: the new picture.
  auto other = MakeBmp(2, 3, 32, true);
  {
    ScopedResourceOverride res(RT_BITMAP, kId, other.data(), other.size());
    HBITMAP changed = load();
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(GetBitmapSurface(changed)->width(), 2);
    EXPECT_EQ(ColorFromPixel(GetBitmapSurface(changed)->at(1, 2)), Expected(1, 2));
    DeleteObject(changed);
  }
  // Nothing to ready: no resource, or no bitmap in it.
  {
    // An override with no bytes hides the resource, so the id is not found at all.
    ScopedResourceOverride hidden(RT_BITMAP, kId, nullptr, 0);
    EXPECT_FALSE(prepare());
  }
  // Twenty bytes hold the file header and only the first 6 bytes of the info header. The resource
  // exists but cannot be decoded, which must be reported as a bad format.
  std::vector<std::uint8_t> garbage(bytes.begin(), bytes.begin() + 20);
  ScopedResourceOverride res(RT_BITMAP, kId, garbage.data(), garbage.size());
  EXPECT_FALSE(prepare());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FORMAT));
}

TEST(BmpTest, MissingResourceOrOtherImageTypes) {
  ScopedResourceOverride hidden(RT_BITMAP, kId, nullptr, 0);
  EXPECT_EQ(LoadImageW(nullptr, MAKEINTRESOURCEW(kId), IMAGE_BITMAP, 0, 0, 0), nullptr);
  EXPECT_EQ(LoadBitmapW(nullptr, MAKEINTRESOURCEW(kId)), nullptr);
  auto bytes = MakeBmp(2, 2, 24, false);
  // A good picture now takes the place of the hidden one, so the two refusals below can only come
  // from the image type and the LR_LOADFROMFILE flag.
  ScopedResourceOverride res(RT_BITMAP, kId, bytes.data(), bytes.size());
  EXPECT_EQ(LoadImageW(nullptr, MAKEINTRESOURCEW(kId), IMAGE_ICON, 0, 0, 0), nullptr);
  EXPECT_EQ(LoadImageW(nullptr, MAKEINTRESOURCEW(kId), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
}

// The whole file is 54 header bytes and two 12-byte rows, 78 in all, so lengths 0 to 77 are tried.
// Cuts at 75 to 77 lose nothing but the padding of the last row and must be refused too.
TEST(BmpTest, EveryTruncationIsRefused) {
  const auto full = MakeBmp(3, 2, 24, false);
  for (std::size_t len = 0; len < full.size(); ++len) {
    // The prefix is copied into a vector of its own, so a read past the cut leaves that vector
    // instead of finding the rest of the file.
    std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len));
    HBITMAP bmp = CreateBitmapFromBmp(cut.data(), cut.size());
    EXPECT_EQ(bmp, nullptr) << "length " << len;
    if (bmp) DeleteObject(bmp);
  }
}

TEST(BmpTest, MalformedHeadersAreRefused) {
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
  };
  // Each entry edits header fields of a good 3 x 2 file at 24 bits, while the file keeps its
  // length. The offsets are 10 for the start of the pixels, 14 header size, 18 width, 22 height,
  // 26 planes, 28 bits per pixel, 30 compression and 46 palette count. The most negative height
  // matters because it has no positive counterpart in 32 bits, so it cannot simply be negated.
  const Case cases[] = {
      {"huge width", [](auto& v) { Put32(v, 18, 100000); }},
      {"huge height", [](auto& v) { Put32(v, 22, 100000); }},
      {"too many pixels", [](auto& v) { Put32(v, 18, 16000); Put32(v, 22, 16000); }},
      {"zero width", [](auto& v) { Put32(v, 18, 0); }},
      {"negative width", [](auto& v) { Put32(v, 18, static_cast<std::uint32_t>(-3)); }},
      {"zero height", [](auto& v) { Put32(v, 22, 0); }},
      {"most negative height", [](auto& v) { Put32(v, 22, 0x80000000u); }},
      {"16 bits", [](auto& v) { Put16(v, 28, 16); }},
      {"7 bits", [](auto& v) { Put16(v, 28, 7); }},
      {"RLE8", [](auto& v) { Put16(v, 28, 8); Put32(v, 30, 1); }},
      {"two planes", [](auto& v) { Put16(v, 26, 2); }},
      {"pixels past the end", [](auto& v) { Put32(v, 10, 0x7FFFFFF0u); }},
      {"pixels inside the header", [](auto& v) { Put32(v, 10, 20); }},
      {"header larger than the file", [](auto& v) { Put32(v, 14, 0xFFFFFFF0u); }},
      {"short header", [](auto& v) { Put32(v, 14, 12); }},
      {"oversized colour table", [](auto& v) { Put16(v, 28, 8); Put32(v, 46, 300); }},
  };
  for (const Case& c : cases) {
    auto bytes = MakeBmp(3, 2, 24, false);
    c.spoil(bytes);
    // Cleared for each case, so that the error checked below was set by this load and not left
    // over from the one before.
    SetLastError(ERROR_SUCCESS);
    HBITMAP bmp = LoadFrom(bytes);
    EXPECT_EQ(bmp, nullptr) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT) << c.what;
    if (bmp) DeleteObject(bmp);
  }
}

TEST(BmpTest, BareDibWithoutFileHeader) {
  auto file = MakeBmp(3, 2, 24, true);
  // Dropping the 14-byte file header also drops the field that says where the pixels start, so
  // that position has to follow from the info header.
  std::vector<std::uint8_t> dib(file.begin() + 14, file.end());
  HBITMAP bmp = CreateBitmapFromBmp(dib.data(), dib.size());
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(ColorFromPixel(GetBitmapSurface(bmp)->at(2, 1)), Expected(2, 1));
  DeleteObject(bmp);
}

}  // namespace
}  // namespace fu
