// What common/ asks of the backends: the real platform (linux/ or windows/)
// and the simulated one (sim/). Private to platform/.
#pragma once

#include <string>

#include "platform/hid.h"
#include "platform/hid_backend.h"
#include "platform/resources.h"

namespace fu {

// A system HID stack below the layer: the calls of platform/hid.h on
// objects the layer did not make (device-information sets, handles,
// preparsed data), and on Windows the enumerations and opens while the
// system serves them. Each returns the system's result; GetLastError gives
// the system's error.
class SystemHid {
 public:
  virtual ~SystemHid() = default;
  virtual void HidD_GetHidGuid(GUID* hidGuid) = 0;
  virtual HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND parent, DWORD flags) = 0;
  virtual BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, void* deviceInfoData, const GUID* interfaceClassGuid,
                                           DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* interfaceData) = 0;
  virtual BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                                SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize,
                                                DWORD* requiredSize, void* deviceInfoData) = 0;
  virtual BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) = 0;
  virtual HANDLE CreateFileA(LPCSTR path, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                             DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) = 0;
  virtual BOOLEAN HidD_GetAttributes(HANDLE device, HIDD_ATTRIBUTES* attributes) = 0;
  virtual BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsedData) = 0;
  virtual BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData) = 0;
  virtual NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA preparsedData, HIDP_CAPS* caps) = 0;
  virtual NTSTATUS HidP_GetButtonCaps(HIDP_REPORT_TYPE reportType, HIDP_BUTTON_CAPS* buttonCaps,
                                      USHORT* buttonCapsLength, PHIDP_PREPARSED_DATA preparsedData) = 0;
  virtual NTSTATUS HidP_GetValueCaps(HIDP_REPORT_TYPE reportType, HIDP_VALUE_CAPS* valueCaps,
                                     USHORT* valueCapsLength, PHIDP_PREPARSED_DATA preparsedData) = 0;
  virtual ULONG HidP_MaxUsageListLength(HIDP_REPORT_TYPE reportType, USAGE usagePage,
                                        PHIDP_PREPARSED_DATA preparsedData) = 0;
  virtual BOOLEAN HidD_SetFeature(HANDLE device, PVOID reportBuffer, ULONG reportBufferLength) = 0;
  virtual BOOLEAN HidD_GetFeature(HANDLE device, PVOID reportBuffer, ULONG reportBufferLength) = 0;
  virtual BOOLEAN HidD_GetProductString(HANDLE device, PVOID buffer, ULONG bufferLength) = 0;
  virtual BOOLEAN HidD_GetSerialNumberString(HANDLE device, PVOID buffer, ULONG bufferLength) = 0;
  // HidHandleUsbPort for a handle of the system's (platform/hid.h).
  virtual std::string UsbPort(HANDLE device, LPCSTR interfacePath) = 0;
};

// The machine's HID devices as the platform reaches them. Made at first
// use and never destroyed (devices opened through it may close at exit).
struct MachineHid {
  // The devices as a bus the layer serves the HID calls from (linux:
  // hidraw); nullptr where the system's own stack serves them (Windows).
  HidBackend* backend = nullptr;
  // Their arrivals and removals.
  HidNotices* notices = nullptr;
  // The system's own HID stack (Windows: SetupAPI and HID.DLL); nullptr
  // where there is none (linux).
  SystemHid* system = nullptr;
};
const MachineHid& TheMachineHid();

// The simulated bus that FLASHUPGRADE_HID=sim selects (sim/sim_bus.h).
HidBackend& DefaultSimHidBackend();

// Why the last failed open of `path` on a simulated bus (any of this
// process) failed, naming the node as simulated, e.g. "simulated node
// \\?\hid#...: permission denied, ..."; empty when the last failed open of
// a simulated node was of another path, or none failed (sim/).
std::string DescribeLastSimHidOpenFailure(const std::string& path);

// The machine's words for the last failed open of `path`, naming the device
// node ("/dev/hidraw3: permission denied"); empty where the system keeps
// none (Windows) or that open was of another path.
std::string DescribeMachineHidOpenFailure(const std::string& path);

// The machine's name of the interface at `path`: its hidraw node on linux
// ("/dev/hidraw3"); empty where the path itself is the name (Windows) or it
// names no node.
std::string MachineHidSystemName(const std::string& path);

// Whether the account that runs the process is the machine's administrator
// (platform/user_files.h RunsAsAdministrator, without a test's answer).
bool AccountIsAdministrator();

// Closes a handle that is not one of the HID layer's: a file handle of
// platform/files.h. FALSE with ERROR_INVALID_HANDLE for an unknown one.
BOOL CloseSystemHandle(HANDLE handle);

// Resources of the executable kept by the system (PE resources on Windows;
// linux has none: everything is registered in the layer's store).
HRSRC FindSystemResource(LPCWSTR name, LPCWSTR type);
DWORD SizeofSystemResource(HRSRC resource);
void* LoadSystemResource(HRSRC resource);

// The debugger's output channel of the system (Windows); nothing on linux.
void WriteSystemDebugOutput(const char* text);

// Holds off sleep and shutdown while `hold` (the critical work of
// platform/session.h runs), giving `reason`; called on each change. On
// linux a logind inhibitor lock; on Windows nothing here (its window
// system's own thread does it).
void HoldSystemSession(bool hold, const std::u16string& reason);

}  // namespace fu
