// fu-xproc-peer: a test helper that publishes one window for other
// processes and answers one message number with a given value.
//
//   fu-xproc-peer [--window] --class C --title T [--message M --answer V]
//                 [--die-on M] [--run-root DIR --tmp-root DIR]
//
// Without --window the window is published through the cross-process module
// alone; with --window it is a real window of the window system, created by
// CreateWindowExW and served by a message loop.
//
// Prints "ready" on stdout once the window is findable. Then reads commands
// from stdin, one a line, and prints "ok" after each:
//   retitle TEXT   change the window's title
//   unpublish      withdraw the window (destroy it)
//   anything else  nothing (shows the helper is alive)
// Ends at the end of stdin or when killed. With --die-on it ends at once,
// without answering, when it receives message M. --run-root and --tmp-root
// stand for /run and /tmp when it looks for the rendezvous directory.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "platform/ui_host.h"
#include "platform/user.h"
#include "ui/core/xproc.h"

namespace {

long long answerMessage = -1, answer = 0, dieOn = -1;
constexpr fu::UINT kCommandMessage = fu::WM_USER + 0x300;

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

fu::LRESULT Answer(fu::UINT m) {
  if (static_cast<long long>(m) == dieOn) _exit(0);
  if (m == fu::xproc::kRaiseMessage) return 1;
  return static_cast<long long>(m) == answerMessage ? static_cast<fu::LRESULT>(answer) : 0;
}

fu::LRESULT PeerWindowProc(fu::HWND window, fu::UINT m, fu::WPARAM wParam, fu::LPARAM lParam) {
  if (m == kCommandMessage) {
    const std::string& line = *reinterpret_cast<const std::string*>(lParam);
    if (line.rfind("retitle ", 0) == 0) {
      fu::SetWindowTextW(window, Widen(line.substr(8)).c_str());
    } else if (line == "unpublish") {
      fu::DestroyWindow(window);
    }
    return 0;
  }
  if (m >= fu::WM_USER || static_cast<long long>(m) == dieOn) return Answer(m);
  return fu::DefWindowProcW(window, m, wParam, lParam);
}

int RunWindow(const std::string& className, const std::string& title) {
  fu::UseHeadlessPresenter();
  const std::u16string cls = Widen(className), text = Widen(title);
  fu::WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = PeerWindowProc;
  wc.lpszClassName = cls.c_str();
  fu::RegisterClassExW(&wc);
  const fu::HWND window = fu::CreateWindowExW(0, cls.c_str(), text.c_str(), fu::WS_POPUP, 0, 0, 0, 0,
                                              nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) return 1;
  std::cout << "ready" << std::endl;
  const fu::DWORD mainThread = fu::GetCurrentThreadId();
  std::thread reader([window, mainThread] {
    std::string line;
    while (std::getline(std::cin, line)) {
      fu::SendMessageW(window, kCommandMessage, 0, reinterpret_cast<fu::LPARAM>(&line));
      std::cout << "ok" << std::endl;
    }
    fu::PostThreadMessageW(mainThread, fu::WM_QUIT, 0, 0);
  });
  fu::MSG msg;
  while (fu::GetMessageW(&msg, nullptr, 0, 0) > 0) fu::DispatchMessageW(&msg);
  reader.join();
  return 0;
}

int RunPublished(const std::string& className, const std::string& title) {
  const auto window = reinterpret_cast<fu::HWND>(std::uintptr_t{0x1000});
  if (!fu::xproc::Publish(window, Widen(className), Widen(title),
                          [](fu::UINT m, fu::WPARAM, fu::LPARAM) { return Answer(m); })) {
    return 1;
  }
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("retitle ", 0) == 0) {
      fu::xproc::Retitle(window, Widen(line.substr(8)));
    } else if (line == "unpublish") {
      fu::xproc::Unpublish(window);
    }
    std::cout << "ok" << std::endl;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string className, title, runRoot, tmpRoot;
  bool window = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--window") {
      window = true;
      continue;
    }
    if (i + 1 >= argc) return 2;
    const char* value = argv[++i];
    if (option == "--class") className = value;
    else if (option == "--title") title = value;
    else if (option == "--message") answerMessage = std::strtoll(value, nullptr, 0);
    else if (option == "--answer") answer = std::strtoll(value, nullptr, 0);
    else if (option == "--die-on") dieOn = std::strtoll(value, nullptr, 0);
    else if (option == "--run-root") runRoot = value;
    else if (option == "--tmp-root") tmpRoot = value;
    else return 2;
  }
  if (!runRoot.empty() || !tmpRoot.empty()) fu::xproc::SetRendezvousRootsForTesting(runRoot, tmpRoot);
  return window ? RunWindow(className, title) : RunPublished(className, title);
}
