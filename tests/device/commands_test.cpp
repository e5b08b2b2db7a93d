// The command set: unlock, version and model code, serial number.
#include <cctype>
#include <cstring>
#include <string>

#include "device_test_support.h"

namespace fu::test {
namespace {

// Sends commands to a simulated keyboard and checks the reply bytes, the link's status fields and
// the frames the recorder kept. The keyboard refuses other commands until it has the unlock code,
// so a test opens the link and unlocks it first, unless the refusal is what it checks.
// OpenAndUnlock also clears the recorder, so write 0 is then the first frame of the call under
// test.
class CommandsTest : public SimBusTest {};

TEST(UnlockCodeTest, ThirtyTwoCharactersAndAZero) {
  EXPECT_EQ(std::strlen(UnlockCode), 32u);
  EXPECT_EQ(UnlockCode[32], '\0');
  for (int i = 0; i < 32; ++i) {
    const char c = UnlockCode[i];
    EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << i;
  }
}

TEST_F(CommandsTest, UnlockThenVersionAndModelCode) {
  SimKeyboardConfig c = KeyboardConfig(0x3d18, 0x25e0);
  c.firmware[0] = 7;
  c.firmware[1] = 4;
  // Build 18 and model code 2 differ from the simulator's 17 and 5, so the reply must come from
  // this configuration.
  c.firmware[2] = 18;
  c.modelCode = 2;
  auto keyboard = AddKeyboard(c);
  ASSERT_TRUE(OpenLink(keyboard->Path()));
  ASSERT_EQ(Unlock(), 0u);
  EXPECT_TRUE(keyboard->IsUnlocked());
  ASSERT_EQ(GetInfo(), 0u);
  EXPECT_EQ(link.replyReport[kInfoMajorOffset], 7);
  EXPECT_EQ(link.replyReport[kInfoMinorOffset], 4);
  EXPECT_EQ(link.replyReport[kInfoBuildOffset], 18);
  EXPECT_EQ(link.replyReport[kInfoModelCodeOffset], 2);
  EXPECT_EQ(link.readStatus, LINK_OK);
  EXPECT_EQ(link.writeStatus, LINK_OK);
}

TEST_F(CommandsTest, CommandsAreRefusedUntilUnlocked) {
  auto keyboard = AddKeyboard();
  ASSERT_TRUE(OpenLink(keyboard->Path()));
  // The result is 1 and not a system error, because the reports did travel; the keyboard's reason
  // is in byte 4 of the reply.
  EXPECT_EQ(GetInfo(), 1u);
  EXPECT_EQ(link.readStatus, LINK_DEVICE_REFUSED);
  EXPECT_EQ(link.replyReport[4], kSimStatusLocked);

  // A wrong code (or one without its terminating zero) does not unlock.
  char wrong[kUnlockCodeLength];
  std::memcpy(wrong, UnlockCode, sizeof wrong);
  // Picks a letter that differs whatever the code starts with.
  wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
  EXPECT_NE(DeviceTransaction(&link, CMD_UNLOCK, reinterpret_cast<BYTE*>(wrong), kUnlockCodeLength), 0u);
  EXPECT_EQ(link.replyReport[4], kSimStatusBadUnlockCode);
  BYTE unterminated[kUnlockCodeLength + 1];
  std::memcpy(unterminated, UnlockCode, 32);
  // Overwrites the terminating zero, so all 32 characters are right and the last byte sent is not.
  unterminated[32] = 'X';
  EXPECT_NE(DeviceTransaction(&link, CMD_UNLOCK, unterminated, kUnlockCodeLength), 0u);
  EXPECT_FALSE(keyboard->IsUnlocked());

  // Two failed tries do not lock the keyboard: the right code still works on the same link.
  EXPECT_EQ(Unlock(), 0u);
  EXPECT_EQ(GetInfo(), 0u);
}

TEST_F(CommandsTest, ReadDeviceSerial) {
  struct Case {
    std::string serial;
    std::u16string expected;
  } cases[] = {
      {"BK20-7F3A91C2-0042-5D8E6B10FA37X", u"BK20-7F3A91C2-0042-5D8E6B10FA37X"},  // all 32
      {"SHORT-1", u"SHORT-1"},                                                    // padded with zeros
      {std::string("AB\0CD", 5), u"AB"},                                          // ends at the first zero
      {"caf\xe9", u"caf\u00e9"},                                                  // single-byte characters
  };
  for (const Case& c : cases) {
    SimKeyboardConfig config = KeyboardConfig();
    config.serial = c.serial;
    auto keyboard = AddKeyboard(config);
    OpenAndUnlock(keyboard);
    BYTE scratch[kCommandScratchSize];
    // A nonzero fill makes a byte that was not cleared show up below.
    std::memset(scratch, 0xEE, sizeof scratch);
    WCHAR serial[kSerialLength + 1];
    std::fill(std::begin(serial), std::end(serial), u'?');
    ASSERT_TRUE(ReadDeviceSerial(&link, scratch, serial));
    EXPECT_EQ(std::u16string(serial), c.expected);
    // The payload was built in the cleared scratch buffer.
    for (BYTE b : scratch) EXPECT_EQ(b, 0);
    EXPECT_EQ(recorder.Writes().at(0)[2], CMD_READ_SERIAL);
    // Byte 10 is payload byte 6, since the payload starts at byte 4 of the frame.
    EXPECT_EQ(recorder.Writes().at(0)[10], 0);
    // The link still holds the removed keyboard's interface here; the next OpenLink closes it
    // first.
    bus.RemoveKeyboard(keyboard);
  }
}

TEST_F(CommandsTest, ReadDeviceSerialFailures) {
  auto keyboard = AddKeyboard();
  BYTE scratch[kCommandScratchSize];
  EXPECT_FALSE(ReadDeviceSerial(&link, scratch));  // not open
  EXPECT_TRUE(recorder.Writes().empty());

  OpenAndUnlock(keyboard);
  keyboard->SetFaults({{.kind = SimFaultKind::Refuse, .command = CMD_READ_SERIAL}});
  EXPECT_FALSE(ReadDeviceSerial(&link, scratch));
}

}  // namespace
}  // namespace fu::test
