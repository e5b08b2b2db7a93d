// platform/hid.h on the system's own SetupAPI and HID.DLL: the system below
// the layer (common/system_backends.h) that serves the HID calls while the
// machine's devices are in use, and the device broadcasts' records.
//
// What it does not do: check or change what it is handed (the system's own
// rules apply); give a device's raw report descriptor (the system parses it
// itself); know the layer's objects (those never reach it).
//
// A device's USB port is read from the device tree (SetupAPI and the
// configuration manager): the location of the first USB device node above
// the interface's HID node, which names the hub port, not the device.
//
// The layer's structures are laid out like the system's (checked below), so
// they pass through unchanged.
//
// Our headers come before the system's here: <windows.h> defines most of
// the layer's constant names (ERROR_SUCCESS, GENERIC_READ, ...) as macros,
// which would break their declarations. Below the system headers only the
// system's spellings of those constants are used.
#include "windows/hid_system.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/dbt.h"
#include "platform/utf.h"

#include <windows.h>
#include <cfgmgr32.h>
#include <dbt.h>
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}

namespace fu {
namespace {

// Stops the build when a field of the layer's structure lies at another offset than the system's.
// The reinterpret_casts further down rest on these checks, because no call copies a structure
// field by field.
#define FU_SAME_FIELD(ours, theirs, field) \
  static_assert(offsetof(ours, field) == offsetof(theirs, field), #ours "::" #field " is misplaced")
#define FU_SAME_SIZE(ours, theirs) static_assert(sizeof(ours) == sizeof(theirs), #ours " has the wrong size")

// With Data2 at 4, Data3 at 6, Data4 at 8 and a size of 16, the two agree on each byte, which also
// lets GUIDs be compared as plain memory.
FU_SAME_SIZE(fu::GUID, ::GUID);
FU_SAME_FIELD(fu::GUID, ::GUID, Data2);
FU_SAME_FIELD(fu::GUID, ::GUID, Data3);
FU_SAME_FIELD(fu::GUID, ::GUID, Data4);

// The size depends on the build: Reserved is pointer-sized, so the structure takes 32 bytes on x64
// and 28 on x86. A caller's cbSize has to follow the same rule.
FU_SAME_SIZE(fu::SP_DEVICE_INTERFACE_DATA, ::SP_DEVICE_INTERFACE_DATA);
FU_SAME_FIELD(fu::SP_DEVICE_INTERFACE_DATA, ::SP_DEVICE_INTERFACE_DATA, InterfaceClassGuid);
FU_SAME_FIELD(fu::SP_DEVICE_INTERFACE_DATA, ::SP_DEVICE_INTERFACE_DATA, Flags);
FU_SAME_FIELD(fu::SP_DEVICE_INTERFACE_DATA, ::SP_DEVICE_INTERFACE_DATA, Reserved);

// The system checks cbSize against its own sizeof (8 on x64).
FU_SAME_SIZE(fu::SP_DEVICE_INTERFACE_DETAIL_DATA_W, ::SP_DEVICE_INTERFACE_DETAIL_DATA_W);
// The path starts at offset 4, right after cbSize, although the structure's size on x64 is 8. Code
// that looked for the path at sizeof would skip its first two characters.
FU_SAME_FIELD(fu::SP_DEVICE_INTERFACE_DETAIL_DATA_W, ::SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
static_assert(sizeof(fu::WCHAR) == sizeof(::WCHAR));

// The size is 12: a 4-byte Size, three 2-byte numbers and 2 bytes of padding.
FU_SAME_SIZE(fu::HIDD_ATTRIBUTES, ::HIDD_ATTRIBUTES);
FU_SAME_FIELD(fu::HIDD_ATTRIBUTES, ::HIDD_ATTRIBUTES, VendorID);
FU_SAME_FIELD(fu::HIDD_ATTRIBUTES, ::HIDD_ATTRIBUTES, ProductID);
FU_SAME_FIELD(fu::HIDD_ATTRIBUTES, ::HIDD_ATTRIBUTES, VersionNumber);

// The system fills this structure whole, so a shorter one of ours would be written past its end.
FU_SAME_SIZE(fu::HIDP_CAPS, ::HIDP_CAPS);
FU_SAME_FIELD(fu::HIDP_CAPS, ::HIDP_CAPS, UsagePage);
FU_SAME_FIELD(fu::HIDP_CAPS, ::HIDP_CAPS, InputReportByteLength);
FU_SAME_FIELD(fu::HIDP_CAPS, ::HIDP_CAPS, OutputReportByteLength);
FU_SAME_FIELD(fu::HIDP_CAPS, ::HIDP_CAPS, FeatureReportByteLength);
// This field follows a reserved block of 17 USHORTs, from offset 10 to 44, so the check also
// catches a wrong length of that block.
FU_SAME_FIELD(fu::HIDP_CAPS, ::HIDP_CAPS, NumberLinkCollectionNodes);
FU_SAME_FIELD(fu::HIDP_CAPS, ::HIDP_CAPS, NumberInputButtonCaps);
FU_SAME_FIELD(fu::HIDP_CAPS, ::HIDP_CAPS, NumberInputValueCaps);
FU_SAME_FIELD(fu::HIDP_CAPS, ::HIDP_CAPS, NumberOutputButtonCaps);
FU_SAME_FIELD(fu::HIDP_CAPS, ::HIDP_CAPS, NumberOutputValueCaps);
FU_SAME_FIELD(fu::HIDP_CAPS, ::HIDP_CAPS, NumberFeatureButtonCaps);
FU_SAME_FIELD(fu::HIDP_CAPS, ::HIDP_CAPS, NumberFeatureValueCaps);
FU_SAME_FIELD(fu::HIDP_CAPS, ::HIDP_CAPS, NumberFeatureDataIndices);

// Button capabilities are handed over as an array, so the size is also the step from one entry to
// the next. An error of one byte here would garble the second entry and those after it.
FU_SAME_SIZE(fu::HIDP_BUTTON_CAPS, ::HIDP_BUTTON_CAPS);
FU_SAME_FIELD(fu::HIDP_BUTTON_CAPS, ::HIDP_BUTTON_CAPS, ReportID);
FU_SAME_FIELD(fu::HIDP_BUTTON_CAPS, ::HIDP_BUTTON_CAPS, BitField);
FU_SAME_FIELD(fu::HIDP_BUTTON_CAPS, ::HIDP_BUTTON_CAPS, LinkUsagePage);
FU_SAME_FIELD(fu::HIDP_BUTTON_CAPS, ::HIDP_BUTTON_CAPS, IsRange);
FU_SAME_FIELD(fu::HIDP_BUTTON_CAPS, ::HIDP_BUTTON_CAPS, IsAbsolute);
// Range and NotRange share the same storage, and IsRange tells which one holds. The checks
// therefore cover members of both.
FU_SAME_FIELD(fu::HIDP_BUTTON_CAPS, ::HIDP_BUTTON_CAPS, Range.UsageMin);
FU_SAME_FIELD(fu::HIDP_BUTTON_CAPS, ::HIDP_BUTTON_CAPS, Range.UsageMax);
FU_SAME_FIELD(fu::HIDP_BUTTON_CAPS, ::HIDP_BUTTON_CAPS, NotRange.Usage);
FU_SAME_FIELD(fu::HIDP_BUTTON_CAPS, ::HIDP_BUTTON_CAPS, Range.DataIndexMax);

// These are filled as an array too, so size and offsets must both match, as for the buttons.
FU_SAME_SIZE(fu::HIDP_VALUE_CAPS, ::HIDP_VALUE_CAPS);
FU_SAME_FIELD(fu::HIDP_VALUE_CAPS, ::HIDP_VALUE_CAPS, ReportID);
FU_SAME_FIELD(fu::HIDP_VALUE_CAPS, ::HIDP_VALUE_CAPS, IsRange);
FU_SAME_FIELD(fu::HIDP_VALUE_CAPS, ::HIDP_VALUE_CAPS, HasNull);
FU_SAME_FIELD(fu::HIDP_VALUE_CAPS, ::HIDP_VALUE_CAPS, BitSize);
FU_SAME_FIELD(fu::HIDP_VALUE_CAPS, ::HIDP_VALUE_CAPS, ReportCount);
FU_SAME_FIELD(fu::HIDP_VALUE_CAPS, ::HIDP_VALUE_CAPS, UnitsExp);
FU_SAME_FIELD(fu::HIDP_VALUE_CAPS, ::HIDP_VALUE_CAPS, LogicalMin);
FU_SAME_FIELD(fu::HIDP_VALUE_CAPS, ::HIDP_VALUE_CAPS, PhysicalMax);
FU_SAME_FIELD(fu::HIDP_VALUE_CAPS, ::HIDP_VALUE_CAPS, Range.UsageMin);
FU_SAME_FIELD(fu::HIDP_VALUE_CAPS, ::HIDP_VALUE_CAPS, NotRange.Usage);
FU_SAME_FIELD(fu::HIDP_VALUE_CAPS, ::HIDP_VALUE_CAPS, Range.DataIndexMax);

// Sys() converts the report type by its number alone, so each name must stand for the same number
// on both sides.
static_assert(static_cast<int>(fu::HidP_Input) == static_cast<int>(::HidP_Input));
static_assert(static_cast<int>(fu::HidP_Output) == static_cast<int>(::HidP_Output));
static_assert(static_cast<int>(fu::HidP_Feature) == static_cast<int>(::HidP_Feature));

FU_SAME_SIZE(fu::DEV_BROADCAST_HDR, ::DEV_BROADCAST_HDR);
FU_SAME_SIZE(fu::DEV_BROADCAST_DEVICEINTERFACE_W, ::DEV_BROADCAST_DEVICEINTERFACE_W);
FU_SAME_FIELD(fu::DEV_BROADCAST_DEVICEINTERFACE_W, ::DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_devicetype);
FU_SAME_FIELD(fu::DEV_BROADCAST_DEVICEINTERFACE_W, ::DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid);
// The name is the variable tail of the record: it starts at offset 28, and the structure itself
// has room for just its first character.
FU_SAME_FIELD(fu::DEV_BROADCAST_DEVICEINTERFACE_W, ::DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);

// Some of these are also written by the system through cast pointers, such as the USHORT lengths
// of the capability calls, where a narrower type of ours would let the write spill into its
// neighbour.
static_assert(sizeof(fu::DWORD) == sizeof(::DWORD) && sizeof(fu::ULONG) == sizeof(::ULONG) &&
              sizeof(fu::BOOL) == sizeof(::BOOL) && sizeof(fu::BOOLEAN) == sizeof(::BOOLEAN) &&
              sizeof(fu::NTSTATUS) == sizeof(::NTSTATUS) && sizeof(fu::USHORT) == sizeof(::USHORT));

#undef FU_SAME_FIELD
#undef FU_SAME_SIZE

::GUID* Sys(fu::GUID* guid) { return reinterpret_cast<::GUID*>(guid); }
// Keeps the const of the GUIDs that callers only lend for reading. A null pointer stays null
// through the cast.
const ::GUID* Sys(const fu::GUID* guid) { return reinterpret_cast<const ::GUID*>(guid); }
::PHIDP_PREPARSED_DATA Sys(fu::PHIDP_PREPARSED_DATA data) { return reinterpret_cast<::PHIDP_PREPARSED_DATA>(data); }
::HIDP_REPORT_TYPE Sys(fu::HIDP_REPORT_TYPE kind) { return static_cast<::HIDP_REPORT_TYPE>(kind); }

// The system's HID stack.
class WindowsHid final : public SystemHid {
 public:
  void HidD_GetHidGuid(GUID* hidGuid) override;
  HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND parent, DWORD flags) override;
  BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, void* deviceInfoData, const GUID* interfaceClassGuid,
                                   DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* interfaceData) override;
  BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                        SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize,
                                        DWORD* requiredSize, void* deviceInfoData) override;
  BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) override;
  HANDLE CreateFileA(LPCSTR path, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                     DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) override;
  BOOLEAN HidD_GetAttributes(HANDLE device, HIDD_ATTRIBUTES* attributes) override;
  BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsedData) override;
  BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData) override;
  NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA preparsedData, HIDP_CAPS* caps) override;
  NTSTATUS HidP_GetButtonCaps(HIDP_REPORT_TYPE reportType, HIDP_BUTTON_CAPS* buttonCaps, USHORT* buttonCapsLength,
                              PHIDP_PREPARSED_DATA preparsedData) override;
  NTSTATUS HidP_GetValueCaps(HIDP_REPORT_TYPE reportType, HIDP_VALUE_CAPS* valueCaps, USHORT* valueCapsLength,
                             PHIDP_PREPARSED_DATA preparsedData) override;
  ULONG HidP_MaxUsageListLength(HIDP_REPORT_TYPE reportType, USAGE usagePage,
                                PHIDP_PREPARSED_DATA preparsedData) override;
  BOOLEAN HidD_SetFeature(HANDLE device, PVOID reportBuffer, ULONG reportBufferLength) override;
  BOOLEAN HidD_GetFeature(HANDLE device, PVOID reportBuffer, ULONG reportBufferLength) override;
  BOOLEAN HidD_GetProductString(HANDLE device, PVOID buffer, ULONG bufferLength) override;
  BOOLEAN HidD_GetSerialNumberString(HANDLE device, PVOID buffer, ULONG bufferLength) override;
  std::string UsbPort(HANDLE device, LPCSTR interfacePath) override;
};

// The instance part of an interface path, \\?\hid#<identity>#<instance>#{guid},
// in lower case (paths are compared without case); empty when the path has
// no such part.
std::string InstanceOfInterfacePath(const std::string& path) {
  const std::size_t first = path.find('#');
  const std::size_t second = first == std::string::npos ? first : path.find('#', first + 1);
  const std::size_t third = second == std::string::npos ? second : path.find('#', second + 1);
  if (third == std::string::npos) return {};
  std::string instance = path.substr(second + 1, third - second - 1);
  for (char& c : instance) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return instance;
}

// The device node behind an interface path; false when the system does not
// know the path.
bool DeviceNodeOfInterface(const std::u16string& path, ::DEVINST* node) {
  const ::HDEVINFO set = ::SetupDiCreateDeviceInfoList(nullptr, nullptr);
  if (set == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  ::SP_DEVICE_INTERFACE_DATA interfaceData{};
  interfaceData.cbSize = sizeof interfaceData;
  if (::SetupDiOpenDeviceInterfaceW(set, reinterpret_cast<PCWSTR>(path.c_str()), 0, &interfaceData)) {
    ::DWORD required = 0;
    ::SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &required, nullptr);
    if (required >= sizeof(::SP_DEVICE_INTERFACE_DETAIL_DATA_W) && required < 64 * 1024) {
      std::u16string buffer(required / sizeof(char16_t) + 1, u'\0');
      auto* detail = reinterpret_cast<::PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
      detail->cbSize = sizeof(::SP_DEVICE_INTERFACE_DETAIL_DATA_W);
      ::SP_DEVINFO_DATA device{};
      device.cbSize = sizeof device;
      if (::SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, required, nullptr, &device)) {
        *node = device.DevInst;
        found = true;
      }
    }
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return found;
}

// A node's text property (the first string of a list); empty when it has none.
std::u16string NodeText(::DEVINST node, ::ULONG property) {
  ::ULONG type = 0;
  ::ULONG length = 0;
  if (::CM_Get_DevNode_Registry_PropertyW(node, property, &type, nullptr, &length, 0) != CR_BUFFER_SMALL ||
      length == 0 || length > 64 * 1024 || (type != REG_SZ && type != REG_MULTI_SZ)) {
    return {};
  }
  std::u16string text(length / sizeof(char16_t) + 1, u'\0');
  if (::CM_Get_DevNode_Registry_PropertyW(node, property, &type, text.data(), &length, 0) != CR_SUCCESS) return {};
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return text;
}

// Whether a node's device id names a USB device itself ("USB\VID_..&PID_..\...",
// not one of its interfaces, "...&MI_02\...").
bool IsUsbDeviceNode(::DEVINST node) {
  ::WCHAR id[MAX_DEVICE_ID_LEN + 1] = {};
  if (::CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return false;
  std::u16string text(reinterpret_cast<const char16_t*>(id));
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return text.rfind(u"USB\\", 0) == 0 && text.find(u"&MI_") == std::u16string::npos;
}

// The location of the USB device above the interface's node: its location
// path ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"), else its location
// information ("Port_#0002.Hub_#0001"); empty when no USB device is above
// it (Wine's own bus, a Bluetooth device).
std::string UsbDeviceLocation(const std::string& path) {
  ::DEVINST node = 0;
  if (!DeviceNodeOfInterface(Utf8ToUtf16(path), &node)) return {};
  // HID node, USB interface, USB device: a few levels at most.
  for (int level = 0; level < 8; ++level) {
    ::DEVINST parent = 0;
    if (::CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) return {};
    node = parent;
    if (!IsUsbDeviceNode(node)) continue;
    std::u16string location = NodeText(node, CM_DRP_LOCATION_PATHS);
    if (location.empty()) location = NodeText(node, CM_DRP_LOCATION_INFORMATION);
    return Utf16ToUtf8(location);
  }
  return {};
}

}  // namespace

// The call returns nothing, so a null pointer is passed over without any sign to the caller.
void WindowsHid::HidD_GetHidGuid(GUID* hidGuid) {
  if (hidGuid != nullptr) ::HidD_GetHidGuid(Sys(hidGuid));
}

// A failure comes back as INVALID_HANDLE_VALUE, not as null. A set that was opened must be given
// back through SetupDiDestroyDeviceInfoList.
HDEVINFO WindowsHid::SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND parent, DWORD flags) {
  return ::SetupDiGetClassDevsW(Sys(classGuid), reinterpret_cast<PCWSTR>(enumerator),
                                reinterpret_cast<::HWND>(parent), flags);
}

// Callers count memberIndex up from 0 until the result is FALSE; ERROR_NO_MORE_ITEMS then marks
// the ordinary end of the list. The system wants cbSize set in interfaceData beforehand.
BOOL WindowsHid::SetupDiEnumDeviceInterfaces(HDEVINFO set, void* deviceInfoData, const GUID* interfaceClassGuid,
                                             DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* interfaceData) {
  return ::SetupDiEnumDeviceInterfaces(set, static_cast<::PSP_DEVINFO_DATA>(deviceInfoData),
                                       Sys(interfaceClassGuid), memberIndex,
                                       reinterpret_cast<::PSP_DEVICE_INTERFACE_DATA>(interfaceData));
}

// Usually called twice: first with a null detail and size 0, which fails with
// ERROR_INSUFFICIENT_BUFFER but gives the size needed, then with a buffer of that size.
BOOL WindowsHid::SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                                  SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize,
                                                  DWORD* requiredSize, void* deviceInfoData) {
  ::DWORD required = 0;
  // The size goes to a local of the system's own DWORD type, and the caller's null is passed on as
  // null, so the system still sees that no size was asked for.
  const BOOL ok = ::SetupDiGetDeviceInterfaceDetailW(
      set, reinterpret_cast<::PSP_DEVICE_INTERFACE_DATA>(interfaceData),
      reinterpret_cast<::PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(detail), detailSize,
      requiredSize != nullptr ? &required : nullptr, static_cast<::PSP_DEVINFO_DATA>(deviceInfoData));
  // The size is stored whatever the result, because the call that asks for it is one that fails.
  // The caller then tells that case from a real failure by the last error.
  if (requiredSize != nullptr) {
    const ::DWORD error = ::GetLastError();  // kept across the store below
    *requiredSize = required;
    ::SetLastError(error);
  }
  return ok;
}

BOOL WindowsHid::SetupDiDestroyDeviceInfoList(HDEVINFO set) { return ::SetupDiDestroyDeviceInfoList(set); }

// The path is narrow text, which the system reads in its ANSI or OEM code page, not as UTF-8 by
// default. A failed open gives INVALID_HANDLE_VALUE.
HANDLE WindowsHid::CreateFileA(LPCSTR path, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                               DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  return ::CreateFileA(path, desiredAccess, shareMode, static_cast<::LPSECURITY_ATTRIBUTES>(securityAttributes),
                       creationDisposition, flagsAndAttributes, templateFile);
}

// On success the system allocates the data and writes its pointer straight into the caller's
// variable. The caller owns it until HidD_FreePreparsedData.
BOOLEAN WindowsHid::HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsedData) {
  return ::HidD_GetPreparsedData(device, reinterpret_cast<::PHIDP_PREPARSED_DATA*>(preparsedData));
}

BOOLEAN WindowsHid::HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData) {
  return ::HidD_FreePreparsedData(Sys(preparsedData));
}

BOOLEAN WindowsHid::HidD_GetAttributes(HANDLE device, HIDD_ATTRIBUTES* attributes) {
  return ::HidD_GetAttributes(device, reinterpret_cast<::PHIDD_ATTRIBUTES>(attributes));
}

// The HidP calls work on the preparsed data alone, without a device handle. They report through
// the returned status, so GetLastError says nothing about them.
NTSTATUS WindowsHid::HidP_GetCaps(PHIDP_PREPARSED_DATA preparsedData, HIDP_CAPS* caps) {
  return ::HidP_GetCaps(Sys(preparsedData), reinterpret_cast<::PHIDP_CAPS>(caps));
}

// buttonCapsLength counts entries, not bytes: it brings in the room in the array and takes back
// the number filled in.
NTSTATUS WindowsHid::HidP_GetButtonCaps(HIDP_REPORT_TYPE reportType, HIDP_BUTTON_CAPS* buttonCaps, USHORT* buttonCapsLength,
                                        PHIDP_PREPARSED_DATA preparsedData) {
  return ::HidP_GetButtonCaps(Sys(reportType), reinterpret_cast<::PHIDP_BUTTON_CAPS>(buttonCaps),
                              reinterpret_cast<::PUSHORT>(buttonCapsLength), Sys(preparsedData));
}

// The length works as in HidP_GetButtonCaps: entries of room going in, entries filled coming out.
NTSTATUS WindowsHid::HidP_GetValueCaps(HIDP_REPORT_TYPE reportType, HIDP_VALUE_CAPS* valueCaps, USHORT* valueCapsLength,
                                       PHIDP_PREPARSED_DATA preparsedData) {
  return ::HidP_GetValueCaps(Sys(reportType), reinterpret_cast<::PHIDP_VALUE_CAPS>(valueCaps),
                             reinterpret_cast<::PUSHORT>(valueCapsLength), Sys(preparsedData));
}

// The result is a number of usages to make room for, not a status; 0 is also what the system
// returns for arguments it rejects.
ULONG WindowsHid::HidP_MaxUsageListLength(HIDP_REPORT_TYPE reportType, USAGE usagePage, PHIDP_PREPARSED_DATA preparsedData) {
  return ::HidP_MaxUsageListLength(Sys(reportType), usagePage, Sys(preparsedData));
}

// The first byte of the buffer is the report ID, 0 for a device without IDs, and it counts in the
// length.
BOOLEAN WindowsHid::HidD_SetFeature(HANDLE device, PVOID reportBuffer, ULONG reportBufferLength) {
  return ::HidD_SetFeature(device, reportBuffer, reportBufferLength);
}

// The buffer goes both ways: the caller puts the wanted report ID in its first byte, and the
// system overwrites the buffer with the report.
BOOLEAN WindowsHid::HidD_GetFeature(HANDLE device, PVOID reportBuffer, ULONG reportBufferLength) {
  return ::HidD_GetFeature(device, reportBuffer, reportBufferLength);
}

// bufferLength is in bytes, while the string is made of 2-byte characters: room for 127 and the
// terminator takes 256.
BOOLEAN WindowsHid::HidD_GetProductString(HANDLE device, PVOID buffer, ULONG bufferLength) {
  return ::HidD_GetProductString(device, buffer, bufferLength);
}

BOOLEAN WindowsHid::HidD_GetSerialNumberString(HANDLE device, PVOID buffer, ULONG bufferLength) {
  return ::HidD_GetSerialNumberString(device, buffer, bufferLength);
}

std::string WindowsHid::UsbPort(HANDLE, LPCSTR interfacePath) {
  if (interfacePath == nullptr) return {};
  const std::string location = UsbDeviceLocation(interfacePath);
  return !location.empty() ? location : InstanceOfInterfacePath(interfacePath);
}

namespace system_hid {

SystemHid& TheSystem() {
  // The language makes this first construction happen once even when several threads arrive
  // together.
  static auto* system = new WindowsHid;  // never destroyed: devices may close at exit
  return *system;
}

// --- Device broadcasts ---------------------------------------------------------

std::optional<HidNotice> NoticeFromDeviceChange(WPARAM event, const void* record) {
  // An interface path is far shorter; a larger record is not believed.
  constexpr std::size_t kMaxRecordBytes = 64 * 1024;
  // This comes before any read of the record, since other events may carry none or one of another
  // shape.
  if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return std::nullopt;
  if (record == nullptr) return std::nullopt;
  // Every broadcast record starts with its header; the size it gives is the
  // only bound of what follows.
  ::DEV_BROADCAST_HDR header;
  // The record must have at least a header's 12 bytes, as nothing bounds this read. Copying avoids
  // relying on the alignment of the pointer.
  std::memcpy(&header, record, sizeof header);
  if (header.dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return std::nullopt;
  constexpr std::size_t kNameOffset = offsetof(::DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  // The smallest size let through is 28 + 2 = 30 bytes, room for one character. This test has to
  // precede the reads below: it puts the class GUID, bytes 12 to 27, inside the record and keeps
  // the subtraction for the capacity from wrapping around.
  if (header.dbch_size < kNameOffset + sizeof(::WCHAR) || header.dbch_size > kMaxRecordBytes) {
    return std::nullopt;
  }
  const auto* bytes = static_cast<const unsigned char*>(record);
  ::GUID classGuid;
  std::memcpy(&classGuid, bytes + offsetof(::DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid), sizeof classGuid);
  ::GUID hidGuid;
  ::HidD_GetHidGuid(&hidGuid);
  // Other interface classes use the same record type, so the class alone tells a HID interface
  // from them.
  if (std::memcmp(&classGuid, &hidGuid, sizeof hidGuid) != 0) return std::nullopt;

  // The name ends at its terminator, which must lie inside the record.
  const std::size_t capacity = (header.dbch_size - kNameOffset) / sizeof(char16_t);
  std::u16string name;
  bool terminated = false;
  // A size of 48 gives (48 - 28) / 2 = 10 characters at most; an odd byte at the end, as with 49,
  // is left out by the division.
  for (std::size_t i = 0; i < capacity; ++i) {
    char16_t c;
    std::memcpy(&c, bytes + kNameOffset + i * sizeof c, sizeof c);
    // Whatever follows the terminator inside the record is ignored.
    if (c == 0) {
      terminated = true;
      break;
    }
    name.push_back(c);
  }
  // A 30-byte record that holds just a terminator passes the size test and is turned away here, as
  // is a name that runs to the end of the record.
  if (!terminated || name.empty()) return std::nullopt;
  // Only two events get this far, so anything but an arrival is a removal.
  HidNotice notice{event == DBT_DEVICEARRIVAL ? HidNoticeKind::Arrival : HidNoticeKind::Removal, {}};
  // A name that cannot be converted drops the whole notice, so no subscriber gets a damaged path.
  if (!Utf16ToUtf8Strict(name, notice.path)) return std::nullopt;
  return notice;
}

}  // namespace system_hid
}  // namespace fu
