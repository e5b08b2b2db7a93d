// The system's notices of HID interfaces arriving and leaving (Windows).
//
// The first subscriber starts a thread with a message-only window
// registered for HID interface broadcasts (RegisterDeviceNotificationW);
// each WM_DEVICECHANGE arrival or removal becomes a HidNotice with the path
// from dbcc_name, delivered on that thread. The last subscriber leaving, or
// the notices going away, closes the window and joins the thread.
//
// What it does not do: enumerate or open devices (the system's SetupAPI and
// HID.DLL serve those calls themselves, hid_system.cpp); report other
// device classes, or broadcasts whose record it cannot read in full; stop
// its thread when the last subscriber leaves from inside a notice (the
// thread then idles until the next change).
//
// Our headers come before the system's (see hid_system.cpp).
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/system_backends.h"
#include "platform/hid_backend.h"
#include "windows/hid_system.h"

#include <windows.h>
#include <dbt.h>
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}

// Outside namespace fu: the macro names the system's HWND type.
static const ::HWND kMessageOnlyParent = HWND_MESSAGE;

namespace fu {
namespace {

constexpr wchar_t kNoticeWindowClass[] = L"FlashUpgrade.HidNotices";

class SystemNotices;

// The notice thread and its message-only window.
struct NoticeWindow {
  std::thread thread;
  ::HWND hwnd = nullptr;  // set by the thread before it reports ready
  ::DWORD threadId = 0;
};

class SystemNotices final : public HidNotices {
 public:
  SystemNotices() = default;
  ~SystemNotices() override { StopNotices(true); }

  int Subscribe(HidNoticeCallback callback) override {
    int token;
    {
      std::lock_guard<std::recursive_mutex> g(subscribersMutex_);
      token = nextToken_++;
      subscribers_[token] = std::move(callback);
    }
    StartNotices();
    return token;
  }

  void Unsubscribe(int token) override {
    bool last;
    {
      // Waits for a delivery in progress on the notice thread, so the
      // callback is neither running nor called again after this returns.
      std::lock_guard<std::recursive_mutex> g(subscribersMutex_);
      subscribers_.erase(token);
      last = subscribers_.empty();
    }
    if (last) StopNotices();
  }

  ::HWND CurrentNoticeWindow() {
    std::lock_guard<std::mutex> g(noticeMutex_);
    return notices_ ? notices_->hwnd : nullptr;
  }

 private:
  void Deliver(const HidNotice& notice) {
    std::lock_guard<std::recursive_mutex> g(subscribersMutex_);
    std::vector<int> tokens;
    for (const auto& [token, callback] : subscribers_) tokens.push_back(token);
    for (int token : tokens) {
      auto it = subscribers_.find(token);  // a callback may have left meanwhile
      if (it == subscribers_.end()) continue;
      HidNoticeCallback callback = it->second;
      callback(notice);
    }
  }

  static ::LRESULT CALLBACK WindowProc(::HWND hwnd, ::UINT message, ::WPARAM wParam, ::LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const ::CREATESTRUCTW*>(lParam);
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<::LONG_PTR>(create->lpCreateParams));
    } else if (message == WM_DEVICECHANGE) {
      auto* self = reinterpret_cast<SystemNotices*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      if (self != nullptr) {
        if (auto notice = system_hid::NoticeFromDeviceChange(wParam, reinterpret_cast<const void*>(lParam))) {
          self->Deliver(*notice);
        }
      }
      return TRUE;
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
  }

  static bool RegisterWindowClass(::HINSTANCE instance) {
    static const bool registered = [instance] {
      ::WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &SystemNotices::WindowProc;
      wc.hInstance = instance;
      wc.lpszClassName = kNoticeWindowClass;
      return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
  }

  // The notice thread: window, registration, message loop.
  void RunNotices(NoticeWindow* window, std::mutex* readyMutex, std::condition_variable* readyCv, bool* ready) {
    ::HINSTANCE instance = ::GetModuleHandleW(nullptr);
    ::HWND hwnd = nullptr;
    ::HDEVNOTIFY registration = nullptr;
    if (RegisterWindowClass(instance)) {
      hwnd = ::CreateWindowExW(0, kNoticeWindowClass, L"", 0, 0, 0, 0, 0, kMessageOnlyParent, nullptr, instance, this);
    }
    if (hwnd != nullptr) {
      ::DEV_BROADCAST_DEVICEINTERFACE_W filter{};
      filter.dbcc_size = sizeof filter;
      filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
      ::HidD_GetHidGuid(&filter.dbcc_classguid);
      registration = ::RegisterDeviceNotificationW(hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }
    {
      std::lock_guard<std::mutex> g(*readyMutex);
      window->hwnd = hwnd;
      window->threadId = ::GetCurrentThreadId();
      *ready = true;
    }
    readyCv->notify_all();
    if (hwnd == nullptr) return;

    ::MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    if (registration != nullptr) ::UnregisterDeviceNotification(registration);
    ::DestroyWindow(hwnd);
  }

  void StartNotices() {
    {
      std::lock_guard<std::mutex> g(noticeMutex_);
      if (notices_) return;
    }
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
    {
      std::lock_guard<std::mutex> g(noticeMutex_);
      if (notices_) return;
    }
    auto window = std::make_unique<NoticeWindow>();
    std::mutex readyMutex;
    std::condition_variable readyCv;
    bool ready = false;
    window->thread = std::thread(&SystemNotices::RunNotices, this, window.get(), &readyMutex, &readyCv, &ready);
    {
      // Registered before Subscribe returns, so no later change is missed.
      std::unique_lock<std::mutex> g(readyMutex);
      readyCv.wait(g, [&] { return ready; });
    }
    std::lock_guard<std::mutex> g(noticeMutex_);
    notices_ = std::move(window);
  }

  // Stops the notice thread when nobody listens any more (always, when the
  // backend goes away).
  void StopNotices(bool always = false) {
    {
      std::lock_guard<std::mutex> g(noticeMutex_);
      if (!notices_) return;
      // The notice thread cannot join itself: a callback that dropped the
      // last subscription leaves the thread idle until the next change.
      if (notices_->threadId == ::GetCurrentThreadId()) return;
    }
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
    if (!always) {
      std::lock_guard<std::recursive_mutex> g(subscribersMutex_);
      if (!subscribers_.empty()) return;  // someone subscribed meanwhile
    }
    std::unique_ptr<NoticeWindow> window;
    {
      std::lock_guard<std::mutex> g(noticeMutex_);
      window = std::move(notices_);
    }
    if (!window) return;
    if (window->hwnd != nullptr) ::PostThreadMessageW(window->threadId, WM_QUIT, 0, 0);
    if (window->thread.joinable()) window->thread.join();
  }

  std::recursive_mutex subscribersMutex_;  // held while callbacks run
  std::map<int, HidNoticeCallback> subscribers_;
  int nextToken_ = 1;

  std::mutex lifecycleMutex_;  // one start or stop at a time
  std::mutex noticeMutex_;     // guards notices_
  std::unique_ptr<NoticeWindow> notices_;
};

}  // namespace

namespace system_hid {

std::unique_ptr<HidNotices> CreateNotices() { return std::make_unique<SystemNotices>(); }

HWND NoticeWindowOf(HidNotices& notices) {
  auto* system = dynamic_cast<SystemNotices*>(&notices);
  return system != nullptr ? reinterpret_cast<HWND>(system->CurrentNoticeWindow()) : nullptr;
}

}  // namespace system_hid

const MachineHid& TheMachineHid() {
  static const MachineHid machine{nullptr, system_hid::CreateNotices().release(),  // never destroyed
                                  &system_hid::TheSystem()};
  return machine;
}

}  // namespace fu
