// The Windows presenter: each top-level window of the layer is a native
// layered popup window of the same class name and title, owned by the native
// thread (native_host.cpp). Its pixels are the layer's own drawing, copied
// 1:1 (the program is DPI-aware); a colour key cuts out the skin's magenta.
// Native mouse, key and close messages come back as the layer's input
// (bridge.cpp). The presenter's own native part, the windows' painting and
// the monitors' DPI, is native_paint.cpp.
//
// The presenter draws nothing itself: text is already in the pixels, drawn by
// the layer (with glyphs from GDI on Windows), so both systems show the same
// picture.
//
// What it does not do:
// - only the left button counts: no other button, no wheel;
// - keys come as the system's virtual keys of WM_KEYDOWN/WM_KEYUP: no text
//   input (WM_CHAR) and no system keys (WM_SYSKEYDOWN, the Alt combinations);
// - a window is opaque or cut out by its colour key: no per-pixel alpha;
// - the scale is the monitor's DPI in whole 96ths, from 1 to 4: 150 % gives 1.
#include <algorithm>

#include "platform/clock.h"
#include "ui/core/state.h"
#include "ui/windows/bridge.h"
#include "ui/windows/native_host.h"

namespace fu::ui {
namespace {

native::Layer LayerOf(HWND hwnd) { return reinterpret_cast<native::Layer>(hwnd); }

native::WindowLook LookOf(HWND hwnd) {
  native::WindowLook look;
  WCHAR text[256];
  if (GetClassNameW(hwnd, text, 256) > 0) look.className = text;
  GetWindowTextW(hwnd, text, 256);
  look.title = text;
  RECT r{};
  GetPresentedRect(hwnd, &r);
  look.x = r.left;
  look.y = r.top;
  look.width = r.right - r.left;
  look.height = r.bottom - r.top;
  return look;
}

class Win32Presenter final : public Presenter {
 public:
  void Show(HWND hwnd, bool visible) override { native::Show(LayerOf(hwnd), LookOf(hwnd), visible); }

  void Present(HWND hwnd, const Surface& pixels, const RECT& changed, bool hasKey, COLORREF key) override {
    if (pixels.empty()) return;
    native::Present(LayerOf(hwnd), pixels.data(), pixels.width(), pixels.height(), changed.left, changed.top,
                    changed.right, changed.bottom, hasKey, key);
  }

  void Place(HWND hwnd, const RECT& screenRect) override {
    native::WindowLook look = LookOf(hwnd);
    look.x = screenRect.left;
    look.y = screenRect.top;
    look.width = std::max<LONG>(screenRect.right - screenRect.left, 0);
    look.height = std::max<LONG>(screenRect.bottom - screenRect.top, 0);
    native::Place(LayerOf(hwnd), look);
  }

  void Raise(HWND hwnd) override { native::Raise(LayerOf(hwnd)); }

  void SetTitle(HWND hwnd, const std::u16string& title) override { native::SetTitle(LayerOf(hwnd), title); }

  void Destroyed(HWND hwnd) override { native::Destroyed(LayerOf(hwnd)); }

  bool PointerPosition(POINT* at) override {
    int x = 0, y = 0;
    if (!native::PointerPosition(&x, &y)) return false;
    *at = POINT{x, y};
    return true;
  }

  bool WorkAreaAt(POINT at, RECT* area) override {
    int l = 0, t = 0, r = 0, b = 0;
    if (!native::WorkAreaAt(at.x, at.y, &l, &t, &r, &b)) return false;
    *area = RECT{l, t, r, b};
    return true;
  }

  bool BeginMove(HWND hwnd, POINT screenPoint) override {
    return native::BeginMove(LayerOf(hwnd), screenPoint.x, screenPoint.y);
  }

  // Forced by FLASHUPGRADE_SCALE, else the monitor's DPI: 2 from 192 dpi
  // (200 %), 3 from 288.
  int ScaleAt(POINT at) override {
    const int forced = ForcedScale();
    if (forced > 0) return forced;
    return std::clamp(native::DpiAt(at.x, at.y) / 96, 1, 4);
  }
};

}  // namespace

std::unique_ptr<Presenter> MakeNativePresenter(PresenterKind* kind) {
  *kind = PresenterKind::Win32;
  native::SetPainter(&native::PaintFromPixels);
  if (!win::StartNativeHost()) return nullptr;
  return std::make_unique<Win32Presenter>();
}

}  // namespace fu::ui
