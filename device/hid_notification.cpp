/*
 * Ties a window to HID interface broadcasts through one handle kept in the window object: a
 * non-null m_hHidNotify means registered, so a repeated registration or removal returns without
 * another system call.
 */
#include "device/hid_notification.h"

#include <cstring>

#include "platform/dbt.h"
#include "platform/hid.h"

namespace fu {

bool RegisterHidNotification(CWnd* window) {
  if (window == nullptr || window->m_hWnd == nullptr) return false;
  if (window->m_hHidNotify != nullptr) return true;
  DEV_BROADCAST_DEVICEINTERFACE_W filter;
  std::memset(&filter, 0, sizeof(filter));
  filter.dbcc_size = sizeof(filter);  // 32
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_reserved = 0;
  HidD_GetHidGuid(&filter.dbcc_classguid);
  // A failed registration stores null here, so a later call tries again.
  window->m_hHidNotify =
      RegisterDeviceNotificationW(window->m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  return window->m_hHidNotify != nullptr;
}

void UnregisterHidNotification(CWnd* window) {
  if (window == nullptr || window->m_hHidNotify == nullptr) return;
  UnregisterDeviceNotification(window->m_hHidNotify);
  window->m_hHidNotify = nullptr;
}

}  // namespace fu
