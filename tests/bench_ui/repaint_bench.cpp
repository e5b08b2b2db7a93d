// One full repaint of a 500 x 353 dialog: the background bitmap, an image
// button with a caption over its cached background, and three text blocks,
// painted and handed to the (headless) presenter as the system's dialogs do.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/afxwin.h"
#include "platform/ui_host.h"

namespace fu {
namespace {

// The key colour of the button image: TransparentBlt leaves out pixels of exactly this colour, so
// what is already drawn beneath them stays visible.
constexpr COLORREF kMagenta = RGB(255, 0, 255);

// An owner-drawn button that borrows its bitmap and font from the dialog; both must be set before
// it is first painted.
class BenchButton : public CButton {
 public:
  HBITMAP image = nullptr;
  HFONT font = nullptr;
  void DrawItem(LPDRAWITEMSTRUCT item) override {
    BITMAP bm{};
    // Reads the bitmap's size so that source and target rectangles match and the blit does not
    // scale.
    GetObjectW(image, sizeof bm, &bm);
    HDC mem = CreateCompatibleDC(item->hDC);
    HGDIOBJ old = SelectObject(mem, image);
    TransparentBlt(item->hDC, 0, 0, bm.bmWidth, bm.bmHeight, mem, 0, 0, bm.bmWidth, bm.bmHeight, kMagenta);
    // The bitmap is selected out before the DC is deleted, which leaves it free for later paints
    // and for DeleteObject in Release.
    SelectObject(mem, old);
    DeleteDC(mem);
    HGDIOBJ oldFont = SelectObject(item->hDC, font);
    SetBkMode(item->hDC, TRANSPARENT);
    SetTextColor(item->hDC, RGB(255, 255, 255));
    RECT r = item->rcItem;
    // DT_VCENTER takes effect only together with DT_SINGLELINE; -1 means the text is
    // null-terminated.
    DrawTextW(item->hDC, u"UPGRADE NOW", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(item->hDC, oldFont);
  }
};

class BenchDialog : public CDialog {
 public:
  BenchDialog() : CDialog(103) {}
  HBITMAP background = nullptr;
  HFONT fonts[3] = {};
  BenchButton button;

  BOOL OnInitDialog() override {
    HINSTANCE module = GetModuleHandleW(nullptr);
    background = static_cast<HBITMAP>(LoadImageW(module, MAKEINTRESOURCEW(648), IMAGE_BITMAP, 0, 0, LR_LOADMAP3DCOLORS));
    // The flags make the call ignore the position and the null window order, so only the size
    // changes.
    SetWindowPos(nullptr, 0, 0, 500, 353, SWP_NOMOVE | SWP_NOZORDER);
    const int heights[3] = {30, 20, 16};
    for (int i = 0; i < 3; ++i) {
      fonts[i] = CreateFontW(heights[i], 0, 0, 0, 300, 0, 0, 0, DEFAULT_CHARSET, OUT_CHARACTER_PRECIS,
                             CLIP_CHARACTER_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                             u"BRINDLE DIN Pro-Light");
    }
    button.image = static_cast<HBITMAP>(LoadImageW(module, MAKEINTRESOURCEW(662), IMAGE_BITMAP, 0, 0, 0));
    // Shared with the third text block, so the font loop must run first, and Release deletes it
    // once, through fonts.
    button.font = fonts[2];
    // The rectangle holds edges, not a size: 481 - 307 by 339 - 294 makes a button of 174 x 45.
    // Image and font are already set, ready for the first DrawItem.
    button.Create(u"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, RECT{307, 294, 481, 339}, this, 2181);
    ShowWindow(SW_SHOW);
    return TRUE;
  }
  // Reports the background as erased, since OnPaint lays the bitmap down itself; erasing as well
  // would add work to the measurement.
  BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
  void OnPaint() override {
    // Constructing CPaintDC begins the paint and validates the window; without it the window would
    // stay invalid and keep asking to be painted.
    CPaintDC dc(this);
    RECT client;
    GetClientRect(&client);
    HDC mem = CreateCompatibleDC(dc.m_hDC);
    HGDIOBJ old = SelectObject(mem, background);
    BitBlt(dc.m_hDC, 0, 0, client.right, client.bottom, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
    SetBkMode(dc.m_hDC, TRANSPARENT);
    struct Block {
      int top;
      HFONT font;
      const char16_t* text;
    } blocks[3] = {
        {21, fonts[0], u"\n\nFIRMWARE UPGRADE  7.4.18"},
        {144, fonts[1], u"Your TX PANEL 6.0\r\nis currently on\r\nVersion  7.4.17"},
        {240, fonts[2], u"With this upgrade package your product\ncan be updated to the latest firmware. \n"
                        u"Once the upgrade is started, it cannot be cancelled or reversed.\r\nUse at your own Risk."},
    };
    for (auto& b : blocks) {
      // Each block gets its own copy of the client rectangle with only the left and top edges
      // moved; the second starts at (25, 144). With no format flags, lines break only where the
      // text has line breaks.
      RECT r = client;
      r.left += 25;
      r.top += b.top;
      HGDIOBJ oldFont = SelectObject(dc.m_hDC, b.font);
      SetTextColor(dc.m_hDC, RGB(229, 0, 64));
      DrawTextW(dc.m_hDC, b.text, -1, &r, 0);
      SelectObject(dc.m_hDC, oldFont);
    }
  }
  void Release() {
    // The window goes first, so that no paint can use a bitmap or font already deleted.
    DestroyWindow();
    DeleteObject(background);
    DeleteObject(button.image);
    for (HFONT f : fonts) DeleteObject(f);
  }
};

void BM_FullRepaint500x353(benchmark::State& state) {
  UseHeadlessPresenter();
  BenchDialog dlg;
  if (!dlg.Create(103)) {
    state.SkipWithError("dialog not created");
    return;
  }
  // Warm-up: fonts, glyphs and the button's first paint.
  dlg.Invalidate();
  dlg.UpdateWindow();
  dlg.Invalidate();
  dlg.UpdateWindow();
  // FU_UI_BENCH_PNG=<file> keeps a picture of what is measured.
  if (const char* png = std::getenv("FU_UI_BENCH_PNG")) SaveWindowPng(dlg.m_hWnd, png);
  for (auto _ : state) {
    // UpdateWindow paints at once, but only if something is invalid, so each iteration must
    // invalidate first or it would measure nothing.
    dlg.Invalidate();
    dlg.UpdateWindow();
  }
  dlg.Release();
}
BENCHMARK(BM_FullRepaint500x353)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace fu
