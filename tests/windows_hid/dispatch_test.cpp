// On Windows the simulated bus (FLASHUPGRADE_HID=sim, or a backend installed
// with SetHidBackend) is served by the layer itself, as on linux; the
// system's interfaces are not mixed in.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/device_commands.h"
#include "device/device_transaction.h"
#include "device/hid_device.h"
#include "platform/clock.h"
#include "platform/hid.h"
#include "platform/hid_backend.h"
#include "sim/sim_bus.h"
#include "win32_calls.h"

namespace fu::test {
namespace {

std::vector<std::string> ListedPaths() {
  std::vector<std::string> paths;
  HidDeviceInfo* list = nullptr;
  DWORD count = 0;
  EnumerateHidDevices(&list, &count, 0, 0, 0);
  for (DWORD i = 0; i < count; ++i) {
    if (list[i].devicePath) paths.push_back(list[i].devicePath.get());
  }
  CloseHidDeviceList(list, count);
  FreeHidDeviceList(list);
  return paths;
}

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() : clockScope_(clock) {}
  void SetUp() override {
    SetEnvironment("FLASHUPGRADE_HID", nullptr);
    SetHidBackend(nullptr);
  }
  void TearDown() override {
    SetEnvironment("FLASHUPGRADE_HID", nullptr);
    SetHidBackend(nullptr);
  }

  FakeClock clock;
  ScopedClock clockScope_;
};

TEST_F(DispatchTest, AnInstalledBusIsServedByTheLayerAndTheKeyboardAnswers) {
  SimHidBus bus;
  SimKeyboardConfig config;
  config.identity = {0x3c51, 0x2020, 2};
  std::shared_ptr<SimKeyboard> keyboard = bus.AddKeyboard(config);
  SetHidBackend(&bus);

  // Only the bus: Wine's own interfaces are not listed.
  EXPECT_EQ(ListedPaths(), std::vector<std::string>{keyboard->Path()});

  HidDeviceInfo* list = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(EnumerateHidDevices(&list, &count, 0x3c51, 0x2020, 2));
  ASSERT_EQ(count, 1u);
  ASSERT_TRUE(list[0].devicePath);
  const std::string path = list[0].devicePath.get();
  EXPECT_EQ(list[0].attributes.VendorID, 0x3c51);
  EXPECT_EQ(list[0].caps.FeatureReportByteLength, 65);  // from the layer's own descriptor parser
  CloseHidDeviceList(list, count);
  FreeHidDeviceList(list);

  // A whole exchange through the device code.
  DeviceLink link;
  ResetLinkState(&link);
  ASSERT_TRUE(OpenHidDevice(path.c_str(), true, true, true, false, &link));
  link.isOpen = 1;
  ASSERT_EQ(DeviceTransaction(&link, CMD_UNLOCK, reinterpret_cast<const BYTE*>(UnlockCode), kUnlockCodeLength), 0u);
  BYTE scratch[kPayloadLength] = {};
  ASSERT_EQ(DeviceTransaction(&link, CMD_GET_INFO, scratch, kPayloadLength), 0u);
  EXPECT_EQ(link.replyReport[4], 7);
  EXPECT_EQ(link.replyReport[5], 4);
  EXPECT_EQ(link.replyReport[6], 17);
  EXPECT_EQ(link.replyReport[7], 5);
  CloseHidDevice(&link);
  EXPECT_EQ(bus.OpenHandleCount(), 0);
}

TEST_F(DispatchTest, TheEnvironmentChoosesBetweenTheSimulatedBusAndTheSystem) {
  SetEnvironment("FLASHUPGRADE_HID", "sim");
  SetHidBackend(nullptr);
  EXPECT_EQ(GetHidBackend(), &DefaultSimHidBus());
  HidDeviceInfo* list = nullptr;
  DWORD count = 0;
  EXPECT_TRUE(EnumerateHidDevices(&list, &count, 0x3c51, 0x2020, 2));  // the default bus's keyboard
  CloseHidDeviceList(list, count);
  FreeHidDeviceList(list);

  SetEnvironment("FLASHUPGRADE_HID", nullptr);
  SetHidBackend(nullptr);
  EXPECT_EQ(GetHidBackend(), nullptr);  // the system serves the calls
  list = nullptr;
  count = 0;
  EXPECT_FALSE(EnumerateHidDevices(&list, &count, 0x3c51, 0x2020, 2));
  CloseHidDeviceList(list, count);
  FreeHidDeviceList(list);
  EXPECT_FALSE(ListedPaths().empty());  // Wine's interfaces
}

TEST_F(DispatchTest, TheLayersHandlesStayWithItWhenTheChoiceChanges) {
  // A system handle, opened while the system is in use ...
  std::vector<std::string> systemPaths = ListedPaths();
  ASSERT_FALSE(systemPaths.empty());
  HidDeviceInfo systemRecord;
  ASSERT_TRUE(OpenHidDevice(systemPaths[0].c_str(), false, false, false, false, &systemRecord));
  const USHORT systemVendor = systemRecord.attributes.VendorID;

  // ... and a layer handle, opened while a bus is installed.
  SimHidBus bus;
  SimKeyboardConfig config;
  config.identity = {0x3d18, 0x25e0, 2};
  std::shared_ptr<SimKeyboard> keyboard = bus.AddKeyboard(config);
  SetHidBackend(&bus);
  HidDeviceInfo simRecord;
  ASSERT_TRUE(OpenHidDevice(keyboard->Path().c_str(), true, true, false, false, &simRecord));

  // The layer's handle answers whichever is in use; a system handle only
  // while the system is (the layer refuses what it does not know, as on
  // linux).
  for (bool system : {false, true}) {
    SCOPED_TRACE(system ? "system in use" : "bus in use");
    SetHidBackend(system ? nullptr : &bus);
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    HIDP_CAPS caps{};
    EXPECT_EQ(HidD_GetAttributes(systemRecord.handle, &attributes), system ? TRUE : FALSE);
    EXPECT_EQ(HidP_GetCaps(systemRecord.preparsedData, &caps),
              system ? HIDP_STATUS_SUCCESS : HIDP_STATUS_INVALID_PREPARSED_DATA);
    if (system) {
      EXPECT_EQ(attributes.VendorID, systemVendor);
    }
    ASSERT_TRUE(HidD_GetAttributes(simRecord.handle, &attributes));
    EXPECT_EQ(attributes.VendorID, 0x3d18);
    EXPECT_EQ(HidP_GetCaps(simRecord.preparsedData, &caps), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(caps.FeatureReportByteLength, 65);
  }

  // Closing goes to the owner of each handle.
  CloseHidDevice(&simRecord);
  EXPECT_EQ(bus.OpenHandleCount(), 0);
  CloseHidDevice(&systemRecord);
  EXPECT_EQ(systemRecord.handle, INVALID_HANDLE_VALUE);
}

}  // namespace
}  // namespace fu::test
