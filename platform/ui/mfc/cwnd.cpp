// CWnd: the framework object of a window and its message routing.
#include <vector>

#include "platform/afxwin.h"
#include "common/per_thread.h"
#include "ui/core/state.h"

namespace fu {
namespace {

// The messages being handled on this thread, innermost last (for Default()).
struct CurrentMessages {
  // Filled and emptied by DispatchToCWnd. It holds more than one entry when a handler causes
  // another message to be dispatched on the same thread before it returns.
  std::vector<MSG> list;
};
std::vector<MSG>& Current() { return PerThread<CurrentMessages>().list; }

}  // namespace

namespace ui {

// Runs one message through the object's WindowProc. The message is recorded for the length of that
// call, so the default handlers can pass it on through Default() without being given its
// parameters again.
LRESULT DispatchToCWnd(CWnd* wnd, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Only message, wParam and lParam are read back by Default(), so the time and point stay zero.
  Current().push_back(MSG{hwnd, message, wParam, lParam, 0, {}});
  LRESULT r = wnd->WindowProc(message, wParam, lParam);
  Current().pop_back();
  // The object stays bound to its window while WindowProc handles this last message, so handlers
  // can still use m_hWnd. PostNcDestroy comes after all other uses of wnd, because an override may
  // delete the object; only the local r is touched afterwards.
  if (message == WM_NCDESTROY) {
    DetachCWnd(hwnd);
    // A handler may have detached the object meanwhile or attached it to another window; that
    // other handle must survive.
    if (wnd->m_hWnd == hwnd) wnd->m_hWnd = nullptr;
    wnd->PostNcDestroy();
  }
  return r;
}

}  // namespace ui

using namespace fu::ui;

CWnd::CWnd() = default;

// Destroys the window only when this is its permanent object. A temporary object from FromHandle
// also carries a handle, but its end must not take the window with it. The derived parts are
// already gone here, so virtual calls on this object reach CWnd's own handlers; a class that needs
// its overrides during destruction must destroy the window earlier.
CWnd::~CWnd() {
  if (m_hWnd != nullptr && FromHandlePermanent(m_hWnd) == this) {
    ::fu::DestroyWindow(m_hWnd);
  }
  m_hWnd = nullptr;
}

// Never makes an object: the result is nullptr both for an unknown window and for one that has no
// permanent object.
CWnd* CWnd::FromHandlePermanent(HWND window) {
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(window);
  return w ? w->wnd : nullptr;
}

// Prefers the permanent object, else makes a temporary one on first need and reuses it. The
// window's record owns the temporary, so callers must not delete it.
CWnd* CWnd::FromHandle(HWND window) {
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(window);
  if (w == nullptr) return nullptr;
  if (w->wnd) return w->wnd;
  if (!w->temporary) {
    // w->wnd stays null, so FromHandlePermanent still finds nothing and Attach can still bind a
    // real object to the window.
    w->temporary = std::make_unique<CWnd>();
    w->temporary->m_hWnd = window;
  }
  return w->temporary.get();
}

BOOL CWnd::Attach(HWND window) {
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(window);
  // Keeps the binding one to one: neither a window that has a permanent object nor an object that
  // has a handle can be bound again.
  if (w == nullptr || w->wnd != nullptr || m_hWnd != nullptr) return FALSE;
  w->wnd = this;
  m_hWnd = window;
  return TRUE;
}

// Undoes Attach without destroying the window, and returns nullptr when there was no handle.
HWND CWnd::Detach() {
  HWND h = m_hWnd;
  if (h != nullptr) {
    std::lock_guard<std::mutex> g(Windows().mutex);
    Window* w = FindLocked(h);
    // A temporary object that is detached must not cut the link to the window's permanent object.
    if (w && w->wnd == this) w->wnd = nullptr;
  }
  m_hWnd = nullptr;
  return h;
}

// Turns the rectangle's edges into a position and a size: {10, 20, 110, 50} becomes 10, 20 with
// width 100 and height 30. `this` goes along to CreateWindowInternal; the handle it returns is
// only tested here, not stored.
BOOL CWnd::CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style,
                    const RECT& rect, CWnd* parent, UINT id, LPVOID param) {
  if (m_hWnd != nullptr) return FALSE;
  HWND h = CreateWindowInternal(exStyle, className ? className : u"AfxWnd", windowName, style,
                                rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                                parent ? parent->m_hWnd : nullptr, static_cast<int>(id), this, param);
  if (h == nullptr) {
    // Leaves no handle behind after a failed creation, so the same object passes the check at the
    // top on another try.
    m_hWnd = nullptr;
    return FALSE;
  }
  return TRUE;
}

BOOL CWnd::Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect,
                  CWnd* parent, UINT id) {
  return CreateEx(0, className, windowName, style, rect, parent, id, nullptr);
}

// Does not clear m_hWnd itself; DispatchToCWnd does that once WM_NCDESTROY has been handled.
BOOL CWnd::DestroyWindow() {
  if (m_hWnd == nullptr) return FALSE;
  return ::fu::DestroyWindow(m_hWnd);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::fu::SendMessageW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::fu::PostMessageW(m_hWnd, message, wParam, lParam);
}

// The default procedure runs here only when OnWndMsg returns FALSE. A handled message has reached
// it only if its handler called Default().
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT r = 0;
  if (!OnWndMsg(message, wParam, lParam, &r)) r = DefWindowProc(message, wParam, lParam);
  return r;
}

// Returns TRUE when a handler took the message, and only then writes *result. Handlers without a
// return value answer 0, apart from WM_DRAWITEM, even if Default() got another value inside them.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  LRESULT r = 0;
  // Decoded for every message, but meaningful only in the mouse cases. The halves are signed
  // 16-bit values: 0x0014000A gives x 10 and y 20, and a half of 0xFFFF gives -1.
  const CPoint pt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
  const UINT flags = static_cast<UINT>(wParam);
  switch (message) {
    case WM_COMMAND:
      // A command that OnCommand declines goes back to WindowProc as unhandled and so reaches the
      // default procedure.
      if (!OnCommand(wParam, lParam)) return FALSE;
      break;
    case WM_TIMER:
      OnTimer(wParam);
      break;
    case WM_PAINT:
      OnPaint();
      break;
    case WM_ERASEBKGND:
      r = OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(wParam)));
      break;
    case WM_LBUTTONDOWN:
      OnLButtonDown(flags, pt);
      break;
    case WM_LBUTTONUP:
      OnLButtonUp(flags, pt);
      break;
    case WM_MOUSEMOVE:
      OnMouseMove(flags, pt);
      break;
    case WM_MOUSEHOVER:
      OnMouseHover(flags, pt);
      break;
    case WM_MOUSELEAVE:
      OnMouseLeave();
      break;
    case WM_KEYDOWN:
      // The low word is the repeat count and the high word the key flags: 0x001C0001 gives 1 and
      // 0x1C.
      OnKeyDown(static_cast<UINT>(wParam), static_cast<UINT>(lParam & 0xFFFF), static_cast<UINT>(HIWORD(lParam)));
      break;
    case WM_KEYUP:
      OnKeyUp(static_cast<UINT>(wParam), static_cast<UINT>(lParam & 0xFFFF), static_cast<UINT>(HIWORD(lParam)));
      break;
    case WM_SYSKEYDOWN:
      OnSysKeyDown(static_cast<UINT>(wParam), static_cast<UINT>(lParam & 0xFFFF), static_cast<UINT>(HIWORD(lParam)));
      break;
    case WM_SYSKEYUP:
      OnSysKeyUp(static_cast<UINT>(wParam), static_cast<UINT>(lParam & 0xFFFF), static_cast<UINT>(HIWORD(lParam)));
      break;
    case WM_SETFOCUS:
      // The other window may have no object of its own, so the handler can get a temporary CWnd,
      // or nullptr when the handle is not known.
      OnSetFocus(FromHandle(reinterpret_cast<HWND>(wParam)));
      break;
    case WM_KILLFOCUS:
      OnKillFocus(FromHandle(reinterpret_cast<HWND>(wParam)));
      break;
    case WM_DEVICECHANGE:
      r = OnDeviceChange(static_cast<UINT>(wParam), static_cast<DWORD_PTR>(lParam));
      break;
    case WM_WINDOWPOSCHANGING:
      OnWindowPosChanging(reinterpret_cast<WINDOWPOS*>(lParam));
      break;
    case WM_DRAWITEM:
      OnDrawItem(static_cast<int>(wParam), reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
      r = TRUE;
      break;
    case WM_ENABLE:
      OnEnable(static_cast<BOOL>(wParam));
      break;
    case WM_CAPTURECHANGED:
      // This message names the window that gains the capture in lParam, unlike the focus messages,
      // which use wParam.
      OnCaptureChanged(FromHandle(reinterpret_cast<HWND>(lParam)));
      break;
    case WM_CLOSE:
      OnClose();
      break;
    case WM_DESTROY:
      OnDestroy();
      break;
    default:
      return FALSE;
  }
  *result = r;
  return TRUE;
}

// Calls the window class's own procedure, or DefWindowProcW when the class has none. Returns 0
// when the window no longer exists.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> g(Windows().mutex);
    Window* w = FindLocked(m_hWnd);
    if (w == nullptr) return 0;
    // Copied under the lock and called after it is released: the procedure may lead to code that
    // takes the same mutex, which cannot be locked twice by one thread.
    proc = w->classProc;
  }
  return proc ? proc(m_hWnd, message, wParam, lParam) : DefWindowProcW(m_hWnd, message, wParam, lParam);
}

// Repeats the innermost recorded message with its original parameters, so values a handler changed
// in its own arguments have no effect. The window is this object's m_hWnd, not the recorded one.
// Outside any dispatch it returns 0.
LRESULT CWnd::Default() {
  if (Current().empty()) return 0;
  const MSG m = Current().back();
  return DefWindowProc(m.message, m.wParam, m.lParam);
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }
BOOL CWnd::OnCommand(WPARAM, LPARAM) { return FALSE; }
// FALSE tells the parent's OnDrawItem that the child did not draw itself.
BOOL CWnd::OnChildNotify(UINT, WPARAM, LPARAM, LRESULT*) { return FALSE; }
void CWnd::PostNcDestroy() {}

// Like the handlers below, passes the message on to the class procedure. An override that does not
// call its base version keeps the message from getting there.
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnMouseHover(UINT, CPoint) { Default(); }
void CWnd::OnMouseLeave() { Default(); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyUp(UINT, UINT, UINT) { Default(); }
void CWnd::OnSysKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnSysKeyUp(UINT, UINT, UINT) { Default(); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnKillFocus(CWnd*) { Default(); }
BOOL CWnd::OnDeviceChange(UINT, DWORD_PTR) { return static_cast<BOOL>(Default()); }
void CWnd::OnWindowPosChanging(WINDOWPOS*) { Default(); }
// Offers the drawing to the child control first. Only a permanent object will do: a temporary one
// is a plain CWnd, whose OnChildNotify declines. The child's r is dropped, since OnWndMsg answers
// TRUE in either case.
void CWnd::OnDrawItem(int idCtl, LPDRAWITEMSTRUCT item) {
  if (item != nullptr) {
    CWnd* child = FromHandlePermanent(item->hwndItem);
    LRESULT r = 0;
    if (child != nullptr && child->OnChildNotify(WM_DRAWITEM, static_cast<WPARAM>(idCtl),
                                                 reinterpret_cast<LPARAM>(item), &r)) {
      return;
    }
  }
  Default();
}
void CWnd::OnEnable(BOOL) { Default(); }
void CWnd::OnCaptureChanged(CWnd*) { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnDestroy() { Default(); }

int CWnd::GetDlgCtrlID() const { return ::fu::GetDlgCtrlID(m_hWnd); }
// The result may be a temporary CWnd, so it must not be cast to a control class unless the control
// has an object of that class.
CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::fu::GetDlgItem(m_hWnd, id)); }
CWnd* CWnd::GetParent() const { return FromHandle(::fu::GetParent(m_hWnd)); }
DWORD CWnd::GetStyle() const { return static_cast<DWORD>(GetWindowLongW(m_hWnd, GWL_STYLE)); }
DWORD CWnd::GetExStyle() const { return static_cast<DWORD>(GetWindowLongW(m_hWnd, GWL_EXSTYLE)); }

// Removes first and adds second, so a bit named in both ends up set: style 5 with remove 4 and add
// 2 gives 3. FALSE means that the style was already as asked.
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
  DWORD s = GetStyle();
  DWORD n = (s & ~remove) | add;
  if (n == s) return FALSE;
  SetWindowLongW(m_hWnd, GWL_STYLE, static_cast<LONG>(n));
  // The zero position and size are ignored because of the fixed flags; the caller's flags, such as
  // SWP_FRAMECHANGED, are what the call is for.
  if (flags) ::fu::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | flags);
  return TRUE;
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT flags) {
  DWORD s = GetExStyle();
  DWORD n = (s & ~remove) | add;
  if (n == s) return FALSE;
  SetWindowLongW(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(n));
  if (flags) ::fu::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | flags);
  return TRUE;
}

void CWnd::GetClientRect(LPRECT rect) const { ::fu::GetClientRect(m_hWnd, rect); }
void CWnd::GetWindowRect(LPRECT rect) const { ::fu::GetWindowRect(m_hWnd, rect); }
void CWnd::ScreenToClient(LPPOINT point) const { ::fu::ScreenToClient(m_hWnd, point); }
// Converts the two corners separately. With the client area's origin at 100, 50 on the screen,
// {110, 60, 130, 80} becomes {10, 10, 30, 30}.
void CWnd::ScreenToClient(LPRECT rect) const {
  if (rect == nullptr) return;
  POINT a{rect->left, rect->top};
  POINT b{rect->right, rect->bottom};
  ::fu::ScreenToClient(m_hWnd, &a);
  ::fu::ScreenToClient(m_hWnd, &b);
  *rect = RECT{a.x, a.y, b.x, b.y};
}
void CWnd::ClientToScreen(LPPOINT point) const { ::fu::ClientToScreen(m_hWnd, point); }
void CWnd::ClientToScreen(LPRECT rect) const {
  if (rect == nullptr) return;
  POINT a{rect->left, rect->top};
  POINT b{rect->right, rect->bottom};
  ::fu::ClientToScreen(m_hWnd, &a);
  ::fu::ClientToScreen(m_hWnd, &b);
  *rect = RECT{a.x, a.y, b.x, b.y};
}
BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags) {
  // Without insertAfter the handle is nullptr, which is HWND_TOP; pass SWP_NOZORDER to keep the
  // stacking order.
  return ::fu::SetWindowPos(m_hWnd, insertAfter ? insertAfter->m_hWnd : nullptr, x, y, cx, cy, flags);
}
void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
  ::fu::MoveWindow(m_hWnd, x, y, width, height, repaint);
}
void CWnd::MoveWindow(LPCRECT rect, BOOL repaint) {
  if (rect) MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}
BOOL CWnd::ShowWindow(int command) { return ::fu::ShowWindow(m_hWnd, command); }
BOOL CWnd::IsWindowVisible() const { return ::fu::IsWindowVisible(m_hWnd); }
BOOL CWnd::EnableWindow(BOOL enable) { return ::fu::EnableWindow(m_hWnd, enable); }
BOOL CWnd::IsWindowEnabled() const { return ::fu::IsWindowEnabled(m_hWnd); }
void CWnd::Invalidate(BOOL erase) { ::fu::InvalidateRect(m_hWnd, nullptr, erase); }
void CWnd::InvalidateRect(LPCRECT rect, BOOL erase) { ::fu::InvalidateRect(m_hWnd, rect, erase); }
void CWnd::ValidateRect(LPCRECT rect) { ::fu::ValidateRect(m_hWnd, rect); }
void CWnd::UpdateWindow() { ::fu::UpdateWindow(m_hWnd); }
void CWnd::SetRedraw(BOOL redraw) { SendMessage(WM_SETREDRAW, redraw ? TRUE : FALSE, 0); }
UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  return ::fu::SetTimer(m_hWnd, id, elapseMs, proc);
}
BOOL CWnd::KillTimer(UINT_PTR id) { return ::fu::KillTimer(m_hWnd, id); }
void CWnd::SetWindowText(LPCWSTR text) { SetWindowTextW(m_hWnd, text); }
std::u16string CWnd::GetWindowText() const {
  // One more than the length, for the terminating null; the string is then built from the count
  // really copied, without that null.
  std::vector<WCHAR> buffer(static_cast<std::size_t>(::fu::SendMessageW(m_hWnd, WM_GETTEXTLENGTH, 0, 0)) + 1);
  int n = GetWindowTextW(m_hWnd, buffer.data(), static_cast<int>(buffer.size()));
  return std::u16string(buffer.data(), static_cast<std::size_t>(n));
}
// A DC obtained here must be given back with ReleaseDC on the same window.
CDC* CWnd::GetDC() {
  HDC dc = ::fu::GetDC(m_hWnd);
  return dc ? CDC::FromHandle(dc) : nullptr;
}
int CWnd::ReleaseDC(CDC* dc) { return dc ? ::fu::ReleaseDC(m_hWnd, dc->m_hDC) : 0; }
CWnd* CWnd::SetFocus() { return FromHandle(::fu::SetFocus(m_hWnd)); }
CWnd* CWnd::GetFocus() { return FromHandle(::fu::GetFocus()); }
CWnd* CWnd::SetCapture() { return FromHandle(::fu::SetCapture(m_hWnd)); }
CWnd* CWnd::GetCapture() { return FromHandle(::fu::GetCapture()); }
BOOL CWnd::SetForegroundWindow() { return ::fu::SetForegroundWindow(m_hWnd); }
BOOL CWnd::IsWindow() const { return ::fu::IsWindow(m_hWnd); }

// ---------------------------------------------------------------- CPaintDC, CClientDC

CPaintDC::CPaintDC(CWnd* wnd) : m_hWndPaint(wnd ? wnd->m_hWnd : nullptr) {
  HDC dc = BeginPaint(m_hWndPaint, &m_ps);
  // Without a DC the object stays unattached, but the destructor still calls EndPaint.
  if (dc) Attach(dc);
}

CPaintDC::~CPaintDC() {
  // Lets go of the DC before EndPaint gives it back, so the base class no longer holds it when its
  // own destructor runs.
  Detach();
  EndPaint(m_hWndPaint, &m_ps);
}

CClientDC::CClientDC(CWnd* wnd) : m_hWndDC(wnd ? wnd->m_hWnd : nullptr) {
  HDC dc = ::fu::GetDC(m_hWndDC);
  if (dc) Attach(dc);
}

CClientDC::~CClientDC() {
  // Detach returns the handle taken in the constructor, or null if there was none; then nothing is
  // released.
  HDC dc = Detach();
  if (dc) ::fu::ReleaseDC(m_hWndDC, dc);
}

// ---------------------------------------------------------------- CButton

CButton::CButton() = default;
CButton::~CButton() = default;

BOOL CButton::Create(LPCWSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateEx(0, u"Button", caption, style, rect, parent, id, nullptr);
}

void CButton::DrawItem(LPDRAWITEMSTRUCT) {}
UINT CButton::GetState() const { return static_cast<UINT>(::fu::SendMessageW(m_hWnd, BM_GETSTATE, 0, 0)); }
void CButton::SetState(BOOL highlight) { SendMessage(BM_SETSTATE, highlight ? TRUE : FALSE, 0); }
// The button's own style bits are in the low word, the general window styles in the high one:
// 0x5001000B gives 0x000B.
UINT CButton::GetButtonStyle() const { return GetStyle() & 0xFFFF; }
void CButton::SetButtonStyle(UINT style, BOOL redraw) { SendMessage(BM_SETSTYLE, style, redraw ? TRUE : FALSE); }

// Receives what the parent's OnDrawItem passes down and turns it into a DrawItem call. TRUE keeps
// the parent from calling Default(), so a derived button has to draw itself completely in
// DrawItem.
BOOL CButton::OnChildNotify(UINT message, WPARAM, LPARAM lParam, LRESULT* result) {
  if (message != WM_DRAWITEM) return FALSE;
  DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
  if (result) *result = TRUE;
  return TRUE;
}

CBitmapButton::CBitmapButton() = default;
CBitmapButton::~CBitmapButton() = default;
void CBitmapButton::DrawItem(LPDRAWITEMSTRUCT) {}

}  // namespace fu
