// The simulated keyboard's own behaviour that the rest of the program
// relies on: transfer checks, reprogramming and coming back, and the faults
// it offers.
#include <cstring>
#include <functional>
#include <vector>

#include "keyboard_transfer.h"
#include "platform/resources.h"

namespace fu::test {
namespace {

class SimKeyboardTest : public KeyboardTransferTest {
 protected:
  void SetUp() override {
    KeyboardTransferTest::SetUp();
    bus.Subscribe([this](const HidNotice& n) {
      std::lock_guard<std::mutex> g(noticeMutex);
      notices.push_back(n);
    });
  }

  std::vector<std::string> EnumeratedPaths() {
    std::vector<std::string> paths;
    for (const HidInterface& i : bus.Enumerate()) paths.push_back(i.path);
    return paths;
  }

  std::vector<HidNotice> Notices() {
    // Returns a copy, so a test can go through the notices without holding the lock.
    std::lock_guard<std::mutex> g(noticeMutex);
    return notices;
  }

  // Guards notices, which the bus callback fills and the tests read.
  std::mutex noticeMutex;
  std::vector<HidNotice> notices;
};

TEST_F(SimKeyboardTest, SoundImageReprogramsAndComesBackUnderItsIdentities) {
  SimKeyboardConfig c = KeyboardConfig(0x3c51, 0x2020);
  // Both times count from the moment the keyboard leaves the bus, which is 100 ms after the last
  // acknowledgement. It is therefore away until 2100, has the other identity until 6100 and then
  // its own again.
  c.comeback = {{2000, {0x0f2b, 0x0076, 2}}, {6000, {0x3c51, 0x2020, 2}}};
  c.leaveDelayMs = 100;
  auto keyboard = AddKeyboard(c);
  const std::string ownPath = keyboard->Path();
  const std::vector<BYTE> image = MakeImage(keyboard->Flash());
  OpenAndUnlock(keyboard);
  // Drops the arrival from AddKeyboard, so the four notices counted below belong to the
  // reprogramming.
  notices.clear();
  ASSERT_EQ(Transfer(image, 0x1000, 57, ComputeCheckValue(image.data(), image.size())), -1);

  const SimKeyboardStats stats = keyboard->Stats();
  EXPECT_EQ(stats.headersAccepted, 1);
  EXPECT_EQ(stats.blocksAccepted, 504);
  EXPECT_EQ(stats.lastTransfer, SimTransferOutcome::Sound);

  // Still on the bus until the pause after the last acknowledgement is over.
  clock.Advance(99);
  EXPECT_EQ(EnumeratedPaths(), std::vector<std::string>{ownPath});
  clock.Advance(1);
  EXPECT_TRUE(EnumeratedPaths().empty());
  clock.Advance(1999);
  EXPECT_TRUE(EnumeratedPaths().empty());
  clock.Advance(1);
  // The other vendor and product numbers make another path, so a program that waits for the old
  // path alone would not see the keyboard in this phase.
  const std::string otherPath = MakeHidInterfacePath(0x0f2b, 0x0076, 2, "8&2f1c3a7b&0&0002");
  EXPECT_EQ(EnumeratedPaths(), std::vector<std::string>{otherPath});
  clock.Advance(4000);
  EXPECT_EQ(EnumeratedPaths(), std::vector<std::string>{ownPath});

  const std::vector<HidNotice> n = Notices();
  // A change of identity is a removal and then an arrival under the new path, never a single
  // notice.
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(n[0].kind, HidNoticeKind::Removal);
  EXPECT_EQ(n[0].path, ownPath);
  EXPECT_EQ(n[1].kind, HidNoticeKind::Arrival);
  EXPECT_EQ(n[1].path, otherPath);
  EXPECT_EQ(n[2].kind, HidNoticeKind::Removal);
  EXPECT_EQ(n[2].path, otherPath);
  EXPECT_EQ(n[3].kind, HidNoticeKind::Arrival);
  EXPECT_EQ(n[3].path, ownPath);

  // The old handle is dead for good; a new open finds the new firmware,
  // locked again.
  BYTE scratch[kPayloadLength] = {};
  EXPECT_EQ(DeviceTransaction(&link, CMD_GET_INFO, scratch, kPayloadLength), ERROR_DEVICE_NOT_CONNECTED);
  ASSERT_TRUE(OpenLink(ownPath));
  // The refusal is an answer from the device and not a failed write, which is why readStatus tells
  // about it.
  EXPECT_EQ(GetInfo(), 1u);
  EXPECT_EQ(link.readStatus, LINK_DEVICE_REFUSED);
  ASSERT_EQ(Unlock(), 0u);
  ASSERT_EQ(GetInfo(), 0u);
  // The version bytes come from the trailer of the image just sent, 7.4.18, where the keyboard had
  // 7.4.17 before.
  EXPECT_EQ(link.replyReport[4], 7);
  EXPECT_EQ(link.replyReport[5], 4);
  EXPECT_EQ(link.replyReport[6], 18);
  EXPECT_EQ(keyboard->Flash(), [&] {
    std::vector<std::uint8_t> f = image;
    // The keyboard's memory is 64 KB whatever the image size. The part above the 32 KB image reads
    // as erased, 0xFF.
    f.resize(0x10000, 0xFF);
    return f;
  }());
}

TEST_F(SimKeyboardTest, TransferShapes) {
  struct Case {
    std::uint8_t model;
    std::uint32_t size, start, blockSize;
    int blocks;
  } cases[] = {
      {10, 0x2000, 0, 32, 256},
      {5, 0x8000, 0, 57, 575},
      {5, 0x8000, 0x1000, 57, 504},
      {16, 0x10000, 0, 57, 1150},
  };
  for (const Case& c : cases) {
    SimKeyboardConfig config = KeyboardConfig();
    config.modelCode = c.model;
    auto keyboard = AddKeyboard(config);
    // The image size follows from the model code, and the keyboard refuses a header that does not
    // fit it.
    EXPECT_EQ(keyboard->ImageSize(), c.size);
    const std::vector<BYTE> image = MakeImage(keyboard->Flash(), c.size);
    OpenAndUnlock(keyboard);
    EXPECT_EQ(Transfer(image, c.start, c.blockSize, ComputeCheckValue(image.data(), image.size())), -1);
    // Block counts are rounded up: 0x8000 / 57 is 574 full blocks and one of 50 bytes, and 0x10000
    // / 57 is 1149 full blocks and one of 43.
    EXPECT_EQ(keyboard->Stats().blocksAccepted, c.blocks);
    EXPECT_EQ(keyboard->Stats().lastTransfer, SimTransferOutcome::Sound) << int(c.model);
    // The link is closed and the keyboard removed, so the next round starts with one keyboard on
    // the bus and fresh statistics.
    CloseHidDevice(&link);
    bus.RemoveKeyboard(keyboard);
  }
}

TEST_F(SimKeyboardTest, DamagedOrIncompleteImageKeepsTheOldFirmware) {
  auto keyboard = AddKeyboard();
  const std::vector<std::uint8_t> before = keyboard->Flash();
  // The image is sound and carries patch 18 against the keyboard's 17, so the version alone shows
  // whether it was taken over.
  std::vector<BYTE> image = MakeImage(before);
  const std::uint16_t check = ComputeCheckValue(image.data(), image.size());
  OpenAndUnlock(keyboard);

  // The check value does not match what arrived: every block is taken, then
  // the keyboard stays as it was.
  ASSERT_EQ(Transfer(image, 0x1000, 57, static_cast<std::uint16_t>(check ^ 1)), -1);
  // Transfer returned -1, as it does for a sound image. Acknowledged blocks therefore do not prove
  // success; the verdict falls after the last one.
  EXPECT_EQ(keyboard->Stats().lastTransfer, SimTransferOutcome::Damaged);
  // Far longer than the pause before a keyboard leaves, so a detach that was merely delayed would
  // have happened by now.
  clock.Advance(60000);
  bus.Update();
  EXPECT_TRUE(keyboard->IsAttached());
  EXPECT_EQ(keyboard->Stats().detaches, 0);

  // Header and half the blocks, then nothing more.
  ASSERT_EQ(SendHeader(image, 0x1000, 57, check), 0u);
  for (std::uint32_t k = 0; k < 250; ++k) ASSERT_EQ(SendBlock(image, 0x1000, 57, k), 0u);
  clock.Advance(60000);
  bus.Update();
  EXPECT_TRUE(keyboard->IsAttached());
  // Blocks taken by an unfinished transfer do not show in the memory the keyboard runs from.
  EXPECT_EQ(keyboard->Flash(), before);
  std::uint8_t version[3];
  keyboard->Firmware(version);
  EXPECT_EQ(version[2], 17);
}

// The keyboard checks the trailer with its own code: a trailer that is off in
// any field (the program's mistakes included) is a damaged image, and the
// keyboard keeps what it runs.
TEST_F(SimKeyboardTest, DamagedTrailerKeepsTheOldFirmware) {
  // The trailer is the last 16 bytes. Counted from the end of the image, the check value is at -5
  // and -4, the low byte of the size at -7, and -12 is one of the nine stamp bytes, which must all
  // be equal.
  struct Case {
    const char* name;
    std::function<void(std::vector<BYTE>&)> damage;
  } const cases[] = {
      {"check value over one byte more",
       [](std::vector<BYTE>& image) {
         // The right range ends before the 56-byte tail. One byte more or less is the mistake a
         // wrong loop bound would make, and it must not pass.
         const std::uint16_t check = SimKeyboard::CheckValue(image.data(), kImageSize - 56 + 1);
         image[kImageSize - 5] = static_cast<BYTE>(check & 0xFF);
         image[kImageSize - 4] = static_cast<BYTE>(check >> 8);
       }},
      {"check value over one byte less",
       [](std::vector<BYTE>& image) {
         const std::uint16_t check = SimKeyboard::CheckValue(image.data(), kImageSize - 56 - 1);
         image[kImageSize - 5] = static_cast<BYTE>(check & 0xFF);
         image[kImageSize - 4] = static_cast<BYTE>(check >> 8);
       }},
      {"check value over the whole image",
       [](std::vector<BYTE>& image) { test::WriteKeyboardTrailer(image.data(), kImageSize, 0); }},
      {"size one off", [](std::vector<BYTE>& image) { image[kImageSize - 7] ^= 1; }},
      {"stamp bytes differ", [](std::vector<BYTE>& image) { image[kImageSize - 12] ^= 1; }},
      {"stamp outside A0..A3",
       [](std::vector<BYTE>& image) { test::WriteKeyboardTrailer(image.data(), kImageSize, 56, 7, 4, 18, 0xA4); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto keyboard = AddKeyboard();
    std::vector<BYTE> image = MakeImage(keyboard->Flash());
    // The damage is done before the header's check value is computed. The transfer as a whole
    // therefore adds up, and the trailer is the one thing left to object to.
    c.damage(image);
    OpenAndUnlock(keyboard);
    // The header's whole-image check value matches what is sent.
    ASSERT_EQ(Transfer(image, 0x1000, 57, ComputeCheckValue(image.data(), image.size())), -1);
    EXPECT_EQ(keyboard->Stats().lastTransfer, SimTransferOutcome::Damaged);
    // Time for a wrongly accepted image to take effect before the version is read.
    clock.Advance(60000);
    bus.Update();
    std::uint8_t version[3];
    keyboard->Firmware(version);
    EXPECT_EQ(version[2], 17);
    EXPECT_EQ(keyboard->Stats().reprograms, 0);
    CloseHidDevice(&link);
    bus.RemoveKeyboard(keyboard);
  }
}

TEST_F(SimKeyboardTest, BlockFaultsHitTheirBlockOnly) {
  SimKeyboardConfig config = KeyboardConfig();
  // The fault is tied to one command and one block number, so the header and blocks 0 to 39 go
  // through.
  config.faults.push_back({.kind = SimFaultKind::Refuse, .command = CMD_TRANSFER_BLOCK, .status = kSimStatusBadBlock,
                           .block = 40});
  auto keyboard = AddKeyboard(config);
  const std::vector<BYTE> image = MakeImage(keyboard->Flash());
  OpenAndUnlock(keyboard);
  // The failing index equals the number accepted, because indexes start at 0 and the transfer
  // stops there.
  EXPECT_EQ(Transfer(image, 0x1000, 57, ComputeCheckValue(image.data(), image.size())), 40);
  EXPECT_EQ(keyboard->Stats().blocksAccepted, 40);
  EXPECT_EQ(link.replyReport[4], kSimStatusBadBlock);
}

TEST_F(SimKeyboardTest, HeaderAndBlockChecks) {
  auto keyboard = AddKeyboard();
  const std::vector<BYTE> image = MakeImage(keyboard->Flash());
  const std::uint16_t check = ComputeCheckValue(image.data(), image.size());
  OpenAndUnlock(keyboard);
  // With no faults set, the refusals below come from the keyboard's own checks.
  keyboard->SetFaults({});

  // A block before any header.
  EXPECT_EQ(SendBlock(image, 0x1000, 57, 0), 1u);
  EXPECT_EQ(link.replyReport[4], kSimStatusNoTransfer);

  // Each case spoils one byte of a valid header: a first byte other than 1, block sizes of 0 and
  // of 58 where 57 is the most, a count of 0x17F instead of 0x1F8, and 0x9000 bytes for an image
  // of 0x8000.
  struct HeaderCase {
    int byte;
    BYTE value;
  } headers[] = {{0, 0x02}, {7, 0}, {7, 58}, {3, 0x7F} /* block count */, {2, 0x90} /* more than S */};
  for (const HeaderCase& h : headers) {
    const std::uint32_t bytes = 0x7000, blocks = 504;
    BYTE p[kPayloadLength] = {0x01, static_cast<BYTE>(bytes), static_cast<BYTE>(bytes >> 8)};
    std::memcpy(p + 3, &blocks, 4);
    p[7] = 57;
    p[h.byte] = h.value;
    EXPECT_EQ(DeviceTransaction(&link, CMD_TRANSFER_BEGIN, p, kPayloadLength), 1u) << h.byte;
    EXPECT_EQ(link.replyReport[4], kSimStatusBadHeader) << h.byte;
  }

  ASSERT_EQ(SendHeader(image, 0x1000, 57, check), 0u);
  ASSERT_EQ(SendBlock(image, 0x1000, 57, 0), 0u);
  // Blocks must come in order. A refused block does not end the transfer: block 1 is still
  // expected and accepted two lines below.
  EXPECT_EQ(SendBlock(image, 0x1000, 57, 2), 1u);  // skips block 1
  EXPECT_EQ(link.replyReport[4], kSimStatusBadBlock);
  // A repeat is refused too, so a program may not simply send a block again in a new exchange once
  // it was acknowledged.
  EXPECT_EQ(SendBlock(image, 0x1000, 57, 0), 1u);  // block 0 again, as a new exchange
  ASSERT_EQ(SendBlock(image, 0x1000, 57, 1), 0u);

  // The last block carries 1 byte here; anything after it must be zero.
  for (std::uint32_t k = 2; k < 503; ++k) ASSERT_EQ(SendBlock(image, 0x1000, 57, k), 0u);
  // Index 503 is 0x01F7, low byte first. Its single data byte lies at 0x1000 + 503 * 57 = 0x7FFF,
  // the end of the image, and 0x55 is the stray byte after it.
  BYTE last[kPayloadLength] = {0xF7, 0x01, image[0x7FFF], 0x55};
  EXPECT_EQ(DeviceTransaction(&link, CMD_TRANSFER_BLOCK, last, kPayloadLength), 1u);
  EXPECT_EQ(link.replyReport[4], kSimStatusBadBlock);
  // The same block without the stray byte is accepted, so the refusal left the transfer as it was.
  ASSERT_EQ(SendBlock(image, 0x1000, 57, 503), 0u);
  EXPECT_EQ(keyboard->Stats().lastTransfer, SimTransferOutcome::Sound);
}

TEST_F(SimKeyboardTest, CommandWithBadFrameCheckIsRefused) {
  auto keyboard = AddKeyboard();
  OpenAndUnlock(keyboard);
  BYTE frame[65] = {0, 0, CMD_GET_INFO, 1};
  Reseal(frame);
  // Changed after sealing, so the frame no longer matches its check.
  frame[64] ^= 0x01;
  // Sent directly, because DeviceTransaction builds its own frames. The write itself succeeds; the
  // refusal arrives in the reply that is read next.
  ASSERT_TRUE(HidD_SetFeature(link.handle, frame, 65));
  BYTE reply[65];
  ASSERT_TRUE(HidD_GetFeature(link.handle, reply, 65));
  EXPECT_EQ(reply[2], ACK_REPORT);
  EXPECT_EQ(reply[4], kSimStatusBadFrame);
}

TEST_F(SimKeyboardTest, ComebackFaults) {
  struct Case {
    bool neverComesBack;
    // The keyboard leaves and returns as after a success but still runs patch 17, so a program
    // must read the version again and not take the return as proof.
    bool oldVersion;
    bool present;
    std::uint8_t build;
  } cases[] = {{false, false, true, 18}, {true, false, false, 0}, {false, true, true, 17}};
  for (const Case& c : cases) {
    SimKeyboardConfig config = KeyboardConfig();
    config.neverComesBack = c.neverComesBack;
    config.comesBackWithOldVersion = c.oldVersion;
    auto keyboard = AddKeyboard(config);
    const std::vector<BYTE> image = MakeImage(keyboard->Flash());
    OpenAndUnlock(keyboard);
    // In all three cases the transfer is complete and without error; the difference shows only
    // afterwards.
    ASSERT_EQ(Transfer(image, 0x1000, 57, ComputeCheckValue(image.data(), image.size())), -1);
    CloseHidDevice(&link);
    // One hour of simulated time, so a keyboard still absent is taken as gone for good.
    clock.Advance(3600 * 1000);
    EXPECT_EQ(EnumeratedPaths().size(), c.present ? 1u : 0u);
    if (c.present) {
      OpenAndUnlock(keyboard);
      ASSERT_EQ(GetInfo(), 0u);
      EXPECT_EQ(link.replyReport[6], c.build);
    }
    CloseHidDevice(&link);
    bus.RemoveKeyboard(keyboard);
  }
}

TEST_F(SimKeyboardTest, VanishingAtBlockK) {
  SimKeyboardConfig config = KeyboardConfig();
  // Blocks 0 to 99 are accepted and the keyboard leaves at the write of block 100.
  config.vanishAtBlock = 100;
  auto keyboard = AddKeyboard(config);
  const std::string path = keyboard->Path();
  const std::vector<BYTE> image = MakeImage(keyboard->Flash());
  OpenAndUnlock(keyboard);
  EXPECT_EQ(Transfer(image, 0x1000, 57, ComputeCheckValue(image.data(), image.size())), 100);
  // The write fails, unlike a refused block, where the write succeeds and the reply carries a
  // status.
  EXPECT_EQ(link.writeStatus, LINK_COMMAND_WRITE_FAILED);
  EXPECT_EQ(keyboard->Stats().blocksAccepted, 100);
  EXPECT_TRUE(EnumeratedPaths().empty());
  const std::vector<HidNotice> n = Notices();
  ASSERT_EQ(n.size(), 2u);  // arrival when added, removal at block 100
  EXPECT_EQ(n[1].kind, HidNoticeKind::Removal);
  EXPECT_EQ(n[1].path, path);
}

TEST_F(SimKeyboardTest, NthExchangeFails) {
  auto keyboard = AddKeyboard();
  // Set before the link is opened, and OpenLink does not unlock, so the Unlock below is exchange
  // 1.
  keyboard->SetFaults({{.kind = SimFaultKind::WriteFailure, .exchange = 3, .error = ERROR_GEN_FAILURE}});
  ASSERT_TRUE(OpenLink(keyboard->Path()));
  EXPECT_EQ(Unlock(), 0u);                     // exchange 1
  EXPECT_EQ(GetInfo(), 0u);                    // exchange 2
  EXPECT_EQ(GetInfo(), ERROR_GEN_FAILURE);     // exchange 3, every attempt
  EXPECT_EQ(link.writeStatus, LINK_COMMAND_WRITE_FAILED);
  // The fault belongs to one exchange. The link and the unlocked state survive it, so the next
  // command works without opening again.
  EXPECT_EQ(GetInfo(), 0u);                    // exchange 4
}

TEST_F(SimKeyboardTest, LatencyIsPausedPerReport) {
  SimKeyboardConfig config = KeyboardConfig();
  config.latencyMs = 3;
  auto keyboard = AddKeyboard(config);
  OpenAndUnlock(keyboard);
  ASSERT_EQ(GetInfo(), 0u);
  // Command write, acknowledgement, response, final acknowledgement.
  EXPECT_EQ(PausesOf(3), 4u);
}

TEST_F(SimKeyboardTest, UnplugAndPlugNotify) {
  auto keyboard = AddKeyboard();
  const std::string path = keyboard->Path();
  ASSERT_TRUE(OpenLink(path));
  keyboard->Unplug();
  // The link opened before the removal is of no use any more, and the path cannot be opened until
  // the keyboard is back.
  EXPECT_EQ(Unlock(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(OpenLink(path));
  keyboard->Plug();
  EXPECT_TRUE(OpenLink(path));
  EXPECT_EQ(Unlock(), 0u);
  const std::vector<HidNotice> n = Notices();
  // The arrival when the keyboard was added, then the removal and the second arrival. The path
  // stays the same, since it was plugged back as it was.
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[1].kind, HidNoticeKind::Removal);
  EXPECT_EQ(n[2].kind, HidNoticeKind::Arrival);
  EXPECT_EQ(n[2].path, path);
}

TEST_F(SimKeyboardTest, FactoryImageComesFromTheHexResource) {
  // Intel HEX records: data length, address, type, data and a checksum that brings the sum of all
  // bytes to 0 modulo 256. In the first record the bytes add up to 0x1E, so 0xE2 is right; in the
  // third they add up to 0x2E, which needs 0xD2 and not 0xE3.
  const char hex[] =
      ":0400100001020304E2\r\n"
      ":02FFFE00AABB9C\r\n"
      ":0400200001020304E3\r\n"  // bad checksum: skipped
      ":00000001FF\r\n";
  // In place before AddKeyboard, which needs the resource for its memory, and under the number set
  // as factoryImage. The string's terminator is not part of the data, hence the - 1.
  ScopedResourceOverride text(u"HEX", 3999, hex, sizeof hex - 1);
  SimKeyboardConfig config = KeyboardConfig();
  config.factoryImage = 3999;
  auto keyboard = AddKeyboard(config);
  const std::vector<std::uint8_t> flash = keyboard->Flash();
  // Addresses no record writes stay 0xFF, such as this one just below the first record.
  EXPECT_EQ(flash[0x0F], 0xFF);
  EXPECT_EQ(flash[0x10], 0x01);
  EXPECT_EQ(flash[0x13], 0x04);
  // The record at 0xFFFE fills the last two bytes of the 64 KB, the highest addresses an image can
  // reach.
  EXPECT_EQ(flash[0xFFFE], 0xAA);
  EXPECT_EQ(flash[0xFFFF], 0xBB);
  // The record with the wrong checksum writes nothing, and the keyboard is still created from the
  // others.
  EXPECT_EQ(flash[0x20], 0xFF);
}

}  // namespace
}  // namespace fu::test
