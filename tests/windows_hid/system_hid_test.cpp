// The public HID calls on the system's own SetupAPI and HID.DLL, against
// the HID interfaces Wine lists itself (its virtual mouse and keyboard,
// vendor 845E). No keyboard of ours is present.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "device/hid_access_hint.h"
#include "device/hid_device.h"
#include "platform/hid.h"
#include "platform/hid_backend.h"
#include "platform/utf.h"
#include "win32_calls.h"

namespace fu::test {
namespace {

// Runs the HID calls with the simulated bus and any installed backend switched off, so the answers
// come from the running system. WalkHidClass collects the interface paths, and the tests open
// these directly or through the device code and compare the two views. At least one HID interface
// must be present, and some checks also need one of vendor 845E. The number of interfaces is
// compared between separate walks, so it must not change during a test.
constexpr std::uint16_t kWineVendor = 0x845E;
// In lower case because it is compared with the output of Lower. It has 39 characters, and sizeof
// gives 40 because it counts the terminator.
constexpr char kHidClassSuffix[] = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";

std::string Lower(std::string s) {
  // tolower is undefined for negative values, which UTF-8 bytes above 0x7F would be where char is
  // signed; hence the cast to unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The system's interfaces: no simulated bus, no installed backend.
class SystemHidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both the variable and an installed backend are cleared, so neither can take the calls away
    // from the system.
    SetEnvironment("FLASHUPGRADE_HID", nullptr);
    SetHidBackend(nullptr);
  }
  void TearDown() override { SetHidBackend(nullptr); }

  // The SetupAPI walk of the HID class through the layer's calls.
  static std::vector<std::string> WalkHidClass() {
    std::vector<std::string> paths;
    GUID hid;
    HidD_GetHidGuid(&hid);
    HDEVINFO set = SetupDiGetClassDevsW(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the next line leaves with an empty list.
    EXPECT_NE(set, INVALID_HANDLE_VALUE);
    if (set == INVALID_HANDLE_VALUE) return paths;
    // The loop has no bound of its own: it ends when the enumeration fails, and
    // ERROR_NO_MORE_ITEMS is the one regular reason for that.
    for (DWORD index = 0;; ++index) {
      SP_DEVICE_INTERFACE_DATA data{};
      // SetupAPI tells the structure's version by cbSize and refuses the call if it is not set.
      data.cbSize = sizeof data;
      if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hid, index, &data)) {
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS) << "index " << index;
        break;
      }
      EXPECT_TRUE(data.InterfaceClassGuid == hid);
      DWORD required = 0;
      // The first call has no buffer and is meant to fail: it only reports the size needed, in
      // bytes. The second call then fetches the path.
      EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr));
      EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
      EXPECT_GT(required, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W));
      // Rounds up to whole words: 86 bytes give 22 words, or 88 bytes. The 32-bit elements also
      // align the structure placed in the buffer.
      std::vector<std::uint32_t> buffer(required / 4 + 1);
      auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
      // This is the size of the fixed structure, not of the buffer, whose length is passed
      // separately as required.
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
      EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
      paths.push_back(Utf16ToUtf8(detail->DevicePath));
    }
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    return paths;
  }
};

TEST_F(SystemHidTest, TheHidClassWalkGivesInterfacePaths) {
  const std::vector<std::string> paths = WalkHidClass();
  ASSERT_FALSE(paths.empty()) << "Wine lists its virtual HID devices";
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    // rfind with start position 0 can match only at the front, so this is a test for the prefix.
    EXPECT_EQ(path.rfind("\\\\?\\", 0), 0u);
    const std::string lower = Lower(path);
    EXPECT_NE(lower.find("hid#"), std::string::npos);
    // Fatal, because with a shorter path the subtraction below would wrap around and substr would
    // throw.
    ASSERT_GT(lower.size(), sizeof kHidClassSuffix);
    EXPECT_EQ(lower.substr(lower.size() - (sizeof kHidClassSuffix - 1)), kHidClassSuffix);
  }
  EXPECT_EQ(GetHidBackend(), nullptr);  // the system serves the calls
}

TEST_F(SystemHidTest, EveryInterfaceAnswersAQueryOnlyOpen) {
  int wineDevices = 0;
  for (const std::string& path : WalkHidClass()) {
    SCOPED_TRACE(path);
    // Access 0 asks for neither reading nor writing. Windows keeps mice and keyboards to itself
    // for input, but lets such a query-only open through.
    HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << "error " << GetLastError();

    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    ASSERT_TRUE(HidD_GetAttributes(handle, &attributes));
    EXPECT_EQ(attributes.Size, sizeof attributes);
    // The comparison adds 1 for a match and 0 otherwise.
    wineDevices += attributes.VendorID == kWineVendor;
    char identity[32];
    // The path must name the same device as its attributes: vendor 0x845E has to appear as
    // "vid_845e", with four digits and in lower case like the path after Lower.
    std::snprintf(identity, sizeof identity, "vid_%04x&pid_%04x", attributes.VendorID, attributes.ProductID);
    EXPECT_NE(Lower(path).find(identity), std::string::npos);

    PHIDP_PREPARSED_DATA preparsed = nullptr;
    // The system allocates this block; the HidP calls below read from it, so it is freed only
    // after the loop.
    ASSERT_TRUE(HidD_GetPreparsedData(handle, &preparsed));
    HIDP_CAPS caps{};
    ASSERT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
    EXPECT_NE(caps.UsagePage, 0);
    EXPECT_GT(caps.InputReportByteLength, 0);  // a mouse or a keyboard reports input

    // The capability tables hold as many entries as the counts promise.
    const struct {
      HIDP_REPORT_TYPE kind;
      USHORT buttons, values;
    } kinds[] = {{HidP_Input, caps.NumberInputButtonCaps, caps.NumberInputValueCaps},
                 {HidP_Output, caps.NumberOutputButtonCaps, caps.NumberOutputValueCaps},
                 {HidP_Feature, caps.NumberFeatureButtonCaps, caps.NumberFeatureValueCaps}};
    for (const auto& k : kinds) {
      SCOPED_TRACE(static_cast<int>(k.kind));
      // One entry more than promised, so that the vector has a first element even when the count
      // is 0.
      std::vector<HIDP_BUTTON_CAPS> buttons(k.buttons + 1u);
      // n goes in as the room in the table and comes back as the number of entries filled, so it
      // is set again before the value table.
      USHORT n = k.buttons;
      if (n > 0) {
        EXPECT_EQ(HidP_GetButtonCaps(k.kind, buttons.data(), &n, preparsed), HIDP_STATUS_SUCCESS);
        EXPECT_EQ(n, k.buttons);
        EXPECT_GT(HidP_MaxUsageListLength(k.kind, buttons[0].UsagePage, preparsed), 0u);
      }
      std::vector<HIDP_VALUE_CAPS> values(k.values + 1u);
      n = k.values;
      if (n > 0) {
        EXPECT_EQ(HidP_GetValueCaps(k.kind, values.data(), &n, preparsed), HIDP_STATUS_SUCCESS);
        EXPECT_EQ(n, k.values);
        EXPECT_GT(values[0].BitSize, 0);
      }
    }
    EXPECT_TRUE(HidD_FreePreparsedData(preparsed));
    EXPECT_TRUE(CloseHandle(handle));
  }
  EXPECT_GT(wineDevices, 0) << "Wine's virtual mouse and keyboard (845E)";
}

TEST_F(SystemHidTest, TheDeviceCodeOpensEveryInterfaceAndFindsNoKeyboardOfOurs) {
  // Counted independently of the device code, as the measure for both enumerations below.
  const std::size_t present = WalkHidClass().size();

  HidDeviceInfo* list = nullptr;
  DWORD count = 0;
  // With zeros for the filters every interface is taken, as the count and the loop over the
  // entries check.
  ASSERT_TRUE(EnumerateHidDevices(&list, &count, 0, 0, 0));
  EXPECT_EQ(count, present);
  int wineDevices = 0;
  for (DWORD i = 0; i < count; ++i) {
    const HidDeviceInfo& entry = list[i];
    ASSERT_TRUE(entry.devicePath) << "entry " << i;
    EXPECT_NE(entry.handle, INVALID_HANDLE_VALUE);
    EXPECT_NE(entry.preparsedData, nullptr);
    EXPECT_EQ(entry.attributes.Size, sizeof(HIDD_ATTRIBUTES));
    EXPECT_GT(entry.caps.InputReportByteLength, 0);
    wineDevices += entry.attributes.VendorID == kWineVendor;
  }
  EXPECT_GT(wineDevices, 0);
  // The handles are closed through the list's entries, so this comes before the list itself is
  // freed.
  CloseHidDeviceList(list, count);
  FreeHidDeviceList(list);

  for (const KeyboardUsbIdentity& identity : kKeyboardUsbIdentities) {
    SCOPED_TRACE(identity.vendorId);
    // The pointer still refers to the list freed before, so it is cleared for the next call.
    list = nullptr;
    count = 0;
    // A search without a match returns false but still hands back a list, which has to be closed
    // and freed like a full one.
    EXPECT_FALSE(EnumerateHidDevices(&list, &count, identity.vendorId, identity.productId, 2));
    EXPECT_EQ(count, present);  // every interface visited, none opened
    for (DWORD i = 0; i < count; ++i) EXPECT_FALSE(list[i].devicePath);
    CloseHidDeviceList(list, count);
    FreeHidDeviceList(list);
  }
}

// Wine's virtual devices hang below its own bus, not a USB device: their
// port is the instance part of their path, the same for every open of it.
// Their serial number string comes from the system, terminated in the buffer.
TEST_F(SystemHidTest, WithoutAUsbDeviceAboveItAnInterfacesPortIsItsInstance) {
  const std::vector<std::string> paths = WalkHidClass();
  ASSERT_FALSE(paths.empty());
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::size_t first = path.find('#'), second = path.find('#', first + 1),
                      third = path.find('#', second + 1);
    ASSERT_NE(third, std::string::npos);
    const std::string instance = Lower(path.substr(second + 1, third - second - 1));
    for (int open = 0; open < 2; ++open) {
      HANDLE handle =
          CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(handle, INVALID_HANDLE_VALUE);
      EXPECT_EQ(HidHandleUsbPort(handle, path.c_str()), instance);
      WCHAR serial[128];
      std::fill(std::begin(serial), std::end(serial), WCHAR{0x2A});
      if (HidD_GetSerialNumberString(handle, serial, sizeof serial - sizeof(WCHAR))) {
        EXPECT_NE(std::find(std::begin(serial), std::end(serial) - 1, WCHAR{0}), std::end(serial) - 1);
      }
      EXPECT_TRUE(CloseHandle(handle));
    }
  }
  EXPECT_EQ(HidHandleUsbPort(INVALID_HANDLE_VALUE, nullptr), "");
}

TEST_F(SystemHidTest, AnOverlappedOpenReopensWithTheSystem) {
  const std::vector<std::string> paths = WalkHidClass();
  ASSERT_FALSE(paths.empty());
  HidDeviceInfo record;
  ASSERT_TRUE(OpenHidDevice(paths[0].c_str(), false, false, true, false, &record));
  EXPECT_TRUE(record.openedOverlapped);
  EXPECT_NE(record.handle, INVALID_HANDLE_VALUE);
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  EXPECT_TRUE(HidD_GetAttributes(record.handle, &attributes));  // the new handle is a system one
  EXPECT_EQ(attributes.VendorID, record.attributes.VendorID);
  CloseHidDevice(&record);
  // Closing also resets the record, so it keeps no handle or pointer that is no longer valid.
  EXPECT_EQ(record.handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(record.preparsedData, nullptr);
}

TEST_F(SystemHidTest, FailuresCarryTheSystemError) {
  // A well-formed path to a device that is absent, so the open fails for want of the device and
  // not for its spelling.
  const std::string missing =
      "\\\\?\\hid#vid_3c51&pid_2020&mi_02#9&deadbeef&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  // Cleared first, so the code read afterwards must come from this open.
  SetLastError(0);
  EXPECT_EQ(CreateFileA(missing.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  // Saved at once, before another call can replace it. Either code is accepted for a missing
  // device.
  const DWORD openError = GetLastError();
  EXPECT_TRUE(openError == ERROR_FILE_NOT_FOUND || openError == ERROR_PATH_NOT_FOUND) << openError;

  HidDeviceInfo record;
  EXPECT_FALSE(OpenHidDevice(missing.c_str(), true, true, false, false, &record));
  EXPECT_FALSE(record.devicePath);
  EXPECT_EQ(record.handle, INVALID_HANDLE_VALUE);

  // A query-only handle carries no feature reports.
  const std::vector<std::string> paths = WalkHidClass();
  ASSERT_FALSE(paths.empty());
  HANDLE handle =
      CreateFileA(paths[0].c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // One byte for the report ID, here 0, and 64 for the data.
  std::uint8_t report[65] = {};
  SetLastError(0);
  EXPECT_FALSE(HidD_GetFeature(handle, report, sizeof report));
  // Only some error is required, as the exact code is left to the system.
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(CloseHandle(handle));
}

}  // namespace
}  // namespace fu::test
