// A window of the layer registered for HID notices gets the system's
// broadcasts: RegisterHidNotification subscribes to the system backend,
// whose message-only window receives WM_DEVICECHANGE from the system.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "device/hid_notification.h"
#include "platform/afxwin.h"
#include "platform/dbt.h"
#include "platform/hid.h"
#include "platform/hid_backend.h"
#include "platform/ui_host.h"
#include "ui/ui_test_util.h"
#include "win32_calls.h"
#include "windows/hid_system.h"

namespace fu::test {
namespace {

// One received notice. The name is an owned string, so it can still be compared once the record
// behind the callback's pointer is gone.
struct Notice {
  UINT event;
  std::u16string name;
};

class NoticeWnd : public CWnd {
 public:
  std::vector<Notice> notices;
  BOOL OnDeviceChange(UINT event, DWORD_PTR data) override {
    // An event may come without a record, and other device types lay out their data differently,
    // so both checks must pass before dbcc_name is read.
    const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
    if (record != nullptr && record->dbcc_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
      notices.push_back({event, record->dbcc_name});
    }
    return TRUE;
  }
};

TEST(SystemDeviceNoticeTest, ARegisteredWindowGetsTheSystemsBroadcastWithItsPath) {
  ASSERT_TRUE(UseHeadlessPresenter());
  // With the variable unset and no backend installed, the registration below reaches the system
  // backend, not the simulated bus.
  SetEnvironment("FLASHUPGRADE_HID", nullptr);
  SetHidBackend(nullptr);

  NoticeWnd w;
  RECT rect{0, 0, 16, 16};
  ASSERT_TRUE(w.Create(nullptr, u"notices", 0, rect, nullptr, 0));
  ASSERT_TRUE(RegisterHidNotification(&w));
  // Must follow the registration: the window exists only while somebody listens, as the last check
  // shows.
  const HWND systemWindow = system_hid::NoticeWindowOf(GetHidNotices());
  ASSERT_NE(systemWindow, nullptr);

  const std::u16string name =
      u"\\\\?\\HID#VID_3C51&PID_2020&MI_02#7&2B3C4D5E&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  // 64 words give 256 bytes, aligned for the record's DWORD fields.
  std::vector<std::uint32_t> storage(64, 0);
  auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(storage.data());
  // The size covers the variable-length name and its terminator: 28 bytes before the name plus 89
  // * 2 makes 206, which fits the storage.
  record->dbcc_size = static_cast<DWORD>(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) +
                                         (name.size() + 1) * sizeof(char16_t));
  record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  HidD_GetHidGuid(&record->dbcc_classguid);
  std::memcpy(record->dbcc_name, name.c_str(), (name.size() + 1) * sizeof(char16_t));

  SendDeviceChange(systemWindow, DBT_DEVICEARRIVAL, record);
  SendDeviceChange(systemWindow, DBT_DEVICEREMOVECOMPLETE, record);
  // Dispatches what the broadcasts queued for this thread, so the notices are counted only
  // afterwards.
  Drain();
  ASSERT_EQ(w.notices.size(), 2u);
  EXPECT_EQ(w.notices[0].event, DBT_DEVICEARRIVAL);
  EXPECT_EQ(w.notices[1].event, DBT_DEVICEREMOVECOMPLETE);
  for (const Notice& n : w.notices) EXPECT_EQ(n.name, name);

  // Unsubscribes while the window still exists, so no registration outlives it.
  UnregisterHidNotification(&w);
  EXPECT_EQ(system_hid::NoticeWindowOf(GetHidNotices()), nullptr);  // nobody listens: the thread is gone
  w.DestroyWindow();
}

}  // namespace
}  // namespace fu::test
