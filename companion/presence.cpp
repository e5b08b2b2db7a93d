#include "companion/presence.h"

#include "companion/instance.h"
#include "platform/user.h"

namespace fu {
namespace {

constexpr const WCHAR* kAnswerClass = u"ZP_Flash_Upgrade_Presence";
// From the program's own thread (SendMessageW): the title goes.
constexpr UINT kGiveUpTitleMessage = WM_USER + 0x232;
constexpr UINT_PTR kFaceTimer = 1;

// The presence's thread's state; the thread has one presence.
struct FaceState {
  PresenceFace* face = nullptr;
  bool titleGiven = false;  // the title has gone to another window
  bool running = false;     // inside the face's Run
};
thread_local FaceState t_face;

LRESULT AnswerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kInstanceQuestion) return kInstanceAnswer;
  if (message == WM_CLOSE) {
    DestroyWindow(window);
    PostQuitMessage(0);
    return 0;
  }
  if (message == WM_TIMER && wParam == kFaceTimer) {
    KillTimer(window, kFaceTimer);
    if (t_face.face == nullptr || t_face.titleGiven) return 0;
    // The face takes the title once it is made.
    t_face.running = true;
    t_face.face->Run(window);
    t_face.running = false;
    return 0;
  }
  if (message == kGiveUpTitleMessage) {
    KillTimer(window, kFaceTimer);
    t_face.titleGiven = true;
    SetWindowTextW(window, u"");
    if (t_face.running) t_face.face->GiveUpTitle();
    return 1;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

RunningCopyPresence::RunningCopyPresence(bool withMarker, PresenceFace* face, DWORD faceDelayMs) {
  thread_ = std::thread([this, withMarker, face, faceDelayMs] {
    t_face = FaceState{face};
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &AnswerWindowProc;
    wc.lpszClassName = kAnswerClass;
    RegisterClassExW(&wc);  // fails harmlessly when the class exists
    HWND marker = withMarker ? CreateMarkerWindow(nullptr) : nullptr;
    HWND window = CreateWindowExW(0, kAnswerClass, kMainWindowTitle, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  nullptr, nullptr);
    if (window != nullptr && face != nullptr) SetTimer(window, kFaceTimer, faceDelayMs, nullptr);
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

void RunningCopyPresence::GiveUpTitle() {
  if (window_ != nullptr) SendMessageW(window_, kGiveUpTitleMessage, 0, 0);
}

}  // namespace fu
