// Registration of a window for HID interface arrival and removal notices.
#pragma once

#include "platform/afxwin.h"

namespace fu {

// Registers `window` for device-interface broadcasts of the HID class (a
// DEV_BROADCAST_DEVICEINTERFACE_W filter of 32 bytes with the HID class GUID,
// delivered to the window handle). The handle is kept in the window object
// (m_hHidNotify). A window already registered keeps its registration.
// False when the window does not exist or the registration failed.
bool RegisterHidNotification(CWnd* window);
// Ends the registration kept in the window object, if any, and clears it.
void UnregisterHidNotification(CWnd* window);

}  // namespace fu
