// fu-win-peer: a test helper that shows nothing and publishes one window of
// the window system for other processes, answering one message number with a
// given value.
//
//   fu-win-peer --class C --title T [--message M --answer V]
//
// Prints "ready" once the window's native window exists (findable with
// ::FindWindowW), and "message M" each time message M arrives. Message
// WM_USER + 0x301 ends it (answered with 1).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ui_host.h"
#include "platform/user.h"
#include "ui/windows/native_host.h"

namespace {

constexpr fu::UINT kQuitMessage = fu::WM_USER + 0x301;
long long answerMessage = -1, answer = 0;

std::u16string Widen(const char* s) { return std::u16string(s, s + std::strlen(s)); }

fu::LRESULT PeerWindowProc(fu::HWND window, fu::UINT m, fu::WPARAM wParam, fu::LPARAM lParam) {
  if (m == kQuitMessage) {
    fu::PostQuitMessage(0);
    return 1;
  }
  if (static_cast<long long>(m) == answerMessage) {
    std::printf("message %lld\n", answerMessage);
    std::fflush(stdout);
    return static_cast<fu::LRESULT>(answer);
  }
  return fu::DefWindowProcW(window, m, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  std::u16string className, title;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--class") className = Widen(argv[i + 1]);
    else if (option == "--title") title = Widen(argv[i + 1]);
    else if (option == "--message") answerMessage = std::strtoll(argv[i + 1], nullptr, 0);
    else if (option == "--answer") answer = std::strtoll(argv[i + 1], nullptr, 0);
    else return 2;
  }
  fu::UseHeadlessPresenter();
  fu::WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = PeerWindowProc;
  wc.lpszClassName = className.c_str();
  fu::RegisterClassExW(&wc);
  const fu::HWND window = fu::CreateWindowExW(0, className.c_str(), title.c_str(), fu::WS_POPUP, 0, 0, 0, 0,
                                              nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) return 1;
  fu::ui::native::Flush();
  std::printf("ready\n");
  std::fflush(stdout);
  fu::MSG msg;
  while (fu::GetMessageW(&msg, nullptr, 0, 0) > 0) fu::DispatchMessageW(&msg);
  return 0;
}
