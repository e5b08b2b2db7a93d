// The keyboard lock's key over the hidraw backend: the USB device's serial
// attribute when it has one, else the USB device's place (its sysfs name),
// which stays while the keyboard restarts under another identity on the
// same port.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device/hid_device.h"
#include "engine/keyboard_lock.h"
#include "linux/linux_hid.h"
#include "linux_hid/hid_testbed.h"
#include "linux_hid/silent_responder.h"
#include "platform/hid.h"
#include "platform/hid_backend.h"
#include "platform/utf.h"

namespace fu {
namespace {

using test::HidTestbed;

class KeyboardLockKeyOnHidrawTest : public ::testing::Test {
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

  static test::UsbHidIdentity Identity(std::uint16_t productId) {
    test::UsbHidIdentity identity;
    identity.vendorId = productId == 0x2020 ? 0x3c51 : 0x0f2b;
    identity.productId = productId;
    return identity;
  }

  // What the layer tells of node N, opened as the detection opens it.
  struct Seen {
    std::string serial;  // "" when HidD_GetSerialNumberString fails
    std::string port;
    std::string key;
  };
  Seen Open(int number) {
    Seen seen;
    DeviceLink link;
    EXPECT_TRUE(OpenHidDevice(testbed_.PathOf(number).c_str(), true, true, true, false, &link));
    WCHAR buffer[128] = {};
    if (HidD_GetSerialNumberString(link.handle, buffer, sizeof buffer)) seen.serial = Utf16ToUtf8(buffer);
    seen.port = HidHandleUsbPort(link.handle, link.devicePath.get());
    seen.key = KeyboardLockKey(link);
    CloseHidDevice(&link);
    return seen;
  }

  test::SilentResponder responder_;  // outlives the testbed, which answers through it
  HidTestbed testbed_;               // before the backend: created first, gone last
  std::unique_ptr<HidBackend> backend_;
};

TEST_F(KeyboardLockKeyOnHidrawTest, AKeyboardWithASerialIsKeyedByIt) {
  const int number = testbed_.Add(Identity(0x2020), &responder_, -1, "KB-0042-ABCDEF");
  const Seen seen = Open(number);
  EXPECT_EQ(seen.serial, "KB-0042-ABCDEF");
  EXPECT_EQ(seen.port, "1-" + std::to_string(number + 1));
  EXPECT_EQ(seen.key.rfind("sn-KB_0042_ABCDEF-", 0), 0u) << seen.key;

  const int elsewhere = testbed_.Add(Identity(0x2020), &responder_, -1, "KB-0042-ABCDEF");
  EXPECT_EQ(Open(elsewhere).key, seen.key) << "the same keyboard on another port";
}

TEST_F(KeyboardLockKeyOnHidrawTest, AKeyboardWithoutASerialIsKeyedByItsPort) {
  const int number = testbed_.Add(Identity(0x2020), &responder_);
  const Seen seen = Open(number);
  EXPECT_EQ(seen.serial, "");
  const std::string port = "1-" + std::to_string(number + 1);
  EXPECT_EQ(seen.port, port);
  EXPECT_EQ(seen.key.rfind("port-1_" + std::to_string(number + 1) + "-", 0), 0u) << seen.key;

  // It restarts as its loader on the same port, then comes back.
  testbed_.Remove(number);
  testbed_.Add(Identity(0x0076), &responder_, number);
  EXPECT_EQ(Open(number).key, seen.key);
  testbed_.Remove(number);
  testbed_.Add(Identity(0x2020), &responder_, number);
  EXPECT_EQ(Open(number).key, seen.key);

  const int other = testbed_.Add(Identity(0x2020), &responder_);
  EXPECT_NE(Open(other).key, seen.key) << "a second keyboard on another port";
}

TEST_F(KeyboardLockKeyOnHidrawTest, AHidDeviceWithoutAUsbParentIsKeyedByItsPath) {
  const int number = testbed_.AddNonUsb(0x3c51, 0x2020, &responder_);
  const Seen seen = Open(number);
  EXPECT_EQ(seen.serial, "");
  EXPECT_EQ(seen.port, "");
  EXPECT_EQ(seen.key.rfind("path-", 0), 0u) << seen.key;
}

}  // namespace
}  // namespace fu
