// The layer's side of the native thread on Windows: the hooks through which
// native input, activation, moves and DPI changes reach the layer. Started by
// whichever comes first, the presenter or a window published for other
// processes (xproc_win.cpp), with the same hooks either way.
#include <algorithm>

#include "platform/clock.h"
#include "ui/core/state.h"
#include "ui/windows/bridge.h"
#include "ui/windows/native_host.h"

namespace fu::ui {
namespace {

HWND HwndOf(native::Layer layer) { return reinterpret_cast<HWND>(layer); }

void OnNativeInput(native::Layer layer, native::Input kind, int x, int y, unsigned key) {
  InputEvent ev{};
  ev.top = HwndOf(layer);
  ev.x = x;
  ev.y = y;
  ev.key = key;
  switch (kind) {
    case native::Input::Move: ev.kind = InputKind::Move; break;
    case native::Input::LeftDown: ev.kind = InputKind::LeftDown; break;
    case native::Input::LeftUp: ev.kind = InputKind::LeftUp; break;
    case native::Input::Leave: ev.kind = InputKind::Leave; break;
    case native::Input::KeyDown: ev.kind = InputKind::KeyDown; break;
    case native::Input::KeyUp: ev.kind = InputKind::KeyUp; break;
    case native::Input::Close: ev.kind = InputKind::Close; break;
  }
  PostInput(ev);
}

void OnNativeMoved(native::Layer layer, int x, int y) {
  InputEvent ev{};
  ev.kind = InputKind::Moved;
  ev.top = HwndOf(layer);
  ev.x = x;
  ev.y = y;
  PostInput(ev);
}

// Per-monitor DPI: the window now lies on a monitor of another scale.
void OnNativeDpiChanged(native::Layer layer, int dpi) {
  if (ForcedScale() > 0) return;
  InputEvent ev{};
  ev.kind = InputKind::Rescale;
  ev.top = HwndOf(layer);
  ev.x = std::clamp(dpi / 96, 1, 4);
  PostInput(ev);
}

void OnNativeActivated(native::Layer layer) {
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(HwndOf(layer));
  if (w != nullptr && w->parent == nullptr && !w->destroying) Windows().foreground = w->handle;
}

}  // namespace

namespace win {

bool StartNativeHost() {
  native::Hooks hooks;
  hooks.input = &OnNativeInput;
  hooks.activated = &OnNativeActivated;
  hooks.moved = &OnNativeMoved;
  hooks.dpiChanged = &OnNativeDpiChanged;
  hooks.pause = [](unsigned ms) { fu::Sleep(ms); };
  return native::Start(std::move(hooks));
}

}  // namespace win

}  // namespace fu::ui
