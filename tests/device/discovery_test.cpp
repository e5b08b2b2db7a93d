// HID discovery and the device record: EnumerateHidDevices' patterns and
// array, OpenHidDevice / CloseHidDevice, and the two path helpers.
#include <cstring>
#include <string>
#include <vector>

#include "device_test_support.h"

namespace fu::test {
namespace {

// Checks how interfaces are matched by their paths, what a record holds after an open and a close,
// and how the path helpers compare text. Most discovery tests put simulated keyboards on the bus,
// call Enumerate and read the array in list and count, which the next Enumerate or TearDown
// releases. The array has an entry for an interface that did not match too, with a null
// devicePath, so count is the number present and not the number opened. The bus's count of open
// handles shows whether a record let go of what it held.
const char kGuidTail[] = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";

class DiscoveryTest : public SimBusTest {
 protected:
  // The entries are closed while the array still exists and the backend is still installed;
  // SimBusTest::TearDown takes the backend away, so it comes last.
  void TearDown() override {
    CloseHidDeviceList(list, count);
    FreeHidDeviceList(list);
    list = nullptr;
    SimBusTest::TearDown();
  }

  std::shared_ptr<SimKeyboard> AddPath(const std::string& path) {
    // The identity 1234:5678 occurs in none of the paths given here, so a match can come only from
    // the path text and not from the keyboard's own ids.
    SimKeyboardConfig c = KeyboardConfig(0x1234, 0x5678);
    c.pathOverride = path;
    return AddKeyboard(c);
  }

  // Can be called repeatedly in a test: the earlier result is closed, then freed, and both fields
  // are reset before the new search. On the first call list is null and count is 0.
  bool Enumerate(WORD vendorId, WORD productId, std::int8_t interfaceNumber) {
    CloseHidDeviceList(list, count);
    FreeHidDeviceList(list);
    list = nullptr;
    count = 0;
    return EnumerateHidDevices(&list, &count, vendorId, productId, interfaceNumber);
  }

  // Which entries hold a path (were matched and opened).
  std::vector<bool> Opened() {
    std::vector<bool> opened;
    for (DWORD i = 0; i < count; ++i) opened.push_back(list[i].devicePath != nullptr);
    return opened;
  }

  // Allocated by EnumerateHidDevices and released by the fixture. It must stay in step with count,
  // because closing walks count entries.
  HidDeviceInfo* list = nullptr;
  DWORD count = 0;
};

TEST_F(DiscoveryTest, PatternTable) {
  const std::string head = "\\\\?\\hid#";
  AddPath(head + "VID_3D18&PID_25E0&MI_02#7&1&0&0000" + kGuidTail);  // 0 upper
  AddPath(head + "vid_3d18&pid_25e0&mi_02#7&2&0&0000" + kGuidTail);  // 1 lower
  AddPath(head + "VID_3D18&pid_25e0&MI_02#7&3&0&0000" + kGuidTail);  // 2 mixed across patterns
  AddPath(head + "VID_3D18&PID_25E0&mi_02#7&4&0&0000" + kGuidTail);  // 3 interface in the other case
  AddPath(head + "vid_3d18&pid_25e0&mi_01#7&5&0&0000" + kGuidTail);  // 4 other interface
  AddPath(head + "vid_25e0&pid_3d18&mi_02#7&6&0&0000" + kGuidTail);  // 5 ids swapped: still contains both
  AddPath(head + "vid_3c51&pid_2020&mi_02#7&7&0&0000" + kGuidTail);  // 6 other identity

  // The ids and the interface must all be found in upper case or all in lower case. Path 2 has
  // 3D18 in upper and 25e0 in lower case, so it fails even when the interface is 0. Path 3 has
  // both ids in upper case and only the interface in lower, so it fails for interface 2 and passes
  // for interface 0. Path 5 passes because the ids are looked for anywhere in the path, not behind
  // their own prefix.
  struct Case {
    WORD vendorId, productId;
    std::int8_t interfaceNumber;
    std::vector<bool> opened;
  } cases[] = {
      {0x3D18, 0x25E0, 2, {true, true, false, false, false, true, false}},
      {0, 0, 2, {true, true, true, true, true, true, true}},        // ids 0: every interface
      {0, 0, 0, {true, true, true, true, true, true, true}},
      {0x3D18, 0, 2, {true, true, true, true, false, true, true}},  // one id 0: interface decides
      {0x3D18, 0x25E0, 0, {true, true, false, true, true, true, false}},  // interface 0: ids decide
      {0x3C51, 0x2020, 2, {false, false, false, false, false, false, true}},
      {0x1111, 0x2222, 2, {false, false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    const bool found = Enumerate(c.vendorId, c.productId, c.interfaceNumber);
    // The count stays 7 even for 1111:2222, which matches nothing.
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(Opened(), c.opened) << std::hex << c.vendorId << ":" << c.productId << " mi " << int(c.interfaceNumber);
    bool any = false;
    for (bool o : c.opened) any = any || o;
    // The return value tells whether at least one entry was opened, not whether interfaces were
    // present.
    EXPECT_EQ(found, any);
  }
}

TEST_F(DiscoveryTest, EntriesAreQueryOnlyOpensWithAttributesAndCapabilities) {
  SimKeyboardConfig c = KeyboardConfig(0x3c51, 0x2020);
  // Differs from the product id 2020 in the path, so the test can tell that matching reads the
  // path while the attributes come from the device.
  c.attributesProductId = 119;
  c.versionNumber = 0x0210;
  auto keyboard = AddKeyboard(c);
  ASSERT_TRUE(Enumerate(0x3C51, 0x2020, 2));
  ASSERT_EQ(count, 1u);
  HidDeviceInfo& e = list[0];
  EXPECT_STREQ(e.devicePath.get(), keyboard->Path().c_str());
  EXPECT_NE(e.handle, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(e.openedForRead);
  EXPECT_FALSE(e.openedForWrite);
  EXPECT_FALSE(e.openedOverlapped);
  EXPECT_FALSE(e.openedExclusive);
  EXPECT_EQ(e.attributes.VendorID, 0x3c51);
  EXPECT_EQ(e.attributes.ProductID, 119);
  EXPECT_EQ(e.attributes.VersionNumber, 0x0210);
  // The length includes the report id byte in front of the 64 data bytes.
  EXPECT_EQ(e.caps.FeatureReportByteLength, 65);
  EXPECT_EQ(e.caps.InputReportByteLength, 9);
  EXPECT_EQ(e.caps.OutputReportByteLength, 0);
  EXPECT_EQ(e.caps.NumberFeatureValueCaps, 1);
  ASSERT_EQ(e.feature.dataItemCount, 1u);
  EXPECT_EQ(e.feature.dataItems[0].isButtonData, 0);
  EXPECT_EQ(e.feature.dataItems[0].usagePage, 0xFF00);
  EXPECT_EQ(e.feature.dataItems[0].usage, 2);
  EXPECT_EQ(e.feature.dataItems[0].status, HIDP_STATUS_SUCCESS);
  ASSERT_NE(e.feature.reportBuffer, nullptr);
  EXPECT_EQ(e.input.dataItemCount, 1u);
  EXPECT_EQ(e.output.dataItemCount, 0u);

  // One pause of 1 ms per opened interface.
  EXPECT_EQ(clock.Pauses(), (std::vector<std::uint32_t>{1}));

  // Query-only: no report goes through this handle.
  BYTE report[65] = {};
  EXPECT_FALSE(HidD_SetFeature(e.handle, report, 65));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(HidD_GetFeature(e.handle, report, 65));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // No frame reached the keyboard, so both calls were turned down at the handle.
  EXPECT_EQ(keyboard->Stats().framesReceived, 0);
}

TEST_F(DiscoveryTest, ArrayGrowsPastEightEntries) {
  // The sizes must rise, because the loop below only adds keyboards: going from 3 to 8 adds five.
  // 8 and 9 lie on the two sides of the growth step.
  for (DWORD n : {0u, 3u, 8u, 9u, 20u}) {
    while (bus.Keyboards().size() < n) {
      // The product id is the number of keyboards already there, so keyboard i has id i. The check
      // on ProductID below then shows that order and contents survive the growth.
      SimKeyboardConfig c = KeyboardConfig(0x1000, static_cast<std::uint16_t>(bus.Keyboards().size()));
      AddKeyboard(c);
    }
    const bool found = Enumerate(0, 0, 0);
    EXPECT_EQ(found, n > 0);
    EXPECT_EQ(count, n);
    for (DWORD i = 0; i < count; ++i) {
      ASSERT_NE(list[i].devicePath, nullptr) << i;
      EXPECT_EQ(list[i].attributes.ProductID, i);
    }
  }
}

TEST_F(DiscoveryTest, EntriesWithoutAMatchHoldNothing) {
  // Twelve interfaces that do not match come first, so the match lands at index 12, past the first
  // eight entries.
  for (int i = 0; i < 12; ++i) AddKeyboard(KeyboardConfig(0x1000, static_cast<std::uint16_t>(i)));
  auto keyboard = AddKeyboard(KeyboardConfig(0x3d18, 0x25e0));
  ASSERT_TRUE(Enumerate(0x3D18, 0x25E0, 2));
  ASSERT_EQ(count, 13u);
  for (DWORD i = 0; i < 12; ++i) {
    EXPECT_EQ(list[i].devicePath, nullptr);
    EXPECT_EQ(list[i].handle, INVALID_HANDLE_VALUE);
  }
  EXPECT_NE(list[12].devicePath, nullptr);
  EXPECT_EQ(bus.OpenHandleCount(), 1);
  // TearDown closes the same list again, so closing must leave the entries in a state that can be
  // closed once more.
  CloseHidDeviceList(list, count);
  EXPECT_EQ(bus.OpenHandleCount(), 0);
}

TEST_F(DiscoveryTest, NothingPresent) {
  EXPECT_FALSE(Enumerate(0x3D18, 0x25E0, 2));
  EXPECT_EQ(count, 0u);
}

TEST_F(DiscoveryTest, OverlongPathIsTruncatedAndNotOpened) {
  std::string path = "\\\\?\\hid#vid_3d18&pid_25e0&mi_02#";
  // The ids and the interface stand before the long run, so cutting the path does not remove them.
  // What is left names no interface on the bus and cannot be opened, yet the interface is still
  // counted.
  path += std::string(1100, 'x');
  path += kGuidTail;
  AddPath(path);
  EXPECT_FALSE(Enumerate(0x3D18, 0x25E0, 2));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0].devicePath, nullptr);
}

TEST_F(DiscoveryTest, NonAsciiPathSurvivesTheRoundTrip) {
  // C3 A9 is one character in UTF-8. Both bytes must come back unchanged after the path has been
  // through the search.
  const std::string path = "\\\\?\\hid#vid_3d18&pid_25e0&mi_02#7&caf\xc3\xa9&0&0000" + std::string(kGuidTail);
  AddPath(path);
  ASSERT_TRUE(Enumerate(0x3D18, 0x25E0, 2));
  EXPECT_EQ(std::string(list[0].devicePath.get()), path);
}

// --- Open and close -------------------------------------------------------------------

TEST_F(DiscoveryTest, OpenForExchangesWithOverlappedHandle) {
  auto keyboard = AddKeyboard();
  DeviceLink& l = link;
  // The four flags ask for read, write, overlapped and exclusive access, in that order.
  ASSERT_TRUE(OpenHidDevice(keyboard->Path().c_str(), true, true, true, false, &l));
  EXPECT_TRUE(l.openedForRead && l.openedForWrite && l.openedOverlapped);
  EXPECT_FALSE(l.openedExclusive);
  EXPECT_EQ(bus.OpenHandleCount(), 1);  // the first handle was replaced, not leaked
  // OpenHidDevice does not mark the link as open; OpenLink normally does, and DeviceTransaction
  // sends nothing without it.
  l.isOpen = 1;
  EXPECT_EQ(Unlock(), 0u);  // exchanges on the overlapped handle complete at once
}

TEST_F(DiscoveryTest, FailedOpensLeaveTheRecordEmpty) {
  auto keyboard = AddKeyboard();
  const std::string path = keyboard->Path();
  // Besides checking the fields, closes the record twice, since callers may close after a failed
  // open without knowing how far it got.
  auto expectEmpty = [](HidDeviceInfo& record, const char* what) {
    EXPECT_EQ(record.devicePath, nullptr) << what;
    EXPECT_EQ(record.handle, INVALID_HANDLE_VALUE) << what;
    EXPECT_EQ(record.preparsedData, nullptr) << what;
    EXPECT_EQ(record.feature.reportBuffer, nullptr) << what;
    CloseHidDevice(&record);
    CloseHidDevice(&record);
  };
  {
    HidDeviceInfo record;
    EXPECT_FALSE(OpenHidDevice((path + "x").c_str(), true, true, false, false, &record));
    expectEmpty(record, "no such path");
  }
  // The fault stays on the keyboard until it is set back to 0 below; otherwise the exclusive open
  // further down would fail too.
  bus.SetOpenFault(keyboard, ERROR_ACCESS_DENIED);
  {
    HidDeviceInfo record;
    EXPECT_FALSE(OpenHidDevice(path.c_str(), true, true, true, false, &record));
    expectEmpty(record, "access denied");
  }
  bus.SetOpenFault(keyboard, 0);

  // Another program holds the interface exclusively.
  HidDeviceInfo holder;
  ASSERT_TRUE(OpenHidDevice(path.c_str(), true, true, false, true, &holder));
  {
    HidDeviceInfo record;
    EXPECT_FALSE(OpenHidDevice(path.c_str(), true, true, true, false, &record));
    expectEmpty(record, "held exclusively");
  }
  // A query-only open still works next to it.
  HidDeviceInfo query;
  // With all flags false the open asks for neither read nor write access, so the holder's
  // exclusive claim does not stop it.
  EXPECT_TRUE(OpenHidDevice(path.c_str(), false, false, false, false, &query));
  CloseHidDevice(&holder);
  // The handle that remains belongs to query; closing the holder released its own and no other.
  EXPECT_EQ(bus.OpenHandleCount(), 1);
}

TEST_F(DiscoveryTest, AccessDeniedStillAllowsDiscovery) {
  auto keyboard = AddKeyboard(KeyboardConfig(0x3d18, 0x25e0));
  bus.SetOpenFault(keyboard, ERROR_ACCESS_DENIED);
  // Discovery succeeds because it opens query-only, which the fault does not touch. OpenLink asks
  // for read and write access and gets the error.
  ASSERT_TRUE(Enumerate(0x3D18, 0x25E0, 2));
  EXPECT_FALSE(OpenLink(keyboard->Path()));
}

TEST_F(DiscoveryTest, CloseReleasesEverythingOnce) {
  auto keyboard = AddKeyboard();
  ASSERT_TRUE(OpenLink(keyboard->Path()));
  EXPECT_NE(link.preparsedData, nullptr);
  CloseHidDevice(&link);
  EXPECT_EQ(link.devicePath, nullptr);
  EXPECT_EQ(link.handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(link.preparsedData, nullptr);
  EXPECT_EQ(link.input.reportBuffer, nullptr);
  EXPECT_EQ(link.feature.dataItems, nullptr);
  EXPECT_EQ(link.feature.dataItemCount, 0u);
  EXPECT_EQ(bus.OpenHandleCount(), 0);
  CloseHidDevice(&link);
  CloseHidDevice(nullptr);
  // The array is null although the count says 5, so the pointer must be checked before any entry
  // is read.
  CloseHidDeviceList(nullptr, 5);
}

TEST_F(DiscoveryTest, ReopeningARecordReleasesItsOldInterface) {
  auto keyboard = AddKeyboard();
  ASSERT_TRUE(OpenHidDevice(keyboard->Path().c_str(), true, true, false, false, &link));
  // The second open goes into a record that is still in use. Without a release of the first
  // interface, two handles would be open.
  ASSERT_TRUE(OpenHidDevice(keyboard->Path().c_str(), true, true, false, false, &link));
  EXPECT_EQ(bus.OpenHandleCount(), 1);
}

// --- Path helpers -------------------------------------------------------------------

TEST(PathHelpersTest, PathContainsNoCase) {
  // The prefix up to the first '#' takes 8 characters, so VID starts at 8. The ids and interface
  // take 23 more, a '#' stands at 31, the 11 instance characters run from 32 to 42, and after the
  // '#' at 43 the brace is at 44.
  const char* path = "\\\\?\\HID#VID_3C51&PID_2020&MI_02#7&1A&0&0000#{4d1e55b2}";
  struct Case {
    const char* pattern;
    long position;  // -1: none
  } cases[] = {
      {"vid_3c51&pid_2020&mi_02", 8},
      {"VID_3C51&PID_2020&MI_02", 8},
      {"", 0},
      {"\\\\?\\hid#", 0},
      {"{4D1E55B2}", 44},
      {"vid_3d18", -1},
      {"4d1e55b2}x", -1},  // runs past the end
      {"`", -1},           // '@' and '`' are not letters: not folded
  };
  for (const Case& c : cases) {
    const char* found = PathContainsNoCase(path, c.pattern);
    if (c.position < 0) {
      EXPECT_EQ(found, nullptr) << c.pattern;
    } else {
      // The result points into the caller's path and not into a lowercased copy.
      EXPECT_EQ(found, path + c.position) << c.pattern;
    }
  }
  // '@' is 0x40 and '`' is 0x60, the same distance apart as a letter's two cases, so folding by
  // that bit alone would wrongly make them equal.
  EXPECT_EQ(PathContainsNoCase("a@b", "A`B"), nullptr);
  const char* empty = "";
  EXPECT_EQ(PathContainsNoCase(empty, ""), empty);
  EXPECT_EQ(PathContainsNoCase("", "a"), nullptr);
  EXPECT_EQ(PathContainsNoCase(nullptr, "a"), nullptr);
  EXPECT_EQ(PathContainsNoCase("a", nullptr), nullptr);
}

TEST(PathHelpersTest, LowercasePathW) {
  // Only A to Z may change. The two letters outside ASCII stay as they are, and so does '[', which
  // directly follows 'Z'.
  WCHAR path[] = u"\\\\?\\HID#VID_3C51&Pid_2020#\u00C4\u0130[Z]";
  LowercasePathW(path);
  EXPECT_EQ(std::u16string(path), u"\\\\?\\hid#vid_3c51&pid_2020#\u00C4\u0130[z]");
  LowercasePathW(nullptr);
}

}  // namespace
}  // namespace fu::test
