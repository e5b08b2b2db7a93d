// fu-tray: stands in for the companion tray application.
//
// Owns a window of class "FlashUpgradeTrayClass" titled
// "FlashUpgradeTrayHwnd", findable by FlashUpgrade from another process,
// and prints one line for every message the window receives, e.g.
//   message 1038 (WM_USER+14) wParam 0 lParam 0
// Runs until SIGINT or SIGTERM.
//
//   fu-tray [--output FILE]   lines go to FILE (appended) instead of stdout
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <pthread.h>

#include "platform/user.h"
#include "ui/xproc/xproc.h"

namespace {

std::mutex outputMutex;
std::FILE* output = stdout;

void PrintMessage(fu::UINT message, fu::WPARAM wParam, fu::LPARAM lParam) {
  std::lock_guard<std::mutex> lock(outputMutex);
  if (message >= fu::WM_USER && message < 0x8000) {
    std::fprintf(output, "message %u (WM_USER+%u) wParam %ju lParam %jd\n", message,
                 message - fu::WM_USER, static_cast<std::uintmax_t>(wParam),
                 static_cast<std::intmax_t>(lParam));
  } else {
    std::fprintf(output, "message %u wParam %ju lParam %jd\n", message,
                 static_cast<std::uintmax_t>(wParam), static_cast<std::intmax_t>(lParam));
  }
  std::fflush(output);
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

  // Signals are taken by sigwait below; block them before the server thread
  // starts so that it inherits the mask.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  // The window needs no drawing; any handle value of this process names it.
  const auto window = reinterpret_cast<fu::HWND>(std::uintptr_t{1});
  if (!fu::xproc::Publish(window, u"FlashUpgradeTrayClass", u"FlashUpgradeTrayHwnd",
                          [](fu::UINT message, fu::WPARAM wParam, fu::LPARAM lParam) -> fu::LRESULT {
                            PrintMessage(message, wParam, lParam);
                            return 0;
                          })) {
    std::fprintf(stderr, "fu-tray: cannot publish the window (rendezvous directory %s)\n",
                 fu::xproc::RendezvousDirectory().c_str());
    return 1;
  }
  std::fprintf(stderr, "fu-tray: ready\n");
  std::fflush(stderr);

  int signal = 0;
  sigwait(&stop, &signal);
  fu::xproc::Unpublish(window);
  return 0;
}
