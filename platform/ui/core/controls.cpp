// Default window behaviour and the built-in classes: "Button" and the
// dialog class "#32770".
#include <algorithm>

#include "ui/core/state.h"
#include "ui/core/xproc.h"

namespace fu::ui {
namespace {

constexpr COLORREF kButtonFace = RGB(240, 240, 240);
constexpr COLORREF kButtonPushed = RGB(204, 228, 247);
constexpr COLORREF kButtonFrame = RGB(112, 112, 112);
constexpr COLORREF kGrayText = RGB(109, 109, 109);

// A copy of the window's fields, taken in one go under the lock, so that drawing and messages to
// the parent can run with the lock released.
struct ButtonInfo {
  DWORD style;
  bool pushed;
  bool tracking;
  bool enabled;
  bool focused;
  int id;
  HWND parent;
  std::u16string caption;
};

// False when the window is gone; *info is then left as it was, so callers test the result before
// reading it.
bool GetButtonInfo(HWND hwnd, ButtonInfo* info) {
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(hwnd);
  if (w == nullptr) return false;
  info->style = w->style;
  info->pushed = w->buttonPushed;
  info->tracking = w->buttonTracking;
  info->enabled = IsEnabledLocked(w);
  info->focused = w->queue->focus == hwnd;
  info->id = w->id;
  // Null for a button with neither parent nor owner, hence the checks before anything is sent to
  // it.
  info->parent = w->parent ? w->parent : w->owner;
  info->caption = w->title;
  return true;
}

// Sets the pushed state; true when it changed.
bool SetPushed(HWND hwnd, bool pushed) {
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(hwnd);
  // A window that is gone counts as unchanged, so callers skip the repaint.
  if (w == nullptr || w->buttonPushed == pushed) return false;
  w->buttonPushed = pushed;
  return true;
}

// Tracking lasts from the press until the release or the loss of the capture; a release counts as
// a click only while it is set.
void SetTracking(HWND hwnd, bool tracking) {
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(hwnd);
  if (w) w->buttonTracking = tracking;
}

bool PointInClient(HWND hwnd, LPARAM lParam) {
  RECT r;
  if (!GetClientRect(hwnd, &r)) return false;
  // While captured, the pointer can be left of or above the button, so the coordinates are read as
  // signed. The right and bottom edges lie outside: on a button 80 wide, x = 79 hits and x = 80
  // misses.
  return PtInRect(&r, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}) != FALSE;
}

void PaintButton(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc == nullptr) return;
  ButtonInfo b;
  if (GetButtonInfo(hwnd, &b)) {
    RECT client;
    GetClientRect(hwnd, &client);
    if ((b.style & BS_TYPEMASK) == BS_OWNERDRAW) {
      DRAWITEMSTRUCT item{};
      item.CtlType = ODT_BUTTON;
      item.CtlID = static_cast<UINT>(b.id);
      item.itemAction = ODA_DRAWENTIRE;
      item.itemState = (b.pushed ? ODS_SELECTED : 0) | (b.enabled ? 0 : ODS_DISABLED) |
                       (b.focused ? ODS_FOCUS : 0);
      item.hwndItem = hwnd;
      item.hDC = dc;
      item.rcItem = client;
      // Sent, not posted: `item` and the DC last only until this function ends, so the parent must
      // have drawn by the time the call returns.
      if (b.parent) SendMessageW(b.parent, WM_DRAWITEM, static_cast<WPARAM>(b.id), reinterpret_cast<LPARAM>(&item));
    } else {
      HBRUSH face = CreateSolidBrush(b.pushed ? kButtonPushed : kButtonFace);
      HBRUSH frame = CreateSolidBrush(kButtonFrame);
      FillRect(dc, &client, face);
      FrameRect(dc, &client, frame);
      DeleteObject(face);
      DeleteObject(frame);
      if (!b.caption.empty()) {
        HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, b.enabled ? RGB(0, 0, 0) : kGrayText);
        RECT text = client;
        DrawTextW(dc, b.caption.c_str(), -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        if (old) SelectObject(dc, old);
      }
    }
  }
  EndPaint(hwnd, &ps);
}

}  // namespace

// A click is a press followed by a release inside the button while tracking; the parent then gets
// WM_COMMAND. The pushed state is only the look and follows the pointer, so dragging off and back
// on before letting go still clicks.
LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      PaintButton(hwnd);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paint covers everything
    case WM_LBUTTONDOWN:
    // The second press of a quick pair can arrive as a double click; handled as a press, it gives
    // a WM_COMMAND of its own.
    case WM_LBUTTONDBLCLK:
      // The capture brings moves and the release here even when the pointer has left the button;
      // without it the button could stay pushed.
      SetCapture(hwnd);
      SetTracking(hwnd, true);
      if (SetPushed(hwnd, true)) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_MOUSEMOVE: {
      ButtonInfo b;
      if (GetButtonInfo(hwnd, &b) && b.tracking && GetCapture() == hwnd) {
        if (SetPushed(hwnd, PointInClient(hwnd, lParam))) InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      ButtonInfo b;
      if (!GetButtonInfo(hwnd, &b) || !b.tracking) return 0;
      const bool inside = PointInClient(hwnd, lParam);
      // Cleared before the capture is released, so that a WM_CAPTURECHANGED caused by that finds
      // no press to cancel.
      SetTracking(hwnd, false);
      if (SetPushed(hwnd, false)) InvalidateRect(hwnd, nullptr, TRUE);
      if (GetCapture() == hwnd) ReleaseCapture();
      if (inside && b.parent != nullptr && IsWindow(hwnd)) {
        // Comes last because the parent's handler may destroy the button: `b` is a copy, and
        // nothing touches the window afterwards.
        SendMessageW(b.parent, WM_COMMAND, MAKEWPARAM(b.id, BN_CLICKED), reinterpret_cast<LPARAM>(hwnd));
      }
      return 0;
    }
    // When the capture is lost before the release, the press is dropped without WM_COMMAND, and a
    // later release finds tracking off.
    case WM_CAPTURECHANGED: {
      ButtonInfo b;
      if (GetButtonInfo(hwnd, &b) && b.tracking) {
        SetTracking(hwnd, false);
        if (SetPushed(hwnd, false)) InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    }
    case BM_GETSTATE: {
      ButtonInfo b;
      if (!GetButtonInfo(hwnd, &b)) return 0;
      return (b.pushed ? BST_PUSHED : 0) | (b.focused ? BST_FOCUS : 0);
    }
    // Changes the look only; tracking stays as it is, so this starts no click.
    case BM_SETSTATE:
      if (SetPushed(hwnd, wParam != 0)) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case BM_SETSTYLE: {
      {
        // This scope must end before InvalidateRect, which locks the same non-recursive mutex.
        std::lock_guard<std::mutex> g(Windows().mutex);
        Window* w = FindLocked(hwnd);
        if (w == nullptr) return 0;
        // The low 16 bits are replaced and the window bits above them, such as WS_VISIBLE, stay:
        // style 0x5001000B with wParam 1 becomes 0x50010001.
        w->style = (w->style & ~DWORD{0xFFFF}) | (static_cast<DWORD>(wParam) & 0xFFFF);
      }
      if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    // An owner-drawn button learns its enabled and focus state from the paint, so a change of
    // either needs a new one.
    case WM_ENABLE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

LRESULT DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      RECT r;
      GetClientRect(hwnd, &r);
      HBRUSH b = CreateSolidBrush(kButtonFace);
      FillRect(dc, &r, b);
      DeleteObject(b);
      // Nonzero tells BeginPaint that the background is done, and it reports fErase as FALSE.
      return 1;
    }
    // Posted, so this returns before the dialog acts on it; unlike in DefWindowProcW, the window
    // is not destroyed here.
    case WM_CLOSE:
      // As the Cancel button: the dialog decides.
      PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace fu::ui

namespace fu {
using namespace fu::ui;

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // BeginPaint sends WM_ERASEBKGND if an erase is due and clears the invalid state, so a window
    // without painting of its own still gets its background and is not picked for painting again.
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(window, &ps);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH background = nullptr;
      {
        std::lock_guard<std::mutex> g(Windows().mutex);
        Window* w = FindLocked(window);
        if (w) background = w->classBackground;
      }
      // Zero makes BeginPaint set fErase, which leaves the background to the window's own
      // painting.
      if (background == nullptr) return 0;
      RECT r;
      GetClientRect(window, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, background);
      return 1;
    }
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_SETTEXT: {
      bool published = false;
      std::u16string title;
      {
        std::lock_guard<std::mutex> g(Windows().mutex);
        Window* w = FindLocked(window);
        if (w == nullptr) return FALSE;
        auto text = reinterpret_cast<LPCWSTR>(lParam);
        w->title = text ? std::u16string(text) : std::u16string();
        // Title and flag are copied so that the calls below run with the lock released.
        title = w->title;
        published = w->published;
      }
      if (published) xproc::Retitle(window, title);
      GetPresenter().SetTitle(window, title);
      return TRUE;
    }
    case WM_GETTEXT:
      return GetWindowTextW(window, reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> g(Windows().mutex);
      Window* w = FindLocked(window);
      return w ? static_cast<LRESULT>(w->title.size()) : 0;
    }
    case WM_SETREDRAW: {
      std::lock_guard<std::mutex> g(Windows().mutex);
      Window* w = FindLocked(window);
      // While this is false, NextWindowToPaintLocked passes over the window and its children, but
      // what is invalidated meanwhile stays recorded. Setting it again invalidates nothing by
      // itself.
      if (w) w->redraw = wParam != 0;
      return 0;
    }
    case WM_DEVICECHANGE:
      return TRUE;
    default:
      return 0;
  }
}

LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(window, message, wParam, lParam) : 0;
}

// TRUE means the key was used up here and the caller should not dispatch it. Enter and Escape
// become IDOK and IDCANCEL commands, whichever control has the focus; other keys, Tab included,
// give FALSE.
BOOL IsDialogMessageW(HWND dialog, MSG* msg) {
  if (msg == nullptr || msg->message != WM_KEYDOWN) return FALSE;
  {
    std::lock_guard<std::mutex> g(Windows().mutex);
    Window* w = FindLocked(msg->hwnd);
    if (w == nullptr || TopLevelOfLocked(w) != dialog) return FALSE;
  }
  if (msg->wParam == VK_RETURN) {
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return TRUE;
  }
  if (msg->wParam == VK_ESCAPE) {
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return TRUE;
  }
  return FALSE;
}

}  // namespace fu
