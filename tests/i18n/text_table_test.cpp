// The line format of the translation tables and the two built-in tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/text_table.h"
#include "platform/resources.h"

namespace fu {
namespace {

using namespace std::string_literals;

// Checks the parser of the translation tables against hand-made bytes, then the tables built into
// the program against the list in Items. Parser tests write their lines as UTF-16 literals, turn
// them into little-endian bytes with a two-byte mark in front, and compare the pairs that come
// back. For the built-in tables ExpectedTable joins the items into the exact bytes a resource must
// hold, and DecodeTextMarkers turns each item into what the parser should give. Items keeps its
// lines encoded, so one list serves both checks.
std::vector<std::uint8_t> Utf16Le(const std::u16string& text, bool bom = true) {
  std::vector<std::uint8_t> bytes;
  if (bom) bytes = {0xFF, 0xFE};
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return bytes;
}

std::vector<TextPair> Parse(const std::vector<std::uint8_t>& bytes) {
  return ParseTextTable(bytes.data(), bytes.size());
}

struct ParseCase {
  const char* what;
  std::u16string body;  // after the byte-order mark
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
};

TEST(TextTable, LineRules) {
  // The longest line that still fits, and one unit more. The last case below builds the same 2043
  // units as 1000 + 1000 + 43 around a CR and an LF, so it fits only if dropped units are not
  // counted.
  const std::u16string longest(kMaxTextLineUnits, u'x');
  const std::u16string tooLong(kMaxTextLineUnits + 1, u'x');
  // In the marker case '|' gives LF, '*' gives CR and '^' gives a plain '*'. The NUL case needs
  // the s suffix, as a plain literal would be cut at the NUL and lose the rest of the body. After
  // the overlong line come three more lines: skipping just that line would add the pair u, v, and
  // keeping it as a source would add two pairs, so the single expected pair shows that reading
  // ended there.
  const std::vector<ParseCase> cases = {
      {"one pair", u"a\r\nb\r\n", {{u"a", u"b"}}},
      {"lone CR dropped, unit after it kept", u"a\rb\r\nc\rd\r\n", {{u"ab", u"cd"}}},
      {"lone LF dropped", u"a\nb\r\n\nc\r\n", {{u"ab", u"c"}}},
      {"CR CR LF ends the line once", u"a\r\r\nb\r\n", {{u"a", u"b"}}},
      {"empty lines are lines", u"\r\n\r\nx\r\n\r\n", {{u"", u""}, {u"x", u""}}},
      {"units after the last CR LF form no line", u"a\r\nb", {}},
      {"a pair without translation is dropped", u"a\r\nb\r\nc\r\n", {{u"a", u"b"}}},
      {"CR at the very end", u"a\r\nb\r", {}},
      {"markers decoded in order", u"|a*b^c**|\r\n^|\r\n", {{u"\na\rb*c\r\r\n", u"*\n"}}},
      {"a NUL ends the text of its line", u"a\0b\r\nc\r\n"s, {{u"a", u"c"}}},
      {"2043 units fit", u"s\r\n" + longest + u"\r\n", {{u"s", longest}}},
      {"a 2044th unit stops the table", u"s\r\nt\r\n" + tooLong + u"\r\nu\r\nv\r\nw\r\n", {{u"s", u"t"}}},
      {"stop inside a translation drops its pair", u"s\r\n" + tooLong + u"\r\n", {}},
      {"dropped CRs and LFs do not count towards the limit",
       u"s\r\n" + std::u16string(1000, u'x') + u"\r" + std::u16string(1000, u'x') + u"\n" +
           std::u16string(43, u'x') + u"\r\n",
       {{u"s", longest}}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<TextPair> got = Parse(Utf16Le(c.body));
    // Stops the test on a wrong count, because the loop below indexes both lists with the size of
    // got.
    ASSERT_EQ(got.size(), c.pairs.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].source, c.pairs[i].first);
      EXPECT_EQ(got[i].translation, c.pairs[i].second);
    }
  }
}

TEST(TextTable, FirstTwoBytesSkippedWhateverTheyHold) {
  for (const std::vector<std::uint8_t>& bom :
       std::vector<std::vector<std::uint8_t>>{{0xFF, 0xFE}, {0xFE, 0xFF}, {'a', 0}, {0x0D, 0x00}}) {
    std::vector<std::uint8_t> bytes = bom;
    // No mark here, since the loop has put its own two bytes in front. If {'a', 0} were read as
    // text, the source would come out as "aa".
    const std::vector<std::uint8_t> body = Utf16Le(u"a\r\nb\r\n", false);
    bytes.insert(bytes.end(), body.begin(), body.end());
    const std::vector<TextPair> got = Parse(bytes);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].source, u"a");
  }
}

TEST(TextTable, ShortAndOddData) {
  // A null pointer gives no pairs even with a size of 10, and neither do sizes 0 and 1, which are
  // shorter than the mark.
  EXPECT_TRUE(ParseTextTable(nullptr, 10).empty());
  const std::uint8_t one[] = {0xFF};
  EXPECT_TRUE(ParseTextTable(one, 0).empty());
  EXPECT_TRUE(ParseTextTable(one, 1).empty());
  // An odd last byte is no unit: the LF's low byte alone does not end the line.
  std::vector<std::uint8_t> bytes = Utf16Le(u"a\r\nb\r");
  bytes.push_back(0x0A);
  EXPECT_TRUE(Parse(bytes).empty());
  // The high byte completes the unit 0x000A, so CR LF now ends the line b and the pair a, b
  // appears.
  bytes.push_back(0x00);
  EXPECT_EQ(Parse(bytes).size(), 1u);
}

TEST(TextTable, LogEncodingIsTheReverseOfTheMarkers) {
  EXPECT_EQ(EncodeTextMarkers(u"a*b\r\nc\nd"), u"a^b*|c|d");
  EXPECT_EQ(EncodeTextMarkers(u""), u"");
  // None of these texts holds a '|' or '^' of its own, which decoding would turn into LF and '*'.
  for (const std::u16string text : {u"\n\nFIRMWARE UPGRADE ", u"x*\r\n*y", u"\r\r\n\n*", u"plain"}) {
    EXPECT_EQ(DecodeTextMarkers(EncodeTextMarkers(text)), text);
  }
}

// The built-in tables, item by item: source line, English line, Chinese line.
struct Item {
  // The lookup key, so case and blanks count: the first item ends in a blank that its English line
  // lacks.
  std::u16string source;
  std::u16string english;
  std::u16string chinese;
};

// Built on the first call and then shared. The order is that of the tables, as the tests match
// pair i with item i.
const std::vector<Item>& Items() {
  static const std::vector<Item> items = {
    {u"||FIRMWARE UPGRADE ",
     u"||FIRMWARE UPGRADE",
     u"||固件升级"},
    {u"TX PANEL 6.0*|*|Not Found !",
     u"NV 3R*|*|Not found !",
     u"没有找到 NV 3R*|*|!"},
    {u"Your TX PANEL 6.0*|is currently on*|Version ",
     u"Your NV 3R*|is currently on*|version",
     u"您的 NV 3R*|正在使用*|版本"},
    {u"With this upgrade package your product|can be updated to the latest firmware. |Once the upgrade is started, it cannot be cancelled or reversed.*|Use at your own Risk.",
     u"With this upgrade package your product|can be updated to the latest firmware. |Once the upgrade is started, it cannot be cancelled or reversed.*|Use at your own risk.",
     u"通过这个升级包，|您的产品将更新到最新的固件。|升级开始后，不能中断或重新启动|使用者自担风险。"},
    {u"Your Product can not be Upgraded to the|latest Firmware included in this Upgrade|package. There is no supported product|connected to your system|Press Exit button to exit.",
     u"Your product can not be upgraded to the|latest firmware included in this upgrade|package. There is no supported product|connected to your system|Press exit button to close.",
     u"您的产品不能升级到|包括这个升级包的最新固件|没有找到与系统相连的所支持的产品，|请按退出键退出"},
    {u"Your Product can not be Upgraded.|You already have the latest Firmware or newer than|included in this Upgrade Package.|Press Exit button to Exit",
     u"Your product can not be upgraded.|You already have the latest firmware or newer than|included in this upgrade package.|Press exit button to close",
     u"您的产品不能升级。|您已经拥有了包括这个升级包的|最新的或者更新的固件，|请按退出键退出"},
    {u"EXIT",
     u"EXIT",
     u"退出"},
    {u"UPGRADE NOW",
     u"UPGRADE NOW",
     u"点击升级"},
    {u"Transfer in progress ...",
     u"Transfer in progress ...",
     u"正在传送 ..."},
    {u"Do not disconnect your device until the transfer is complete.|Disconnecting your device while the transfer is in progress may damage your device.",
     u"Do not disconnect your device until the transfer is complete.|Disconnecting your device while the transfer is in progress|may damage your device.",
     u"不能断开设备，直到传送结束。|传送过程中断开设备|可能损害您的设备。"},
    {u"Do Not Disconnect your Device !|After Reprogramming your Device is complete,|your Device will restart automatically",
     u"Do not disconnect your device !|After reprogramming your device is complete,|your device will restart automatically ",
     u"不要断开您的设备！|您的设备再编程完成后，|您的设备将自动重新启动。 "},
    {u"||Firmware upgrade was NOT successful!|Please restart the application and try again.",
     u"||Firmware upgrade was NOT successful!|Please restart the application and try again. ",
     u"||固件升级失败！|请重新启动应用并重试。 "},
    {u"||Firmware upgrade was successful!",
     u"||Firmware upgrade was successful!",
     u"||固件升级成功！"},
    {u"Transfer completed. Please unplug the device now.*|",
     u"Transfer completed. Please unplug the device now.*|",
     u"传送结束，现在请断开设备*|"},
    {u"Transfer completed. Reprogramming the device now.*|",
     u"Transfer completed. Reprogramming the device now.*|",
     u"传送结束，现在设备进行再编程。*|"},
  };
  return items;
}

std::vector<std::uint8_t> ExpectedTable(bool chinese) {
  std::u16string text;
  for (const Item& item : Items()) {
    // The separator goes before each item but the first, which leaves the last translation without
    // CR LF: 15 items make 30 lines and 29 separators. Testing for empty text works because the
    // first source is not empty.
    if (!text.empty()) text += u"\r\n";
    text += item.source + u"\r\n" + (chinese ? item.chinese : item.english);
  }
  return Utf16Le(text);
}

std::vector<std::uint8_t> Resource(int id) {
  // A name such as "#4008" makes FindResourceW look for the integer id 4008 instead of a string
  // name.
  const std::string digits = "#" + std::to_string(id);
  const std::u16string name(digits.begin(), digits.end());
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC r = FindResourceW(self, name.c_str(), u"TEXTFILE");
  // A missing resource gives an empty vector, which BytesAreExact relies on for the ids next to
  // the range.
  if (r == nullptr) return {};
  const auto* data = static_cast<const std::uint8_t*>(LockResource(LoadResource(self, r)));
  return std::vector<std::uint8_t>(data, data + SizeofResource(self, r));
}

TEST(BuiltInTables, BytesAreExact) {
  const std::vector<std::uint8_t> english = ExpectedTable(false);
  const std::vector<std::uint8_t> chinese = ExpectedTable(true);
  // The data starts with FF FE and ends with the last translation line, no CR LF.
  ASSERT_EQ(english[0], 0xFF);
  ASSERT_EQ(english[1], 0xFE);
  for (int id = 4000; id <= 4010; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Resource(id), id == 4008 ? chinese : english);
  }
  EXPECT_TRUE(Resource(4011).empty());
  EXPECT_TRUE(Resource(3999).empty());
}

TEST(BuiltInTables, HoldPairsOneToFourteen) {
  for (int id : {4000, 4008}) {
    SCOPED_TRACE(id);
    const std::vector<std::uint8_t> bytes = Resource(id);
    const std::vector<TextPair> pairs = Parse(bytes);
    // The 29 CR LFs of a table end 29 lines. They make 14 pairs and leave the source of item 15
    // alone, because its translation is not closed by a CR LF, so that item is dropped.
    ASSERT_EQ(pairs.size(), 14u);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      EXPECT_EQ(pairs[i].source, DecodeTextMarkers(Items()[i].source));
      EXPECT_EQ(pairs[i].translation, DecodeTextMarkers(id == 4008 ? Items()[i].chinese : Items()[i].english));
    }
  }
}

}  // namespace
}  // namespace fu
