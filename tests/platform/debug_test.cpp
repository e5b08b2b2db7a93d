// The debug channel: whole lines, and its report of what a window shows.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug.h"

namespace fu {
namespace {

// Gathers what the debug channel emits during a test, one entry per call of the sink. The sink
// captures this, so TearDown must take it away before the fixture is destroyed.
class ShownTextsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDebugSink([this](std::string_view text) { lines_.emplace_back(text); });
  }
  void TearDown() override { SetDebugSink(nullptr); }
  std::vector<std::string> lines_;
};

TEST_F(ShownTextsTest, OneLineWithEveryTextEscaped) {
  ASSERT_TRUE(DebugChannelShown());
  // The line feeds, carriage return, quotes and backslash get a backslash, 0x01 and 0x7F become
  // hex escapes, and a null text shows as empty. The two Chinese characters pass through as UTF-8,
  // three bytes each.
  ReportShownTexts("test window", {{"a", u"\n\nTitle \"7.4.18\"\r\n"},
                                   {"b", nullptr},
                                   {"c", u"back\\slash\x01\x7F"},
                                   {"d", u"\u5347\u7EA7"}});
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0],
            "FlashUpgrade shows test window: a=\"\\n\\nTitle \\\"7.4.18\\\"\\r\\n\" b=\"\" "
            "c=\"back\\\\slash\\x01\\x7F\" d=\"\xE5\x8D\x87\xE7\xBA\xA7\"\n");
}

// Repainting the same texts says nothing new; each kind of window has its
// own last report.
TEST_F(ShownTextsTest, OnlyChangesAreReported) {
  ReportShownTexts("window one", {{"text", u"first"}});
  ReportShownTexts("window one", {{"text", u"first"}});
  ReportShownTexts("window two", {{"text", u"first"}});
  ReportShownTexts("window one", {{"text", u"second"}});
  // Only the last report of a window counts, so "first" is news again after "second". Five calls
  // give four lines; just the second call is dropped.
  ReportShownTexts("window one", {{"text", u"first"}});
  ASSERT_EQ(lines_.size(), 4u);
  EXPECT_EQ(lines_[0], "FlashUpgrade shows window one: text=\"first\"\n");
  EXPECT_EQ(lines_[1], "FlashUpgrade shows window two: text=\"first\"\n");
  EXPECT_EQ(lines_[2], "FlashUpgrade shows window one: text=\"second\"\n");
  EXPECT_EQ(lines_[3], "FlashUpgrade shows window one: text=\"first\"\n");
}

// A line written in parts (an Intel HEX line, then its line end) goes out
// whole, even when another thread's line comes between its parts; each
// thread's lines keep their order.
TEST_F(ShownTextsTest, ALineWrittenInPartsIsNeverSplitByAnotherThreadsLine) {
  std::promise<void> partWritten;
  std::promise<void> otherLineWritten;
  std::thread parser([&] {
    OutputDebugStringA(":0300300002337A1E");
    partWritten.set_value();
    otherLineWritten.get_future().wait();
    OutputDebugStringA("\r\n");
    OutputDebugStringA(":00000001FF\r\n:0100000011EE");
    OutputDebugStringA("\r\n");
  });
  partWritten.get_future().wait();
  ReportShownTexts("window", {{"text", u"shows"}});
  otherLineWritten.set_value();
  parser.join();
  ASSERT_EQ(lines_.size(), 4u);
  EXPECT_EQ(lines_[0], "FlashUpgrade shows window: text=\"shows\"\n");
  EXPECT_EQ(lines_[1], ":0300300002337A1E\r\n");
  EXPECT_EQ(lines_[2], ":00000001FF\r\n") << "a whole line goes out at once";
  EXPECT_EQ(lines_[3], ":0100000011EE\r\n");
}

}  // namespace
}  // namespace fu
