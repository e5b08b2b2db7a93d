/*
 * Finds HID interfaces, opens them and keeps what they report about themselves in movable records
 * that own their handle and memory. EnumerateHidDevices walks the present interfaces, filters them
 * by path and passes matches to OpenHidDevice, which queries the interface and has
 * FillCapabilityTables build the input, output and feature tables. CloseHidDevice is the common
 * release for reopening, move assignment and destruction. An invalid handle marks a record without
 * an interface, and an enumerated list can contain such records.
 */
#include "device/hid_device.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/ascii.h"
#include "platform/clock.h"

namespace fu {
namespace {

constexpr DWORD kInitialCapacity = 4;  // doubled before the first allocation
constexpr std::size_t kNarrowPathSize = 1024;
constexpr std::size_t kPatternSize = 16;  // at most 15 characters
// How many interfaces in a row may fail to enumerate (with an error other
// than the end of the list) before the walk gives up.
constexpr DWORD kMaxConsecutiveFailures = 64;

// The raw handle and the preparsed data are swapped for empty values, so the destructor of from
// does not release what to now owns. A handle still held by to is overwritten, not closed, so it
// must be closed beforehand.
void MoveRecord(HidDeviceInfo& to, HidDeviceInfo& from) {
  to.devicePath = std::move(from.devicePath);
  to.handle = std::exchange(from.handle, INVALID_HANDLE_VALUE);
  to.openedForRead = std::exchange(from.openedForRead, FALSE);
  to.openedForWrite = std::exchange(from.openedForWrite, FALSE);
  to.openedOverlapped = std::exchange(from.openedOverlapped, FALSE);
  to.openedExclusive = std::exchange(from.openedExclusive, FALSE);
  to.preparsedData = std::exchange(from.preparsedData, nullptr);
  to.caps = std::exchange(from.caps, HIDP_CAPS{});
  to.attributes = std::exchange(from.attributes, HIDD_ATTRIBUTES{});
  to.input = std::move(from.input);
  to.output = std::move(from.output);
  to.feature = std::move(from.feature);
}

// Formats into a wide pattern (ASCII only).
void FormatPattern(char16_t (&out)[kPatternSize], const char* format, unsigned value) {
  char narrow[kPatternSize];
  std::snprintf(narrow, sizeof narrow, format, value);
  std::size_t i = 0;
  for (; narrow[i] != '\0' && i + 1 < kPatternSize; ++i) out[i] = static_cast<char16_t>(narrow[i]);
  out[i] = 0;
}

void FormatPair(char16_t (&a)[kPatternSize], char16_t (&b)[kPatternSize], const char* format, unsigned first,
                unsigned second) {
  FormatPattern(a, format, first);
  FormatPattern(b, format, second);
}

// Case matters here. An empty pattern is found in every path, so a filter left out excludes
// nothing.
bool Contains(const std::u16string_view path, const char16_t* pattern) {
  return path.find(pattern) != std::u16string_view::npos;
}

void ReleaseTables(HidReportTables& t) {
  t.reportBuffer.reset();
  t.dataItems.reset();
  t.dataItemCount = 0;
  t.buttonCaps.reset();
  t.valueCaps.reset();
}

std::unique_ptr<char[]> CopyPath(const char* path) {
  const std::size_t n = std::strlen(path);
  std::unique_ptr<char[]> copy(new (std::nothrow) char[n + 1]);
  if (copy) std::memcpy(copy.get(), path, n + 1);
  return copy;
}

// Fills the tables of one report kind.
bool FillKind(HidDeviceInfo& record, HIDP_REPORT_TYPE kind, USHORT reportLength, USHORT buttonCount,
              USHORT valueCount, HidReportTables& t) {
  // The arrays start zeroed, and a count of 0 still yields a non-null pointer, so a report kind
  // without buttons or values is not mistaken for a failed allocation.
  t.reportBuffer.reset(new (std::nothrow) BYTE[reportLength]());
  t.buttonCaps.reset(new (std::nothrow) HIDP_BUTTON_CAPS[buttonCount]());
  t.valueCaps.reset(new (std::nothrow) HIDP_VALUE_CAPS[valueCount]());
  if (!t.reportBuffer || !t.buttonCaps || !t.valueCaps) return false;

  USHORT n = buttonCount;
  HidP_GetButtonCaps(kind, t.buttonCaps.get(), &n, record.preparsedData);
  n = valueCount;
  HidP_GetValueCaps(kind, t.valueCaps.get(), &n, record.preparsedData);

  // A range counts once per usage, both ends included. With 2 button entries, one value range 0x30
  // to 0x32 and one single value, this gives 3 + 1 = 4 and an itemCount of 6.
  USHORT valueUsages = 0;
  for (USHORT i = 0; i < valueCount; ++i) {
    const HIDP_VALUE_CAPS& v = t.valueCaps[i];
    if (v.IsRange) valueUsages = static_cast<USHORT>(valueUsages + (v.Range.UsageMax - v.Range.UsageMin + 1));
    else valueUsages = static_cast<USHORT>(valueUsages + 1);
  }
  const ULONG itemCount = static_cast<ULONG>(buttonCount) + valueUsages;
  t.dataItems.reset(new (std::nothrow) HidDataItem[itemCount]());
  if (!t.dataItems) return false;
  t.dataItemCount = itemCount;

  ULONG item = 0;
  // Buttons come first, one item per capability entry, each with a list long enough for all usages
  // that can be reported at once.
  for (USHORT i = 0; i < buttonCount; ++i) {
    const HIDP_BUTTON_CAPS& b = t.buttonCaps[i];
    HidDataItem& d = t.dataItems[item++];
    d.isButtonData = 1;
    d.usagePage = b.UsagePage;
    d.status = HIDP_STATUS_SUCCESS;
    d.reportId = b.ReportID;
    d.usageMin = b.IsRange ? b.Range.UsageMin : b.NotRange.Usage;
    d.usageMax = b.IsRange ? b.Range.UsageMax : b.NotRange.Usage;
    d.maxUsageListLength = HidP_MaxUsageListLength(kind, b.UsagePage, record.preparsedData);
    d.usageList.reset(new (std::nothrow) USAGE[d.maxUsageListLength]());
    if (!d.usageList) return false;
  }
  // Each value usage gets an item of its own. The bound on item keeps the writes inside the array
  // whatever the ranges add up to.
  for (USHORT i = 0; i < valueCount && item < itemCount; ++i) {
    const HIDP_VALUE_CAPS& v = t.valueCaps[i];
    const USAGE first = v.IsRange ? v.Range.UsageMin : v.NotRange.Usage;
    const USAGE last = v.IsRange ? v.Range.UsageMax : v.NotRange.Usage;
    // The counter is wider than USAGE so that a range ending at 0xFFFF terminates; a 16-bit
    // counter would wrap to 0 and never exceed last.
    for (std::uint32_t usage = first; usage <= last && item < itemCount; ++usage) {
      HidDataItem& d = t.dataItems[item++];
      d.isButtonData = 0;
      d.usagePage = v.UsagePage;
      d.status = HIDP_STATUS_SUCCESS;
      d.reportId = v.ReportID;
      d.usage = static_cast<USAGE>(usage);
    }
  }
  return true;
}

}  // namespace

HidDeviceInfo::~HidDeviceInfo() { CloseHidDevice(this); }

HidDeviceInfo::HidDeviceInfo(HidDeviceInfo&& other) noexcept { MoveRecord(*this, other); }

HidDeviceInfo& HidDeviceInfo::operator=(HidDeviceInfo&& other) noexcept {
  // Without this test a self-assignment would close the record and then move from the emptied one.
  if (this != &other) {
    CloseHidDevice(this);
    MoveRecord(*this, other);
  }
  return *this;
}

// Leaves the handle, isOpen and sequence alone: DeviceTransaction calls this before building a
// frame, and the numbering has to run on between exchanges. After sequence 7 the next frame
// carries 8.
void ClearExchangeState(DeviceLink* link) {
  std::memset(link->commandReport, 0, sizeof link->commandReport);
  std::memset(link->replyReport, 0, sizeof link->replyReport);
  link->ackReceived = 0;
  link->responseReceived = 0;
  link->finalAckSent = 0;
  link->expectsResponse = 0;
  link->readComplete = 0;
  link->exchangeComplete = 0;
  link->readStatus = 0;   // LINK_OK
  link->writeStatus = 0;  // LINK_OK
}

// Also marks the link closed, which makes DeviceTransaction refuse it, and restarts the numbering
// so that the next frame carries 1. The handle is not closed here.
void ResetLinkState(DeviceLink* link) {
  if (link == nullptr) return;
  link->isOpen = 0;
  link->sequence = 0;
  ClearExchangeState(link);
}

// The caller releases the array with FreeHidDeviceList. Entries keep the position of their
// interface in the set, so those that did not match or open remain as empty records. True means
// that at least one was opened; after false a list may still have been handed out and need
// releasing.
bool EnumerateHidDevices(HidDeviceInfo** list, DWORD* count, WORD vendorId, WORD productId,
                         std::int8_t interfaceNumber) {
  if (list == nullptr || count == nullptr) return false;
  GUID hidGuid;
  HidD_GetHidGuid(&hidGuid);
  *list = nullptr;
  *count = 0;

  char16_t vendorUpper[kPatternSize] = {}, productUpper[kPatternSize] = {};
  char16_t vendorLower[kPatternSize] = {}, productLower[kPatternSize] = {};
  char16_t interfaceUpper[kPatternSize] = {}, interfaceLower[kPatternSize] = {};
  // Hex digits in a path may be in either case, so both spellings are prepared: 0x3d18 and 0x25e0
  // give "3D18" and "25E0", then "3d18" and "25e0".
  if (vendorId != 0 && productId != 0) {
    FormatPair(vendorUpper, productUpper, "%04X", vendorId, productId);
    FormatPair(vendorLower, productLower, "%04x", vendorId, productId);
  }
  // 0 leaves these patterns empty, which restricts nothing; 1 gives "&MI_01" and "&mi_01".
  if (interfaceNumber != 0) {
    FormatPattern(interfaceUpper, "&MI_%02X", static_cast<unsigned>(static_cast<int>(interfaceNumber)));
    FormatPattern(interfaceLower, "&mi_%02x", static_cast<unsigned>(static_cast<int>(interfaceNumber)));
  }

  HDEVINFO set = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == nullptr || set == INVALID_HANDLE_VALUE) return false;

  DWORD capacity = kInitialCapacity;
  HidDeviceInfo* array = nullptr;
  bool found = false;
  DWORD index = 0;
  DWORD consecutiveFailures = 0;
  for (;; ++index) {
    // The first pass makes room for 8 records; when index reaches 8 the array grows to 16.
    if (index >= capacity || array == nullptr) {
      const DWORD grown = capacity * 2;
      HidDeviceInfo* bigger = new (std::nothrow) HidDeviceInfo[grown];
      if (bigger == nullptr) {
        if (array != nullptr) {
          CloseHidDeviceList(array, index);
          delete[] array;
        }
        *list = nullptr;
        *count = 0;
        SetupDiDestroyDeviceInfoList(set);
        return false;
      }
      // Moving hands the open handles over, so deleting the old array closes none of them.
      for (DWORD i = 0; i < index; ++i) bigger[i] = std::move(array[i]);
      delete[] array;
      array = bigger;
      capacity = grown;
      *list = array;
    }

    HidDeviceInfo& entry = array[index];
    CloseHidDevice(&entry);
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, index, &interfaceData)) {
      if (GetLastError() == ERROR_NO_MORE_ITEMS) break;
      // This interface stays empty; a set that keeps failing ends the walk.
      if (++consecutiveFailures > kMaxConsecutiveFailures) {
        // Includes the interface that just failed, since break skips the loop's increment: after
        // failures at 0 to 64 the count is 65.
        ++index;
        break;
      }
      continue;
    }
    consecutiveFailures = 0;

    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &required, nullptr);
    // The buffer below rounds this up to 4-byte words and adds a zeroed one, so the path stays
    // terminated even if it fills the size: 30 bytes take 8 + 1 words.
    const std::size_t detailSize = required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)
                                       ? sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)
                                       : required;
    // Aligned for the structure; released after this interface.
    std::unique_ptr<std::uint32_t[]> buffer(new (std::nothrow) std::uint32_t[(detailSize + 3) / 4 + 1]());
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.get());
    if (detail != nullptr) detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    // A failure here ends the whole walk. The list stays with the caller, and the count covers the
    // entries before this one.
    if (detail == nullptr ||
        !SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, static_cast<DWORD>(detailSize), nullptr,
                                          nullptr)) {
      *count = index;
      SetupDiDestroyDeviceInfoList(set);
      return false;
    }

    const std::u16string_view path(detail->DevicePath);
    // With both ids 0 every interface matches, whatever interfaceNumber says. Otherwise the
    // patterns of one spelling must all occur in the path.
    const bool match = (vendorId == 0 && productId == 0) ||
                       (Contains(path, vendorUpper) && Contains(path, productUpper) &&
                        Contains(path, interfaceUpper)) ||
                       (Contains(path, vendorLower) && Contains(path, productLower) &&
                        Contains(path, interfaceLower));
    if (!match) continue;

    char narrow[kNarrowPathSize];
    std::size_t converted = 0;
    if (wcstombs_s(&converted, narrow, sizeof narrow, detail->DevicePath, _TRUNCATE) != 0 &&
        converted == 0) {
      continue;  // not convertible: nothing to open
    }
    // Requests neither read nor write access, which on Windows is enough to query even a keyboard
    // the system holds. A failed open leaves the entry empty and the walk goes on.
    if (OpenHidDevice(narrow, false, false, false, false, &entry)) {
      found = true;
      Sleep(1);
    }
  }

  *count = index;
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

void FreeHidDeviceList(HidDeviceInfo* list) { delete[] list; }

bool OpenHidDevice(const char* path, bool forRead, bool forWrite, bool overlapped, bool exclusive,
                   HidDeviceInfo* record) {
  if (record == nullptr) return false;
  // A record that still holds an interface is released first rather than
  // leaking its handle and tables.
  CloseHidDevice(record);
  if (path == nullptr) return false;

  record->devicePath = CopyPath(path);
  if (!record->devicePath) return false;

  DWORD access = 0;
  if (forRead) access |= GENERIC_READ;
  if (forWrite) access |= GENERIC_WRITE;
  const DWORD share = exclusive ? 0 : (FILE_SHARE_READ | FILE_SHARE_WRITE);

  record->handle = CreateFileA(path, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (record->handle == INVALID_HANDLE_VALUE) {
    record->devicePath.reset();
    return false;
  }
  record->openedForRead = forRead;
  record->openedForWrite = forWrite;
  record->openedOverlapped = overlapped;
  record->openedExclusive = exclusive;

  // Undoes the steps up to the capability query, while no tables exist yet; later failures go
  // through CloseHidDevice. It returns false so that a failing step can return its result
  // directly.
  auto failEarly = [&] {
    record->devicePath.reset();
    if (record->preparsedData != nullptr) {
      HidD_FreePreparsedData(record->preparsedData);
      record->preparsedData = nullptr;
    }
    CloseHandle(record->handle);
    record->handle = INVALID_HANDLE_VALUE;
    record->openedForRead = record->openedForWrite = FALSE;
    record->openedOverlapped = record->openedExclusive = FALSE;
    return false;
  };

  if (!HidD_GetPreparsedData(record->handle, &record->preparsedData)) {
    record->preparsedData = nullptr;
    return failEarly();
  }
  if (!HidD_GetAttributes(record->handle, &record->attributes)) return failEarly();
  if (HidP_GetCaps(record->preparsedData, &record->caps) != HIDP_STATUS_SUCCESS) return failEarly();

  if (!FillCapabilityTables(record)) {
    CloseHidDevice(record);
    return false;
  }

  if (overlapped) {
    // The queries above ran on a synchronous handle. It has to be closed before the second open,
    // because with exclusive set its share mode of 0 would make the reopen fail. The preparsed
    // data and tables do not depend on the handle and stay.
    CloseHandle(record->handle);
    record->handle = CreateFileA(path, access, share, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (record->handle == INVALID_HANDLE_VALUE) {
      CloseHidDevice(record);
      return false;
    }
  }
  return true;
}

bool FillCapabilityTables(HidDeviceInfo* record) {
  if (record == nullptr) return false;
  const HIDP_CAPS& c = record->caps;
  return FillKind(*record, HidP_Input, c.InputReportByteLength, c.NumberInputButtonCaps, c.NumberInputValueCaps,
                  record->input) &&
         FillKind(*record, HidP_Output, c.OutputReportByteLength, c.NumberOutputButtonCaps,
                  c.NumberOutputValueCaps, record->output) &&
         FillKind(*record, HidP_Feature, c.FeatureReportByteLength, c.NumberFeatureButtonCaps,
                  c.NumberFeatureValueCaps, record->feature);
}

// May be called repeatedly, since each resource is reset once released. Capabilities, attributes
// and the opened flags keep their last values, so go by the handle to see whether the record is
// open.
void CloseHidDevice(HidDeviceInfo* record) {
  if (record == nullptr) return;
  record->devicePath.reset();
  if (record->handle != INVALID_HANDLE_VALUE) {
    CloseHandle(record->handle);
    record->handle = INVALID_HANDLE_VALUE;
  }
  if (record->preparsedData != nullptr) {
    HidD_FreePreparsedData(record->preparsedData);
    record->preparsedData = nullptr;
  }
  ReleaseTables(record->input);
  ReleaseTables(record->output);
  ReleaseTables(record->feature);
}

void CloseHidDeviceList(HidDeviceInfo* list, DWORD count) {
  if (list == nullptr) return;
  for (DWORD i = 0; i < count; ++i) CloseHidDevice(&list[i]);
}

const char* PathContainsNoCase(const char* path, const char* pattern) {
  if (path == nullptr || pattern == nullptr) return nullptr;
  for (const char* start = path;; ++start) {
    const char* p = start;
    const char* q = pattern;
    while (*q != '\0' && *p != '\0' && AsciiLower(*p) == AsciiLower(*q)) {
      ++p;
      ++q;
    }
    // Tested before the end of path, so an empty pattern is found even in an empty path. The
    // result points into path: "MI_01" in "a&mi_01" gives path + 2.
    if (*q == '\0') return start;
    if (*start == '\0') return nullptr;
  }
}

bool SameInterfacePath(const WCHAR* name, const char* path) {
  if (name == nullptr || path == nullptr || *path == '\0') return false;
  std::size_t i = 0;
  for (; name[i] != 0 && path[i] != '\0'; ++i) {
    // The cast keeps bytes from 0x80 up positive; as a signed char, 0xE9 would be -23 and never
    // equal the wide character 0xE9.
    if (AsciiLower(name[i]) != static_cast<unsigned char>(AsciiLower(path[i]))) return false;
  }
  return name[i] == 0 && path[i] == '\0';
}

void LowercasePathW(WCHAR* path) {
  if (path == nullptr) return;
  for (; *path != 0; ++path) {
    *path = AsciiLower(*path);
  }
}

}  // namespace fu
