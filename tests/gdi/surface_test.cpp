// Surfaces copied from one another share their pixels until one is written:
// every way of writing leaves the other copies as they were, a copy made
// ahead goes to the first writer, and never once the pixels changed.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gdi.h"

namespace fu {
namespace {

const Pixel* Shown(const Surface& s) { return s.data(); }

struct WriteCase {
  const char* name;
  std::function<void(Surface&)> write;
  Pixel at00;  // (0, 0) of the written surface afterwards
};

class SurfaceWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(SurfaceWriteTest, ACopyIsSharedUntilWrittenAndTheOthersStayAsTheyWere) {
  Surface original(3, 2, 0x111111);
  Surface copy = original;
  EXPECT_EQ(Shown(copy), Shown(original)) << "a copy shares its pixels";
  GetParam().write(copy);
  EXPECT_NE(Shown(copy), Shown(original));
  EXPECT_EQ(copy.at(0, 0), GetParam().at00);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(original.at(x, y), 0x111111u) << x << "," << y;

  // And the other way round: the original written, the copy unchanged.
  Surface second = original;
  GetParam().write(original);
  EXPECT_EQ(second.at(0, 0), 0x111111u);
  EXPECT_EQ(second.at(2, 1), 0x111111u);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, SurfaceWriteTest,
    ::testing::Values(WriteCase{"Set", [](Surface& s) { s.set(0, 0, 0x222222); }, 0x222222},
                      WriteCase{"Row", [](Surface& s) { s.row(0)[0] = 0x333333; }, 0x333333},
                      WriteCase{"Data", [](Surface& s) { s.data()[0] = 0x444444; }, 0x444444},
                      WriteCase{"Fill", [](Surface& s) { s.Fill(0x555555); }, 0x555555},
                      WriteCase{"Resize", [](Surface& s) { s.Resize(4, 4, 0x666666); }, 0x111111},
                      WriteCase{"Drawn", [](Surface& s) {
                                  HDC dc = CreateSurfaceDC(&s, POINT{0, 0}, nullptr, 1);
                                  const RECT r{0, 0, 1, 1};
                                  HBRUSH brush = CreateSolidBrush(RGB(0x77, 0x77, 0x77));
                                  FillRect(dc, &r, brush);
                                  DeleteObject(brush);
                                  DeleteDC(dc);
                                }, 0x777777}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SurfaceTest, ACopyMadeAheadGoesToTheFirstWriterAndIsDroppedWhenThePixelsChange) {
  Surface decoded(4, 3, 0x101010);
  decoded.set(3, 2, 0x202020);  // written while alone: no copy
  Surface loaded = decoded;
  decoded.PrepareCopy();
  loaded.set(0, 0, 0x303030);
  EXPECT_EQ(loaded.at(0, 0), 0x303030u);
  EXPECT_EQ(loaded.at(3, 2), 0x202020u) << "the copy made ahead holds the same pixels";
  EXPECT_EQ(decoded.at(0, 0), 0x101010u);

  // Made ahead, then the only surface holding the pixels changed them: a
  // later copy written must not start from the old pixels.
  Surface alone(2, 2, 0x010101);
  alone.PrepareCopy();
  alone.set(1, 1, 0x020202);
  Surface later = alone;
  later.set(0, 0, 0x030303);
  EXPECT_EQ(later.at(1, 1), 0x020202u);
  EXPECT_EQ(alone.at(0, 0), 0x010101u);
}

TEST(SurfaceTest, MovedAndAssignedSurfacesKeepTheirOwnPixels) {
  Surface a(2, 1, 0xAAAAAA);
  Surface b(1, 1, 0xBBBBBB);
  b = a;
  Surface& same = b;
  b = same;  // itself
  a.set(0, 0, 0x0A0A0A);
  EXPECT_EQ(b.at(0, 0), 0xAAAAAAu);
  Surface moved = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): a moved-from surface is empty
  EXPECT_EQ(moved.at(0, 0), 0x0A0A0Au);
  b = std::move(moved);
  EXPECT_EQ(b.at(0, 0), 0x0A0A0Au);
  EXPECT_EQ(b.width(), 2);
}

// A decoded picture shared by threads, as the bitmaps of a window's thread
// and of a helper share a cached resource: each draws into its own copies.
TEST(SurfaceTest, ThreadsWritingCopiesOfSharedPixelsLeaveThemAlone) {
  const Surface shared(64, 64, 0x123456);
  auto work = [&shared](Pixel mark) {
    for (int i = 0; i < 200; ++i) {
      Surface mine = shared;
      if (i % 3 == 0) shared.PrepareCopy();
      mine.set(i % 64, i % 64, mark);
      ASSERT_EQ(mine.at(i % 64, i % 64), mark);
      ASSERT_EQ(mine.at((i + 1) % 64, i % 64), 0x123456u);
    }
  };
  std::thread a(work, 0xA), b(work, 0xB);
  a.join();
  b.join();
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(shared.at(x, y), 0x123456u);
}

}  // namespace
}  // namespace fu
