// PNG through WIC: file names in UTF-8, replacing files, COM apartments of
// the calling thread, and images too large for a surface.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "gdi/gdi_test_util.h"
#include "platform/gdi.h"
#include "windows_gdi/com_apartment.h"

namespace fu {
namespace {

namespace fs = std::filesystem;

Surface Picture(Pixel corner = 0xFF00FF) {
  Surface s(9, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 9; ++x) s.set(x, y, (static_cast<Pixel>(x * 28) << 16) | (y * 60 << 8) | 0x40);
  }
  s.set(0, 0, corner);
  return s;
}

class PngWicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           (std::string("fu_png_wic_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // UTF-8 path of a file in the test's folder.
  std::string Path(const std::u8string& name) const {
    const std::u8string p = (dir_ / name).u8string();
    return std::string(p.begin(), p.end());
  }
  fs::path dir_;
};

TEST_F(PngWicTest, FileNamesAreUtf8) {
  const std::u8string name = u8"升级 \u00e9cran.png";
  const std::string path = Path(name);
  ASSERT_TRUE(SaveSurfaceAsPng(Picture(), path));
  EXPECT_TRUE(fs::exists(dir_ / name));  // under its real name, not a code-page mangling
  Surface back;
  ASSERT_TRUE(LoadPngFile(path, &back));
  EXPECT_TRUE(test::SamePixels(Picture(), back));

  // Bytes that are not UTF-8 name no file: refused, nothing written.
  const std::string bad = Path(u8"x") + "\xff\xfe.png";
  EXPECT_FALSE(SaveSurfaceAsPng(Picture(), bad));
  EXPECT_FALSE(LoadPngFile(bad, &back));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(PngWicTest, SavingReplacesTheFileAndLeavesNoTemporaryBehind) {
  const std::string path = Path(u8"window.png");
  ASSERT_TRUE(SaveSurfaceAsPng(Picture(0x000000), path));
  ASSERT_TRUE(SaveSurfaceAsPng(Picture(0x00FF00), path));
  Surface back;
  ASSERT_TRUE(LoadPngFile(path, &back));
  EXPECT_EQ(back.at(0, 0), 0x00FF00u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  // A folder in the way is not overwritten.
  fs::create_directories(dir_ / "taken.png");
  EXPECT_FALSE(SaveSurfaceAsPng(Picture(), Path(u8"taken.png")));
  EXPECT_TRUE(fs::is_directory(dir_ / "taken.png"));
}

TEST_F(PngWicTest, WorksInEveryApartmentAndLeavesTheCallersComAlone) {
  using test::Apartment;
  for (Apartment a : {Apartment::kNone, Apartment::kSingleThreaded, Apartment::kMultiThreaded}) {
    SCOPED_TRACE(static_cast<int>(a));
    bool saved = false, loaded = false;
    Surface back;
    const std::string path = Path(u8"apartment.png");
    const auto outcome = test::RunInApartment(a, [&] {
      saved = SaveSurfaceAsPng(Picture(), path);
      loaded = LoadPngFile(path, &back);
    });
    EXPECT_TRUE(outcome.entered);
    EXPECT_TRUE(saved);
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(test::SamePixels(Picture(), back));
    EXPECT_TRUE(outcome.unchanged);
  }
}

// CRC-32 of PNG chunks (ISO 3309), to forge a valid header.
std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void PutBigEndian(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

TEST_F(PngWicTest, ImagesLargerThanASurfaceAreRefused) {
  std::vector<std::uint8_t> png;
  ASSERT_TRUE(EncodePng(Picture(), &png));
  // The header chunk follows the 8-byte signature: length, "IHDR", width,
  // height, ... and its CRC over type and data.
  ASSERT_GE(png.size(), 33u);
  ASSERT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
  struct Case {
    std::uint32_t width, height;
  };
  for (const Case& c : {Case{kMaxSurfaceDimension + 1u, 1}, Case{1, kMaxSurfaceDimension + 1u},
                        Case{16384, 16384}, Case{0xFFFFFFFFu, 0xFFFFFFFFu}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    std::vector<std::uint8_t> forged = png;
    PutBigEndian(forged.data() + 16, c.width);
    PutBigEndian(forged.data() + 20, c.height);
    PutBigEndian(forged.data() + 29, Crc32(forged.data() + 12, 17));
    Surface out(3, 3, 0x123456);
    EXPECT_FALSE(DecodePng(forged.data(), forged.size(), &out));
    EXPECT_EQ(out.width(), 3);  // untouched on failure
  }
  // The unchanged image still decodes (the forging itself is sound).
  PutBigEndian(png.data() + 29, Crc32(png.data() + 12, 17));
  Surface back;
  EXPECT_TRUE(DecodePng(png.data(), png.size(), &back));
}

}  // namespace
}  // namespace fu
