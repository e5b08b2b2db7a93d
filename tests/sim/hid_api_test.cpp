// The SetupAPI / HID.DLL surface over a backend: device-information sets,
// handles, the report-descriptor parser, text conversion, backend choice.
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../device/device_test_support.h"
#include "common/hid_descriptor.h"
#include "test_env.h"

namespace fu::test {
namespace {

// --- Paths and device-information sets ----------------------------------------------

TEST(HidPathTest, MakeHidInterfacePathIsLowerCase) {
  // The whole path comes out in lower case, the caller's instance part included: "7&1A2B" becomes
  // "7&1a2b". Interface number 2 is written with two digits, as "mi_02".
  EXPECT_EQ(MakeHidInterfacePath(0x3D18, 0x25E0, 2, "7&1A2B&0&0000"),
            "\\\\?\\hid#vid_3d18&pid_25e0&mi_02#7&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}");
  GUID guid;
  HidD_GetHidGuid(&guid);
  // The same GUID as the text in braces at the end of the path above. The two must agree, because
  // the path names the interface class that HidD_GetHidGuid reports.
  const GUID expected = {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
  EXPECT_TRUE(guid == expected);
}

class HidApiTest : public SimBusTest {};

// The set is a copy of what was plugged in when it was made. A change on the bus between
// enumerating and asking for a path must not shift the indexes a caller is walking.
TEST_F(HidApiTest, DeviceInformationSetIsASnapshot) {
  auto first = AddKeyboard(KeyboardConfig(0x3d18, 0x25e0));
  GUID guid;
  HidD_GetHidGuid(&guid);
  // The set is taken between the two bus changes: the first keyboard is in it, the second is not.
  HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  auto second = AddKeyboard(KeyboardConfig(0x3c51, 0x2020));  // arrives after the snapshot
  first->Unplug();                                             // leaves after it

  SP_DEVICE_INTERFACE_DATA data{};
  // SetupAPI recognises the structure's version by cbSize, so it is filled in before the call.
  data.cbSize = sizeof data;
  // Index 0 is still the keyboard that has been unplugged, and index 1 does not exist although a
  // second keyboard is now on the bus.
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, &data));
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 1, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);

  // Size query, then the detail.
  const std::u16string expected = u"\\\\?\\hid#vid_3d18&pid_25e0&mi_02#8&2f1c3a7b&0&0002#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  // With no buffer the call fails on purpose and reports the size in bytes: the 4 bytes before
  // DevicePath plus the path and its terminator. The path here has 88 units, so 4 + 89 * 2 = 182.
  DWORD required = 0;
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(required, offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (expected.size() + 1) * 2);

  // Elements of 32 bits give the structure the alignment its DWORD needs. The division rounds
  // down, so one element is added: 182 / 4 + 1 = 46 elements, or 184 bytes.
  std::vector<std::uint32_t> buffer(required / 4 + 1);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  // One UTF-16 unit short: the call reports the lack of room and does not hand back a shortened
  // path as a success.
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required - 2, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // cbSize must be the size of the fixed structure, not the buffer's length or the offset of
  // DevicePath. With 4 the call fails even though the buffer is large enough.
  detail->cbSize = 4;
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
  EXPECT_EQ(std::u16string(detail->DevicePath), expected);

  // Destroying the set ends its handle. A second destroy and a later enumeration both fail instead
  // of reaching the released data.
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(HidApiTest, HandlesRefuseWhatTheyCannotDo) {
  auto keyboard = AddKeyboard();
  const std::string path = keyboard->Path();
  // The share mode 3 is FILE_SHARE_READ | FILE_SHARE_WRITE. An unknown path and a null path both
  // give INVALID_HANDLE_VALUE, not a null handle, so callers must compare with that value.
  EXPECT_EQ(CreateFileA("\\\\?\\hid#nothing", GENERIC_READ, 3, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 3, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);

  // Paths compare without regard to ASCII case, as on Windows.
  std::string upper = path;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, which a plain char can hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  HANDLE h = CreateFileA(upper.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BYTE report[65] = {};
  // A null buffer is refused although the length is right, and the next call is refused for its
  // length although the buffer is there. The 65 bytes are the report ID followed by 64 bytes of
  // data.
  EXPECT_FALSE(HidD_SetFeature(h, nullptr, 65));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(HidD_SetFeature(h, report, 64));  // the keyboard's reports are 65 bytes
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(CloseHandle(h));
  // From here on h is a closed handle. The calls that take it must look it up and fail, since its
  // value may still look like a valid pointer or number.
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(HidD_SetFeature(h, report, 65));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  HIDD_ATTRIBUTES attributes;
  EXPECT_FALSE(HidD_GetAttributes(h, &attributes));
  PHIDP_PREPARSED_DATA pp = nullptr;
  EXPECT_FALSE(HidD_GetPreparsedData(h, &pp));
  HIDP_CAPS caps;
  // Preparsed data must come from HidD_GetPreparsedData. A pointer to ordinary bytes is recognised
  // as foreign, so it is neither read as capabilities nor freed.
  EXPECT_EQ(HidP_GetCaps(reinterpret_cast<PHIDP_PREPARSED_DATA>(report), &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);
  EXPECT_FALSE(HidD_FreePreparsedData(reinterpret_cast<PHIDP_PREPARSED_DATA>(report)));
  // The failed opens above left no handle behind, and the double close did not push the count
  // below zero.
  EXPECT_EQ(bus.OpenHandleCount(), 0);
}

// --- Report descriptors ---------------------------------------------------------------

TEST(HidDescriptorTest, KeyboardFeatureReport) {
  SimKeyboard keyboard;
  const std::vector<std::uint8_t> d = keyboard.ReportDescriptor();
  HidParsedDescriptor p;
  ASSERT_TRUE(ParseHidReportDescriptor(d.data(), d.size(), &p));
  // The page and usage are those of the top-level collection, by which a program tells this
  // interface from the keyboard's others.
  EXPECT_EQ(p.caps.UsagePage, 0xFF00);
  EXPECT_EQ(p.caps.Usage, 1);
  // Lengths count the report ID byte even when the descriptor has no report IDs: 1 + 64 for
  // feature and 1 + 8 for input. A kind without any fields has length 0, not 1.
  EXPECT_EQ(p.caps.FeatureReportByteLength, 65);
  EXPECT_EQ(p.caps.InputReportByteLength, 9);
  EXPECT_EQ(p.caps.OutputReportByteLength, 0);
  // The 64 bytes share one usage, so they make a single value capability with a ReportCount of 64
  // instead of 64 capabilities.
  EXPECT_EQ(p.caps.NumberFeatureValueCaps, 1);
  EXPECT_EQ(p.caps.NumberFeatureButtonCaps, 0);
  ASSERT_EQ(p.valueCaps[HidP_Feature].size(), 1u);
  const HIDP_VALUE_CAPS& v = p.valueCaps[HidP_Feature][0];
  EXPECT_EQ(v.BitSize, 8);
  EXPECT_EQ(v.ReportCount, 64);
  EXPECT_EQ(v.LogicalMax, 255);
  EXPECT_EQ(v.NotRange.Usage, 2);
  EXPECT_EQ(v.ReportID, 0);
}

TEST(HidDescriptorTest, BootKeyboardWithReportIds) {
  const std::uint8_t d[] = {
      0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,              // Generic Desktop, Keyboard, Application
      0x85, 0x01,                                      // Report ID 1
      0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,              // Key codes E0..E7
      0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08,  // 8 one-bit fields
      0x81, 0x02,                                      // Input (Data, Var)
      0x95, 0x01, 0x75, 0x08, 0x81, 0x01,              // reserved byte (Constant)
      0x05, 0x08, 0x19, 0x01, 0x29, 0x05,              // LEDs 1..5
      0x95, 0x05, 0x75, 0x01, 0x91, 0x02,              // Output (Data, Var)
      0x95, 0x01, 0x75, 0x03, 0x91, 0x01,              // padding
      0x05, 0x07, 0x19, 0x00, 0x2A, 0xFF, 0x00,        // key array 0..255
      0x95, 0x06, 0x75, 0x08, 0x26, 0xFF, 0x00, 0x81, 0x00,  // Input (Data, Array)
      0x85, 0x02,                                      // Report ID 2
      0x06, 0x00, 0xFF, 0x09, 0x20, 0x09, 0x21,        // two vendor usages
      0x75, 0x10, 0x95, 0x02, 0xB1, 0x02,              // Feature: two 16-bit values
      0xC0,
  };
  HidParsedDescriptor p;
  ASSERT_TRUE(ParseHidReportDescriptor(d, sizeof d, &p));
  // The ID byte, 8 modifier bits, the reserved byte and 6 key slots make 9.
  EXPECT_EQ(p.caps.InputReportByteLength, 1 + 1 + 1 + 6);
  // The 5 LED bits and 3 padding bits fill one byte, and the ID byte comes on top.
  EXPECT_EQ(p.caps.OutputReportByteLength, 2);
  // Report 2 has two 16-bit values: 1 + 2 * 2 = 5. Fields of report 1 do not add to it, since
  // lengths are worked out per report ID.
  EXPECT_EQ(p.caps.FeatureReportByteLength, 5);
  // The modifiers and the key array. Constant fields take up room in the report but give no
  // capability, so the reserved byte is missing here and the LED padding is missing from the
  // output count.
  EXPECT_EQ(p.caps.NumberInputButtonCaps, 2);
  EXPECT_EQ(p.caps.NumberOutputButtonCaps, 1);
  EXPECT_EQ(p.caps.NumberFeatureValueCaps, 2);  // one per listed usage
  const HIDP_BUTTON_CAPS& modifiers = p.buttonCaps[HidP_Input][0];
  EXPECT_TRUE(modifiers.IsRange);
  EXPECT_EQ(modifiers.Range.UsageMin, 0xE0);
  EXPECT_EQ(modifiers.Range.UsageMax, 0xE7);
  EXPECT_EQ(modifiers.ReportID, 1);
  // Capabilities keep the order in which the usages were listed: 0x20 comes first, then 0x21. Both
  // carry the report ID in force at the Feature item.
  EXPECT_EQ(p.valueCaps[HidP_Feature][1].NotRange.Usage, 0x21);
  EXPECT_EQ(p.valueCaps[HidP_Feature][1].ReportID, 2);
}

// Each case breaks one rule. In the first, 0x06 announces two data bytes and one follows; the long
// item announces 16 and one follows. In the last, one field of 255 * 4095 bits is already about
// 130,000 bytes, more than the 16-bit length in HIDP_CAPS can hold.
TEST(HidDescriptorTest, MalformedDescriptorsAreRejected) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"truncated item", {0x06, 0x00}},
      {"unclosed collection", {0x09, 0x01, 0xA1, 0x01}},
      {"end without collection", {0xC0}},
      {"pop without push", {0xB4}},
      {"report id 0", {0x85, 0x00}},
      {"long item past the end", {0xFE, 0x10, 0x00, 0x01}},
      {"report too long", {0x75, 0xFF, 0x96, 0xFF, 0x0F, 0xB1, 0x02, 0xB1, 0x02}},
  };
  for (const Case& c : cases) {
    HidParsedDescriptor p;
    EXPECT_FALSE(ParseHidReportDescriptor(c.bytes.data(), c.bytes.size(), &p)) << c.what;
  }
  // No bytes at all is a valid descriptor without reports, so the caller gets zero lengths and not
  // an error.
  HidParsedDescriptor empty;
  EXPECT_TRUE(ParseHidReportDescriptor(nullptr, 0, &empty));
  EXPECT_EQ(empty.caps.FeatureReportByteLength, 0);
}

// A backend with one interface whose device sends the given descriptor.
class DescriptorBackend final : public HidBackend {
 public:
  explicit DescriptorBackend(std::vector<std::uint8_t> descriptor) : descriptor_(std::move(descriptor)) {}
  // The path carries the vendor, product and interface numbers that the enumeration below filters
  // by; without them the device would be passed over before its descriptor was read.
  std::vector<HidInterface> Enumerate() override { return {{"\\\\?\\hid#vid_3d18&pid_25e0&mi_02#odd"}}; }
  // The path and access rights are ignored, so opening succeeds for any path. Whatever fails in
  // the tests below therefore comes from the descriptor. The device holds its own copy of the
  // bytes and does not depend on the backend's vector.
  std::unique_ptr<HidDevice> Open(const std::string&, DWORD, DWORD, bool, DWORD*) override {
    struct Device final : HidDevice {
      explicit Device(std::vector<std::uint8_t> d) : descriptor(std::move(d)) {}
      std::uint16_t VendorId() const override { return 0x3d18; }
      std::uint16_t ProductId() const override { return 0x25e0; }
      std::uint16_t VersionNumber() const override { return 1; }
      std::vector<std::uint8_t> ReportDescriptor() const override { return descriptor; }
      // 0 means success. The buffer is left as it is, which is enough for tests that open a device
      // but exchange no reports.
      DWORD SetFeature(const std::uint8_t*, std::size_t) override { return 0; }
      DWORD GetFeature(std::uint8_t*, std::size_t) override { return 0; }
      std::vector<std::uint8_t> descriptor;
    };
    return std::make_unique<Device>(descriptor_);
  }
  // The callback is dropped, so this backend never announces an arrival or a removal.
  int Subscribe(HidNoticeCallback) override { return 1; }
  void Unsubscribe(int) override {}

 private:
  std::vector<std::uint8_t> descriptor_;
};

// A device whose descriptor does not parse cannot be opened.
TEST(HidDescriptorTest, UnparsableDeviceIsNotOpened) {
  // A collection is opened and never closed, which the parser rejects.
  DescriptorBackend backend({0xA1, 0x01});
  // The backend is a local object and only its address is handed over, so it must be taken out
  // again before the test returns.
  SetHidBackend(&backend);
  HidDeviceInfo* list = nullptr;
  DWORD count = 0;
  // The call returns false but still fills the list: the device that matched keeps its entry, with
  // a null path and an invalid handle. Callers must check the entries and release the list in both
  // cases.
  EXPECT_FALSE(EnumerateHidDevices(&list, &count, 0x3D18, 0x25E0, 2));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0].devicePath, nullptr);
  EXPECT_EQ(list[0].handle, INVALID_HANDLE_VALUE);
  // Close before free: closing goes through the records that freeing gives back.
  CloseHidDeviceList(list, count);
  FreeHidDeviceList(list);
  SetHidBackend(nullptr);
}

// The open builds one data item per button capability and one per value
// usage (a range giving one per usage), for each report kind.
TEST(HidDescriptorTest, CapabilityTablesOfAnOpenRecord) {
  DescriptorBackend backend({
      0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,                                      // keyboard
      0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01,  // modifiers
      0x95, 0x08, 0x81, 0x02,                                                  //
      0x95, 0x06, 0x75, 0x08, 0x26, 0xFF, 0x00, 0x19, 0x00, 0x2A, 0xFF, 0x00,  // key array
      0x81, 0x00,                                                              //
      0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x95, 0x05, 0x75, 0x01, 0x91, 0x02,  // LEDs
      0x95, 0x01, 0x75, 0x03, 0x91, 0x01,                                      // padding
      0x06, 0x00, 0xFF, 0x19, 0x30, 0x29, 0x32, 0x95, 0x03, 0x75, 0x08,        // values 0x30..0x32
      0xB1, 0x02,                                                              //
      0x09, 0x40, 0x75, 0x10, 0x95, 0x01, 0xB1, 0x02,                          // value 0x40
      0xC0,
  });
  SetHidBackend(&backend);
  HidDeviceInfo record;
  ASSERT_TRUE(OpenHidDevice("\\\\?\\hid#vid_3d18&pid_25e0&mi_02#odd", true, true, false, false, &record));
  // There are no report IDs here, but the ID byte still counts. Input is 1 + 1 + 6 = 8, output 1 +
  // 1 = 2 and feature 1 + 3 + 2 = 6.
  EXPECT_EQ(record.caps.InputReportByteLength, 8);
  EXPECT_EQ(record.caps.OutputReportByteLength, 2);
  EXPECT_EQ(record.caps.FeatureReportByteLength, 6);

  ASSERT_EQ(record.input.dataItemCount, 2u);
  const HidDataItem& modifiers = record.input.dataItems[0];
  EXPECT_EQ(modifiers.isButtonData, 1);
  EXPECT_EQ(modifiers.usagePage, 7);
  EXPECT_EQ(modifiers.usageMin, 0xE0u);
  EXPECT_EQ(modifiers.usageMax, 0xE7u);
  // The length belongs to the usage page and not to this item alone: 8 modifier bits and 6 key
  // slots, both on page 7, can report at most 14 usages at once.
  EXPECT_EQ(modifiers.maxUsageListLength, 8u + 6u);
  EXPECT_NE(modifiers.usageList, nullptr);
  EXPECT_EQ(record.input.dataItems[1].usageMax, 0xFFu);

  ASSERT_EQ(record.output.dataItemCount, 1u);
  EXPECT_EQ(record.output.dataItems[0].usagePage, 8);
  EXPECT_EQ(record.output.dataItems[0].maxUsageListLength, 5u);

  // The range 0x30..0x32 is one capability but gives three items, and 0x40 gives the fourth. Code
  // that indexes items by capability number would go wrong here.
  ASSERT_EQ(record.feature.dataItemCount, 4u);
  const USAGE usages[] = {0x30, 0x31, 0x32, 0x40};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(record.feature.dataItems[i].isButtonData, 0) << i;
    EXPECT_EQ(record.feature.dataItems[i].usagePage, 0xFF00) << i;
    EXPECT_EQ(record.feature.dataItems[i].usage, usages[i]) << i;
  }
  // The record is closed while the backend that opened it is still in place.
  CloseHidDevice(&record);
  SetHidBackend(nullptr);
}

// --- Text conversion --------------------------------------------------------------------

TEST(WcstombsTest, ConversionTable) {
  struct Case {
    std::u16string source;
    std::size_t dstSize;
    std::size_t count;
    errno_t result;
    std::string text;
    std::size_t converted;
  } cases[] = {
      {u"abc", 16, _TRUNCATE, 0, "abc", 4},
      {u"caf\u00e9", 16, _TRUNCATE, 0, "caf\xc3\xa9", 6},
      {u"\U0001F600", 16, _TRUNCATE, 0, "\xf0\x9f\x98\x80", 5},
      {u"abcdef", 4, _TRUNCATE, 80, "abc", 4},
      {u"a\u00e9", 3, _TRUNCATE, 80, "a", 2},  // a two-byte character is not split
      {u"abcdef", 4, 6, 34, "", 0},            // too small without _TRUNCATE
      {u"abcdef", 16, 2, 0, "ab", 3},          // count limits the characters
      {u"a\xD800", 16, _TRUNCATE, 84, "", 0},   // lone surrogate
      {u"\xDC00z", 16, _TRUNCATE, 84, "", 0},
      {u"a\U0001F600", 16, 2, 84, "", 0},  // count cuts the pair after its first half
  };
  for (const Case& c : cases) {
    char dst[16];
    // The filler has no zero byte, so a terminator that was not written shows up as extra text.
    // Likewise 99 is no row's answer, so a count left unwritten is noticed even where 0 is
    // expected.
    std::memset(dst, 'Z', sizeof dst);
    std::size_t converted = 99;
    EXPECT_EQ(wcstombs_s(&converted, dst, c.dstSize, c.source.c_str(), c.count), c.result) << c.text;
    EXPECT_EQ(std::string(dst), c.text);
    EXPECT_EQ(converted, c.converted) << c.text;
  }
  std::size_t needed = 0;
  // A null buffer of size 0 asks for the room needed, terminator included.
  EXPECT_EQ(wcstombs_s(&needed, nullptr, 0, u"caf\u00e9", _TRUNCATE), 0);
  EXPECT_EQ(needed, 6u);
  char dst[4] = "xx";
  // A null source is an error, but the buffer is emptied first, so a caller that ignores the
  // result does not go on with the old text. A null buffer with a size other than 0 is refused
  // too.
  EXPECT_EQ(wcstombs_s(nullptr, dst, sizeof dst, nullptr, _TRUNCATE), 22);
  EXPECT_EQ(dst[0], '\0');
  EXPECT_EQ(wcstombs_s(nullptr, nullptr, 5, u"a", _TRUNCATE), 22);
}

// --- Backend choice ---------------------------------------------------------------------

TEST(HidBackendChoiceTest, SimulatedBusFromTheEnvironment) {
  // Dropping the current backend makes the next GetHidBackend choose again. The variable must be
  // set before that call, not before this one.
  SetHidBackend(nullptr);
  testenv::SetEnv("FLASHUPGRADE_HID", "sim");
  HidBackend& chosen = *GetHidBackend();
  // The addresses are compared: the choice must be the shared bus itself, because tests reach its
  // keyboards through DefaultSimHidBus.
  EXPECT_EQ(&chosen, static_cast<HidBackend*>(&DefaultSimHidBus()));
  const std::vector<HidInterface> present = chosen.Enumerate();
  ASSERT_EQ(present.size(), 1u);
  EXPECT_NE(PathContainsNoCase(present[0].path.c_str(), "vid_3c51&pid_2020&mi_02"), nullptr);
  auto keyboard = DefaultSimHidBus().Keyboards().at(0);
  std::uint8_t version[3];
  keyboard->Firmware(version);
  EXPECT_EQ(version[0], 7);
  EXPECT_EQ(version[1], 4);
  EXPECT_EQ(version[2], 17);
  EXPECT_EQ(keyboard->ModelCode(), 5);

  testenv::SetEnv("FLASHUPGRADE_HID", "linux");
  // Without this the simulated bus chosen above would stay in use and the new value would have no
  // effect.
  SetHidBackend(nullptr);
  EXPECT_NE(GetHidBackend(), static_cast<HidBackend*>(&DefaultSimHidBus()));
  // The variable and the chosen backend outlive the test, so both are put back for tests that run
  // later in the same process.
  testenv::UnsetEnv("FLASHUPGRADE_HID");
  SetHidBackend(nullptr);
}

// --- Threads ----------------------------------------------------------------------------

// The UI thread enumerates and opens while a worker exchanges reports on
// its own link.
TEST_F(HidApiTest, DiscoveryWhileAnotherThreadExchanges) {
  auto keyboard = AddKeyboard(KeyboardConfig(0x3c51, 0x2020));
  // Five more keyboards, with product numbers 0 to 4, make every enumeration open several devices
  // beside the one the worker uses.
  for (int i = 0; i < 5; ++i) AddKeyboard(KeyboardConfig(0x1000, static_cast<std::uint16_t>(i)));
  OpenAndUnlock(keyboard);

  std::atomic<int> failures{0};
  // The worker alone uses the link while it runs. It counts failures instead of checking them, and
  // the result is read after the join.
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) {
      if (GetInfo() != 0) ++failures;
    }
  });
  for (int i = 0; i < 50; ++i) {
    HidDeviceInfo* list = nullptr;
    DWORD count = 0;
    // Zeros filter nothing out, so all six keyboards are listed, the one in use by the worker
    // included. The checks in this loop are EXPECT because an ASSERT would return before the join,
    // and destroying a running std::thread ends the process.
    EXPECT_TRUE(EnumerateHidDevices(&list, &count, 0, 0, 0));
    EXPECT_EQ(count, 6u);
    CloseHidDeviceList(list, count);
    FreeHidDeviceList(list);
  }
  worker.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace fu::test
