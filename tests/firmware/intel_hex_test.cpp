/*
 * Feeds Intel HEX texts to ParseIntelHex and checks the verdict and the bytes left in the image. A
 * record is a colon, a count, a 16-bit address, a type, the data and a checksum that brings the
 * byte sum to zero modulo 256. Most tests go through Parse, which hands over an exact-size copy;
 * the size test calls the parser directly because it needs readable bytes beyond the stated size.
 * Tables hold the accepted and the malformed forms, and the last test watches the debug output.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "firmware/image.h"
#include "platform/debug.h"

namespace fu {
namespace {

constexpr char kEnd[] = ":00000001FF\r\n";

// Parses a copy of the text in a heap block of exactly its size, so any read
// past the text is caught by AddressSanitizer.
bool Parse(const std::string& text, FirmwareImage& image) {
  // An empty text still gets a one-byte block, giving a valid pointer, while the size passed on
  // stays 0.
  std::unique_ptr<char[]> copy(new char[text.size() == 0 ? 1 : text.size()]);
  std::copy(text.begin(), text.end(), copy.get());
  return ParseIntelHex(copy.get(), static_cast<DWORD>(text.size()), image);
}

class IntelHex : public testing::Test {
 protected:
  FirmwareImage image_;
};

TEST_F(IntelHex, DataRecordStoresItsBytesAndPassesItsChecksum) {
  // 0x03 + 0x00 + 0x30 + 0x00 + 0x02 + 0x33 + 0x7A = 0xE2; 0x100 - 0xE2 = 0x1E.
  ASSERT_TRUE(Parse(std::string(":0300300002337A1E\r\n") + kEnd, image_));
  EXPECT_EQ(image_[0x30], 0x02);
  EXPECT_EQ(image_[0x31], 0x33);
  EXPECT_EQ(image_[0x32], 0x7A);
  EXPECT_EQ(image_[0x2F], 0xFF);
  EXPECT_EQ(image_[0x33], 0xFF);
}

TEST_F(IntelHex, EveryByteStartsAt0xFF) {
  // Filled with another value first, so the 0xFF found afterwards must come from the parser.
  image_.fill(0x00);
  ASSERT_TRUE(Parse(kEnd, image_));
  for (DWORD i = 0; i < kFirmwareImageBytes; ++i) ASSERT_EQ(image_[i], 0xFF) << i;
}

// The record names upper address 0x0800, yet the data still lands at 0x30 and not at 0x08000030.
// Its checksum: 02 + 04 + 08 = 0x0E, and 0x100 - 0x0E = 0xF2.
TEST_F(IntelHex, ExtendedAddressRecordChangesNothing) {
  ASSERT_TRUE(Parse(std::string(":020000040800F2\r\n:0300300002337A1E\r\n") + kEnd, image_));
  EXPECT_EQ(image_[0x30], 0x02);
  EXPECT_EQ(image_[0x32], 0x7A);
}

TEST_F(IntelHex, AcceptedForms) {
  // Each row gives a text, an index and the bytes expected from there. In the wrap rows a two-byte
  // record at 0xFFFF puts 0x11 at 0xFFFF and 0x22 at 0x0000; two rows are needed because the check
  // indexes upwards without wrapping.
  struct {
    const char* name;
    std::string text;
    DWORD at;
    std::vector<BYTE> bytes;
  } const cases[] = {
      {"lower-case digits", std::string(":0300300002337a1e\r\n") + kEnd, 0x30, {0x02, 0x33, 0x7A}},
      {"out of address order", std::string(":01001000AA45\r\n:01000000BB44\r\n") + kEnd, 0x00, {0xBB}},
      {"address wraps at 0xFFFF", std::string(":02FFFF001122CD\r\n") + kEnd, 0xFFFF, {0x11}},
      {"address wraps at 0xFFFF (low)", std::string(":02FFFF001122CD\r\n") + kEnd, 0x0000, {0x22}},
      {"start and segment records skipped",
       std::string(":0400000508000131BD\r\n:020000021000EC\r\n:0400000300001000E9\r\n:010005007783\r\n") + kEnd,
       0x05, {0x77}},
      {"text after the end record ignored", std::string(kEnd) + "garbage without line end", 0x00, {0xFF}},
      {"later record overwrites", std::string(":0100000011EE\r\n:0100000022DD\r\n") + kEnd, 0x00, {0x22}},
  };
  // All rows share one image, so they rely on each parse resetting it: the "garbage" row expects
  // 0xFF at 0, where the wrap rows had stored 0x22.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Parse(c.text, image_));
    for (std::size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(image_[c.at + i], c.bytes[i]);
  }
}

TEST_F(IntelHex, MalformedTextsFail) {
  const std::string good = ":0300300002337A1E\r\n";
  // Only CR LF ends a line, so a lone CR or LF stays inside its record and spoils it. The rows
  // with zero bytes pass an explicit length (19 and 11), since the string would otherwise stop at
  // the zero. The literal after \0 is split because "\037" would be read as a single octal escape.
  struct {
    const char* name;
    std::string text;
  } const cases[] = {
      {"empty", ""},
      {"checksum one too high", std::string(":0300300002337A1F\r\n") + kEnd},
      {"checksum one too low", std::string(":0300300002337A1D\r\n") + kEnd},
      {"no end record", good},
      {"end record without line end", good + ":00000001FF"},
      {"end record beyond a line-feed-only break", good + ":00000001FF\n"},
      {"line feeds only", ":0300300002337A1E\n:00000001FF\n"},
      {"lone CR inside a record", std::string(":0300300002\r337A1E\r\n") + kEnd},
      {"lone LF swallows the next record", std::string(":0100000011EE\n:0300300002337A1E\r\n") + kEnd},
      {"lone CR before the end record", good + ":00000001FF\r:00000001FF\r\n"},
      {"non-hex digit in data", std::string(":0300300002G37A1E\r\n") + kEnd},
      {"non-hex digit in header", std::string(":03003Z0002337A1E\r\n") + kEnd},
      {"blank in header", std::string(": 300300002337A1E\r\n") + kEnd},
      {"sign in header", std::string(":+300300002337A1E\r\n") + kEnd},
      {"no colon", std::string("0300300002337A1E\r\n") + kEnd},
      {"empty line", std::string("\r\n") + kEnd},
      {"header cut short", std::string(":030030\r\n") + kEnd},
      {"data shorter than the count", std::string(":0400300002337A1E\r\n") + kEnd},
      {"checksum missing", std::string(":0300300002337A\r\n") + kEnd},
      {"half a checksum", std::string(":0300300002337A1\r\n") + kEnd},
      {"huge count", std::string(":FF00000000\r\n") + kEnd},
      {"characters after the checksum", std::string(":0300300002337A1E00\r\n") + kEnd},
      {"end record with a count and no data", std::string(":01000001FF\r\n")},
      {"zero byte inside a record", std::string(":0300300002\0"
                                                "37A1E\r\n", 19) + kEnd},
      {"random bytes", std::string("\x93\x01:\xff\r\n\x7f\x00\r\n\xee", 11)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Parse(c.text, image_));
  }
}

TEST_F(IntelHex, SizeBoundsTheText) {
  const std::string text = std::string(":0300300002337A1E\r\n") + kEnd;
  ASSERT_TRUE(ParseIntelHex(text.data(), static_cast<DWORD>(text.size()), image_));
  // The end record lies beyond the size: the text ends without one.
  EXPECT_FALSE(ParseIntelHex(text.data(), static_cast<DWORD>(text.size() - 1), image_));
  // 19 is the first record's 17 characters plus CR LF, so the text ends cleanly but has no end
  // record.
  EXPECT_FALSE(ParseIntelHex(text.data(), 19, image_));
  EXPECT_FALSE(ParseIntelHex(text.data(), 0, image_));
  EXPECT_FALSE(ParseIntelHex(nullptr, 100, image_));
}

TEST_F(IntelHex, ShortRecordStoresNothingThatWasNotInTheText) {
  // The count says 4 bytes; the line has two and then the end of the text.
  EXPECT_FALSE(Parse(":040010001122\r\n", image_));
  // Even the two bytes that are present, 0x11 and 0x22, must not be stored: a record is taken
  // whole or not at all.
  for (DWORD a = 0x10; a < 0x14; ++a) EXPECT_EQ(image_[a], 0xFF) << a;
}

TEST_F(IntelHex, LineLengthLimit) {
  // The longest record (count 0xFF) is 521 characters; make lines of 1023
  // and 1024 characters out of a good record padded with a trailing field.
  std::string longest = ":FF000000";
  // The count is the only nonzero header byte, so the sum starts there. Adding 0xAB 255 times
  // modulo 256 gives 0x54, and the checksum becomes 0xAC.
  BYTE sum = 0xFF;
  for (int i = 0; i < 0xFF; ++i) {
    longest += "AB";
    sum = static_cast<BYTE>(sum + 0xAB);
  }
  char check[3];
  // The cast keeps the result to two digits even for a sum of 0, where 0x100 would need three and
  // overflow the buffer's space for them.
  std::snprintf(check, sizeof check, "%02X", static_cast<BYTE>(0x100 - sum));
  longest += check;
  ASSERT_EQ(longest.size(), 521u);
  ASSERT_TRUE(Parse(longest + "\r\n" + kEnd, image_));
  EXPECT_EQ(image_[0xFE], 0xAB);

  for (std::size_t length : {1023u, 1024u, 5000u}) {
    SCOPED_TRACE(length);
    // The padding follows the checksum, 502 zeros for the 1023 case, so that length is refused as
    // well as the longer ones.
    const std::string line = longest + std::string(length - longest.size(), '0');
    EXPECT_FALSE(Parse(line + "\r\n" + kEnd, image_));
  }
}

TEST_F(IntelHex, EachLineGoesToTheDebuggerOutput) {
  std::string seen;
  SetDebugSink([&](std::string_view text) { seen += text; });
  const std::string text = std::string(":020000040800F2\r\n:0300300002337A1E\r\n") + kEnd + ":0100000011EE\r\n";
  const bool ok = Parse(text, image_);
  // The sink refers to the local string, so it is removed before an assertion can leave the test.
  SetDebugSink(nullptr);
  ASSERT_TRUE(ok);
  // Lines are reported with their CR LF up to and including the end record; the record after it
  // does not appear.
  EXPECT_EQ(seen, std::string(":020000040800F2\r\n:0300300002337A1E\r\n") + kEnd);
}

}  // namespace
}  // namespace fu
