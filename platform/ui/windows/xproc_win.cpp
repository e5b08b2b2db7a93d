// Windows findable from other processes, on Windows: a published window is a
// real native window with the layer window's class name and title (the one
// the presenter shows, or a hidden one), so ::FindWindowW of other copies and
// of the tray application finds it, and ::SendMessageW reaches it.
//
// Only private messages (WM_USER to 0xBFFF) that arrive at it are handed to
// the layer, plus the raise request of SetForegroundRemote. That any program
// of the user's desktop may send them is the system's model (a desktop is one
// user's; UIPI keeps lower integrity levels out).
//
// What it does not do: hand system messages (below WM_USER, or above 0xBFFF)
// from other processes to the layer; carry pointers or buffers behind a
// message's parameters; keep a rendezvous directory (RendezvousDirectory is
// empty: the desktop is the rendezvous).
#include "ui/core/xproc.h"

#include "ui/windows/bridge.h"
#include "ui/windows/native_host.h"

namespace fu::xproc {

static_assert(kRaiseMessage == ui::native::kRaiseRequest, "one raise request");
static_assert(kAnswerLimitMs == ui::native::kAnswerLimitMs, "one answer limit");

namespace {

ui::native::Layer LayerOf(HWND hwnd) { return reinterpret_cast<ui::native::Layer>(hwnd); }

}  // namespace

bool Publish(HWND local, std::u16string className, std::u16string title, Deliver deliver) {
  if (local == nullptr || !ui::win::StartNativeHost()) return false;
  ui::native::WindowLook look;
  look.className = std::move(className);
  look.title = std::move(title);
  ui::native::Publish(LayerOf(local), look,
                      [deliver = std::move(deliver)](std::uint32_t message, std::uintptr_t wParam,
                                                     std::intptr_t lParam) -> std::intptr_t {
                        return deliver ? deliver(message, wParam, lParam) : 0;
                      });
  return true;
}

void Retitle(HWND local, std::u16string title) { ui::native::SetTitle(LayerOf(local), std::move(title)); }

void Unpublish(HWND local) { ui::native::Unpublish(LayerOf(local)); }

HWND FindRemote(LPCWSTR className, LPCWSTR title) {
  return reinterpret_cast<HWND>(ui::native::FindOther(className, title));
}

bool IsRemote(HWND window) { return ui::native::IsProxy(reinterpret_cast<std::uintptr_t>(window)); }

LRESULT SendRemote(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool* delivered) {
  return ui::native::SendToOther(reinterpret_cast<std::uintptr_t>(window), message, wParam, lParam, delivered);
}

BOOL SetForegroundRemote(HWND window) {
  return ui::native::RaiseOther(reinterpret_cast<std::uintptr_t>(window)) ? TRUE : FALSE;
}

std::string RendezvousDirectory() { return std::string(); }  // the desktop is the rendezvous
void SetRendezvousRootsForTesting(const std::string&, const std::string&) {}

}  // namespace fu::xproc
