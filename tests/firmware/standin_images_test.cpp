// The "HEX" resources the program carries: their forms, that each parses,
// and that the committed stand-ins are exactly the generator's output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/image.h"
#include "hexgen.h"
#include "resource_text.h"

namespace fu {
namespace {

std::string ResourceText(WORD id) { return test::HexResourceText(id); }

// One line without its CR LF. The numbers stay 0 when the line is too short to hold a full header.
struct Record {
  unsigned count, address, type;
  std::string line;
};

// Splits at CR LF and decodes the headers without checking data or checksums. Format faults are
// reported as non-fatal failures, and the records gathered so far are still returned.
std::vector<Record> Records(const std::string& text) {
  std::vector<Record> records;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t eol = text.find("\r\n", at);
    if (eol == std::string::npos) {
      ADD_FAILURE() << "line without CR LF at " << at;
      break;
    }
    const std::string line = text.substr(at, eol - at);
    // The split consumes only CR LF pairs, so a lone CR or LF would still be inside the line.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    Record r{};
    r.line = line;
    // Nine characters are the colon, two count digits, four address digits and two type digits.
    if (line.size() >= 9) {
      r.count = std::stoul(line.substr(1, 2), nullptr, 16);
      r.address = std::stoul(line.substr(3, 4), nullptr, 16);
      r.type = std::stoul(line.substr(7, 2), nullptr, 16);
    }
    records.push_back(r);
    at = eol + 2;
  }
  return records;
}

TEST(FirmwareImages, EveryPackageImageIsEmbeddedAndParses) {
  auto image = std::make_unique<FirmwareImage>();
  for (WORD id : hexgen::StandInIds()) {
    SCOPED_TRACE(id);
    const std::string text = ResourceText(id);
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(ParseIntelHex(text.data(), static_cast<DWORD>(text.size()), *image));
  }
  // SelectImageProfile can name 3031 and 3011, but neither has an embedded resource.
  EXPECT_TRUE(ResourceText(3031).empty());
  EXPECT_TRUE(ResourceText(3011).empty());
  EXPECT_TRUE(ResourceText(3034).empty());
}

TEST(FirmwareImages, SmallAndLargeForms) {
  for (WORD id : hexgen::StandInIds()) {
    SCOPED_TRACE(id);
    const std::vector<Record> records = Records(ResourceText(id));
    // Fatal, because back() and the range that drops the end record need records to work on.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records.back().line, ":00000001FF");
    const std::vector<Record> body(records.begin(), records.end() - 1);
    if (hexgen::IsSmallForm(id)) {
      bool outOfOrder = false;
      for (std::size_t i = 0; i < body.size(); ++i) {
        EXPECT_EQ(body[i].type, 0u) << body[i].line;
        EXPECT_GE(body[i].count, 1u);
        EXPECT_LE(body[i].count, 16u);
        // The end is exclusive: 16 bytes at 0x3FF0 reach exactly 0x4000 and pass.
        EXPECT_LE(body[i].address + body[i].count, 0x4000u) << body[i].line;
        if (i > 0 && body[i].address < body[i - 1].address) outOfOrder = true;
      }
      // At least one record must step back in address, so a reader cannot assume ascending order.
      EXPECT_TRUE(outOfOrder);
      continue;
    }
    const unsigned size = hexgen::LargeImageSize(id);
    int upper = 0, start = 0;
    // The address at which the next data record must start. Beginning at 0 and moving by each
    // count, it rules out gaps and overlaps.
    unsigned next = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
      const Record& r = body[i];
      if (r.type == 4) {
        ++upper;
        EXPECT_EQ(r.line, ":020000040800F2");
      } else if (r.type == 5) {
        ++start;
      } else {
        ASSERT_EQ(r.type, 0u) << r.line;
        EXPECT_EQ(r.address, next) << r.line;
        next = r.address + r.count;
        // A record may be shorter than 16 bytes only at the end of a run of data, before a record
        // of another type or at the end of the body.
        const bool last = i + 1 == body.size() || body[i + 1].type != 0;
        if (!last) {
          EXPECT_EQ(r.count, 16u) << r.line;
        }
      }
    }
    EXPECT_GE(upper, 1);
    EXPECT_LE(upper, 2);
    EXPECT_EQ(start, 1);
    // The data reaches the trailer, which the program writes itself.
    EXPECT_GE(next, size - 16);
    // For a size of 0x8000, data may end anywhere from 0x7FF0 to 0x8000.
    EXPECT_LE(next, size);
  }
}

// The files in res/firmware/ are stand-ins made by tools/hexgen. When the
// real images replace them, this test goes (see res/firmware/README.md).
TEST(FirmwareImages, CommittedStandInsAreTheGeneratorOutput) {
  for (WORD id : hexgen::StandInIds()) {
    SCOPED_TRACE(id);
    // Comparing inside EXPECT_TRUE keeps a failure message from printing both complete texts.
    EXPECT_TRUE(ResourceText(id) == hexgen::StandInHex(id));
  }
}

}  // namespace
}  // namespace fu
