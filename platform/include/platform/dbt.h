// Device broadcasts (WM_DEVICECHANGE) as Windows' device notifications give
// them: the event code in wParam, a broadcast record in lParam.
#pragma once

#include "platform/hid.h"  // GUID
#include "platform/win32types.h"

namespace fu {

constexpr UINT DBT_DEVICEARRIVAL = 0x8000;
constexpr UINT DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 0x00000005;

struct DEV_BROADCAST_HDR {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
};

// dbcc_name continues past the end of the structure (zero-terminated); the
// registration filter has no name and a dbcc_size of 32.
struct DEV_BROADCAST_DEVICEINTERFACE_W {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  WCHAR dbcc_name[1];
};
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32);

}  // namespace fu
