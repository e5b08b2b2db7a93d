#include "companion/presence.h"

#include "companion/instance.h"
#include "platform/user.h"

namespace fu {
namespace {

constexpr const WCHAR* kAnswerClass = u"ZP_Flash_Upgrade_Presence";

LRESULT AnswerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kInstanceQuestion) return kInstanceAnswer;
  if (message == WM_CLOSE) {
    DestroyWindow(window);
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

RunningCopyPresence::RunningCopyPresence(bool withMarker) {
  thread_ = std::thread([this, withMarker] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &AnswerWindowProc;
    wc.lpszClassName = kAnswerClass;
    RegisterClassExW(&wc);  // fails harmlessly when the class exists
    HWND marker = withMarker ? CreateMarkerWindow(nullptr) : nullptr;
    HWND window = CreateWindowExW(0, kAnswerClass, kMainWindowTitle, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  nullptr, nullptr);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      window_ = window;
      started_ = true;
    }
    ready_.notify_one();
    if (window == nullptr) {
      if (marker != nullptr) DestroyWindow(marker);
      return;
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    if (marker != nullptr) DestroyWindow(marker);
  });
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock, [this] { return started_; });
}

RunningCopyPresence::~RunningCopyPresence() {
  if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
  if (thread_.joinable()) thread_.join();
}

}  // namespace fu
