// PNG output of surfaces and bitmaps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "gdi/gdi_test_util.h"
#include "platform/gdi.h"

namespace fu {
namespace {

// Encodes small surfaces as PNG and decodes them again, in memory and through files in a temporary
// directory, and checks that unusable input or paths give false. Picture supplies the common
// sample, where red depends only on x and green only on y, so swapped or shifted pixels would
// show.
Surface Picture() {
  Surface s(7, 5);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) s.set(x, y, (static_cast<Pixel>(x * 30) << 16) | (y * 50 << 8) | 0xFF);
  }
  s.set(0, 0, 0xFF00FF);
  return s;
}

TEST(PngTest, RoundTripKeepsEveryPixelAndIsDeterministic) {
  const Surface s = Picture();
  std::vector<std::uint8_t> a, b;
  ASSERT_TRUE(EncodePng(s, &a));
  ASSERT_TRUE(EncodePng(s, &b));
  EXPECT_EQ(a, b);
  ASSERT_GE(a.size(), 8u);
  EXPECT_EQ(std::memcmp(a.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  Surface back;
  ASSERT_TRUE(DecodePng(a.data(), a.size(), &back));
  EXPECT_TRUE(test::SamePixels(s, back));
}

TEST(PngTest, SavesFilesAndBitmaps) {
  // The process id keeps test runs going on at the same time out of each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("fu_png_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "window.png").string();
  ASSERT_TRUE(SaveSurfaceAsPng(Picture(), path));
  Surface back;
  ASSERT_TRUE(LoadPngFile(path, &back));
  EXPECT_TRUE(test::SamePixels(Picture(), back));

  HBITMAP bmp = CreateCompatibleBitmap(nullptr, 3, 2);
  GetBitmapSurface(bmp)->Fill(0x102030);
  ASSERT_TRUE(SaveBitmapAsPng(bmp, path));
  // Reads the same path into the same surface, so the old 7 x 5 picture must be replaced in both
  // the file and the surface.
  ASSERT_TRUE(LoadPngFile(path, &back));
  EXPECT_EQ(back.width(), 3);
  EXPECT_EQ(back.at(2, 1), 0x102030u);
  DeleteObject(bmp);

  EXPECT_FALSE(SaveBitmapAsPng(bmp, path));  // deleted handle
  EXPECT_FALSE(SaveSurfaceAsPng(Surface(), path));
  EXPECT_FALSE(SaveSurfaceAsPng(Picture(), (dir / "missing" / "x.png").string()));
  std::filesystem::remove_all(dir);
}

TEST(PngTest, GarbageIsRefused) {
  Surface out;
  const std::uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  EXPECT_FALSE(DecodePng(junk, sizeof junk, &out));
  EXPECT_FALSE(DecodePng(junk, 0, &out));
  std::vector<std::uint8_t> good;
  ASSERT_TRUE(EncodePng(Picture(), &good));
  // Half the file still holds the whole 8-byte signature, so the refusal has to come from the cut
  // data behind it.
  good.resize(good.size() / 2);
  EXPECT_FALSE(DecodePng(good.data(), good.size(), &out));
  EXPECT_FALSE(LoadPngFile("/nonexistent/nothing.png", &out));
}

}  // namespace
}  // namespace fu
