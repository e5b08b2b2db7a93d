// The records of the cross-process rendezvous: what decodes, what is refused.
#include "ui/xproc/wire.h"

#include <gtest/gtest.h>

#include <functional>

namespace fu::xproc::wire {
namespace {

// Values are picked so that a lost byte, a narrowed field or a dropped sign shows up after
// decoding: the window id has eight different bytes, wParam has all 64 bits set, and lParam is
// negative.
TEST(XprocWire, RequestAndReplyRoundTrip) {
  Request r;
  r.kind = Kind::kRaise;
  r.window = 0x0102030405060708;
  r.message = 1125;
  r.wParam = ~std::uint64_t{0};
  r.lParam = -2;
  const auto bytes = EncodeRequest(r);
  EXPECT_EQ(bytes[0], 'F');
  EXPECT_EQ(bytes[8], 0x08);  // little-endian window id
  const auto back = DecodeRequest(bytes.data(), bytes.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind, Kind::kRaise);
  EXPECT_EQ(back->window, r.window);
  EXPECT_EQ(back->message, 1125u);
  EXPECT_EQ(back->wParam, r.wParam);
  EXPECT_EQ(back->lParam, -2);

  // A negative result next to a status other than kHandled shows that the reply carries both
  // independently and keeps the sign.
  const auto reply = EncodeReply({Status::kNoWindow, -0x12345678});
  const auto replyBack = DecodeReply(reply.data(), reply.size());
  ASSERT_TRUE(replyBack);
  EXPECT_EQ(replyBack->status, Status::kNoWindow);
  EXPECT_EQ(replyBack->result, -0x12345678);
}

TEST(XprocWire, MalformedRequestsAndRepliesAreRefused) {
  const auto good = EncodeRequest({});
  struct Case {
    const char* name;
    std::size_t byte;
    std::uint8_t value;
  };
  // Each row damages one field at its byte offset in the record. The nonzero reserved byte must be
  // refused too, so a sender cannot start using that space unless the decoder changes with it.
  const Case cases[] = {
      {"magic", 0, 'X'}, {"version", 4, 9}, {"kind zero", 6, 0},
      {"kind unknown", 6, 3}, {"reserved", 20, 1},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps the damage to one byte, so a failure names the field that
    // went unchecked.
    auto bytes = good;
    bytes[c.byte] = c.value;
    EXPECT_FALSE(DecodeRequest(bytes.data(), bytes.size())) << c.name;
  }
  EXPECT_FALSE(DecodeRequest(good.data(), good.size() - 1));
  auto reply = EncodeReply({});
  reply[6] = 7;  // unknown status
  EXPECT_FALSE(DecodeReply(reply.data(), reply.size()));
  // Encoded afresh, because the bad status left in the old bytes would be enough to refuse them.
  reply = EncodeReply({});
  reply[3] = 0;
  EXPECT_FALSE(DecodeReply(reply.data(), reply.size()));
}

TEST(XprocWire, ListRoundTripsAndCutsOverlongTexts) {
  std::vector<ListedWindow> windows = {
      {1, u"ZP_Flash_Upgrade_UI", u"ZP Flash Upgrade UI"},
      {7, u"", u"\u5347\u7EA7"},
      {9, std::u16string(kMaxClassUnits + 5, u'c'), std::u16string(kMaxTitleUnits + 5, u't')},
  };
  // The encoder cuts long texts instead of failing: kMaxClassUnits + 5 units come back as
  // kMaxClassUnits. DecodeList refuses a class length over the limit, so an uncut name would cost
  // the reader the whole list.
  const auto bytes = EncodeList(windows);
  const auto back = DecodeList(bytes.data(), bytes.size());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 3u);
  EXPECT_EQ((*back)[0].className, u"ZP_Flash_Upgrade_UI");
  EXPECT_EQ((*back)[0].title, u"ZP Flash Upgrade UI");
  EXPECT_EQ((*back)[1].id, 7u);
  EXPECT_EQ((*back)[1].title, u"\u5347\u7EA7");
  EXPECT_EQ((*back)[2].className.size(), kMaxClassUnits);
  EXPECT_EQ((*back)[2].title.size(), kMaxTitleUnits);
}

TEST(XprocWire, MalformedListsAreRefused) {
  const auto good = EncodeList({{1, u"C", u"T"}, {2, u"D", u"U"}});
  // Shows that the undamaged list decodes, so the refusals below come from the edits.
  ASSERT_TRUE(DecodeList(good.data(), good.size()));
  using Edit = std::function<void(std::vector<std::uint8_t>&)>;
  struct Case {
    const char* name;
    Edit edit;
  };
  // Records start at byte 12, with the class length at offset 8 and the title length at offset 10.
  // Writing 0x40 at byte 22 therefore claims 64 title units where "T" has one.
  const Case cases[] = {
      {"empty", [](auto& b) { b.clear(); }},
      {"header cut", [](auto& b) { b.resize(10); }},
      {"magic", [](auto& b) { b[0] ^= 1; }},
      {"version", [](auto& b) { b[4] = 2; }},
      {"count beyond records", [](auto& b) { b[8] = 3; }},
      {"count beyond limit", [](auto& b) { b[8] = 0xFF; b[9] = 0xFF; }},
      {"title length past the end", [](auto& b) { b[12 + 10] = 0x40; }},
      {"class length over limit", [](auto& b) { b[12 + 8] = 0xFF; b[12 + 9] = 0xFF; }},
      {"record cut", [](auto& b) { b.pop_back(); }},
      {"bytes left over", [](auto& b) { b.push_back(0); }},
  };
  for (const Case& c : cases) {
    auto bytes = good;
    c.edit(bytes);
    EXPECT_FALSE(DecodeList(bytes.data(), bytes.size())) << c.name;
  }
}

}  // namespace
}  // namespace fu::xproc::wire
