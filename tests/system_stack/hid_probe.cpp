// fu-hid-probe.exe: what the system's HID stack shows of its interfaces, for
// the tests that run FlashUpgrade.exe under Wine against an emulated
// keyboard. Calls SetupAPI and HID.DLL directly (never the program's code),
// opens each interface for queries only and sends no report.
//
// One line per present HID interface, its path and then name=value fields,
// separated by tabs: vid, pid, ver (hexadecimal), feature (the feature
// report's length), manufacturer, product, serial.
// A string the device does not give reads "-"; control characters and
// characters outside ASCII are written as \uXXXX.
// Exit code 0, or 1 when the HID class cannot be listed.
//
//   fu-hid-probe.exe --exchanges N TEXT
// opens the first interface whose path contains TEXT (lower case) for
// reading and writing and times N rounds of a 65-byte HidD_SetFeature
// (report id 0, all zeros: a frame the keyboard refuses) and
// HidD_GetFeature, with nothing between them; prints
//   exchanges=N mean_ms=... min_ms=... max_ms=...
// Exit code 0, or 2 when the interface is missing or a report fails.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <vector>

#include <windows.h>
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}

namespace {

std::string Escaped(const wchar_t* text) {
  std::string out;
  for (const wchar_t* c = text; *c != 0; ++c) {
    if (*c >= 0x20 && *c < 0x7F) {
      out.push_back(static_cast<char>(*c));
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(*c));
      out += code;
    }
  }
  return out;
}

using StringCall = BOOLEAN(__stdcall*)(HANDLE, PVOID, ULONG);

std::string DeviceString(HANDLE handle, StringCall call) {
  wchar_t buffer[256] = {};
  if (!call(handle, buffer, sizeof buffer - sizeof(wchar_t))) return "-";
  return Escaped(buffer);
}

// The present interfaces of the HID class; false when it cannot be listed.
bool InterfacePaths(std::vector<std::wstring>& paths) {
  GUID hid;
  HidD_GetHidGuid(&hid);
  HDEVINFO set = SetupDiGetClassDevsW(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return false;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hid, index, &data)) break;
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) || required > 64 * 1024) continue;
    std::vector<DWORD> buffer(required / sizeof(DWORD) + 2, 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr)) {
      paths.push_back(detail->DevicePath);
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return true;
}

void Describe(const std::wstring& path) {
  std::printf("%s", Escaped(path.c_str()).c_str());
  HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    std::printf("\topen-error=%lu\n", GetLastError());
    return;
  }
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  if (HidD_GetAttributes(handle, &attributes)) {
    std::printf("\tvid=%04X\tpid=%04X\tver=%04X", attributes.VendorID, attributes.ProductID,
                attributes.VersionNumber);
  } else {
    std::printf("\tattributes-error=%lu", GetLastError());
  }
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  HIDP_CAPS caps{};
  if (HidD_GetPreparsedData(handle, &preparsed)) {
    if (HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS) {
      std::printf("\tfeature=%u", caps.FeatureReportByteLength);
    }
    HidD_FreePreparsedData(preparsed);
  }
  std::printf("\tmanufacturer=%s", DeviceString(handle, &HidD_GetManufacturerString).c_str());
  std::printf("\tproduct=%s", DeviceString(handle, &HidD_GetProductString).c_str());
  std::printf("\tserial=%s\n", DeviceString(handle, &HidD_GetSerialNumberString).c_str());
  CloseHandle(handle);
}

int TimeExchanges(const std::vector<std::wstring>& paths, int rounds, const char* text) {
  std::wstring wanted;
  for (const char* c = text; *c != 0; ++c) wanted.push_back(static_cast<wchar_t>(*c));
  for (const std::wstring& path : paths) {
    std::wstring lower = path;
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
    if (lower.find(wanted) == std::wstring::npos) continue;
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      std::printf("cannot open %s: error %lu\n", Escaped(path.c_str()).c_str(), GetLastError());
      return 2;
    }
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    double total = 0, least = 1e9, most = 0;
    for (int i = 0; i < rounds; ++i) {
      unsigned char report[65] = {};
      QueryPerformanceCounter(&start);
      const bool ok = HidD_SetFeature(handle, report, sizeof report) && HidD_GetFeature(handle, report, sizeof report);
      QueryPerformanceCounter(&end);
      if (!ok) {
        std::printf("round %d failed: error %lu\n", i, GetLastError());
        CloseHandle(handle);
        return 2;
      }
      const double ms = double(end.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart);
      total += ms;
      least = std::min(least, ms);
      most = std::max(most, ms);
    }
    CloseHandle(handle);
    std::printf("exchanges=%d mean_ms=%.3f min_ms=%.3f max_ms=%.3f\n", rounds, total / rounds, least, most);
    return 0;
  }
  std::printf("no interface contains %s\n", text);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::wstring> paths;
  if (!InterfacePaths(paths)) return 1;
  int result = 0;
  if (argc == 4 && std::string(argv[1]) == "--exchanges") {
    result = TimeExchanges(paths, std::max(1, std::atoi(argv[2])), argv[3]);
  } else {
    for (const std::wstring& path : paths) Describe(path);
  }
  std::fflush(stdout);
  return result;
}
