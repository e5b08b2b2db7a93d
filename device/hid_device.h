// HID discovery and the device record.
//
// A HidDeviceInfo describes one HID interface: its path, its handle and the
// attribute and capability tables built when it is opened. A DeviceLink is a
// HidDeviceInfo followed by the state of the command exchange
// (device/device_transaction.h).
//
// Records own what they hold: CloseHidDevice releases it (and so does the
// destructor). An enumeration array belongs to its caller, which closes the
// entries with CloseHidDeviceList and then frees the array with
// FreeHidDeviceList.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/hid.h"
#include "platform/win32types.h"

namespace fu {

constexpr std::size_t kReportLength = 65;   // feature report, report id in byte 0
constexpr std::size_t kPayloadLength = 59;  // command payload, report bytes 4..62

// One entry per button capability or value usage of a report kind.
struct HidDataItem {
  BYTE isButtonData = 0;
  USHORT usagePage = 0;
  NTSTATUS status = 0;
  ULONG reportId = 0;
  // Button items.
  ULONG usageMin = 0;
  ULONG usageMax = 0;
  ULONG maxUsageListLength = 0;
  std::unique_ptr<USAGE[]> usageList;
  // Value items.
  USAGE usage = 0;
};

// The tables of one report kind (input, output, feature).
struct HidReportTables {
  std::unique_ptr<BYTE[]> reportBuffer;  // zeroed, the kind's report byte length
  std::unique_ptr<HidDataItem[]> dataItems;
  ULONG dataItemCount = 0;
  std::unique_ptr<HIDP_BUTTON_CAPS[]> buttonCaps;
  std::unique_ptr<HIDP_VALUE_CAPS[]> valueCaps;
};

struct HidDeviceInfo {
  std::unique_ptr<char[]> devicePath;  // none when the record holds no device
  HANDLE handle = INVALID_HANDLE_VALUE;
  BOOL openedForRead = FALSE;
  BOOL openedForWrite = FALSE;
  BOOL openedOverlapped = FALSE;
  BOOL openedExclusive = FALSE;
  PHIDP_PREPARSED_DATA preparsedData = nullptr;
  HIDP_CAPS caps{};
  HIDD_ATTRIBUTES attributes{};
  HidReportTables input;
  HidReportTables output;
  HidReportTables feature;

  HidDeviceInfo() = default;
  ~HidDeviceInfo();
  HidDeviceInfo(HidDeviceInfo&& other) noexcept;
  HidDeviceInfo& operator=(HidDeviceInfo&& other) noexcept;
  HidDeviceInfo(const HidDeviceInfo&) = delete;
  HidDeviceInfo& operator=(const HidDeviceInfo&) = delete;
};

// The keyboard's record: the interface followed by the link state that
// DeviceTransaction works on.
struct DeviceLink : HidDeviceInfo {
  DWORD isOpen = 0;
  DWORD ackReceived = 0;
  DWORD responseReceived = 0;
  DWORD finalAckSent = 0;
  DWORD expectsResponse = 0;
  DWORD readComplete = 0;
  DWORD exchangeComplete = 0;
  BYTE sequence = 0;
  BYTE commandReport[kReportLength] = {};
  BYTE replyReport[kReportLength] = {};
  DWORD readStatus = 0;
  DWORD writeStatus = 0;
};

// Clears what one exchange leaves behind: both reports, the six exchange
// flags and both status fields. DeviceTransaction starts with it.
void ClearExchangeState(DeviceLink* link);

// Clears the link state the owner resets before a detection: isOpen,
// sequence and the exchange state above. The interface part (path, handle,
// tables) is left alone.
void ResetLinkState(DeviceLink* link);

// Finds the present HID interfaces; opens (query-only) the ones matching the
// identity into the entries of a new array. interfaceNumber 0 or ids 0 leave
// the respective patterns out (see the .cpp). True when at least one matching
// interface was opened. *count is the number of entries filled.
bool EnumerateHidDevices(HidDeviceInfo** list, DWORD* count, WORD vendorId, WORD productId,
                         std::int8_t interfaceNumber);
// Frees an array from EnumerateHidDevices (after CloseHidDeviceList).
void FreeHidDeviceList(HidDeviceInfo* list);

// Opens path into record. On failure the record is left empty.
bool OpenHidDevice(const char* path, bool forRead, bool forWrite, bool overlapped, bool exclusive,
                   HidDeviceInfo* record);
// Builds the report buffers, capability arrays and data items of an open
// record from its preparsed data and caps.
bool FillCapabilityTables(HidDeviceInfo* record);
// Releases everything the record holds; a second call does nothing.
void CloseHidDevice(HidDeviceInfo* record);
void CloseHidDeviceList(HidDeviceInfo* list, DWORD count);

// Position of the first occurrence of pattern in path, folding only 'A'..'Z'
// to lower case; an empty pattern matches at the start. nullptr when none
// (or when either argument is null).
const char* PathContainsNoCase(const char* path, const char* pattern);
// Whether a notice's wide interface name is the same path, folding only
// 'A'..'Z'. False for null or empty arguments.
bool SameInterfacePath(const WCHAR* name, const char* path);
// Lower-cases 'A'..'Z' of a wide path in place; null is left alone.
void LowercasePathW(WCHAR* path);

}  // namespace fu
