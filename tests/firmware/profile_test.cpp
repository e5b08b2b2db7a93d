/*
 * Checks how SelectImageProfile turns a model number, the previous firmware version and a product
 * id into a resource id, sizes, a start offset and a tail. One table covers the models that have
 * an image, and a second test the inputs that yield resource id 0. The last two tests probe the
 * version limits, where one rule compares versions as a whole and the other compares byte by byte.
 */
#include <gtest/gtest.h>

#include "firmware/image.h"

namespace fu {
namespace {

struct ProfileCase {
  BYTE model;
  FirmwareVersion previous;
  WORD productId;
  ImageProfile expected;
};

// The newest version for which models 4 to 7 still start at offset 0; 4.0.198 already gives
// 0x1000.
constexpr FirmwareVersion kOld{4, 0, 197};
constexpr FirmwareVersion kNew{7, 4, 18};

TEST(SelectImageProfile, Table) {
  // Rows list model, previous version and product id, then resource id, image size, block size,
  // start offset and tail. Model 4 appears twice because its product id picks the image: 119 gives
  // 3040 and 181 gives 3043.
  const ProfileCase cases[] = {
      {10, kNew, 0x25e0, {3032, 0x2000, 32, 0, 56}},
      {14, kNew, 0x25e0, {3032, 0x2000, 32, 0, 56}},
      {11, kNew, 0x25e0, {3033, 0x2000, 32, 0, 56}},
      {15, kOld, 0x25e0, {3033, 0x2000, 32, 0, 56}},
      {12, kNew, 0x25e0, {3038, 0x2000, 32, 0, 56}},
      {13, kNew, 0x25e0, {3039, 0x2000, 32, 0, 56}},
      {4, kNew, 119, {3040, 0x8000, 57, 0x1000, 56}},
      {4, kOld, 181, {3043, 0x8000, 57, 0, 56}},
      {5, kNew, 0x25e0, {3037, 0x8000, 57, 0x1000, 56}},
      {6, kOld, 0x25e0, {3041, 0x8000, 57, 0, 56}},
      {7, kNew, 0x2020, {3042, 0x8000, 57, 0x1000, 56}},
      {16, kOld, 0x25e0, {3044, 0x10000, 57, 0, 6}},
      {17, kNew, 0x25e0, {3045, 0x10000, 57, 0, 6}},
      {18, kNew, 0x25e0, {3046, 0x10000, 57, 0, 6}},
      {19, kOld, 0x25e0, {3047, 0x8000, 57, 0, 56}},
      {2, kNew, 0x25e0, {3031, 0x8000, 57, 0, 6}},  // 7.4.18: build 18 < 165
      {3, {7, 3, 165}, 0x25e0, {3031, 0x8000, 57, 0, 56}},
      {0, {8, 9, 200}, 0x25e0, {3011, 0x8000, 56, 0x1000, 56}},
      {0, {7, 2, 200}, 0x25e0, {3011, 0x8000, 56, 0x1000, 6}},
  };
  for (const ProfileCase& c : cases) {
    // A BYTE would be printed as a character, hence the conversion to int.
    SCOPED_TRACE(testing::Message() << "model " << int(c.model) << " pid " << c.productId);
    const ImageProfile p = SelectImageProfile(c.model, c.previous, c.productId);
    EXPECT_EQ(p.resourceId, c.expected.resourceId);
    EXPECT_EQ(p.imageSize, c.expected.imageSize);
    EXPECT_EQ(p.blockSize, c.expected.blockSize);
    EXPECT_EQ(p.startOffset, c.expected.startOffset);
    EXPECT_EQ(p.tail, c.expected.tail);
  }
}

TEST(SelectImageProfile, ModelsWithoutImage) {
  for (BYTE model : {1, 8, 9, 20, 255}) {
    EXPECT_EQ(SelectImageProfile(model, kNew, 119).resourceId, 0) << int(model);
  }
  // Model 4 takes its image by product id; any other has none.
  EXPECT_EQ(SelectImageProfile(4, kNew, 0x2020).resourceId, 0);
  EXPECT_EQ(SelectImageProfile(4, kNew, 0x25e0).resourceId, 0);
}

TEST(SelectImageProfile, VersionRuleForModels4To7) {
  // Major decides first, then minor, then patch: 3.255.255 counts as older than 4.0.198 despite
  // its larger lower parts.
  struct {
    FirmwareVersion previous;
    WORD start;
  } const cases[] = {
      {{4, 0, 197}, 0}, {{3, 255, 255}, 0}, {{0, 0, 0}, 0},
      {{4, 0, 198}, 0x1000}, {{4, 1, 0}, 0x1000}, {{5, 0, 0}, 0x1000},
  };
  for (BYTE model = 4; model <= 7; ++model) {
    for (const auto& c : cases) {
      EXPECT_EQ(SelectImageProfile(model, c.previous, 119).startOffset, c.start)
          << int(model) << " " << int(c.previous.major) << "." << int(c.previous.minor) << "."
          << int(c.previous.patch);
    }
  }
}

TEST(SelectImageProfile, DefaultTailComparesEachByteByItself) {
  // Tail 56 needs major >= 7, minor >= 3 and patch >= 165 all at once. So 8.0.200 gets 6 because
  // its minor is 0, although it is newer than 7.3.165.
  struct {
    FirmwareVersion previous;
    BYTE tail;
  } const cases[] = {
      {{7, 3, 165}, 56}, {{9, 9, 200}, 56}, {{8, 0, 200}, 6}, {{7, 9, 164}, 6}, {{6, 9, 255}, 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SelectImageProfile(2, c.previous, 0).tail, c.tail);
    EXPECT_EQ(SelectImageProfile(0, c.previous, 0).tail, c.tail);
  }
}

}  // namespace
}  // namespace fu
