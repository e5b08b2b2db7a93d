// Pixels of painted windows: children over their parent, hidden children,
// the colour key of a layered window, and the PNG of a window; points
// between a window's client area and the screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/ui_host.h"
#include "ui_test_util.h"

namespace fu {
namespace {

using test::Drain;
using test::HookDialog;

constexpr COLORREF kMagenta = RGB(255, 0, 255);
constexpr COLORREF kRed = RGB(229, 0, 64);
constexpr COLORREF kBlue = RGB(0, 0, 255);

void Fill(HWND h, COLORREF c) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  RECT r;
  GetClientRect(h, &r);
  HBRUSH b = CreateSolidBrush(c);
  FillRect(dc, &r, b);
  DeleteObject(b);
  EndPaint(h, &ps);
}

class Solid : public CWnd {
 public:
  COLORREF color = kBlue;
  void OnPaint() override { Fill(m_hWnd, color); }
  BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
};

Pixel At(const Surface& s, int x, int y) { return s.at(x, y); }

class PixelsTest : public ::testing::Test {
 protected:
  FakeClock clock;
  ScopedClock scoped{clock};
  HookDialog dlg;
  Solid child;
  void SetUp() override {
    ASSERT_TRUE(dlg.Create(103));
    // Magenta frame around a red panel, as the skin draws it.
    dlg.onPaint = [](HookDialog& d) {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(d.m_hWnd, &ps);
      RECT all;
      GetClientRect(d.m_hWnd, &all);
      RECT panel = all;
      InflateRect(&panel, -10, -10);
      HBRUSH m = CreateSolidBrush(kMagenta), r = CreateSolidBrush(kRed);
      FillRect(dc, &all, m);
      FillRect(dc, &panel, r);
      DeleteObject(m);
      DeleteObject(r);
      EndPaint(d.m_hWnd, &ps);
    };
    ASSERT_TRUE(child.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, RECT{100, 100, 140, 120}, &dlg, 5));
    dlg.ShowWindow(SW_SHOW);
    Drain();
  }
  void TearDown() override { dlg.DestroyWindow(); }
};

TEST_F(PixelsTest, ChildPaintsOverItsParentAndHidingItUncoversTheParent) {
  Surface s;
  ASSERT_TRUE(CopyWindowPixels(dlg.m_hWnd, &s));
  ASSERT_EQ(s.width(), 381);
  ASSERT_EQ(s.height(), 254);
  EXPECT_EQ(At(s, 0, 0), PixelFromColor(kMagenta));
  EXPECT_EQ(At(s, 50, 50), PixelFromColor(kRed));
  EXPECT_EQ(At(s, 100, 100), PixelFromColor(kBlue));
  EXPECT_EQ(At(s, 139, 119), PixelFromColor(kBlue));
  EXPECT_EQ(At(s, 140, 120), PixelFromColor(kRed));
  // The child's own pixels.
  Surface c;
  ASSERT_TRUE(CopyWindowPixels(child.m_hWnd, &c));
  EXPECT_EQ(c.width(), 40);
  EXPECT_EQ(At(c, 0, 0), PixelFromColor(kBlue));

  // Repainting the parent alone still leaves the child on top.
  dlg.Invalidate();
  Drain();
  ASSERT_TRUE(CopyWindowPixels(dlg.m_hWnd, &s));
  EXPECT_EQ(At(s, 120, 110), PixelFromColor(kBlue));

  child.ShowWindow(SW_HIDE);
  Drain();
  ASSERT_TRUE(CopyWindowPixels(dlg.m_hWnd, &s));
  EXPECT_EQ(At(s, 120, 110), PixelFromColor(kRed));

  // A moved child is painted in its new place.
  child.SetWindowPos(nullptr, 200, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
  Drain();
  ASSERT_TRUE(CopyWindowPixels(dlg.m_hWnd, &s));
  EXPECT_EQ(At(s, 210, 30), PixelFromColor(kBlue));
  EXPECT_EQ(At(s, 120, 110), PixelFromColor(kRed));
}

TEST_F(PixelsTest, PointsMoveBetweenClientAndScreenByTheWindowsPlace) {
  dlg.SetWindowPos(nullptr, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER);
  Drain();
  RECT top, inner;
  ASSERT_TRUE(GetWindowRect(dlg.m_hWnd, &top));
  ASSERT_TRUE(GetWindowRect(child.m_hWnd, &inner));
  EXPECT_EQ(inner.left, top.left + 100);
  EXPECT_EQ(inner.top, top.top + 100);

  POINT p{5, 6};
  ASSERT_TRUE(ClientToScreen(child.m_hWnd, &p));
  EXPECT_EQ(p.x, inner.left + 5);
  EXPECT_EQ(p.y, inner.top + 6);
  POINT inDialog = p;
  ASSERT_TRUE(ScreenToClient(dlg.m_hWnd, &inDialog));
  EXPECT_EQ(inDialog.x, 105);
  EXPECT_EQ(inDialog.y, 106);
  ASSERT_TRUE(ScreenToClient(child.m_hWnd, &p));
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.y, 6);

  // No point, or no window: FALSE and the point stays.
  EXPECT_FALSE(ClientToScreen(child.m_hWnd, nullptr));
  const HWND gone = child.m_hWnd;
  child.DestroyWindow();
  EXPECT_FALSE(ScreenToClient(gone, &p));
  EXPECT_FALSE(ClientToScreen(gone, &p));
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.y, 6);
}

TEST_F(PixelsTest, ResizeWithoutMoveKeepsThePlaceAndRepaintsAll) {
  RECT before;
  dlg.GetWindowRect(&before);
  dlg.SetWindowPos(nullptr, 0, 0, 500, 353, SWP_NOMOVE | SWP_NOZORDER | SWP_NOOWNERZORDER);
  Drain();
  RECT after, client;
  dlg.GetWindowRect(&after);
  dlg.GetClientRect(&client);
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.top, before.top);
  EXPECT_EQ(client.right, 500);
  EXPECT_EQ(client.bottom, 353);
  Surface s;
  ASSERT_TRUE(CopyWindowPixels(dlg.m_hWnd, &s));
  EXPECT_EQ(s.width(), 500);
  EXPECT_EQ(At(s, 499, 352), PixelFromColor(kMagenta));
}

TEST_F(PixelsTest, LayeredColourKeyAndPng) {
  // The skinned dialog's way: find the function by name, add the layered
  // style, set magenta as the key.
  auto fn = reinterpret_cast<PFN_SetLayeredWindowAttributes>(
      GetProcAddress(GetSystemModuleHandle(u"USER32.DLL"), "SetLayeredWindowAttributes"));
  ASSERT_NE(fn, nullptr);
  EXPECT_FALSE(fn(dlg.m_hWnd, kMagenta, 0, LWA_COLORKEY));  // not layered yet
  SetWindowLongW(dlg.m_hWnd, GWL_EXSTYLE, GetWindowLongW(dlg.m_hWnd, GWL_EXSTYLE) | static_cast<LONG>(WS_EX_LAYERED));
  EXPECT_TRUE(fn(dlg.m_hWnd, kMagenta, 0, LWA_COLORKEY));
  COLORREF key = 0;
  DWORD flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(dlg.m_hWnd, &key, nullptr, &flags));
  EXPECT_EQ(key, kMagenta);
  EXPECT_EQ(flags, LWA_COLORKEY);

  const std::string path = ::testing::TempDir() + "fu_ui_window.png";
  ASSERT_TRUE(SaveWindowPng(dlg.m_hWnd, path));
  Surface back;
  ASSERT_TRUE(LoadPngFile(path, &back));
  EXPECT_EQ(back.width(), 381);
  EXPECT_EQ(At(back, 0, 0), PixelFromColor(kMagenta));
  EXPECT_EQ(At(back, 120, 110), PixelFromColor(kBlue));
  std::remove(path.c_str());
  EXPECT_FALSE(SaveWindowPng(reinterpret_cast<HWND>(0x7777), path));
}

}  // namespace
}  // namespace fu

namespace fu {
namespace {

// A picture is of a painted window: never the blank surface of a window
// that was not yet painted while shown, and never stale while a paint waits.
TEST(WindowPictures, OnlyPaintedWindowsHavePicturesAndWaitingPaintsComeFirst) {
  FakeClock clock;
  ScopedClock scoped{clock};
  test::HookDialog dlg;
  ASSERT_TRUE(dlg.Create(103));
  COLORREF colour = kRed;
  dlg.onPaint = [&colour](test::HookDialog& d) { Fill(d.m_hWnd, colour); };
  Surface s;
  EXPECT_FALSE(CopyWindowPixels(dlg.m_hWnd, &s)) << "created, never shown";
  EXPECT_FALSE(SaveWindowPng(dlg.m_hWnd, "unused.png"));
  dlg.ShowWindow(SW_SHOW);  // its paint waits in the queue
  ASSERT_TRUE(CopyWindowPixels(dlg.m_hWnd, &s));
  EXPECT_EQ(s.at(5, 5), PixelFromColor(kRed));
  colour = kBlue;
  dlg.Invalidate(FALSE);
  ASSERT_TRUE(CopyWindowPixels(dlg.m_hWnd, &s));
  EXPECT_EQ(s.at(5, 5), PixelFromColor(kBlue));
  dlg.DestroyWindow();
}

}  // namespace
}  // namespace fu
