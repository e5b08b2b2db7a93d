// The real program in a real X11 window (Xvfb), on the simulated keyboard:
// xdotool presses "UPGRADE NOW", waits for the result and presses "EXIT";
// a launch's startup notification ends when the window maps, or when a
// second copy steps aside.
#include <gtest/gtest.h>

#include "test_env.h"
#include "xdotool_search.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <map>
#include <thread>
#include <vector>

namespace {

std::string Shell(const std::string& command) { return fu::testenv::CommandOutput(command); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The button's centre in the 500 x 353 screen: left 307, top 353 - 59.
constexpr int kButtonX = 307 + 60;
constexpr int kButtonY = 353 - 59 + 20;

TEST(X11Program, XdotoolUpgradesTheSimulatedKeyboardInTheRealWindow) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under xvfb-run";
  char folder[] = "/tmp/fu-x11-app-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string log = std::string(folder) + "/stderr.txt";

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("XDG_RUNTIME_DIR", folder, 1);
    setenv("FLASHUPGRADE_HID", "sim", 1);
    setenv("FLASHUPGRADE_PRESENTER", "x11", 1);
    setenv("FLASHUPGRADE_DEBUG", "1", 1);  // the image's lines show the transfer ran
    freopen(log.c_str(), "w", stderr);
    execl(FU_FLASH_UPGRADE, FU_FLASH_UPGRADE, static_cast<char*>(nullptr));
    _exit(127);
  }

  const std::string id = fu::test::FindVisibleWindow("^ZP Flash Upgrade$");
  ASSERT_FALSE(id.empty()) << "the screen did not appear";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let it settle before the click
  Shell("xdotool mousemove --window " + id + " " + std::to_string(kButtonX) + " " + std::to_string(kButtonY) +
        " click 1");

  // The button is hidden while the keyboard is upgraded; once "EXIT" shows,
  // the next click ends the program.
  int status = -1;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (waitpid(child, &status, WNOHANG) == child) break;
    if (ReadFile(log).find(":00000001FF") == std::string::npos) continue;  // the image is not read yet
    Shell("xdotool mousemove --window " + id + " " + std::to_string(kButtonX) + " " + std::to_string(kButtonY) +
          " click 1");
  }
  if (status == -1) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the program did not end";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(ReadFile(log).find(":00000001FF"), std::string::npos) << "the firmware image was read and sent";
}

// Listens on the root window for the startup-notification messages, as a
// desktop's launcher does: 20-byte pieces of 8-bit client messages, the
// first of type _NET_STARTUP_INFO_BEGIN, joined per sending window up to
// their NUL.
class StartupListener {
 public:
  StartupListener() : dpy_(XOpenDisplay(nullptr)) {
    if (dpy_ == nullptr) return;
    begin_ = XInternAtom(dpy_, "_NET_STARTUP_INFO_BEGIN", False);
    more_ = XInternAtom(dpy_, "_NET_STARTUP_INFO", False);
    XSelectInput(dpy_, DefaultRootWindow(dpy_), PropertyChangeMask);
    XSync(dpy_, False);
  }
  ~StartupListener() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  bool Open() const { return dpy_ != nullptr; }
  Display* display() const { return dpy_; }

  // The next whole message, or "" after `seconds`.
  std::string Next(int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(dpy_) > 0) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (e.type != ClientMessage || e.xclient.format != 8) continue;
        if (e.xclient.message_type != begin_ && e.xclient.message_type != more_) continue;
        std::string& text = partial_[e.xclient.window];
        if (e.xclient.message_type == begin_) text.clear();
        for (int i = 0; i < 20; ++i) {
          if (e.xclient.data.b[i] == 0) {
            std::string done = text;
            partial_.erase(e.xclient.window);
            return done;
          }
          text.push_back(e.xclient.data.b[i]);
        }
      }
      pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
      poll(&fd, 1, 100);
    }
    return {};
  }

 private:
  Display* dpy_;
  Atom begin_ = 0, more_ = 0;
  std::map<::Window, std::string> partial_;
};

pid_t StartProgram(const std::string& folder, const std::string& startupId, const std::string& log) {
  const pid_t child = fork();
  if (child == 0) {
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    setenv("FLASHUPGRADE_HID", "sim", 1);
    setenv("FLASHUPGRADE_SIM", "version=7.4.18", 1);  // up to date: one screen, "EXIT"
    setenv("FLASHUPGRADE_PRESENTER", "x11", 1);
    setenv("DESKTOP_STARTUP_ID", startupId.c_str(), 1);
    freopen(log.c_str(), "w", stderr);
    execl(FU_FLASH_UPGRADE, FU_FLASH_UPGRADE, static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

int WaitFor(pid_t child, int seconds) {
  int status = -1;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < limit) {
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -1;
}

TEST(X11Program, TheLaunchsStartupNotificationEndsWhenTheWindowMapsOrTheSecondCopyStepsAside) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under xvfb-run";
  StartupListener listener;
  ASSERT_TRUE(listener.Open());
  char folder[] = "/tmp/fu-x11-startup-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);

  const pid_t first = StartProgram(folder, "fu-test-launch-1_TIME0", std::string(folder) + "/first.txt");
  ASSERT_GT(first, 0);
  EXPECT_EQ(listener.Next(30), "remove: ID=fu-test-launch-1_TIME0");
  const std::string id = fu::test::FindVisibleWindow("^ZP Flash Upgrade$");
  ASSERT_FALSE(id.empty()) << "the screen did not appear";
  // The window names the launch it belongs to.
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const ::Window window = std::strtoul(id.c_str(), nullptr, 10);
  ASSERT_EQ(XGetWindowProperty(listener.display(), window, XInternAtom(listener.display(), "_NET_STARTUP_ID", False),
                               0, 256, False, AnyPropertyType, &type, &format, &count, &after, &data),
            Success);
  EXPECT_EQ(data != nullptr ? std::string(reinterpret_cast<char*>(data), count) : "", "fu-test-launch-1_TIME0");
  if (data != nullptr) XFree(data);

  // A second start steps aside; its own launch ends all the same (its id
  // quoted as the protocol asks).
  const pid_t second = StartProgram(folder, "second \"copy\" 2", std::string(folder) + "/second.txt");
  ASSERT_GT(second, 0);
  EXPECT_EQ(listener.Next(30), "remove: ID=\"second \\\"copy\\\" 2\"");
  EXPECT_EQ(WaitFor(second, 30), 0) << "the second copy ended by itself";

  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let it settle before the click
  Shell("xdotool mousemove --window " + id + " " + std::to_string(kButtonX) + " " + std::to_string(kButtonY) +
        " click 1");
  EXPECT_EQ(WaitFor(first, 30), 0) << "EXIT ended the first copy";
}

}  // namespace
