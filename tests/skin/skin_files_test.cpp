// The committed skin bitmaps: up to date with their generator, listed as
// resources, of the sizes the dialogs rely on, and drawn so that a colour
// key, the texts and the progress bar work on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tools/skingen/skin_art.h"

namespace fu::skingen {
namespace {

const std::string kSkinDir = std::string(FU_SOURCE_DIR) + "/res/skin/";

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t Le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

// Just enough of a reader for what EncodeBmp24 writes; independent of it.
std::optional<Picture> DecodeBmp24(const std::vector<std::uint8_t>& b) {
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
  const std::uint32_t offset = Le(b, 10, 4);
  const auto width = static_cast<std::int32_t>(Le(b, 18, 4));
  const auto height = static_cast<std::int32_t>(Le(b, 22, 4));
  if (Le(b, 14, 4) != 40 || Le(b, 28, 2) != 24 || Le(b, 30, 4) != 0) return std::nullopt;
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return std::nullopt;
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  if (b.size() < offset + stride * height) return std::nullopt;
  Picture pic(width, height);
  for (int y = 0; y < height; ++y) {
    const std::size_t row = offset + stride * (height - 1 - y);
    for (int x = 0; x < width; ++x) {
      const std::size_t p = row + 3 * x;
      pic.at(x, y) = (std::uint32_t{b[p + 2]} << 16) | (std::uint32_t{b[p + 1]} << 8) | b[p];
    }
  }
  return pic;
}

int R(std::uint32_t c) { return (c >> 16) & 0xFF; }
int G(std::uint32_t c) { return (c >> 8) & 0xFF; }
int B(std::uint32_t c) { return c & 0xFF; }
int Luma(std::uint32_t c) { return (299 * R(c) + 587 * G(c) + 114 * B(c)) / 1000; }
int MaxChannelDiff(std::uint32_t a, std::uint32_t b) {
  return std::max({std::abs(R(a) - R(b)), std::abs(G(a) - G(b)), std::abs(B(a) - B(b))});
}

// The bitmaps as committed, decoded.
class SkinFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const SkinBitmap& generated : GenerateSkin()) {
      auto pic = DecodeBmp24(ReadFile(kSkinDir + generated.fileName));
      if (pic) committed_[generated.id] = *pic;
    }
  }
  static const Picture& Get(int id) {
    static const Picture empty;
    auto it = committed_.find(id);
    return it == committed_.end() ? empty : it->second;
  }
  static std::map<int, Picture> committed_;
};
std::map<int, Picture> SkinFiles::committed_;

TEST(SkinBmp, EncodesBottomUpBgrRowsPaddedToFourBytes) {
  Picture pic(1, 2);
  pic.at(0, 0) = 0x112233;  // top
  pic.at(0, 1) = 0xAABBCC;  // bottom
  const std::vector<std::uint8_t> bytes = EncodeBmp24(pic);
  ASSERT_EQ(bytes.size(), 54u + 8u);
  EXPECT_EQ(Le(bytes, 2, 4), 62u);   // file size
  EXPECT_EQ(Le(bytes, 10, 4), 54u);  // pixel offset
  EXPECT_EQ(Le(bytes, 34, 4), 8u);   // image size
  const std::vector<std::uint8_t> rows(bytes.begin() + 54, bytes.end());
  EXPECT_EQ(rows, (std::vector<std::uint8_t>{0xCC, 0xBB, 0xAA, 0, 0x33, 0x22, 0x11, 0}));
}

TEST_F(SkinFiles, CommittedFilesAreWhatTheGeneratorDraws) {
  for (const SkinBitmap& generated : GenerateSkin()) {
    const std::vector<std::uint8_t> expected = EncodeBmp24(generated.picture);
    const std::vector<std::uint8_t> actual = ReadFile(kSkinDir + generated.fileName);
    EXPECT_TRUE(actual == expected) << generated.fileName
                                    << " is out of date; run fu-skingen res/skin and commit the result";
  }
}

TEST_F(SkinFiles, ResourceListNamesEachBitmapOnceUnderItsId) {
  std::ifstream in(kSkinDir + "resources.cmake");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::regex entry(R"(BITMAP\s+(\d+)\s+\$\{CMAKE_CURRENT_LIST_DIR\}/(\S+))");
  std::map<int, std::string> listed;
  for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) {
    const int id = std::stoi((*it)[1]);
    EXPECT_TRUE(listed.emplace(id, (*it)[2]).second) << "id " << id << " listed twice";
  }
  std::map<int, std::string> generated;
  for (const SkinBitmap& b : GenerateSkin()) generated.emplace(b.id, b.fileName);
  EXPECT_EQ(listed, generated);
  // The package has no bitmaps for the button types the program never shows.
  for (int absent : {658, 659, 660, 153, 154, 155}) EXPECT_EQ(listed.count(absent), 0u) << absent;
}

TEST_F(SkinFiles, SizesAreThoseTheDialogsRelyOn) {
  struct Size {
    int id, width, height;
  };
  const Size sizes[] = {
      {648, 500, 353}, {667, 500, 353}, {647, 488, 58}, {646, 32, 58}, {662, 174, 45}, {661, 174, 45},
      {663, 174, 45},  {209, 26, 15},   {121, 26, 15},  {656, 26, 15}, {179, 26, 15},  {180, 26, 15},
  };
  for (const Size& s : sizes) {
    const Picture& pic = Get(s.id);
    EXPECT_EQ(pic.width, s.width) << "bitmap " << s.id;
    EXPECT_EQ(pic.height, s.height) << "bitmap " << s.id;
  }
}

TEST_F(SkinFiles, ColourKeyCutsExactEdges) {
  // Keyed images: transparent corners, opaque middle, and an outline next
  // to the key in one solid dark colour. A blended (anti-aliased) edge would
  // leave a fringe of in-between colours that the key cannot remove.
  for (int id : {648, 667, 662, 661, 663, 209, 121, 656, 179, 180}) {
    const Picture& pic = Get(id);
    ASSERT_GT(pic.width, 0) << id;
    EXPECT_EQ(pic.at(0, 0), kMagenta) << id;
    EXPECT_EQ(pic.at(pic.width - 1, 0), kMagenta) << id;
    EXPECT_EQ(pic.at(0, pic.height - 1), kMagenta) << id;
    EXPECT_EQ(pic.at(pic.width - 1, pic.height - 1), kMagenta) << id;
    EXPECT_NE(pic.at(pic.width / 2, pic.height / 2), kMagenta) << id;
    std::set<std::uint32_t> edge;
    for (int y = 0; y < pic.height; ++y) {
      for (int x = 0; x < pic.width; ++x) {
        if (pic.at(x, y) == kMagenta) continue;
        const bool nextToKey = (x > 0 && pic.at(x - 1, y) == kMagenta) || (x + 1 < pic.width && pic.at(x + 1, y) == kMagenta) ||
                               (y > 0 && pic.at(x, y - 1) == kMagenta) || (y + 1 < pic.height && pic.at(x, y + 1) == kMagenta);
        if (nextToKey) edge.insert(pic.at(x, y));
      }
    }
    ASSERT_EQ(edge.size(), 1u) << "bitmap " << id << " has a blended edge";
    EXPECT_LT(Luma(*edge.begin()), 80) << id;
  }
  // The bar is copied without a key: no magenta at all.
  for (int id : {647, 646})
    for (std::uint32_t c : Get(id).pixels) ASSERT_NE(c, kMagenta) << id;
}

double MeanLuma(const Picture& pic) {
  long sum = 0, n = 0;
  for (std::uint32_t c : pic.pixels)
    if (c != kMagenta) sum += Luma(c), ++n;
  return n ? static_cast<double>(sum) / n : 0;
}

TEST_F(SkinFiles, ButtonStatesAreDistinctAtAGlance) {
  // Pressed is darker and hover brighter than normal, clearly.
  for (auto [normal, pressed, hover] : {std::tuple{662, 661, 663}, std::tuple{209, 121, 656}}) {
    EXPECT_LT(MeanLuma(Get(pressed)) + 12, MeanLuma(Get(normal))) << normal;
    EXPECT_LT(MeanLuma(Get(normal)) + 12, MeanLuma(Get(hover))) << normal;
  }
  // The close mark stands out from its button in every state.
  for (int id : {209, 121, 656, 179, 180}) {
    const Picture& pic = Get(id);
    ASSERT_EQ(pic.width, 26);
    int brightest = 0;
    for (int y = 5; y <= 10; ++y)
      for (int x = 11; x <= 15; ++x) brightest = std::max(brightest, Luma(pic.at(x, y)));
    EXPECT_GT(brightest - Luma(pic.at(4, 7)), 90) << id;
  }
}

TEST_F(SkinFiles, BarBlendsIntoTheDialogAndItsFillStandsOut) {
  const Picture& bar = Get(647);
  const Picture& fill = Get(646);
  const Picture& dialog = Get(667);
  ASSERT_EQ(bar.height, 58);
  ASSERT_EQ(fill.height, 58);
  ASSERT_EQ(dialog.height, 353);
  // The bar sits at (6, 168) of the transfer background.
  int seamRows = 0, trackRows = 0;
  for (int y = 0; y < 58; ++y) {
    for (int x = 1; x < fill.width; ++x) ASSERT_EQ(fill.at(x, y), fill.at(0, y)) << "fill column " << x << " row " << y;
    const bool track = bar.at(200, y) != dialog.at(206, 168 + y);
    if (!track) {
      ++seamRows;
      EXPECT_EQ(fill.at(0, y), bar.at(0, y)) << "fill row " << y << " shows outside the track";
    } else if (Luma(fill.at(0, y)) - Luma(bar.at(200, y)) > 30) {
      ++trackRows;
    }
  }
  EXPECT_GE(seamRows, 20);
  EXPECT_GE(trackRows, 18);
}

// Rows of the text areas have no detail: neighbouring pixels differ by at
// most 2 in any channel. Vertical shading is allowed.
void ExpectQuiet(const Picture& pic, int x0, int y0, int x1, int y1, const char* what) {
  int noisy = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x + 1 < x1; ++x)
      if (MaxChannelDiff(pic.at(x, y), pic.at(x + 1, y)) > 2) ++noisy;
  EXPECT_EQ(noisy, 0) << what;
}

TEST_F(SkinFiles, TextAreasAreQuiet) {
  // From the first text line (25, 21) to the right border and above the
  // bottom corners.
  const Picture& main = Get(648);
  ASSERT_EQ(main.width, 500);
  ExpectQuiet(main, 25, 21, 497, 294, "648 above the button");
  ExpectQuiet(main, 25, 294, 307, 339, "648 left of the button");
  const Picture& transfer = Get(667);
  ASSERT_EQ(transfer.width, 500);
  ExpectQuiet(transfer, 25, 21, 497, 168, "667 above the bar");
  ExpectQuiet(transfer, 25, 226, 497, 290, "667 message lines");
  ExpectQuiet(transfer, 25, 290, 430, 339, "667 left of the warning sign");
}

}  // namespace
}  // namespace fu::skingen
