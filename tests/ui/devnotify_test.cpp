// Device notices: HID arrival and removal reach a registered window on its
// own thread with the interface path; nothing after unregistering.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/hid_notification.h"
#include "platform/dbt.h"
#include "platform/hid_backend.h"
#include "ui_test_util.h"

namespace fu {
namespace {

using test::Drain;
using test::HookDialog;

// A backend with no devices whose notices come from a thread of its own.
class NoticeBackend final : public HidBackend {
 public:
  std::vector<HidInterface> Enumerate() override { return {}; }
  std::unique_ptr<HidDevice> Open(const std::string&, DWORD, DWORD, bool, DWORD* error) override {
    if (error) *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  int Subscribe(HidNoticeCallback cb) override {
    std::lock_guard<std::mutex> g(mutex_);
    // Tokens count up from 1 and are not reused after Unsubscribe, so an old token cannot remove a
    // newer subscription.
    callbacks_[++next_] = std::move(cb);
    return next_;
  }
  void Unsubscribe(int token) override {
    std::lock_guard<std::mutex> g(mutex_);
    callbacks_.erase(token);
  }
  std::size_t Subscribers() {
    std::lock_guard<std::mutex> g(mutex_);
    return callbacks_.size();
  }
  void Fire(HidNoticeKind kind, const std::string& path) {
    std::thread t([&] {
      // The lock is held while the callbacks run, so a callback must not call Subscribe or
      // Unsubscribe on this backend, which would deadlock. It also means Unsubscribe returns only
      // after a running round of callbacks is over.
      std::lock_guard<std::mutex> g(mutex_);
      for (auto& [token, cb] : callbacks_) cb(HidNotice{kind, path});
    });
    // Fire returns only when every callback has run, so a test needs just a Drain afterwards to
    // see the result.
    t.join();
  }

 private:
  std::mutex mutex_;
  std::map<int, HidNoticeCallback> callbacks_;
  int next_ = 0;
};

struct Notice {
  UINT event;
  DWORD type;
  std::u16string name;
  DWORD thread;
};

class NoticeWindow : public HookDialog {
 public:
  std::vector<Notice> notices;
  BOOL OnDeviceChange(UINT event, DWORD_PTR data) override {
    Notice n{event, 0, u"", GetCurrentThreadId()};
    auto* hdr = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    // An event may come without data; it is then recorded with type 0 and an empty name.
    if (hdr != nullptr) {
      n.type = hdr->dbch_devicetype;
      // The common header tells the type, and only a device interface notice may be read as the
      // larger structure that has a name.
      if (n.type == DBT_DEVTYP_DEVICEINTERFACE) {
        n.name = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data)->dbcc_name;
      }
    }
    notices.push_back(n);
    return HookDialog::OnDeviceChange(event, data);
  }
};

class DevNotifyTest : public ::testing::Test {
 protected:
  NoticeBackend backend;
  void SetUp() override { SetHidBackend(&backend); }
  // The backend is a member of the fixture, so it has to be taken out of use before the fixture is
  // destroyed.
  void TearDown() override { SetHidBackend(nullptr); }
};

TEST_F(DevNotifyTest, ArrivalAndRemovalCarryThePathUntilUnregistered) {
  NoticeWindow w;
  ASSERT_TRUE(w.Create(103));
  ASSERT_TRUE(RegisterHidNotification(&w));
  EXPECT_NE(w.m_hHidNotify, nullptr);
  const std::string path = MakeHidInterfacePath(0x3C51, 0x2020, 2, "7&1a2b3c&0&0000");
  backend.Fire(HidNoticeKind::Arrival, path);
  backend.Fire(HidNoticeKind::Removal, path);
  Drain();
  ASSERT_EQ(w.notices.size(), 2u);
  // Widens the path one character at a time, which is right only for ASCII text.
  const std::u16string wide(path.begin(), path.end());
  EXPECT_EQ(w.notices[0].event, DBT_DEVICEARRIVAL);
  EXPECT_EQ(w.notices[1].event, DBT_DEVICEREMOVECOMPLETE);
  for (const auto& n : w.notices) {
    EXPECT_EQ(n.type, DBT_DEVTYP_DEVICEINTERFACE);
    EXPECT_EQ(n.name, wide);
    // Fire runs the callbacks on another thread, so this shows that the notice was handed over to
    // the window's own thread.
    EXPECT_EQ(n.thread, GetCurrentThreadId());
  }
  UnregisterHidNotification(&w);
  EXPECT_EQ(w.m_hHidNotify, nullptr);
  EXPECT_EQ(backend.Subscribers(), 0u);
  backend.Fire(HidNoticeKind::Arrival, path);
  Drain();
  // The count stays at the two notices from before, so the third Fire reached nobody.
  EXPECT_EQ(w.notices.size(), 2u);
  UnregisterHidNotification(&w);  // a second time does nothing
}

TEST_F(DevNotifyTest, DestroyedWindowLeavesNoSubscription) {
  {
    // The inner block destroys the window while it is still registered; the subscription must go
    // with it, without a call to UnregisterHidNotification.
    NoticeWindow w;
    ASSERT_TRUE(w.Create(103));
    ASSERT_TRUE(RegisterHidNotification(&w));
    EXPECT_EQ(backend.Subscribers(), 1u);
  }
  EXPECT_EQ(backend.Subscribers(), 0u);
  backend.Fire(HidNoticeKind::Arrival, "x");  // reaches nobody, harms nothing
  Drain();
}

TEST_F(DevNotifyTest, RegistrationRefusesBadFiltersAndWindows) {
  NoticeWindow w;
  ASSERT_TRUE(w.Create(103));
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  HidD_GetHidGuid(&filter.dbcc_classguid);
  // The unchanged filter is accepted first, so each refusal below comes from the one field changed
  // in its copy.
  EXPECT_NE(RegisterDeviceNotificationW(w.m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
  auto wrongType = filter;
  wrongType.dbcc_devicetype = 2;
  auto shortSize = filter;
  shortSize.dbcc_size = 12;
  auto otherClass = filter;
  // Flipping the lowest bit always gives a different class GUID, whatever the real one is.
  otherClass.dbcc_classguid.Data1 ^= 1;
  for (auto* f : {&wrongType, &shortSize, &otherClass}) {
    EXPECT_EQ(RegisterDeviceNotificationW(w.m_hWnd, f, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
  }
  EXPECT_EQ(RegisterDeviceNotificationW(w.m_hWnd, nullptr, 0), nullptr);
  // 0x7777 stands for a handle that nobody created, here as a window and in the next check as a
  // registration.
  EXPECT_EQ(RegisterDeviceNotificationW(reinterpret_cast<HWND>(0x7777), &filter, 0), nullptr);
  EXPECT_FALSE(UnregisterDeviceNotification(reinterpret_cast<HDEVNOTIFY>(0x7777)));
  // A window object that was never created has no window to notify, so it is refused just like a
  // null pointer.
  CWnd none;
  EXPECT_FALSE(RegisterHidNotification(&none));
  EXPECT_FALSE(RegisterHidNotification(nullptr));
}

}  // namespace
}  // namespace fu
