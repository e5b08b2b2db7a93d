// A skinned dialog on a real X server: the colour key is cut out, hovering
// and clicking the button work through xdotool, and the window manager's
// close request ends the dialog. Checked by the pixels of screenshots.
#include <gtest/gtest.h>

#include "test_env.h"

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/afxwin.h"
#include "platform/clock.h"
#include "platform/ui_host.h"

// Xlib last: its macros (None, Status, ...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

  BOOL OnInitDialog() override {
    SetWindowText(u"FU X11 Test");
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
  std::vector<std::string> failures;
  std::thread driver;
  dlg.startDriver = [&](HWND hwnd) {
    driver = std::thread([&failures, hwnd] {
      auto fail = [&](const std::string& what) { failures.push_back(what); };
      Screen screen;
      const std::string id = Shell("timeout 30 xdotool search --sync --onlyvisible --name '^FU X11 Test$' | head -1");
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
  };
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  driver.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_TRUE(dlg.clicked);
}

}  // namespace
}  // namespace fu
