/*
 * Checks the last 16 bytes that FinishImage writes into an image: stamp bytes, the size, a check
 * value and the package version. The stamp comes from the global ImageStamp, which moves on with
 * every call, so SetUp resets it along with a patterned image. The tests follow the stamp's cycle,
 * the result after a failed parse, the layout for several sizes, and the exact end of the checked
 * range.
 */
#include <gtest/gtest.h>

#include <memory>

#include "device/device_transaction.h"
#include "firmware/image.h"

namespace fu {
namespace {

constexpr FirmwareVersion kPackage{7, 4, 18};

class Trailer : public testing::Test {
 protected:
  void SetUp() override {
    ImageStamp = 0xA0;
    for (DWORD i = 0; i < kFirmwareImageBytes; ++i) (*image_)[i] = static_cast<BYTE>(i * 7 + (i >> 8));
  }
  // The check value is stored low byte first.
  WORD StoredCheck(DWORD size) const { return (*image_)[size - 5] | (*image_)[size - 4] << 8; }

  std::unique_ptr<FirmwareImage> image_ = std::make_unique<FirmwareImage>();
};

TEST_F(Trailer, StampCyclesAndAdvancesEvenWhenTheParseFailed) {
  const ImageProfile profile{3032, 0x2000, 32, 0, 56};
  const BYTE expected[] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA0, 0xA1};
  for (int i = 0; i < 6; ++i) {
    const bool parsed = i != 2;  // the third parse failed
    FinishImage(*image_, profile, kPackage, parsed);
    // 0x1FF0 and 0x1FF8 are the first and last of the nine stamp bytes, at size - 16 and size - 8.
    EXPECT_EQ((*image_)[0x1FF0], expected[i]) << i;
    EXPECT_EQ((*image_)[0x1FF8], expected[i]) << i;
  }
  EXPECT_EQ(ImageStamp.load(), 0xA2);
}

TEST_F(Trailer, FailedParseWritesOnlyTheStamp) {
  const ImageProfile profile{3044, 0x10000, 57, 0, 6};
  const BYTE before = (*image_)[0xFFEF];
  FinishImage(*image_, profile, kPackage, false);
  EXPECT_EQ((*image_)[0xFFEF], before);
  // Without a good parse the stamp fills all 16 bytes, including the places for size, check value
  // and version.
  for (DWORD i = 0xFFF0; i <= 0xFFFF; ++i) EXPECT_EQ((*image_)[i], 0xA0) << i;
}

TEST_F(Trailer, LayoutAndCheckValueRange) {
  // lastChecked is imageSize - tail - 1: 0x2000 - 56 - 1 = 0x1FC7. With tail 6 the range reaches
  // 0xFFF9 and takes in the stamp and the low size byte, so those must be written before the check
  // value is computed. A size of 0x10000 stores as 0 in 16 bits.
  struct {
    ImageProfile profile;
    DWORD lastChecked;  // last byte the check value covers
    BYTE sizeLow, sizeHigh;
  } const cases[] = {
      {{3032, 0x2000, 32, 0, 56}, 0x1FC7, 0x00, 0x20},
      {{3037, 0x8000, 57, 0x1000, 56}, 0x7FC7, 0x00, 0x80},
      {{3044, 0x10000, 57, 0, 6}, 0xFFF9, 0x00, 0x00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile.imageSize);
    // Restores the stamp and the pattern that the previous case changed.
    SetUp();
    const DWORD s = c.profile.imageSize;
    FinishImage(*image_, c.profile, kPackage, true);
    for (DWORD i = s - 16; i <= s - 8; ++i) EXPECT_EQ((*image_)[i], 0xA0) << i;
    EXPECT_EQ((*image_)[s - 7], c.sizeLow);
    EXPECT_EQ((*image_)[s - 6], c.sizeHigh);
    EXPECT_EQ((*image_)[s - 3], 7);
    EXPECT_EQ((*image_)[s - 2], 4);
    EXPECT_EQ((*image_)[s - 1], 18);
    // The stored value covers the finished bytes 0 .. lastChecked exactly.
    EXPECT_EQ(StoredCheck(s), ComputeCheckValue(image_->data(), c.lastChecked + 1));
    // Bytes above the image size are left alone.
    if (s < kFirmwareImageBytes) {
      EXPECT_EQ((*image_)[s], static_cast<BYTE>(s * 7 + (s >> 8)));
    }
  }
}

TEST_F(Trailer, ByteJustPastTheCheckedRangeDoesNotMatter) {
  const ImageProfile profile{3032, 0x2000, 32, 0, 56};
  FinishImage(*image_, profile, kPackage, true);
  const WORD first = StoredCheck(0x2000);
  // Reset so that the runs differ only in the flipped byte.
  ImageStamp = 0xA0;
  (*image_)[0x1FC8] ^= 0x5A;
  FinishImage(*image_, profile, kPackage, true);
  EXPECT_EQ(StoredCheck(0x2000), first);
  ImageStamp = 0xA0;
  (*image_)[0x1FC7] ^= 0x5A;
  FinishImage(*image_, profile, kPackage, true);
  EXPECT_NE(StoredCheck(0x2000), first);
}

}  // namespace
}  // namespace fu
