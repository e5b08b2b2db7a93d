// Choice of the presenter, the headless presenter, and the functions tests
// use to look at windows and drive them.
//
// What the headless presenter does not do: no pixels leave the process and
// no input comes back (tests post it themselves); it knows a pointer and a
// work area only after SetHeadlessScreen; a window is never moved by a
// window manager (BeginMove says no); the scale is FLASHUPGRADE_SCALE's or 1.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/ui_host.h"
#include "ui/core/state.h"

namespace fu::ui {

namespace {

// The presenter in use and the screen tests give the headless presenter
// (SetHeadlessScreen). Each group is read and written under its own mutex.
struct PresenterState {
  std::mutex presenterMutex;
  std::unique_ptr<Presenter> presenter;
  PresenterKind kind = PresenterKind::Headless;

  std::mutex screenMutex;
  bool hasScreen = false;
  RECT workArea{};
  POINT pointer{};
};

PresenterState g_state;

class HeadlessPresenter final : public Presenter {
 public:
  void Show(HWND, bool) override {}
  void Present(HWND, const Surface&, const RECT&, bool, COLORREF) override {}
  void Place(HWND, const RECT&) override {}
  void Raise(HWND) override {}
  void SetTitle(HWND, const std::u16string&) override {}
  void Destroyed(HWND) override {}
  bool PointerPosition(POINT* at) override {
    std::lock_guard<std::mutex> g(g_state.screenMutex);
    if (g_state.hasScreen) *at = g_state.pointer;
    return g_state.hasScreen;
  }
  bool WorkAreaAt(POINT, RECT* area) override {
    std::lock_guard<std::mutex> g(g_state.screenMutex);
    if (g_state.hasScreen) *area = g_state.workArea;
    return g_state.hasScreen;
  }
  bool BeginMove(HWND, POINT) override { return false; }
  int ScaleAt(POINT) override {
    const int forced = ForcedScale();
    return forced > 0 ? forced : 1;
  }
};

Presenter& ChooseLocked() {
  if (g_state.presenter) return *g_state.presenter;
  const char* setting = std::getenv("FLASHUPGRADE_PRESENTER");
  const bool forceHeadless = setting != nullptr && std::strcmp(setting, "headless") == 0;
  if (!forceHeadless) {
    PresenterKind kind = PresenterKind::Headless;
    g_state.presenter = MakeNativePresenter(&kind);
    if (g_state.presenter) g_state.kind = kind;
  }
  if (!g_state.presenter) {
    g_state.presenter = std::make_unique<HeadlessPresenter>();
    g_state.kind = PresenterKind::Headless;
  }
  return *g_state.presenter;
}

}  // namespace

Presenter& GetPresenter() {
  std::lock_guard<std::mutex> g(g_state.presenterMutex);
  return ChooseLocked();
}

}  // namespace fu::ui

namespace fu {
using namespace fu::ui;

PresenterKind ActivePresenterKind() {
  std::lock_guard<std::mutex> g(g_state.presenterMutex);
  ChooseLocked();
  return g_state.kind;
}

bool UseHeadlessPresenter() {
  std::lock_guard<std::mutex> g(g_state.presenterMutex);
  if (g_state.presenter) return g_state.kind == PresenterKind::Headless;
  g_state.presenter = std::make_unique<HeadlessPresenter>();
  g_state.kind = PresenterKind::Headless;
  return true;
}

void EndStartupFeedback() {
  // Without a launch that asked for it no presenter is made for it.
  const char* id = std::getenv("DESKTOP_STARTUP_ID");
  if (id == nullptr || *id == 0) return;
  GetPresenter().EndStartupFeedback();
}

void SetHeadlessScreen(const RECT& workArea, POINT pointer) {
  std::lock_guard<std::mutex> g(g_state.screenMutex);
  g_state.hasScreen = true;
  g_state.workArea = workArea;
  g_state.pointer = pointer;
}

void ClearHeadlessScreen() {
  std::lock_guard<std::mutex> g(g_state.screenMutex);
  g_state.hasScreen = false;
}

bool CopyWindowPixels(HWND window, Surface* out) {
  if (out == nullptr) return false;
  // The pixels belong to the window's thread. What is waiting to be
  // painted is painted first, and a window that was never painted while
  // shown has no picture yet (its pixels are only the blank surface).
  return RunOnOwnerThread(window, [window, out]() -> LRESULT {
           HWND topHandle;
           {
             std::lock_guard<std::mutex> g(Windows().mutex);
             Window* w = FindLocked(window);
             if (w == nullptr) return 0;
             topHandle = TopLevelOfLocked(w);
           }
           PaintNow(topHandle, true);
           std::lock_guard<std::mutex> g(Windows().mutex);
           Window* w = FindLocked(window);
           if (w == nullptr) return 0;
           Window* top = FindLocked(TopLevelOfLocked(w));
           if (top == nullptr || !top->surface || !top->everPainted) return 0;
           // In screen pixels: a window at 2x gives a picture twice as large.
           const int scale = top->scale;
           POINT o = OriginInTopLocked(w);
           const int width = (w->rect.right - w->rect.left) * scale;
           const int height = (w->rect.bottom - w->rect.top) * scale;
           *out = Surface(width, height, 0);
           for (int y = 0; y < height; ++y)
             for (int x = 0; x < width; ++x) out->set(x, y, top->surface->at(o.x * scale + x, o.y * scale + y));
           return 1;
         }) != 0;
}

bool SaveWindowPng(HWND window, const std::string& path) {
  Surface s;
  if (!CopyWindowPixels(window, &s)) return false;
  return SaveSurfaceAsPng(s, path);
}

bool SimulatePointer(HWND window, PointerAction action, int x, int y) {
  // Given in the window's units; a presenter delivers screen pixels.
  int scale = 1;
  {
    std::lock_guard<std::mutex> g(Windows().mutex);
    Window* w = FindLocked(window);
    if (w != nullptr) scale = w->scale;
  }
  x *= scale;
  y *= scale;
  InputEvent ev{};
  ev.kind = action == PointerAction::Move       ? InputKind::Move
            : action == PointerAction::LeftDown ? InputKind::LeftDown
                                                : InputKind::LeftUp;
  ev.top = window;
  ev.x = x;
  ev.y = y;
  return PostInput(ev);
}

bool SimulateKey(HWND window, UINT virtualKey, bool down) {
  InputEvent ev{};
  ev.kind = down ? InputKind::KeyDown : InputKind::KeyUp;
  ev.top = window;
  ev.key = virtualKey;
  return PostInput(ev);
}

bool SimulateCloseRequest(HWND window) {
  InputEvent ev{};
  ev.kind = InputKind::Close;
  ev.top = window;
  return PostInput(ev);
}

}  // namespace fu
