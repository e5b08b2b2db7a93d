// A skinned dialog on a real X server: the colour key is cut out, hovering
// and clicking the button work through xdotool, and the window manager's
// close request ends the dialog; a bar stepped from another thread ends up
// on the screen exactly as the window drew it, at 1x and 2x; a window
// appears only once it is painted. Checked by the pixels of screenshots.
// Questions asked of the server on a window's thread leave the presenter's
// thread asleep (counted by the scheduler).
#include <gtest/gtest.h>

#include "test_env.h"
#include "xdotool_search.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/afxwin.h"
#include "platform/clock.h"
#include "platform/ui/core/state.h"
#include "platform/ui_host.h"

// Xlib last: its macros (None, Status, ...) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <sched.h>
#include <unistd.h>

namespace fu {
namespace {

constexpr COLORREF kMagenta = RGB(255, 0, 255);
constexpr COLORREF kPanel = RGB(40, 40, 60);
constexpr COLORREF kClicked = RGB(229, 0, 64);
constexpr COLORREF kNormal = RGB(128, 128, 128);
constexpr COLORREF kHover = RGB(0, 200, 0);
constexpr COLORREF kPressed = RGB(0, 0, 255);
constexpr int kLeft = 40, kTop = 30;

void PaintSolid(HDC dc, const RECT& r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

class HoverButton : public CButton {
 public:
  bool hovering = false;
  bool tracking = false;
  void OnMouseMove(UINT flags, CPoint p) override {
    if (!tracking) {
      TRACKMOUSEEVENT t{sizeof(TRACKMOUSEEVENT), TME_HOVER | TME_LEAVE, m_hWnd, 1};
      _TrackMouseEvent(&t);
      tracking = true;
    }
    CButton::OnMouseMove(flags, p);
  }
  void OnMouseHover(UINT, CPoint) override {
    hovering = true;
    Invalidate();
  }
  void OnMouseLeave() override {
    tracking = false;
    hovering = false;
    Invalidate();
  }
  void DrawItem(LPDRAWITEMSTRUCT item) override {
    PaintSolid(item->hDC, item->rcItem,
              (item->itemState & ODS_SELECTED) ? kPressed : hovering ? kHover : kNormal);
  }
};

class SkinnedDialog : public CDialog {
 public:
  SkinnedDialog() : CDialog(103) {}
  HoverButton button;
  bool clicked = false;
  std::function<void(HWND)> startDriver;
  // A test that looks for its window by title gives it one of its own: the
  // window of the test before may still be on the screen for a moment (the
  // presenter ends it at its own pace).
  const char16_t* title = u"FU X11 Test";

  BOOL OnInitDialog() override {
    SetWindowText(title);
    SetWindowPos(nullptr, kLeft, kTop, 300, 200, SWP_NOZORDER);
    ModifyStyleEx(0, WS_EX_LAYERED);
    SetLayeredWindowAttributes(m_hWnd, kMagenta, 0, LWA_COLORKEY);
    button.Create(u"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, RECT{100, 80, 200, 120}, this, 2181);
    if (startDriver) startDriver(m_hWnd);
    return TRUE;
  }
  BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
  void OnPaint() override {
    CPaintDC dc(this);
    RECT r;
    GetClientRect(&r);
    PaintSolid(dc.m_hDC, r, kMagenta);
    InflateRect(&r, -8, -8);
    PaintSolid(dc.m_hDC, r, clicked ? kClicked : kPanel);
  }
  BOOL OnCommand(WPARAM w, LPARAM l) override {
    if (LOWORD(w) == 2181 && HIWORD(w) == BN_CLICKED) {
      clicked = true;
      Invalidate();
      return TRUE;
    }
    return CDialog::OnCommand(w, l);
  }
};

// Runs the dialog modally (until IDCANCEL) while `drive` works the screen
// from a thread of its own, started by the dialog's initialisation, and
// adds what went wrong to `failures`.
void RunDriven(SkinnedDialog& dlg, const std::function<void(HWND, std::vector<std::string>&)>& drive) {
  std::vector<std::string> failures;
  std::thread driver;
  dlg.startDriver = [&](HWND hwnd) { driver = std::thread([&failures, &drive, hwnd] { drive(hwnd, failures); }); };
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  driver.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
}

std::string Shell(const std::string& command) { return fu::testenv::CommandOutput(command); }

// Screen pixels as another client sees them.
class Screen {
 public:
  Screen() : dpy_(XOpenDisplay(nullptr)) {}
  ~Screen() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  COLORREF Pixel(int x, int y) {
    XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (img == nullptr) return CLR_INVALID;
    unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
  // Polls (through the clock) until the pixel has the colour.
  bool WaitFor(int x, int y, COLORREF c) {
    for (int i = 0; i < 250; ++i) {
      if (Pixel(x, y) == c) return true;
      Sleep(20);
    }
    return false;
  }
  // A rectangle of the screen, as 0x00RRGGBB rows.
  Surface Grab(int x, int y, int width, int height) {
    Surface out(width, height, 0);
    XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (img == nullptr) return Surface();
    for (int j = 0; j < height; ++j)
      for (int i = 0; i < width; ++i) out.set(i, j, static_cast<fu::Pixel>(XGetPixel(img, i, j) & 0xFFFFFF));
    XDestroyImage(img);
    return out;
  }
  // This process's top-level X window titled `title`; 0 when there is none.
  unsigned long FindOwn(const char* title) {
    const Atom pidAtom = XInternAtom(dpy_, "_NET_WM_PID", False);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    unsigned long found = 0;
    if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      long pid = -1;
      if (XGetWindowProperty(dpy_, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                             &data) == Success &&
          data != nullptr && n == 1) {
        pid = reinterpret_cast<long*>(data)[0];
      }
      if (data != nullptr) XFree(data);
      char* name = nullptr;
      if (pid == getpid() && XFetchName(dpy_, children[i], &name) && name != nullptr) {
        if (std::string(name) == title) found = children[i];
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }
  bool Viewable(unsigned long window) {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy_, window, &a) && a.map_state == IsViewable;
  }
  void SendClose(unsigned long window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, window, False, NoEventMask, &e);
    XFlush(dpy_);
  }

 private:
  Display* dpy_;
};

TEST(X11Presenter, HoverClickAndCloseThroughTheXServer) {
  ASSERT_EQ(ActivePresenterKind(), PresenterKind::X11) << "needs a display: run under xvfb-run";
  SkinnedDialog dlg;
  RunDriven(dlg, [&](HWND hwnd, std::vector<std::string>& failures) {
    auto fail = [&](const std::string& what) { failures.push_back(what); };
    Screen screen;
    const std::string id = test::FindVisibleWindow("^FU X11 Test$");
    if (!screen.ok() || id.empty()) {
      fail("window not found on the X server");
    } else {
      if (!screen.WaitFor(kLeft + 50, kTop + 50, kPanel)) fail("panel not shown");
      if (screen.Pixel(kLeft + 2, kTop + 2) == kMagenta) fail("colour key not cut out");
      if (!screen.WaitFor(kLeft + 150, kTop + 100, kNormal)) fail("button not drawn");
      Shell("xdotool mousemove --window " + id + " 150 100");
      if (!screen.WaitFor(kLeft + 150, kTop + 100, kHover)) fail("no hover image");
      Shell("xdotool click 1");
      if (!screen.WaitFor(kLeft + 50, kTop + 50, kClicked)) fail("click not seen");
      screen.SendClose(std::stoul(id));
    }
    if (!failures.empty()) PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  });
  EXPECT_TRUE(dlg.clicked);
}

// A bar as the skin's: its fill grows with the position the transfer steps.
class Bar : public CWnd {
 public:
  std::atomic<int> position{0};
  static constexpr int kSteps = 120;
  void OnPaint() override {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    RECT r;
    GetClientRect(&r);
    const int filled = static_cast<int>(static_cast<long long>(r.right) * position.load() / kSteps);
    PaintSolid(dc, r, kNormal);
    PaintSolid(dc, RECT{0, 0, filled, r.bottom}, kClicked);
    EndPaint(m_hWnd, &ps);
  }
  BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
};

// The transfer's way of stepping the bar: from another thread, invalidate
// and update at once, never waiting for the screen.
class BarDialog : public SkinnedDialog {
 public:
  Bar bar;
  BOOL OnInitDialog() override {
    SkinnedDialog::OnInitDialog();
    bar.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, RECT{20, 20, 280, 60}, this, 1173);
    return TRUE;
  }
};

class X11Steps : public ::testing::TestWithParam<int> {};

TEST_P(X11Steps, TheScreenEndsWithWhatTheWindowDrewHoweverFastTheBarSteps) {
  const int scale = GetParam();
  testenv::SetEnv("FLASHUPGRADE_SCALE", std::to_string(scale).c_str());
  ASSERT_EQ(ActivePresenterKind(), PresenterKind::X11) << "needs a display: run under xvfb-run";
  BarDialog dlg;
  RunDriven(dlg, [&](HWND hwnd, std::vector<std::string>& failures) {
    auto fail = [&](const std::string& what) { failures.push_back(what); };
    Screen screen;
    if (!screen.ok() || !screen.WaitFor((kLeft + 50) * scale, (kTop + 10) * scale, kPanel)) {
      fail("window not shown");
    } else {
      for (int step = 1; step <= Bar::kSteps; ++step) {
        dlg.bar.position.store(step);
        dlg.bar.Invalidate(TRUE);
        dlg.bar.UpdateWindow();
      }
      // Once the presenter has caught up, the screen holds the window's
      // own pixels, the colour key cut out.
      Surface window;
      bool same = false;
      for (int i = 0; i < 250 && !same; ++i) {
        if (!CopyWindowPixels(hwnd, &window)) break;
        const Surface shown = screen.Grab(kLeft * scale, kTop * scale, window.width(), window.height());
        same = !shown.empty();
        for (int y = 0; same && y < window.height(); ++y) {
          for (int x = 0; same && x < window.width(); ++x) {
            const Pixel w = window.at(x, y);
            same = w == PixelFromColor(kMagenta) ? shown.at(x, y) != w : shown.at(x, y) == w;
          }
        }
        if (!same) Sleep(20);
      }
      if (!same) fail("the screen does not show the window's pixels");
      if (window.width() != 300 * scale) fail("the window is not at its scale");
    }
    PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Scales, X11Steps, ::testing::Values(1, 2),
                         [](const auto& info) { return std::to_string(info.param) + "x"; });

// A dialog whose first paint waits until the test has looked at the screen.
class SlowPainter : public SkinnedDialog {
 public:
  std::mutex mutex;
  std::condition_variable cv;
  bool painting = false;
  bool mayFinish = false;
  void OnPaint() override {
    {
      std::unique_lock<std::mutex> lock(mutex);
      painting = true;
      cv.notify_all();
      WaitFor(lock, [this] { return mayFinish; });
    }
    SkinnedDialog::OnPaint();
  }
  // Waits (at most 10 s) until the condition holds.
  template <typename Condition>
  void WaitFor(std::unique_lock<std::mutex>& lock, Condition done) {
    const std::uint64_t deadline = GetClock().NowMs() + 10000;
    while (!done() && GetClock().NowMs() < deadline) GetClock().WaitUntil(lock, cv, deadline);
  }
};

TEST(X11Presenter, AWindowAppearsOnlyOnceItIsPainted) {
  ASSERT_EQ(ActivePresenterKind(), PresenterKind::X11) << "needs a display: run under xvfb-run";
  SlowPainter dlg;
  dlg.title = u"FU X11 First Paint";
  RunDriven(dlg, [&](HWND hwnd, std::vector<std::string>& failures) {
    auto fail = [&](const std::string& what) { failures.push_back(what); };
    {
      std::unique_lock<std::mutex> lock(dlg.mutex);
      dlg.WaitFor(lock, [&dlg] { return dlg.painting; });
    }
    Screen screen;
    // While its first paint runs the window is not on the screen, however
    // long the presenter has had to put it there.
    for (int i = 0; i < 10; ++i) {
      const unsigned long w = screen.FindOwn("FU X11 First Paint");
      if (w != 0 && screen.Viewable(w)) fail("mapped before its first paint");
      Sleep(20);
    }
    {
      std::lock_guard<std::mutex> lock(dlg.mutex);
      dlg.mayFinish = true;
    }
    dlg.cv.notify_all();
    if (!screen.WaitFor(kLeft + 50, kTop + 50, kPanel)) fail("not shown once painted");
    const unsigned long w = screen.FindOwn("FU X11 First Paint");
    if (w == 0 || !screen.Viewable(w)) fail("not mapped once painted");
    PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  });
}

// A window whose paint draws nothing at all (no DC even) still appears.
class BlankDialog : public SkinnedDialog {
 public:
  BOOL OnInitDialog() override {
    SetWindowText(title);
    SetWindowPos(nullptr, kLeft, kTop, 300, 200, SWP_NOZORDER);
    if (startDriver) startDriver(m_hWnd);
    return TRUE;
  }
  void OnPaint() override { ::fu::ValidateRect(m_hWnd, nullptr); }
};

TEST(X11Presenter, AWindowThatDrawsNothingStillAppears) {
  ASSERT_EQ(ActivePresenterKind(), PresenterKind::X11) << "needs a display: run under xvfb-run";
  BlankDialog dlg;
  dlg.title = u"FU X11 Blank";
  RunDriven(dlg, [&](HWND hwnd, std::vector<std::string>& failures) {
    Screen screen;
    bool viewable = false;
    for (int i = 0; i < 250 && !viewable; ++i) {
      const unsigned long w = screen.FindOwn("FU X11 Blank");
      viewable = w != 0 && screen.Viewable(w);
      if (!viewable) Sleep(20);
    }
    if (!viewable) failures.push_back("never appeared");
    PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  });
}

// This process's thread named `name` (0 when there is none).
pid_t ThreadNamed(const std::string& name) {
  pid_t found = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* e = readdir(tasks)) {
      std::string comm;
      std::ifstream(std::string("/proc/self/task/") + e->d_name + "/comm") >> comm;
      if (comm == name) found = static_cast<pid_t>(std::atoi(e->d_name));
    }
    closedir(tasks);
  }
  return found;
}

// How often the scheduler took the processor from a thread that still
// wanted it.
long PreemptionsOf(pid_t thread) {
  std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
  const std::string key = "nonvoluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
  }
  return -1;
}

// The answer to a question asked on a window's thread (the pointer's
// position, asked for placing every dialog) is readable on the connection the
// presenter's thread waits on, until the asking thread reads it. The
// presenter's thread must not spin on it meanwhile: with both threads on
// one processor and the asking one of the lowest priority, a spinning
// presenter is preempted for every answer.
TEST(X11Presenter, QuestionsOfAWindowsThreadLeaveThePresenterAsleep) {
  ASSERT_EQ(ActivePresenterKind(), PresenterKind::X11) << "needs a display: run under xvfb-run";
  const pid_t presenter = ThreadNamed("fu-x11");
  ASSERT_NE(presenter, 0);
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(presenter, sizeof allowed, &allowed), 0);
  int cpu = 0;
  while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed)) ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(sched_setaffinity(presenter, sizeof one, &one), 0);
  constexpr int kQuestions = 200;
  long preempted = -1;
  std::thread asking([&] {
    sched_param lowest{};
    if (sched_setaffinity(0, sizeof one, &one) != 0 || sched_setscheduler(0, SCHED_IDLE, &lowest) != 0) return;
    const long before = PreemptionsOf(presenter);
    POINT at{};
    for (int i = 0; i < kQuestions; ++i) ui::GetPresenter().PointerPosition(&at);
    preempted = PreemptionsOf(presenter) - before;
  });
  asking.join();
  sched_setaffinity(presenter, sizeof allowed, &allowed);
  if (preempted < 0) GTEST_SKIP() << "the threads could not be put on one processor at the lowest priority";
  EXPECT_LT(preempted, kQuestions / 10);
}

}  // namespace
}  // namespace fu
