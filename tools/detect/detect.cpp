// fu-detect: finds the keyboard the way FlashUpgrade does and tells what it
// learnt.
//
//   1. lists the HID interfaces present (their paths);
//   2. looks for the keyboard: vendor 3d18 product 25e0, else vendor 3c51
//      product 2020, interface 2;
//   3. opens its command interface, unlocks it, asks for firmware version
//      and model code, and reads its serial number.
//
// Exit codes: 0 keyboard found and answered; 1 no keyboard found; 2 the
// keyboard could not be opened; 3 it did not accept the unlock or did not
// answer. FLASHUPGRADE_HID=sim runs it on the built-in simulated keyboard.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device/device_commands.h"
#include "device/device_transaction.h"
#include "device/hid_device.h"
#include "platform/hid.h"

namespace fu {
namespace {

enum ExitCode { kFound = 0, kNotFound = 1, kCannotOpen = 2, kNoAnswer = 3 };

struct Identity {
  WORD vendorId;
  WORD productId;
  const char* pattern;
};
const Identity kIdentities[] = {
    {0x3D18, 0x25E0, "vid_3d18&pid_25e0&mi_02"},
    {0x3C51, 0x2020, "vid_3c51&pid_2020&mi_02"},
};

// Text from the device or the system, made safe for a terminal: control
// characters (escape sequences) are shown as '?'.
std::string Printable(std::string text) {
  for (char& c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return text;
}

std::string Narrow(const WCHAR* text) {
  char buffer[1024];
  std::size_t converted = 0;
  if (wcstombs_s(&converted, buffer, sizeof buffer, text, _TRUNCATE) != 0 && converted == 0) return "?";
  return Printable(buffer);
}

std::vector<std::string> PresentInterfaces() {
  std::vector<std::string> paths;
  GUID guid;
  HidD_GetHidGuid(&guid);
  HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return paths;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data)) {
      if (GetLastError() == ERROR_NO_MORE_ITEMS) break;
      continue;
    }
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
    std::vector<std::uint32_t> buffer(required / 4 + 2);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, static_cast<DWORD>(buffer.size() * 4), nullptr,
                                         nullptr)) {
      paths.push_back(Narrow(detail->DevicePath));
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return paths;
}

int Run() {
  const std::vector<std::string> paths = PresentInterfaces();
  std::printf("HID interfaces present: %zu\n", paths.size());
  for (const std::string& p : paths) std::printf("  %s\n", p.c_str());
  std::printf("\n");

  HidDeviceInfo* list = nullptr;
  DWORD count = 0;
  const Identity* identity = nullptr;
  for (const Identity& candidate : kIdentities) {
    if (EnumerateHidDevices(&list, &count, candidate.vendorId, candidate.productId, 2)) {
      identity = &candidate;
      break;
    }
    CloseHidDeviceList(list, count);
    FreeHidDeviceList(list);
    list = nullptr;
    count = 0;
  }
  if (identity == nullptr) {
    std::printf("No supported keyboard is connected (looked for 3d18:25e0 and 3c51:2020, interface 2).\n");
    return kNotFound;
  }

  DeviceLink keyboard;
  for (DWORD i = 0; i < count && keyboard.isOpen == 0; ++i) {
    const char* path = list[i].devicePath.get();
    if (path == nullptr) continue;
    if (PathContainsNoCase(path, kIdentities[1].pattern) == nullptr &&
        PathContainsNoCase(path, kIdentities[0].pattern) == nullptr) {
      continue;
    }
    std::printf("Keyboard found: %04x:%04x, interface 2\n  %s\n", identity->vendorId, identity->productId,
                Printable(path).c_str());
    keyboard.isOpen = OpenHidDevice(path, true, true, true, false, &keyboard) ? 1 : 0;
  }
  CloseHidDeviceList(list, count);
  FreeHidDeviceList(list);
  if (keyboard.isOpen == 0) {
    std::printf("The keyboard's command interface could not be opened (is another program using it,\n"
                "or are you missing the permission to open it?).\n");
    return kCannotOpen;
  }

  if (DeviceTransaction(&keyboard, CMD_UNLOCK, reinterpret_cast<const BYTE*>(UnlockCode), kUnlockCodeLength) != 0) {
    std::printf("The keyboard did not accept the unlock command.\n");
    return kNoAnswer;
  }
  BYTE scratch[kCommandScratchSize] = {};
  if (DeviceTransaction(&keyboard, CMD_GET_INFO, scratch, kCommandScratchSize) != 0 ||
      keyboard.readStatus != LINK_OK || keyboard.writeStatus != LINK_OK) {
    std::printf("The keyboard did not report its firmware version.\n");
    return kNoAnswer;
  }
  std::printf("  Firmware version: %u.%u.%u\n", keyboard.replyReport[kInfoMajorOffset],
              keyboard.replyReport[kInfoMinorOffset], keyboard.replyReport[kInfoBuildOffset]);
  std::printf("  Model code:       %u\n", keyboard.replyReport[kInfoModelCodeOffset]);

  WCHAR serial[kSerialLength + 1] = {};
  if (!ReadDeviceSerial(&keyboard, scratch, serial)) {
    std::printf("  Serial number:    (the keyboard did not report it)\n");
    return kNoAnswer;
  }
  std::printf("  Serial number:    %s\n", Narrow(serial).c_str());
  return kFound;
}

}  // namespace
}  // namespace fu

int main() { return fu::Run(); }
