// The device code (discovery, open, exchanges, commands) over the hidraw
// backend, with the simulated keyboard behind a umockdev testbed.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "device/device_commands.h"
#include "device/device_transaction.h"
#include "device/hid_device.h"
#include "engine/keyboard_survey.h"
#include "linux/linux_hid.h"
#include "linux_hid/hid_testbed.h"
#include "linux_hid/notice_log.h"
#include "linux_hid/testbed_keyboard.h"
#include "sim/keyboard_image.h"
#include "platform/clock.h"
#include "platform/hid_backend.h"
#include "platform/hid_names.h"
#include "platform/utf.h"

namespace fu {
namespace {

using test::HidTestbed;
using test::NoticeLog;
using test::TestbedKeyboard;

struct Identity {
  std::uint16_t vendorId;
  std::uint16_t productId;
  const char* pattern;  // as the detection looks for it
};
const Identity kIdentities[] = {
    {0x3d18, 0x25e0, "vid_3d18&pid_25e0&mi_02"},
    {0x3c51, 0x2020, "vid_3c51&pid_2020&mi_02"},
};

SimKeyboardConfig KeyboardConfig(const Identity& identity) {
  SimKeyboardConfig config;
  config.identity = SimIdentity{identity.vendorId, identity.productId, 2};
  config.versionNumber = 0x0210;
  config.firmware[0] = 7;
  config.firmware[1] = 4;
  config.firmware[2] = 17;
  config.modelCode = 12;  // an 8 KB image
  config.serial = "KB-UMOCKDEV-0123456789ABCDEF-XYZ";
  return config;
}

class LinuxHidDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HidTestbed::InMockEnvironment()) << "run under umockdev-wrapper";
    backend_ = CreateLinuxHidBackend();
    SetHidBackend(backend_.get());
  }
  void TearDown() override {
    SetHidBackend(nullptr);
    backend_.reset();
  }

  // The one entry of an enumeration that holds a path; its path and
  // attributes, and the number of entries.
  struct Found {
    bool result = false;
    DWORD count = 0;
    int withPath = 0;
    std::string path;
    HIDD_ATTRIBUTES attributes{};
  };
  Found Enumerate(std::uint16_t vendorId, std::uint16_t productId, std::int8_t interfaceNumber) {
    Found found;
    HidDeviceInfo* list = nullptr;
    found.result = EnumerateHidDevices(&list, &found.count, vendorId, productId, interfaceNumber);
    for (DWORD i = 0; i < found.count; ++i) {
      if (!list[i].devicePath) continue;
      ++found.withPath;
      found.path = list[i].devicePath.get();
      found.attributes = list[i].attributes;
    }
    CloseHidDeviceList(list, found.count);
    FreeHidDeviceList(list);
    return found;
  }

  FakeClock clock_;
  ScopedClock scopedClock_{clock_};
  HidTestbed testbed_;  // before the backend: created first, gone last
  std::unique_ptr<HidBackend> backend_;
};

TEST_F(LinuxHidDeviceTest, EachIdentityIsFoundOnItsInterfaceTwo) {
  std::vector<std::unique_ptr<TestbedKeyboard>> keyboards;
  for (const auto& identity : kIdentities) {
    keyboards.push_back(std::make_unique<TestbedKeyboard>(testbed_, KeyboardConfig(identity)));
    keyboards.back()->Plug();
  }
  // The keyboard's other interface, which the detection must not take.
  test::UsbHidIdentity keys{0x3d18, 0x25e0, 0, 0x0210};
  testbed_.Add(keys, keyboards[0].get());

  for (const auto& identity : kIdentities) {
    SCOPED_TRACE(identity.pattern);
    Found found = Enumerate(identity.vendorId, identity.productId, 2);
    EXPECT_TRUE(found.result);
    EXPECT_EQ(found.count, 3u);  // every interface visited
    EXPECT_EQ(found.withPath, 1);
    EXPECT_NE(PathContainsNoCase(found.path.c_str(), identity.pattern), nullptr) << found.path;
    EXPECT_EQ(found.attributes.VendorID, identity.vendorId);
    EXPECT_EQ(found.attributes.ProductID, identity.productId);
    EXPECT_EQ(found.attributes.VersionNumber, 0x0210);
  }
  Found absent = Enumerate(0x0f2b, 0x0076, 2);
  EXPECT_FALSE(absent.result);
  EXPECT_EQ(absent.withPath, 0);
}

// Detection's road: find, open for reading and writing, unlock, read version
// and model code, read the serial, then a transfer's header and first blocks.
TEST_F(LinuxHidDeviceTest, OpenUnlockVersionSerialAndBlocks) {
  for (const auto& identity : kIdentities) {
    SCOPED_TRACE(identity.pattern);
    TestbedKeyboard keyboard(testbed_, KeyboardConfig(identity));
    keyboard.Plug();
    Found found = Enumerate(identity.vendorId, identity.productId, 2);
    ASSERT_EQ(found.withPath, 1);

    DeviceLink link;
    ASSERT_TRUE(OpenHidDevice(found.path.c_str(), true, true, false, false, &link));
    link.isOpen = 1;
    EXPECT_EQ(link.caps.FeatureReportByteLength, 65);

    EXPECT_EQ(DeviceTransaction(&link, CMD_UNLOCK, reinterpret_cast<const BYTE*>(UnlockCode),
                                kUnlockCodeLength),
              0u);
    BYTE zeros[kPayloadLength] = {};
    ASSERT_EQ(DeviceTransaction(&link, CMD_GET_INFO, zeros, kPayloadLength), 0u);
    EXPECT_EQ(link.replyReport[kInfoMajorOffset], 7);
    EXPECT_EQ(link.replyReport[kInfoMinorOffset], 4);
    EXPECT_EQ(link.replyReport[kInfoBuildOffset], 17);
    EXPECT_EQ(link.replyReport[kInfoModelCodeOffset], 12);

    BYTE scratch[kCommandScratchSize] = {};
    WCHAR serial[33] = {};
    ASSERT_TRUE(ReadDeviceSerial(&link, CommandScratchSpan(scratch), serial));
    EXPECT_EQ(std::u16string(serial), u"KB-UMOCKDEV-0123456789ABCDEF-XYZ");

    // Header of an 8 KB image in 32-byte blocks, then three blocks.
    std::vector<BYTE> image(0x2000, 0x5A);
    BYTE header[kPayloadLength] = {0x01, 0x00, 0x20, 0x00, 0x01, 0x00, 0x00, 32};
    const std::uint16_t check = ComputeCheckValue(image.data(), image.size());
    header[8] = static_cast<BYTE>(check & 0xFF);
    header[9] = static_cast<BYTE>(check >> 8);
    ASSERT_EQ(DeviceTransaction(&link, CMD_TRANSFER_BEGIN, header, kPayloadLength), 0u);
    for (int k = 0; k < 3; ++k) {
      BYTE block[kPayloadLength] = {static_cast<BYTE>(k), 0};
      std::memcpy(block + 2, image.data() + k * 32, 32);
      EXPECT_EQ(DeviceTransaction(&link, CMD_TRANSFER_BLOCK, block, kPayloadLength), 0u) << k;
    }
    EXPECT_EQ(keyboard.Keyboard().Stats().blocksAccepted, 3);
    EXPECT_EQ(link.readStatus, LINK_OK);
    EXPECT_EQ(link.writeStatus, LINK_OK);
    CloseHidDevice(&link);
  }
}


// The command line's survey through hidraw: every keyboard, the first
// identity's first, each asked under its own lock, and each named by its
// node as the system names it.
TEST_F(LinuxHidDeviceTest, TheSurveyAsksEveryKeyboardAndNamesItsNode) {
  std::vector<std::unique_ptr<TestbedKeyboard>> keyboards;
  for (const auto& identity : {kIdentities[1], kIdentities[0]}) {
    SimKeyboardConfig config = KeyboardConfig(identity);
    config.serial = "KB-UMOCKDEV-" + std::to_string(identity.vendorId);
    keyboards.push_back(std::make_unique<TestbedKeyboard>(testbed_, config));
    keyboards.back()->Plug();
  }
  const std::vector<SurveyedKeyboard> found = SurveyKeyboards();
  ASSERT_EQ(found.size(), 2u);
  for (std::size_t i = 0; i < found.size(); ++i) {
    const Identity& identity = kIdentities[i];
    const TestbedKeyboard& keyboard = *keyboards[1 - i];
    SCOPED_TRACE(identity.pattern);
    ASSERT_TRUE(found[i].Answered());
    EXPECT_NE(PathContainsNoCase(found[i].path.c_str(), identity.pattern), nullptr) << found[i].path;
    EXPECT_EQ(HidSystemName(found[i].path), "/dev/hidraw" + std::to_string(keyboard.Node()));
    EXPECT_EQ(VersionText(found[i].version), "7.4.17");
    EXPECT_EQ(found[i].model, 12);
    EXPECT_EQ(found[i].serial, Utf8ToUtf16("KB-UMOCKDEV-" + std::to_string(identity.vendorId)));
  }
}

// A whole (small) image: the keyboard reprograms itself, leaves, shows up
// under its boot identity, then under its own with the new version. Every
// move comes as a notice with the interface path, and the path of the last
// arrival opens the reprogrammed keyboard.
TEST_F(LinuxHidDeviceTest, ReprogrammingIsSeenAsRemovalAndArrivalNotices) {
#if defined(__SANITIZE_THREAD__)
  // umockdev's preload library sends every sysfs access of the process
  // through one buffer of its own; under ThreadSanitizer's timing the
  // monitor thread's reads then sometimes fail, and notices come out wrong
  // or late. A fault of the test bed: the plain and AddressSanitizer runs
  // cover this test.
  GTEST_SKIP() << "umockdev's path redirection races under ThreadSanitizer";
#endif
  SimKeyboardConfig config = KeyboardConfig(kIdentities[0]);
  config.leaveDelayMs = 100;
  config.comeback = {{1000, SimIdentity{0x0f2b, 0x0076, 2}}, {4000, config.identity}};
  TestbedKeyboard keyboard(testbed_, config);
  keyboard.Plug();
  NoticeLog log;
  int token = backend_->Subscribe(log.Callback());

  const std::string oldPath = testbed_.PathOf(keyboard.Node());
  DeviceLink link;
  ASSERT_TRUE(OpenHidDevice(oldPath.c_str(), true, true, false, false, &link));
  link.isOpen = 1;
  ASSERT_EQ(DeviceTransaction(&link, CMD_UNLOCK, reinterpret_cast<const BYTE*>(UnlockCode),
                              kUnlockCodeLength),
            0u);
  std::vector<BYTE> image(0x2000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<BYTE>(i * 7 + 3);
  test::WriteKeyboardTrailer(image, 56);  // with version 7.4.18
  BYTE header[kPayloadLength] = {0x01, 0x00, 0x20, 0x00, 0x01, 0x00, 0x00, 32};
  const std::uint16_t check = ComputeCheckValue(image.data(), image.size());
  header[8] = static_cast<BYTE>(check & 0xFF);
  header[9] = static_cast<BYTE>(check >> 8);
  ASSERT_EQ(DeviceTransaction(&link, CMD_TRANSFER_BEGIN, header, kPayloadLength), 0u);
  for (int k = 0; k < 256; ++k) {
    BYTE block[kPayloadLength] = {static_cast<BYTE>(k & 0xFF), static_cast<BYTE>(k >> 8)};
    std::memcpy(block + 2, image.data() + k * 32, 32);
    ASSERT_EQ(DeviceTransaction(&link, CMD_TRANSFER_BLOCK, block, kPayloadLength), 0u) << k;
  }

  clock_.Advance(200);
  keyboard.Pump();  // leaves
  ASSERT_TRUE(log.WaitFor(1));
  // The old handle no longer reaches it.
  BYTE zeros[kPayloadLength] = {};
  EXPECT_NE(DeviceTransaction(&link, CMD_GET_INFO, zeros, kPayloadLength), 0u);
  CloseHidDevice(&link);

  clock_.Advance(1000);
  keyboard.Pump();  // boot identity
  ASSERT_TRUE(log.WaitFor(2));
  clock_.Advance(4000);
  keyboard.Pump();  // its own identity again
  ASSERT_TRUE(log.WaitFor(4));
  backend_->Unsubscribe(token);

  auto notices = log.Notices();
  ASSERT_EQ(notices.size(), 4u);
  EXPECT_EQ(notices[0].kind, HidNoticeKind::Removal);
  EXPECT_EQ(notices[0].path, oldPath);
  EXPECT_EQ(notices[1].kind, HidNoticeKind::Arrival);
  EXPECT_NE(PathContainsNoCase(notices[1].path.c_str(), "vid_0f2b&pid_0076&mi_02"), nullptr);
  EXPECT_EQ(notices[2].kind, HidNoticeKind::Removal);
  EXPECT_EQ(notices[2].path, notices[1].path);
  EXPECT_EQ(notices[3].kind, HidNoticeKind::Arrival);
  EXPECT_NE(PathContainsNoCase(notices[3].path.c_str(), "vid_3d18&pid_25e0&mi_02"), nullptr);

  DeviceLink again;
  ASSERT_TRUE(OpenHidDevice(notices[3].path.c_str(), true, true, false, false, &again));
  again.isOpen = 1;
  ASSERT_EQ(DeviceTransaction(&again, CMD_UNLOCK, reinterpret_cast<const BYTE*>(UnlockCode),
                              kUnlockCodeLength),
            0u);
  ASSERT_EQ(DeviceTransaction(&again, CMD_GET_INFO, zeros, kPayloadLength), 0u);
  EXPECT_EQ(again.replyReport[kInfoMajorOffset], 7);
  EXPECT_EQ(again.replyReport[kInfoMinorOffset], 4);
  EXPECT_EQ(again.replyReport[kInfoBuildOffset], 18);
  CloseHidDevice(&again);
}

}  // namespace
}  // namespace fu
