// The HidBackend of the machine's real HID interfaces on Windows.
//
// Enumerate walks the HID interface class with SetupAPI; Open is CreateFileW
// with feature reports through HidD_SetFeature / HidD_GetFeature. The system
// gives no raw report descriptor, so ReportDescriptor is empty: the public
// HID calls go to HID.DLL directly for these devices (windows/hid_system.h).
//
// Notices: the first subscriber starts a thread with a message-only window
// registered for HID interface broadcasts (RegisterDeviceNotificationW);
// each WM_DEVICECHANGE arrival or removal becomes a HidNotice with the path
// from dbcc_name, delivered on that thread. The last subscriber leaving, or
// the backend going away, closes the window and joins the thread.
//
// Our headers come before the system's (see hid_system.cpp).
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/system_backends.h"
#include "platform/hid_backend.h"
#include "platform/utf.h"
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
// A walk that keeps failing with errors other than the end of the list stops.
constexpr ::DWORD kMaxConsecutiveFailures = 64;

std::wstring Wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

fu::DWORD ErrorOr(::DWORD error, ::DWORD fallback) { return error != ERROR_SUCCESS ? error : fallback; }

class SystemHidDevice final : public HidDevice {
 public:
  SystemHidDevice(::HANDLE handle, const ::HIDD_ATTRIBUTES& attributes) : handle_(handle), attributes_(attributes) {}
  ~SystemHidDevice() override { ::CloseHandle(handle_); }
  SystemHidDevice(const SystemHidDevice&) = delete;
  SystemHidDevice& operator=(const SystemHidDevice&) = delete;

  std::uint16_t VendorId() const override { return attributes_.VendorID; }
  std::uint16_t ProductId() const override { return attributes_.ProductID; }
  std::uint16_t VersionNumber() const override { return attributes_.VersionNumber; }
  std::vector<std::uint8_t> ReportDescriptor() const override { return {}; }
  bool IsSystemDevice() const override { return true; }

  fu::DWORD SetFeature(const std::uint8_t* data, std::size_t length) override {
    if (data == nullptr || length == 0 || length > 0xFFFFFFFFu) return ERROR_INVALID_PARAMETER;
    // HID.DLL takes a writable buffer; it does not write to it on a set.
    std::vector<std::uint8_t> copy(data, data + length);
    if (::HidD_SetFeature(handle_, copy.data(), static_cast<::ULONG>(length))) return ERROR_SUCCESS;
    return ErrorOr(::GetLastError(), ERROR_WRITE_FAULT);
  }

  fu::DWORD GetFeature(std::uint8_t* data, std::size_t length) override {
    if (data == nullptr || length == 0 || length > 0xFFFFFFFFu) return ERROR_INVALID_PARAMETER;
    if (::HidD_GetFeature(handle_, data, static_cast<::ULONG>(length))) return ERROR_SUCCESS;
    return ErrorOr(::GetLastError(), ERROR_READ_FAULT);
  }

 private:
  ::HANDLE handle_;
  ::HIDD_ATTRIBUTES attributes_;
};

class SystemHidBackend;

// The notice thread and its message-only window.
struct NoticeWindow {
  std::thread thread;
  ::HWND hwnd = nullptr;  // set by the thread before it reports ready
  ::DWORD threadId = 0;
};

class SystemHidBackend final : public HidBackend {
 public:
  SystemHidBackend() = default;
  ~SystemHidBackend() override { StopNotices(true); }

  std::vector<HidInterface> Enumerate() override {
    std::vector<HidInterface> found;
    ::GUID hidGuid;
    ::HidD_GetHidGuid(&hidGuid);
    ::HDEVINFO set = ::SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return found;
    ::DWORD failures = 0;
    for (::DWORD index = 0;; ++index) {
      ::SP_DEVICE_INTERFACE_DATA data{};
      data.cbSize = sizeof data;
      if (!::SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, index, &data)) {
        if (::GetLastError() == ERROR_NO_MORE_ITEMS || ++failures > kMaxConsecutiveFailures) break;
        continue;
      }
      failures = 0;
      std::string path;
      if (DetailPath(set, data, path)) found.push_back(HidInterface{std::move(path)});
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return found;
  }

  std::unique_ptr<HidDevice> Open(const std::string& path, fu::DWORD desiredAccess, fu::DWORD shareMode,
                                  bool overlapped, fu::DWORD* error) override {
    fu::DWORD ignored = 0;
    if (error == nullptr) error = &ignored;
    std::u16string wide;
    if (path.empty() || !Utf8ToUtf16Strict(path, wide)) {
      *error = ERROR_INVALID_NAME;
      return nullptr;
    }
    const ::DWORD access = desiredAccess & (GENERIC_READ | GENERIC_WRITE);
    const ::DWORD share = shareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE);
    ::HANDLE handle = ::CreateFileW(Wide(wide).c_str(), access, share, nullptr, OPEN_EXISTING,
                                    overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      *error = ErrorOr(::GetLastError(), ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    ::HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!::HidD_GetAttributes(handle, &attributes)) {  // not a HID interface
      *error = ErrorOr(::GetLastError(), ERROR_GEN_FAILURE);
      ::CloseHandle(handle);
      return nullptr;
    }
    *error = ERROR_SUCCESS;
    return std::make_unique<SystemHidDevice>(handle, attributes);
  }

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
  static bool DetailPath(::HDEVINFO set, ::SP_DEVICE_INTERFACE_DATA& data, std::string& path) {
    ::DWORD required = 0;
    ::SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
    constexpr ::DWORD kFixed = sizeof(::SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (required < kFixed || required > 64 * 1024) return false;
    // Room for one more character, so the path is terminated whatever the
    // system wrote.
    std::vector<::DWORD> buffer((required + sizeof(::WCHAR) + sizeof(::DWORD) - 1) / sizeof(::DWORD), 0);
    auto* detail = reinterpret_cast<::SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    detail->cbSize = kFixed;
    if (!::SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr)) return false;
    const auto* name = reinterpret_cast<const char16_t*>(detail->DevicePath);
    const std::size_t room = (buffer.size() * sizeof(::DWORD) - offsetof(::SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) /
                             sizeof(char16_t);
    std::size_t length = 0;
    while (length < room && name[length] != 0) ++length;
    if (length == 0 || length == room) return false;
    return Utf16ToUtf8Strict(std::u16string_view(name, length), path);
  }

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
      auto* self = reinterpret_cast<SystemHidBackend*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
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
      wc.lpfnWndProc = &SystemHidBackend::WindowProc;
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
    window->thread = std::thread(&SystemHidBackend::RunNotices, this, window.get(), &readyMutex, &readyCv, &ready);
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

std::unique_ptr<HidBackend> CreateSystemHidBackend() { return std::make_unique<SystemHidBackend>(); }

namespace system_hid {

HWND NoticeWindowOf(HidBackend& backend) {
  auto* system = dynamic_cast<SystemHidBackend*>(&backend);
  return system != nullptr ? reinterpret_cast<HWND>(system->CurrentNoticeWindow()) : nullptr;
}

}  // namespace system_hid
}  // namespace fu
