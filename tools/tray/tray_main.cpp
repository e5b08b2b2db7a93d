// fu-tray: stands in for the companion tray application.
//
// Owns a hidden window of class "FlashUpgradeTrayClass" titled
// "FlashUpgradeTrayHwnd", findable by FlashUpgrade from another process,
// and prints one line for every private message (WM_USER and up) the window
// receives, e.g.
//   message 1038 (WM_USER+14) wParam 0 lParam 0
// Runs until SIGINT or SIGTERM; on Windows until its window is closed
// (WM_CLOSE) or Ctrl+C, Ctrl+Break or the end of its console.
//
//   fu-tray [--output FILE]   lines go to FILE (appended) instead of stdout
#ifndef _WIN32
#include <pthread.h>

#include <csignal>
#endif
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/ui_host.h"
#include "platform/user.h"

#ifdef _WIN32
// console_stop_windows.cpp: calls stop (on another thread) on Ctrl+C,
// Ctrl+Break or when the console goes away.
bool CallOnConsoleStop(void (*stop)());
#endif

namespace {

std::FILE* output = stdout;

fu::LRESULT TrayWindowProc(fu::HWND window, fu::UINT message, fu::WPARAM wParam,
                           fu::LPARAM lParam) {
  if (message >= fu::WM_USER && message < 0x10000) {
    std::fprintf(output, "message %u (WM_USER+%u) wParam %ju lParam %jd\n", message,
                 message - fu::WM_USER, static_cast<std::uintmax_t>(wParam),
                 static_cast<std::intmax_t>(lParam));
    // Written out before the sender gets its answer.
    std::fflush(output);
    return 0;
  }
  if (message == fu::WM_CLOSE) {
    fu::DestroyWindow(window);
    return 0;
  }
  if (message == fu::WM_DESTROY) {
    fu::PostQuitMessage(0);
    return 0;
  }
  return fu::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--output") == 0 && i + 1 < argc) {
      output = std::fopen(argv[++i], "a");
      if (output == nullptr) {
        std::perror(argv[i]);
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: fu-tray [--output FILE]\n");
      return 2;
    }
  }

#ifndef _WIN32
  // SIGINT and SIGTERM are taken by a thread of their own; block them before
  // any thread starts so that every thread inherits the mask.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
#endif

  // The window is never shown; no display is needed.
  fu::UseHeadlessPresenter();
  fu::WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = TrayWindowProc;
  wc.lpszClassName = u"FlashUpgradeTrayClass";
  fu::RegisterClassExW(&wc);
  const fu::HWND window = fu::CreateWindowExW(0, u"FlashUpgradeTrayClass", u"FlashUpgradeTrayHwnd",
                                              fu::WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                              nullptr, nullptr);
  if (window == nullptr || fu::FindWindowW(u"FlashUpgradeTrayClass", u"FlashUpgradeTrayHwnd") != window) {
    std::fprintf(stderr, "fu-tray: cannot create the window\n");
    return 1;
  }
#ifdef _WIN32
  // The window's native twin takes WM_CLOSE from other programs by itself.
  static fu::HWND stopTarget = window;
  if (!CallOnConsoleStop([] { fu::PostMessageW(stopTarget, fu::WM_CLOSE, 0, 0); })) {
    std::fprintf(stderr, "fu-tray: Ctrl+C will not end it; close its window instead\n");
  }
#else
  std::thread stopper([&stop, window] {
    int signal = 0;
    sigwait(&stop, &signal);
    fu::PostMessageW(window, fu::WM_CLOSE, 0, 0);
  });
#endif
  std::fprintf(stderr, "fu-tray: ready\n");
  std::fflush(stderr);

  fu::MSG msg;
  while (fu::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    fu::TranslateMessage(&msg);
    fu::DispatchMessageW(&msg);
  }
#ifndef _WIN32
  stopper.join();
#endif
  return 0;
}
