// The system's own HID.DLL and SetupAPI behind platform/hid.h (Windows only).
//
// common/hid.cpp hands a call to these when the real HID interfaces are in
// use: the backend of GetHidBackend() is the system backend, or the object
// passed in (device-information set, handle, preparsed data) is not one of
// the layer's own. With FLASHUPGRADE_HID=sim, or a backend installed with
// SetHidBackend, the layer serves the calls itself, as on linux.
//
// Each function takes the layer's types, which are laid out like the
// system's (checked in hid_system.cpp), and returns the system's result;
// GetLastError gives the system's error.
//
// Private to platform/; this header includes no system header.
#pragma once

#include <optional>

#include "platform/hid.h"
#include "platform/hid_backend.h"
#include "platform/win32types.h"

namespace fu {

namespace system_hid {

void HidD_GetHidGuid(GUID* hidGuid);
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, void* deviceInfoData, const GUID* interfaceClassGuid,
                                 DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* interfaceData);
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize,
                                      DWORD* requiredSize, void* deviceInfoData);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
HANDLE CreateFileA(LPCSTR path, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL CloseHandle(HANDLE handle);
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
BOOLEAN HidD_SetFeature(HANDLE device, PVOID reportBuffer, ULONG reportBufferLength);
BOOLEAN HidD_GetFeature(HANDLE device, PVOID reportBuffer, ULONG reportBufferLength);
BOOLEAN HidD_GetProductString(HANDLE device, PVOID buffer, ULONG bufferLength);

// The notice a WM_DEVICECHANGE with this event code and broadcast record
// stands for: an arrival or removal of a HID interface, with its path from
// dbcc_name in UTF-8. Nothing for other events, other record types or
// classes, and for a record whose dbcc_size is too small for a name or
// holds no terminator.
std::optional<HidNotice> NoticeFromDeviceChange(WPARAM event, const void* record);

// For tests: the message-only window that receives the device broadcasts of
// a backend made by CreateSystemHidBackend, while it has subscribers;
// nullptr otherwise (or for another kind of backend).
HWND NoticeWindowOf(HidBackend& backend);

}  // namespace system_hid
}  // namespace fu
