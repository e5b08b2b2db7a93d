/*
 * Signals the companion by looking its window up afresh on every call, keeping no handle.
 */
#include "companion/tray_notify.h"

#include "platform/user.h"

namespace fu {

void NotifyTrayWindow(DWORD code) {
  HWND tray = FindWindowW(u"FlashUpgradeTrayClass", u"FlashUpgradeTrayHwnd");
  if (tray == nullptr) return;
  SendMessageW(tray, WM_USER + code, 0, 0);
}

}  // namespace fu
