#include "companion/instance.h"

namespace fu {
namespace {

LRESULT MarkerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

bool AnswersAsRunningCopy(HWND window) {
  // SendMessageW returns only after the window's thread has handled the question, so a busy copy
  // holds up the caller.
  return window != nullptr && SendMessageW(window, kInstanceQuestion, 0, 0) == kInstanceAnswer;
}

HWND FindRunningCopy() {
  if (FindWindowW(kMarkerClassName, kMarkerWindowTitle) == nullptr) return nullptr;
  // Asks a single window: if the one found under this title answers differently, the result is
  // nullptr.
  HWND screen = FindWindowW(nullptr, kMainWindowTitle);
  return AnswersAsRunningCopy(screen) ? screen : nullptr;
}

bool BringRunningCopyForward() {
  HWND screen = FindRunningCopy();
  if (screen == nullptr) return false;
  SetForegroundWindow(screen);
  return true;
}

bool AnotherCopyRuns() { return FindWindowW(kMarkerClassName, kMarkerWindowTitle) != nullptr; }

HWND CreateMarkerWindow(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = 48;
  wc.style = 0;
  wc.lpfnWndProc = &MarkerWindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kMarkerClassName;
  // The result is not needed: if the class is already registered, the window is created from it.
  RegisterClassExW(&wc);
  HWND marker = CreateWindowExW(0, kMarkerClassName, kMarkerWindowTitle, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                instance, nullptr);
  if (marker != nullptr) ::fu::UpdateWindow(marker);
  return marker;
}

}  // namespace fu
