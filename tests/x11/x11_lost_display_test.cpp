// A display that goes away while a dialog runs ends the modal run with -1
// instead of killing the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/afxwin.h"
#include "platform/clock.h"
#include "platform/ui_host.h"

namespace fu {
namespace {

// Starts a private X server and returns its pid; *display gets ":N".
pid_t StartXvfb(std::string* display) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  // The server writes the number and a line feed when it is ready.
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  if (number.empty()) return -1;
  *display = ":" + number;
  return pid;
}

class WatchedDialog : public CDialog {
 public:
  explicit WatchedDialog(const char16_t* title) : CDialog(103), title_(title) {}
  BOOL OnInitDialog() override {
    SetWindowText(title_);
    return TRUE;
  }

 private:
  const char16_t* title_;
};

TEST(X11Presenter, LostDisplayEndsTheModalRunsCleanly) {
  std::string display;
  const pid_t server = StartXvfb(&display);
  if (server <= 0) GTEST_SKIP() << "Xvfb could not be started";
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("FLASHUPGRADE_PRESENTER");
  ASSERT_EQ(ActivePresenterKind(), PresenterKind::X11);

  WatchedDialog inner(u"FU Lost Display inner");
  struct Outer : WatchedDialog {
    Outer() : WatchedDialog(u"FU Lost Display outer") {}
    WatchedDialog* inner = nullptr;
    INT_PTR innerResult = 99;
    std::thread killer;
    pid_t server = 0;
    BOOL OnInitDialog() override {
      WatchedDialog::OnInitDialog();
      PostMessage(WM_USER + 1);
      return TRUE;
    }
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
      if (m == WM_USER + 1) {
        killer = std::thread([this] {
          // Once the inner dialog is on the screen, the server dies.
          for (int i = 0; i < 500; ++i) {
            HWND shown = FindWindowW(u"#32770", u"FU Lost Display inner");
            if (shown != nullptr && ::fu::IsWindowVisible(shown)) break;
            Sleep(10);
          }
          Sleep(100);
          kill(server, SIGKILL);
          waitpid(server, nullptr, 0);
        });
        innerResult = inner->DoModal();
        return 0;
      }
      return WatchedDialog::WindowProc(m, w, l);
    }
  } run;
  run.inner = &inner;
  run.server = server;
  EXPECT_EQ(run.DoModal(), -1);
  EXPECT_EQ(run.innerResult, -1);
  run.killer.join();
}

}  // namespace
}  // namespace fu
