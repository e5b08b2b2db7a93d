// Device notices: windows registered for HID interface broadcasts get
// WM_DEVICECHANGE on their own thread, fed from the HID backend's notices.
//
// The backend calls back on a thread of its own; the notice is posted to
// the registered window with its broadcast record, which lives until the
// message has been handled.
#include <cstring>
#include <vector>

#include "platform/dbt.h"
#include "platform/hid.h"
#include "platform/hid_backend.h"
#include "platform/utf.h"
#include "ui/core/state.h"

namespace fu::ui {
namespace {

struct Registration {
  HWND hwnd;
  HidNotices* backend;
  int token;
};

// The windows registered for notices. Every field is read and written under
// `mutex`; the backend is called with it released.
struct Registrations {
  std::mutex mutex;
  std::map<std::uintptr_t, Registration> byId;
  std::uintptr_t nextId = 1;
};

Registrations g_registrations;

void Deliver(std::uintptr_t id, const HidNotice& notice) {
  HWND hwnd;
  {
    std::lock_guard<std::mutex> g(g_registrations.mutex);
    auto it = g_registrations.byId.find(id);
    if (it == g_registrations.byId.end()) return;  // unregistered meanwhile
    hwnd = it->second.hwnd;
  }
  // Interface paths are ASCII; other bytes are decoded as UTF-8 where they
  // form valid sequences and replaced otherwise.
  std::u16string name = Utf8ToUtf16(notice.path);
  const std::size_t bytes =
      offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * sizeof(WCHAR);
  auto buffer = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[std::max(bytes, sizeof(DEV_BROADCAST_DEVICEINTERFACE_W))]());
  auto* b = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buffer.get());
  b->dbcc_size = static_cast<DWORD>(bytes);
  b->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  b->dbcc_reserved = 0;
  HidD_GetHidGuid(&b->dbcc_classguid);
  std::memcpy(b->dbcc_name, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  const UINT event = notice.kind == HidNoticeKind::Arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
  PostWithPayload(hwnd, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(b), buffer);
}

}  // namespace

void DropDeviceNotifications(HWND hwnd) {
  std::vector<Registration> gone;
  {
    std::lock_guard<std::mutex> g(g_registrations.mutex);
    for (auto it = g_registrations.byId.begin(); it != g_registrations.byId.end();) {
      if (it->second.hwnd == hwnd) {
        gone.push_back(it->second);
        it = g_registrations.byId.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& r : gone)
    if (r.backend) r.backend->Unsubscribe(r.token);
}

}  // namespace fu::ui

namespace fu {
using namespace fu::ui;

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) {
  auto* f = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
  GUID hid;
  HidD_GetHidGuid(&hid);
  if (f == nullptr || flags != DEVICE_NOTIFY_WINDOW_HANDLE ||
      f->dbcc_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) ||
      f->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE || !(f->dbcc_classguid == hid)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HWND hwnd = static_cast<HWND>(recipient);
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::uintptr_t id;
  {
    std::lock_guard<std::mutex> g(g_registrations.mutex);
    id = g_registrations.nextId++;
    g_registrations.byId[id] = Registration{hwnd, nullptr, 0};
  }
  HidNotices& backend = GetHidNotices();
  int token = backend.Subscribe([id](const HidNotice& n) { Deliver(id, n); });
  bool keep;
  {
    std::lock_guard<std::mutex> g(g_registrations.mutex);
    auto it = g_registrations.byId.find(id);
    keep = it != g_registrations.byId.end();
    if (keep) {
      it->second.backend = &backend;
      it->second.token = token;
    }
  }
  if (!keep) {  // the window went away meanwhile
    backend.Unsubscribe(token);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return reinterpret_cast<HDEVNOTIFY>(id);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  Registration r;
  {
    std::lock_guard<std::mutex> g(g_registrations.mutex);
    auto it = g_registrations.byId.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == g_registrations.byId.end() || it->second.backend == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    r = it->second;
    g_registrations.byId.erase(it);
  }
  r.backend->Unsubscribe(r.token);
  return TRUE;
}

}  // namespace fu
