// The stderr line against umockdev hidraw nodes, through the device code the
// detection uses (EnumerateHidDevices, OpenHidDevice, GetLastError). Root
// ignores file modes, so each case runs on a thread that gave up the
// capabilities that let it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/hid_access_hint.h"
#include "device/hid_device.h"
#include "linux/linux_hid.h"
#include "linux_hid/hid_testbed.h"
#include "linux_hid/silent_responder.h"
#include "platform/hid_backend.h"

namespace fu {
namespace {

using test::HidTestbed;
using test::SilentResponder;
using test::UsbHidIdentity;

// What the detection sees for one interface, seen as a user without rights
// over other users' files.
struct Attempt {
  bool ranAsUser = false;
  bool found = false;   // enumeration listed the interface
  bool opened = false;  // read/write open as the detection does it
  DWORD error = 0;
  bool reported = false;
  std::string written;
};

class AccessHintUmockdevTest : public ::testing::Test {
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

  int AddNode(const UsbHidIdentity& identity, mode_t mode) {
    int n = testbed_.Add(identity, &responders_.emplace_back());
    EXPECT_EQ(::chmod(testbed_.NodeFile(n).c_str(), mode), 0);
    return n;
  }

  // Enumerates the identity, opens the first entry for read and write as
  // the detection does, and on failure calls the report into a file.
  Attempt TryAsUser(const UsbHidIdentity& identity) {
    Attempt attempt;
    std::thread user([&] {
      if (!test::DropFileCapabilitiesOfThisThread()) return;
      attempt.ranAsUser = true;
      HidDeviceInfo* list = nullptr;
      DWORD count = 0;
      attempt.found = EnumerateHidDevices(&list, &count, identity.vendorId, identity.productId, 2) &&
                      count > 0 && list[0].devicePath;
      if (attempt.found) {
        const std::string path = list[0].devicePath.get();
        DeviceLink keyboard;
        attempt.opened = OpenHidDevice(path.c_str(), true, true, true, false, &keyboard);
        attempt.error = attempt.opened ? 0 : GetLastError();
        if (!attempt.opened) {
          std::FILE* out = std::tmpfile();
          attempt.reported = ReportHidOpenFailure(path.c_str(), attempt.error, out);
          std::rewind(out);
          char buffer[2048];
          attempt.written.assign(buffer, std::fread(buffer, 1, sizeof buffer, out));
          std::fclose(out);
        }
        CloseHidDevice(&keyboard);
      }
      if (list) {
        CloseHidDeviceList(list, count);
        FreeHidDeviceList(list);
      }
    });
    user.join();
    return attempt;
  }

  std::deque<SilentResponder> responders_;
  HidTestbed testbed_;  // before the backend: created first, gone last
  std::unique_ptr<HidBackend> backend_;
};

TEST_F(AccessHintUmockdevTest, ANodeTheUserMayNotOpenIsFoundAndNamedWithTheFix) {
  const UsbHidIdentity kIdentities[] = {
      {0x3d18, 0x25e0, 2, 0x0100}, {0x3c51, 0x2020, 2, 0x0100}, {0x0f2b, 0x0076, 2, 0x0100}};
  for (const UsbHidIdentity& identity : kIdentities) {
    SCOPED_TRACE(testing::Message() << std::hex << identity.vendorId << ":" << identity.productId);
    const int n = AddNode(identity, 0);  // as root:root 0600 is to a user
    const Attempt attempt = TryAsUser(identity);
    if (!attempt.ranAsUser) GTEST_SKIP() << "cannot give up file capabilities here";
    // Found (query-only enumeration needs no rights), not opened: the
    // not-found path of the detection, with its one line.
    EXPECT_TRUE(attempt.found);
    EXPECT_FALSE(attempt.opened);
    EXPECT_EQ(attempt.error, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(attempt.reported);
    const std::string node = "/dev/hidraw" + std::to_string(n);
    EXPECT_EQ(attempt.written,
              "flash-upgrade: the keyboard is connected but this user may not open it (" + node +
                  ": permission denied); install the udev rule 70-flash-upgrade.rules (the package "
                  "puts it in /usr/lib/udev/rules.d, by hand copy it to /etc/udev/rules.d), then "
                  "unplug and re-plug the keyboard.\n");
    testbed_.Remove(n);
  }
}

// What the rule does, uaccess giving the user read and write on the node:
// the same user then opens the keyboard, and nothing is written.
TEST_F(AccessHintUmockdevTest, ANodeTheUserMayOpenGivesNoLine) {
  const UsbHidIdentity identity{0x3d18, 0x25e0, 2, 0x0100};
  AddNode(identity, 0666);
  const Attempt attempt = TryAsUser(identity);
  if (!attempt.ranAsUser) GTEST_SKIP() << "cannot give up file capabilities here";
  EXPECT_TRUE(attempt.found);
  EXPECT_TRUE(attempt.opened);
  EXPECT_FALSE(attempt.reported);
  EXPECT_EQ(attempt.written, "");
}

// Another device the user may not open is none of the tool's business.
TEST_F(AccessHintUmockdevTest, AnotherDeviceTheUserMayNotOpenGivesNoLine) {
  const UsbHidIdentity other{0x046d, 0xc52b, 2, 0x0100};
  AddNode(other, 0);
  const Attempt attempt = TryAsUser(other);
  if (!attempt.ranAsUser) GTEST_SKIP() << "cannot give up file capabilities here";
  EXPECT_TRUE(attempt.found);
  EXPECT_FALSE(attempt.opened);
  EXPECT_EQ(attempt.error, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(attempt.reported);
  EXPECT_EQ(attempt.written, "");
}

// A node held by another program fails with another cause: no word about
// permissions (the fix would be wrong).
TEST_F(AccessHintUmockdevTest, ANodeInUseGivesNoPermissionLine) {
  const UsbHidIdentity identity{0x3c51, 0x2020, 2, 0x0100};
  const int n = AddNode(identity, 0666);
  DWORD error = 0;
  auto holder = backend_->Open(testbed_.PathOf(n), GENERIC_READ | GENERIC_WRITE, 0, false, &error);
  ASSERT_NE(holder, nullptr) << error;
  const Attempt attempt = TryAsUser(identity);
  if (!attempt.ranAsUser) GTEST_SKIP() << "cannot give up file capabilities here";
  EXPECT_FALSE(attempt.opened);
  EXPECT_EQ(attempt.error, ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(attempt.reported);
}

}  // namespace
}  // namespace fu
