// The HID class driver interface and the SetupAPI calls the device code uses,
// in the shape of the Windows API (HID.DLL, SetupAPI, CreateFileA).
//
// On Windows these are the system's own functions. On linux and in the
// simulator the layer implements them on top of a HidBackend
// (platform/hid_backend.h): hidraw + libudev, or the in-process simulated bus.
//
// Interface paths carry the device identity the way Windows interface paths
// do, in lower case: \\?\hid#vid_3d18&pid_25e0&mi_02#<instance>#{<hid class guid>}
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32types.h"

namespace fu {

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
bool operator==(const GUID& a, const GUID& b);

void HidD_GetHidGuid(GUID* hidGuid);

// --- SetupAPI ---------------------------------------------------------------
using HDEVINFO = void*;
constexpr DWORD DIGCF_PRESENT = 0x00000002;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x00000010;

struct SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  std::uintptr_t Reserved;
};

// Variable-length: DevicePath continues past the end of the structure. cbSize
// must be set to sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W).
struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
  DWORD cbSize;
  WCHAR DevicePath[1];
};

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, void* deviceInfoData, const GUID* interfaceClassGuid,
                                 DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* interfaceData);
// With detail == nullptr and detailSize 0 it fails with ERROR_INSUFFICIENT_BUFFER
// and stores the size needed in *requiredSize.
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize,
                                      DWORD* requiredSize, void* deviceInfoData);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

// --- Files ------------------------------------------------------------------
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

// Opens a HID interface path. access 0 is a query-only open: attributes and
// capabilities work, feature reports do not.
HANDLE CreateFileA(LPCSTR path, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL CloseHandle(HANDLE handle);

// --- HID class driver ---------------------------------------------------------
struct HIDD_ATTRIBUTES {
  ULONG Size;
  USHORT VendorID;
  USHORT ProductID;
  USHORT VersionNumber;
};

struct HIDP_PREPARSED_DATA__;
using PHIDP_PREPARSED_DATA = HIDP_PREPARSED_DATA__*;

struct HIDP_CAPS {
  USAGE Usage;
  USAGE UsagePage;
  USHORT InputReportByteLength;
  USHORT OutputReportByteLength;
  USHORT FeatureReportByteLength;
  USHORT Reserved[17];
  USHORT NumberLinkCollectionNodes;
  USHORT NumberInputButtonCaps;
  USHORT NumberInputValueCaps;
  USHORT NumberInputDataIndices;
  USHORT NumberOutputButtonCaps;
  USHORT NumberOutputValueCaps;
  USHORT NumberOutputDataIndices;
  USHORT NumberFeatureButtonCaps;
  USHORT NumberFeatureValueCaps;
  USHORT NumberFeatureDataIndices;
};

enum HIDP_REPORT_TYPE { HidP_Input = 0, HidP_Output = 1, HidP_Feature = 2 };

struct HIDP_RANGE {
  USAGE UsageMin, UsageMax;
  USHORT StringMin, StringMax;
  USHORT DesignatorMin, DesignatorMax;
  USHORT DataIndexMin, DataIndexMax;
};
struct HIDP_NOT_RANGE {
  USAGE Usage, Reserved1;
  USHORT StringIndex, Reserved2;
  USHORT DesignatorIndex, Reserved3;
  USHORT DataIndex, Reserved4;
};

struct HIDP_BUTTON_CAPS {
  USAGE UsagePage;
  UCHAR ReportID;
  BOOLEAN IsAlias;
  USHORT BitField;
  USHORT LinkCollection;
  USAGE LinkUsage;
  USAGE LinkUsagePage;
  BOOLEAN IsRange;
  BOOLEAN IsStringRange;
  BOOLEAN IsDesignatorRange;
  BOOLEAN IsAbsolute;
  ULONG Reserved[10];
  union {
    HIDP_RANGE Range;
    HIDP_NOT_RANGE NotRange;
  };
};

struct HIDP_VALUE_CAPS {
  USAGE UsagePage;
  UCHAR ReportID;
  BOOLEAN IsAlias;
  USHORT BitField;
  USHORT LinkCollection;
  USAGE LinkUsage;
  USAGE LinkUsagePage;
  BOOLEAN IsRange;
  BOOLEAN IsStringRange;
  BOOLEAN IsDesignatorRange;
  BOOLEAN IsAbsolute;
  BOOLEAN HasNull;
  UCHAR Reserved;
  USHORT BitSize;
  USHORT ReportCount;
  USHORT Reserved2[5];
  ULONG UnitsExp;
  ULONG Units;
  LONG LogicalMin, LogicalMax;
  LONG PhysicalMin, PhysicalMax;
  union {
    HIDP_RANGE Range;
    HIDP_NOT_RANGE NotRange;
  };
};

constexpr NTSTATUS HIDP_STATUS_SUCCESS = 0x00110000;
constexpr NTSTATUS HIDP_STATUS_INVALID_PREPARSED_DATA = static_cast<NTSTATUS>(0xC0110001u);
constexpr NTSTATUS HIDP_STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0110007u);

BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsedData);
BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData);
BOOLEAN HidD_GetAttributes(HANDLE device, HIDD_ATTRIBUTES* attributes);
NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA preparsedData, HIDP_CAPS* caps);
NTSTATUS HidP_GetButtonCaps(HIDP_REPORT_TYPE reportType, HIDP_BUTTON_CAPS* buttonCaps,
                            USHORT* buttonCapsLength, PHIDP_PREPARSED_DATA preparsedData);
NTSTATUS HidP_GetValueCaps(HIDP_REPORT_TYPE reportType, HIDP_VALUE_CAPS* valueCaps,
                           USHORT* valueCapsLength, PHIDP_PREPARSED_DATA preparsedData);
ULONG HidP_MaxUsageListLength(HIDP_REPORT_TYPE reportType, USAGE usagePage,
                              PHIDP_PREPARSED_DATA preparsedData);
// Blocking feature-report write and read; buffer byte 0 is the report id.
// On failure they return FALSE and GetLastError gives the system error code.
BOOLEAN HidD_SetFeature(HANDLE device, PVOID reportBuffer, ULONG reportBufferLength);
BOOLEAN HidD_GetFeature(HANDLE device, PVOID reportBuffer, ULONG reportBufferLength);
// The device's product string, UTF-16 with its terminator, into a buffer of
// bufferLength bytes. FALSE when the device has none or it does not fit.
BOOLEAN HidD_GetProductString(HANDLE device, PVOID buffer, ULONG bufferLength);
// The USB serial number string of the device, in the same form; FALSE when
// it has none or it does not fit.
BOOLEAN HidD_GetSerialNumberString(HANDLE device, PVOID buffer, ULONG bufferLength);

// --- Beyond the system's API ------------------------------------------------------
// True when an open handle reaches a device of the machine through the
// system's HID stack (HID.DLL on Windows, hidraw on linux); false for the
// layer's simulated bus and tests' backends. A handle the layer does not
// know counts as a system device.
bool HidHandleReachesSystemDevice(HANDLE device);

// Where the USB device behind an open HID interface is plugged in, in the
// system's words; the same while the device restarts under another USB
// identity on that port. linux: the USB device's sysfs name ("1-1.2");
// Windows: the USB device node's location path (else its location
// information), else the instance part of interfacePath; the simulated
// bus: the keyboard's instance text. Empty when it cannot be told (a HID
// device without a USB parent, a handle nobody made).
std::string HidHandleUsbPort(HANDLE device, LPCSTR interfacePath);

// The product string by which the project's own emulated keyboards name
// themselves, also behind a system HID stack (the simulated keyboard under
// umockdev, and under Wine).
inline constexpr char16_t kSimulatedKeyboardProduct[] = u"FlashUpgrade simulated keyboard";

// --- Text conversion ------------------------------------------------------------
// mingw's C runtime defines _TRUNCATE itself, with this value.
#ifndef _TRUNCATE
constexpr std::size_t _TRUNCATE = static_cast<std::size_t>(-1);
#endif
// Converts UTF-16 to the narrow (UTF-8) form. With count == _TRUNCATE the
// result is cut to fit dstSize - 1 bytes and terminated; returns 0, or
// STRUNCATE (80) when it was cut, or EINVAL (22) on bad arguments.
errno_t wcstombs_s(std::size_t* converted, char* dst, std::size_t dstSize, const WCHAR* src,
                   std::size_t count);

}  // namespace fu
