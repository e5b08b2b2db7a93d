// The SetupAPI / HID.DLL surface of platform/hid.h over a HidBackend.
//
// A device-information set is a snapshot of the interface paths present
// when it was made. A HANDLE is an object of this file holding the open
// HidDevice; preparsed data is a parsed report descriptor. All three are
// kept in registries, so a stale or foreign pointer is refused with an
// error instead of being followed. Enumeration and opens may run on one
// thread while another thread does feature reports on its own handle.
//
// The world in use is chosen once, at first use (platform/backend_world.h):
// the simulated bus, or the machine's devices as the platform reaches them
// (common/system_backends.h: a backend on linux, the system's own SetupAPI
// and HID.DLL on Windows); a test installs a backend with SetHidBackend.
// Enumerations and opens go to the backend in use, or to the system while
// it serves them. An object this file made goes to its own record, whatever
// is in use now; anything else goes to the system while it serves the
// calls, and is refused (as an object nobody made) while a backend does.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/hid_descriptor.h"
#include "common/system_backends.h"
#include "platform/ascii.h"
#include "platform/backend_world.h"
#include "platform/hid.h"
#include "platform/hid_backend.h"
#include "platform/utf.h"

namespace fu {
namespace {

constexpr GUID kHidClassGuid = {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
constexpr NTSTATUS kHidpStatusInvalidReportType = static_cast<NTSTATUS>(0xC0110002u);
constexpr errno_t kEINVAL = 22;
constexpr errno_t kERANGE = 34;
constexpr errno_t kEILSEQ = 84;
constexpr errno_t kSTRUNCATE = 80;
constexpr DWORD kSpintActive = 0x00000001;

struct HidHandle {
  std::unique_ptr<HidDevice> device;
  DWORD access = 0;
  bool overlapped = false;
};

struct DeviceInfoSet {
  std::vector<std::string> paths;
};

struct PreparsedData {
  HidParsedDescriptor descriptor;
};

// Objects handed out as opaque pointers, by kind.
template <typename T>
class Registry {
 public:
  void* Add(std::shared_ptr<T> object) {
    void* key = object.get();
    std::lock_guard<std::mutex> guard(mutex_);
    objects_[key] = std::move(object);
    return key;
  }
  std::shared_ptr<T> Find(const void* key) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = objects_.find(key);
    return it == objects_.end() ? nullptr : it->second;
  }
  std::shared_ptr<T> Remove(const void* key) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = objects_.find(key);
    if (it == objects_.end()) return nullptr;
    std::shared_ptr<T> object = std::move(it->second);
    objects_.erase(it);
    return object;
  }

 private:
  std::mutex mutex_;
  std::map<const void*, std::shared_ptr<T>> objects_;
};

// The system below the layer while a backend serves the calls: it knows no
// object, as on a system without a HID stack of its own.
class NoSystemHid final : public SystemHid {
 public:
  void HidD_GetHidGuid(GUID* hidGuid) override {
    if (hidGuid != nullptr) *hidGuid = kHidClassGuid;
  }
  HDEVINFO SetupDiGetClassDevsW(const GUID*, LPCWSTR, HWND, DWORD) override { return Refused(INVALID_HANDLE_VALUE); }
  BOOL SetupDiEnumDeviceInterfaces(HDEVINFO, void*, const GUID*, DWORD, SP_DEVICE_INTERFACE_DATA*) override {
    return Refused(FALSE);
  }
  BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO, SP_DEVICE_INTERFACE_DATA*, SP_DEVICE_INTERFACE_DETAIL_DATA_W*,
                                        DWORD, DWORD*, void*) override {
    return Refused(FALSE);
  }
  BOOL SetupDiDestroyDeviceInfoList(HDEVINFO) override { return Refused(FALSE); }
  HANDLE CreateFileA(LPCSTR, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) override {
    return Refused(INVALID_HANDLE_VALUE);
  }
  BOOLEAN HidD_GetAttributes(HANDLE, HIDD_ATTRIBUTES*) override { return Refused(FALSE); }
  BOOLEAN HidD_GetPreparsedData(HANDLE, PHIDP_PREPARSED_DATA*) override { return Refused(FALSE); }
  BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA) override {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA, HIDP_CAPS*) override { return HIDP_STATUS_INVALID_PREPARSED_DATA; }
  NTSTATUS HidP_GetButtonCaps(HIDP_REPORT_TYPE, HIDP_BUTTON_CAPS*, USHORT*, PHIDP_PREPARSED_DATA) override {
    return HIDP_STATUS_INVALID_PREPARSED_DATA;
  }
  NTSTATUS HidP_GetValueCaps(HIDP_REPORT_TYPE, HIDP_VALUE_CAPS*, USHORT*, PHIDP_PREPARSED_DATA) override {
    return HIDP_STATUS_INVALID_PREPARSED_DATA;
  }
  ULONG HidP_MaxUsageListLength(HIDP_REPORT_TYPE, USAGE, PHIDP_PREPARSED_DATA) override { return 0; }
  BOOLEAN HidD_SetFeature(HANDLE, PVOID, ULONG) override { return Refused(FALSE); }
  BOOLEAN HidD_GetFeature(HANDLE, PVOID, ULONG) override { return Refused(FALSE); }
  BOOLEAN HidD_GetProductString(HANDLE, PVOID, ULONG) override { return Refused(FALSE); }
  BOOLEAN HidD_GetSerialNumberString(HANDLE, PVOID, ULONG) override { return Refused(FALSE); }
  std::string UsbPort(HANDLE, LPCSTR) override { return {}; }

 private:
  template <typename T>
  static T Refused(T result) {
    SetLastError(ERROR_INVALID_HANDLE);
    return result;
  }
};

// The HID world in use: the backend the calls are served from (nullptr
// while the system serves them), where notices come from, and who answers
// for objects this file did not make.
struct World {
  HidBackend* backend = nullptr;
  HidNotices* notices = nullptr;
  SystemHid* system = nullptr;
};

World WorldOf(HidBackend* backend) {
  static auto* nobody = new NoSystemHid;  // never destroyed: records may close at exit
  return World{backend, backend, nobody};
}

World WorldFromEnvironment() {
  if (ChosenBackendWorld() == BackendWorld::Simulated) return WorldOf(&DefaultSimHidBackend());
  const MachineHid& machine = TheMachineHid();
  if (machine.backend != nullptr) return WorldOf(machine.backend);
  return World{nullptr, machine.notices, machine.system};
}

// The HID layer's state: mutex guards the world; each registry locks itself;
// no lock is held while a backend or the system is called, or while the
// world is made.
struct HidState {
  std::mutex mutex;
  bool chosen = false;
  World world;
  Registry<HidHandle> handles;
  Registry<DeviceInfoSet> sets;
  Registry<PreparsedData> preparsed;
};

HidState& State() {
  static auto* state = new HidState;  // never destroyed: records may close at exit
  return *state;
}

World CurrentWorld() {
  HidState& state = State();
  {
    std::lock_guard<std::mutex> guard(state.mutex);
    if (state.chosen) return state.world;
  }
  // Made without the lock: making the simulated bus takes its keyboards'
  // locks, which a keyboard holds while its notices call back into here.
  // Every maker returns the same objects; the first answer stored stays.
  const World made = WorldFromEnvironment();
  std::lock_guard<std::mutex> guard(state.mutex);
  if (!state.chosen) {
    state.world = made;
    state.chosen = true;
  }
  return state.world;
}

Registry<HidHandle>& Handles() { return State().handles; }
Registry<DeviceInfoSet>& Sets() { return State().sets; }
Registry<PreparsedData>& Preparsed() { return State().preparsed; }

// Who answers for an object this file did not make.
SystemHid& System() { return *CurrentWorld().system; }

}  // namespace

bool operator==(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

void HidD_GetHidGuid(GUID* hidGuid) {
  const World world = CurrentWorld();
  if (world.backend == nullptr) return world.system->HidD_GetHidGuid(hidGuid);
  if (hidGuid != nullptr) *hidGuid = kHidClassGuid;
}

// --- Backend choice ------------------------------------------------------------

HidBackend* GetHidBackend() { return CurrentWorld().backend; }

HidNotices& GetHidNotices() { return *CurrentWorld().notices; }

void SetHidBackend(HidBackend* backend) {
  HidState& state = State();
  std::lock_guard<std::mutex> guard(state.mutex);
  state.chosen = backend != nullptr;
  state.world = backend != nullptr ? WorldOf(backend) : World{};
}

std::string MakeHidInterfacePath(std::uint16_t vendorId, std::uint16_t productId, int interfaceNumber,
                                 const std::string& instance) {
  char head[64];
  std::snprintf(head, sizeof head, "\\\\?\\hid#vid_%04x&pid_%04x&mi_%02x#", vendorId, productId,
                static_cast<unsigned>(interfaceNumber) & 0xFF);
  std::string path = head;
  for (char c : instance) path.push_back(AsciiLower(c));
  path += "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  return path;
}

// --- SetupAPI ---------------------------------------------------------------

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND parent, DWORD flags) {
  const World world = CurrentWorld();
  if (world.backend == nullptr) return world.system->SetupDiGetClassDevsW(classGuid, enumerator, parent, flags);
  auto set = std::make_shared<DeviceInfoSet>();
  if (classGuid == nullptr || *classGuid == kHidClassGuid) {
    for (HidInterface& present : world.backend->Enumerate()) set->paths.push_back(std::move(present.path));
  }
  return Sets().Add(std::move(set));
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, void* deviceInfoData, const GUID* interfaceClassGuid,
                                 DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* interfaceData) {
  std::shared_ptr<DeviceInfoSet> s = Sets().Find(set);
  if (!s) return System().SetupDiEnumDeviceInterfaces(set, deviceInfoData, interfaceClassGuid, memberIndex, interfaceData);
  if (interfaceData == nullptr || interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if ((interfaceClassGuid != nullptr && !(*interfaceClassGuid == kHidClassGuid)) ||
      memberIndex >= s->paths.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  interfaceData->InterfaceClassGuid = kHidClassGuid;
  interfaceData->Flags = kSpintActive;
  interfaceData->Reserved = static_cast<std::uintptr_t>(memberIndex) + 1;
  return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize,
                                      DWORD* requiredSize, void* deviceInfoData) {
  std::shared_ptr<DeviceInfoSet> s = Sets().Find(set);
  if (!s) {
    return System().SetupDiGetDeviceInterfaceDetailW(set, interfaceData, detail, detailSize, requiredSize,
                                                     deviceInfoData);
  }
  if (interfaceData == nullptr || interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
      interfaceData->Reserved == 0 || interfaceData->Reserved > s->paths.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::u16string path = Utf8ToUtf16(s->paths[interfaceData->Reserved - 1]);
  const std::size_t needed =
      offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * sizeof(WCHAR);
  if (needed > 0xFFFFFFFFu) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (requiredSize != nullptr) *requiredSize = static_cast<DWORD>(needed);
  if (detail == nullptr) {
    SetLastError(detailSize == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (detailSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  if (!Sets().Remove(set)) return System().SetupDiDestroyDeviceInfoList(set);
  return TRUE;
}

// --- Files ------------------------------------------------------------------

HANDLE CreateFileA(LPCSTR path, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  const World world = CurrentWorld();
  if (world.backend == nullptr) {
    return world.system->CreateFileA(path, desiredAccess, shareMode, securityAttributes, creationDisposition,
                                     flagsAndAttributes, templateFile);
  }
  if (path == nullptr || *path == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (creationDisposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const DWORD access = desiredAccess & (GENERIC_READ | GENERIC_WRITE);
  const bool overlapped = (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
  DWORD error = ERROR_SUCCESS;
  std::unique_ptr<HidDevice> device = world.backend->Open(path, access, shareMode, overlapped, &error);
  if (!device) {
    SetLastError(error != ERROR_SUCCESS ? error : ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto handle = std::make_shared<HidHandle>();
  handle->device = std::move(device);
  handle->access = access;
  handle->overlapped = overlapped;
  return Handles().Add(std::move(handle));
}

BOOL CloseHandle(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (Handles().Remove(handle)) return TRUE;
  return CloseSystemHandle(handle);  // a file handle (platform/files.h)
}

// --- HID class driver ---------------------------------------------------------

BOOLEAN HidD_GetAttributes(HANDLE device, HIDD_ATTRIBUTES* attributes) {
  std::shared_ptr<HidHandle> h = Handles().Find(device);
  if (!h) return System().HidD_GetAttributes(device, attributes);
  if (attributes == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  attributes->Size = sizeof(HIDD_ATTRIBUTES);
  attributes->VendorID = h->device->VendorId();
  attributes->ProductID = h->device->ProductId();
  attributes->VersionNumber = h->device->VersionNumber();
  return TRUE;
}

BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsedData) {
  std::shared_ptr<HidHandle> h = Handles().Find(device);
  if (!h) return System().HidD_GetPreparsedData(device, preparsedData);
  if (preparsedData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto data = std::make_shared<PreparsedData>();
  const std::vector<std::uint8_t> descriptor = h->device->ReportDescriptor();
  if (!ParseHidReportDescriptor(descriptor.data(), descriptor.size(), &data->descriptor)) {
    SetLastError(ERROR_BAD_FORMAT);
    return FALSE;
  }
  *preparsedData = static_cast<PHIDP_PREPARSED_DATA>(Preparsed().Add(std::move(data)));
  return TRUE;
}

BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData) {
  if (!Preparsed().Remove(preparsedData)) return System().HidD_FreePreparsedData(preparsedData);
  return TRUE;
}

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA preparsedData, HIDP_CAPS* caps) {
  std::shared_ptr<PreparsedData> p = Preparsed().Find(preparsedData);
  if (!p) return System().HidP_GetCaps(preparsedData, caps);
  if (caps == nullptr) return HIDP_STATUS_BUFFER_TOO_SMALL;
  *caps = p->descriptor.caps;
  return HIDP_STATUS_SUCCESS;
}

namespace {

template <typename Caps>
NTSTATUS CopyCaps(const std::vector<Caps>& from, Caps* to, USHORT* length) {
  if (length == nullptr) return HIDP_STATUS_BUFFER_TOO_SMALL;
  const std::size_t n = std::min<std::size_t>(from.size(), *length);
  if (n > 0 && to == nullptr) {
    *length = 0;
    return HIDP_STATUS_BUFFER_TOO_SMALL;
  }
  for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  *length = static_cast<USHORT>(n);
  return n < from.size() ? HIDP_STATUS_BUFFER_TOO_SMALL : HIDP_STATUS_SUCCESS;
}

bool ValidKind(HIDP_REPORT_TYPE kind) { return kind == HidP_Input || kind == HidP_Output || kind == HidP_Feature; }

}  // namespace

NTSTATUS HidP_GetButtonCaps(HIDP_REPORT_TYPE reportType, HIDP_BUTTON_CAPS* buttonCaps, USHORT* buttonCapsLength,
                            PHIDP_PREPARSED_DATA preparsedData) {
  std::shared_ptr<PreparsedData> p = Preparsed().Find(preparsedData);
  if (!p) return System().HidP_GetButtonCaps(reportType, buttonCaps, buttonCapsLength, preparsedData);
  if (!ValidKind(reportType)) return kHidpStatusInvalidReportType;
  return CopyCaps(p->descriptor.buttonCaps[reportType], buttonCaps, buttonCapsLength);
}

NTSTATUS HidP_GetValueCaps(HIDP_REPORT_TYPE reportType, HIDP_VALUE_CAPS* valueCaps, USHORT* valueCapsLength,
                           PHIDP_PREPARSED_DATA preparsedData) {
  std::shared_ptr<PreparsedData> p = Preparsed().Find(preparsedData);
  if (!p) return System().HidP_GetValueCaps(reportType, valueCaps, valueCapsLength, preparsedData);
  if (!ValidKind(reportType)) return kHidpStatusInvalidReportType;
  return CopyCaps(p->descriptor.valueCaps[reportType], valueCaps, valueCapsLength);
}

ULONG HidP_MaxUsageListLength(HIDP_REPORT_TYPE reportType, USAGE usagePage, PHIDP_PREPARSED_DATA preparsedData) {
  std::shared_ptr<PreparsedData> p = Preparsed().Find(preparsedData);
  if (!p) return System().HidP_MaxUsageListLength(reportType, usagePage, preparsedData);
  if (!ValidKind(reportType)) return 0;
  const auto& caps = p->descriptor.buttonCaps[reportType];
  const auto& counts = p->descriptor.buttonCounts[reportType];
  ULONG total = 0;
  for (std::size_t i = 0; i < caps.size(); ++i) {
    if (usagePage == 0 || caps[i].UsagePage == usagePage) total += counts[i];
  }
  return total;
}

namespace {

// Checks a handle of this file for a feature report.
std::shared_ptr<HidHandle> FeatureHandle(std::shared_ptr<HidHandle> h, PVOID buffer) {
  if (buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (h->access == 0) {  // a query-only handle carries no reports
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return h;
}

}  // namespace

BOOLEAN HidD_SetFeature(HANDLE device, PVOID reportBuffer, ULONG reportBufferLength) {
  std::shared_ptr<HidHandle> h = Handles().Find(device);
  if (!h) return System().HidD_SetFeature(device, reportBuffer, reportBufferLength);
  h = FeatureHandle(std::move(h), reportBuffer);
  if (!h) return FALSE;
  const DWORD error = h->device->SetFeature(static_cast<const std::uint8_t*>(reportBuffer), reportBufferLength);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOLEAN HidD_GetFeature(HANDLE device, PVOID reportBuffer, ULONG reportBufferLength) {
  std::shared_ptr<HidHandle> h = Handles().Find(device);
  if (!h) return System().HidD_GetFeature(device, reportBuffer, reportBufferLength);
  h = FeatureHandle(std::move(h), reportBuffer);
  if (!h) return FALSE;
  const DWORD error = h->device->GetFeature(static_cast<std::uint8_t*>(reportBuffer), reportBufferLength);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

namespace {

// A string of a device, with its terminator, into the caller's buffer.
BOOLEAN CopyDeviceString(const std::u16string& text, PVOID buffer, ULONG bufferLength) {
  if (buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (text.empty()) {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
  const std::size_t bytes = (text.size() + 1) * sizeof(WCHAR);
  if (bytes > bufferLength) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, text.c_str(), bytes);
  return TRUE;
}

}  // namespace

BOOLEAN HidD_GetProductString(HANDLE device, PVOID buffer, ULONG bufferLength) {
  std::shared_ptr<HidHandle> h = Handles().Find(device);
  if (!h) return System().HidD_GetProductString(device, buffer, bufferLength);
  return CopyDeviceString(h->device->ProductString(), buffer, bufferLength);
}

BOOLEAN HidD_GetSerialNumberString(HANDLE device, PVOID buffer, ULONG bufferLength) {
  std::shared_ptr<HidHandle> h = Handles().Find(device);
  if (!h) return System().HidD_GetSerialNumberString(device, buffer, bufferLength);
  return CopyDeviceString(h->device->SerialNumberString(), buffer, bufferLength);
}

bool HidHandleReachesSystemDevice(HANDLE device) {
  std::shared_ptr<HidHandle> h = Handles().Find(device);
  return !h || h->device->IsSystemDevice();
}

std::string HidHandleUsbPort(HANDLE device, LPCSTR interfacePath) {
  std::shared_ptr<HidHandle> h = Handles().Find(device);
  if (!h) return System().UsbPort(device, interfacePath);
  return h->device->UsbPort();
}

// --- Text conversion ------------------------------------------------------------

errno_t wcstombs_s(std::size_t* converted, char* dst, std::size_t dstSize, const WCHAR* src, std::size_t count) {
  if (converted != nullptr) *converted = 0;
  if ((dst == nullptr && dstSize != 0) || (dst != nullptr && dstSize == 0)) return kEINVAL;
  if (src == nullptr) {
    if (dst != nullptr) dst[0] = '\0';
    return kEINVAL;
  }
  // The units to convert: up to the 0, and at most count of them.
  std::size_t length = 0;
  while ((count == _TRUNCATE || length < count) && src[length] != 0) ++length;
  const std::u16string_view text(src, length);
  std::string out;
  bool truncated = false;
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint c = NextUtf16(text, i);
    if (!c.valid) {
      if (dst != nullptr) dst[0] = '\0';
      return kEILSEQ;
    }
    std::string bytes;
    AppendUtf8(bytes, c.value);
    if (dst != nullptr && out.size() + bytes.size() > dstSize - 1) {
      if (count != _TRUNCATE) {
        dst[0] = '\0';
        return kERANGE;
      }
      truncated = true;
      break;
    }
    out += bytes;
    i += c.length;
  }
  if (dst != nullptr) {
    std::memcpy(dst, out.data(), out.size());
    dst[out.size()] = '\0';
  }
  if (converted != nullptr) *converted = out.size() + 1;
  return truncated ? kSTRUNCATE : 0;
}

}  // namespace fu
