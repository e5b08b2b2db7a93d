// The window table: classes, creation and destruction, window properties,
// rectangles, visibility, enabling, focus, capture and lookup.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/afxwin.h"
#include "platform/ascii.h"
#include "ui/core/state.h"
#include "ui/core/xproc.h"

namespace fu::ui {
namespace {

// One registered class. CreateWindowInternal copies the procedure and brush into each window, so a
// window keeps working after its class is unregistered.
struct ClassInfo {
  std::u16string name;
  WNDPROC proc;
  HBRUSH background;
};

// Guards the vector returned by Classes(). It is separate from Windows().mutex, and the two are
// not held together here: the class lookup ends before the window table is locked.
std::mutex g_classesMutex;
// Callers hold g_classesMutex. The three built-in classes must stay at indices 0 to 2, because
// UnregisterClassW starts its search at 3 to protect them.
std::vector<ClassInfo>& Classes() {
  static std::vector<ClassInfo> classes{
      ClassInfo{u"Button", &ButtonProc, nullptr},
      ClassInfo{u"#32770", &DialogProc, nullptr},
      ClassInfo{u"AfxWnd", &DefWindowProcW, nullptr},
  };
  return classes;
}

bool SameNoCase(const std::u16string& a, const std::u16string& b) { return EqualsNoCaseAscii(a, b); }
// Turns a null pointer into an empty string, so a null title is stored as empty and a null class
// name fails the empty check in CreateWindowInternal.
std::u16string Text(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

// Copies the values out under the lock instead of returning a pointer, since a later registration
// or removal can move the vector's elements. On failure the outputs are left untouched.
bool LookupClass(const std::u16string& name, WNDPROC* proc, HBRUSH* background) {
  std::lock_guard<std::mutex> g(g_classesMutex);
  for (auto& c : Classes()) {
    if (SameNoCase(c.name, name)) {
      *proc = c.proc;
      *background = c.background;
      return true;
    }
  }
  return false;
}

// Invalidates what a window covered in its parent (or nothing for a
// top-level window, whose pixels go with it).
void ExposeUnderLocked(Window* w) {
  if (w->parent == nullptr) return;
  Window* p = FindLocked(w->parent);
  if (p == nullptr) return;
  // A child's rect is in its parent's client coordinates, so it can be invalidated there without
  // conversion.
  RECT r = w->rect;
  InvalidateLocked(p, &r, true);
}

// Copies the class and title under the lock, then publishes with the lock released. The published
// flag is what later makes DestroyWindow withdraw the entry.
void PublishIfTopLevel(HWND hwnd) {
  std::u16string cls, title;
  {
    std::lock_guard<std::mutex> g(Windows().mutex);
    Window* w = FindLocked(hwnd);
    if (w == nullptr || w->parent != nullptr || (w->style & WS_CHILD)) return;
    cls = w->className;
    title = w->title;
    w->published = true;
  }
  xproc::Publish(hwnd, cls, title, [hwnd](UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    // Tested before the range filter below, so raising works whatever value this message has. The
    // foreground change runs on the window's own thread.
    if (message == xproc::kRaiseMessage) {
      return RunOnOwnerThread(hwnd, [hwnd] { return static_cast<LRESULT>(SetForegroundWindow(hwnd)); });
    }
    // Another process can only mean plain numbers: the messages of the
    // system (below WM_USER) carry pointers or act on the window itself, so
    // only private messages (WM_USER and WM_APP ranges) are taken.
    if (message < WM_USER || message > 0xBFFF) return 0;
    {
      // The callback holds only a handle, so it checks that the window still exists. The lock ends
      // before SendMessageW, because window procedures call functions that take this same
      // non-recursive mutex.
      std::lock_guard<std::mutex> g(Windows().mutex);
      if (FindLocked(hwnd) == nullptr) return 0;
    }
    return SendMessageW(hwnd, message, wParam, lParam);
  });
}

void SetFocusInternal(ThreadQueue& q, HWND target) {
  HWND old = q.focus;
  if (old == target) return;
  // Set before any message goes out, so a WM_KILLFOCUS handler that asks for the focus already
  // sees the new target.
  q.focus = target;
  if (old != nullptr && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(target), 0);
  // The WM_KILLFOCUS handler may have moved the focus again. If A loses it to B and A's handler
  // gives it to C, q.focus is C here and B gets no WM_SETFOCUS.
  if (target != nullptr && q.focus == target) SendMessageW(target, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
}

}  // namespace

WindowTable& Windows() {
  static WindowTable* table = new WindowTable();  // lives until the process ends
  return *table;
}

// The caller holds Windows().mutex, and the pointer is good only while it does, since
// DestroyWindow frees the entry. Handles are numbers from a counter, not addresses, so a stale one
// is just not found.
Window* FindLocked(HWND handle) {
  if (handle == nullptr) return nullptr;
  auto& t = Windows();
  auto it = t.windows.find(handle);
  return it == t.windows.end() ? nullptr : it->second.get();
}

// Climbs parent links only, not owner links, so an owned pop-up is its own top level. If a parent
// is missing from the table, the last window reached counts as the top.
HWND TopLevelOfLocked(Window* w) {
  while (w != nullptr && w->parent != nullptr) {
    Window* p = FindLocked(w->parent);
    if (p == nullptr) break;
    w = p;
  }
  return w ? w->handle : nullptr;
}

// Adds up the offsets of the window and its ancestors, leaving out the top-level window's own
// position. A button at (10,20) in a panel at (5,5) gives (15,25), wherever the top-level window
// is.
POINT OriginInTopLocked(Window* w) {
  POINT o{0, 0};
  while (w != nullptr && w->parent != nullptr) {
    o.x += w->rect.left;
    o.y += w->rect.top;
    w = FindLocked(w->parent);
  }
  return o;
}

// Adds the top-level position to the offset inside it: (15,25) in a window at (100,100) gives
// (115,125). These are unscaled units; only PresentedRectLocked applies the scale.
POINT ScreenOriginLocked(Window* w) {
  POINT o = OriginInTopLocked(w);
  Window* top = FindLocked(TopLevelOfLocked(w));
  if (top != nullptr) {
    o.x += top->rect.left;
    o.y += top->rect.top;
  }
  return o;
}

// A window counts as visible only if it and every ancestor have WS_VISIBLE. A null window or a
// broken parent chain counts as hidden.
bool IsVisibleLocked(Window* w) {
  while (w != nullptr) {
    if (!(w->style & WS_VISIBLE)) return false;
    if (w->parent == nullptr) return true;
    w = FindLocked(w->parent);
  }
  return false;
}

// Follows the whole parent chain, so a control in a disabled dialog is disabled too.
// IsWindowEnabled differs: it looks at the window's own bit alone.
bool IsEnabledLocked(Window* w) {
  while (w != nullptr) {
    if (w->style & WS_DISABLED) return false;
    if (w->parent == nullptr) return true;
    w = FindLocked(w->parent);
  }
  return false;
}

// Gives the part of the window that its ancestors leave uncut, in unscaled coordinates of the
// top-level window, or an empty rectangle if it is hidden.
RECT VisibleRectInTopLocked(Window* w) {
  RECT empty{0, 0, 0, 0};
  if (!IsVisibleLocked(w)) return empty;
  POINT o = OriginInTopLocked(w);
  RECT r{o.x, o.y, o.x + (w->rect.right - w->rect.left), o.y + (w->rect.bottom - w->rect.top)};
  Window* p = w->parent ? FindLocked(w->parent) : nullptr;
  while (p != nullptr) {
    POINT po = OriginInTopLocked(p);
    RECT pr{po.x, po.y, po.x + (p->rect.right - p->rect.left), po.y + (p->rect.bottom - p->rect.top)};
    RECT out;
    // Clips to one ancestor at a time. A child spanning x 80 to 130 in a parent 100 wide is cut to
    // 80 to 100; a child wholly outside ends the walk with the empty result.
    if (!IntersectRect(&out, &r, &pr)) return empty;
    r = out;
    p = p->parent ? FindLocked(p->parent) : nullptr;
  }
  return r;
}

// Delivers a message directly on the calling thread, without switching to the owner, so callers
// must already be on the owner thread. An attached CWnd takes precedence over the class procedure,
// and an unknown window yields 0.
LRESULT CallProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* wnd;
  WNDPROC proc;
  {
    // Only the two pointers are read under the lock. The handler runs after it is released,
    // because it may call back into functions here that lock the same mutex.
    std::lock_guard<std::mutex> g(Windows().mutex);
    Window* w = FindLocked(hwnd);
    if (w == nullptr) return 0;
    wnd = w->wnd;
    proc = w->classProc;
  }
  if (wnd != nullptr) return DispatchToCWnd(wnd, hwnd, message, wParam, lParam);
  return proc ? proc(hwnd, message, wParam, lParam) : DefWindowProcW(hwnd, message, wParam, lParam);
}

// Puts a complete entry in the table first, then sends WM_CREATE, then shows the window and last
// publishes it. Failures return null with the last error set, except when a WM_CREATE handler has
// itself destroyed the window.
HWND CreateWindowInternal(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x,
                          int y, int cx, int cy, HWND parent, int id, CWnd* wnd, LPVOID param) {
  (void)param;
  std::u16string cls = Text(className);
  WNDPROC proc = nullptr;
  HBRUSH background = nullptr;
  if (cls.empty() || !LookupClass(cls, &proc, &background)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto queue = CurrentQueue();
  // Asked before the table is locked, so the presenter is not called with the mutex held. A child
  // needs no scale of its own, as only top-level rectangles are presented.
  const int scale = (style & WS_CHILD) ? 1 : ScaleOfNewWindows();
  HWND hwnd;
  {
    std::lock_guard<std::mutex> g(Windows().mutex);
    auto& t = Windows();
    Window* p = FindLocked(parent);
    // A parent that is given must exist, even for a pop-up, where it only determines the owner. A
    // child cannot do without one.
    if (parent != nullptr && p == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    if ((style & WS_CHILD) && p == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    auto w = std::make_unique<Window>();
    hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(t.nextHandle++));
    w->handle = hwnd;
    w->className = cls;
    w->classProc = proc;
    w->classBackground = background;
    w->wnd = wnd;
    w->title = Text(title);
    w->style = style;
    w->exStyle = exStyle;
    // The value is a control id only for a child, so a pop-up's id stays 0.
    w->id = (style & WS_CHILD) ? id : 0;
    // Negative sizes become zero, which keeps right >= left: x = 10 with cx = -5 gives left =
    // right = 10.
    w->rect = RECT{x, y, x + std::max(cx, 0), y + std::max(cy, 0)};
    // The creating thread becomes the owner. Functions such as ShowWindow and SetFocus compare
    // this queue with CurrentQueue() to decide whether they may act directly.
    w->queue = queue;
    w->threadId = queue->threadId;
    if (style & WS_CHILD) {
      w->parent = parent;
      p->children.push_back(hwnd);
    } else {
      // A pop-up's owner is the top-level window of the given parent.
      w->owner = p ? TopLevelOfLocked(p) : nullptr;
      w->scale = scale;
      w->surface = std::make_unique<Surface>();  // made when first needed (SurfaceLocked)
      // New windows go to the end, and FindWindowW searches from the end, so the newest match
      // wins.
      t.topLevel.push_back(hwnd);
    }
    t.windows[hwnd] = std::move(w);
  }
  // Must come before WM_CREATE, so that the object's handlers can already use their own handle.
  if (wnd != nullptr) wnd->m_hWnd = hwnd;
  // A result of -1 refuses the creation. The error is set after DestroyWindow because the handlers
  // it runs may change the last error.
  if (CallProc(hwnd, WM_CREATE, 0, 0) == -1) {
    DestroyWindow(hwnd);
    SetLastError(ERROR_GEN_FAILURE);
    return nullptr;
  }
  bool visible = false;
  {
    std::lock_guard<std::mutex> g(Windows().mutex);
    // Looked up again because the WM_CREATE handler may have destroyed the window; an earlier
    // pointer could be dangling.
    Window* w = FindLocked(hwnd);
    if (w == nullptr) return nullptr;
    w->created = true;
    // A child created with WS_VISIBLE under a hidden ancestor is not visible yet, so nothing is
    // invalidated for it now.
    visible = IsVisibleLocked(w);
    if (visible) InvalidateLocked(w, nullptr, true);
    if (visible && w->parent == nullptr) MarkDirtyLocked(w, nullptr);
  }
  if (visible && parent == nullptr) {
    RECT r;
    GetPresentedRect(hwnd, &r);
    GetPresenter().Place(hwnd, r);
    GetPresenter().Show(hwnd, true);
  }
  // Published last, so other processes cannot reach the window before its WM_CREATE has finished.
  PublishIfTopLevel(hwnd);
  return hwnd;
}

// Converts a top-level rectangle to the scaled units the presenter uses; w->rect itself stays
// unscaled. The caller holds the window mutex.
RECT PresentedRectLocked(Window* top) {
  const long long s = top->scale;
  // Multiplies in 64 bits and clamps, so the result cannot overflow: 100 at scale 2 is 200, while
  // 2,000,000,000 at scale 2 becomes INT32_MAX instead of wrapping negative.
  auto px = [s](LONG v) { return static_cast<LONG>(std::clamp<long long>(v * s, INT32_MIN, INT32_MAX)); };
  return RECT{px(top->rect.left), px(top->rect.top), px(top->rect.right), px(top->rect.bottom)};
}

// Refuses children and unknown handles, leaving *out untouched.
bool GetPresentedRect(HWND top, RECT* out) {
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(top);
  if (w == nullptr || w->parent != nullptr) return false;
  *out = PresentedRectLocked(w);
  return true;
}

int ForcedScale() {
  // Read each time a window asks (tests set it between their windows).
  const char* setting = std::getenv("FLASHUPGRADE_SCALE");
  // Exactly one digit from 1 to 4 is accepted: "2" gives 2, while "5" and "12" give 0, meaning no
  // forced scale. The second character is read only once the first is known not to be the
  // terminator.
  if (setting == nullptr || setting[0] < '1' || setting[0] > '4' || setting[1] != 0) return 0;
  return setting[0] - '0';
}

// Changes how many pixels a top-level window takes while its unscaled size, and so its layout,
// stays the same.
void RescaleWindow(HWND top, int scale) {
  scale = std::clamp(scale, 1, 4);
  RECT placed{};
  bool visible = false;
  {
    std::lock_guard<std::mutex> g(Windows().mutex);
    Window* w = FindLocked(top);
    // A scale that is already in effect returns here, so repeated calls cost no repaint.
    if (w == nullptr || w->parent != nullptr || !w->surface || w->scale == scale) return;
    // It stays where it is on the screen.
    const LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    // Uses the old scale, so it must run before w->scale is replaced. A left edge of 300 at scale
    // 1 becomes 150 at scale 2, which is pixel 300 both times; 301 also becomes 150, as the
    // division drops the remainder.
    const LONG x = w->rect.left * w->scale / scale, y = w->rect.top * w->scale / scale;
    w->rect = RECT{x, y, x + width, y + height};
    w->scale = scale;
    // The surface is allocated when first needed, so an empty one is left for that moment. One
    // that exists must match the unscaled size times the new scale.
    if (!w->surface->empty()) {
      w->surface->Resize((w->rect.right - w->rect.left) * scale, (w->rect.bottom - w->rect.top) * scale, 0);
    }
    MarkDirtyLocked(w, nullptr);
    visible = IsVisibleLocked(w);
    if (visible) InvalidateLocked(w, nullptr, true);
    placed = PresentedRectLocked(w);
  }
  // The rectangle was computed under the lock, but the presenter is called after it is released.
  if (visible) GetPresenter().Place(top, placed);
}

// Cuts the link to the C++ object. Messages then go to the class procedure, and DestroyWindow no
// longer writes m_hWnd into an object that may be gone.
void DetachCWnd(HWND hwnd) {
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(hwnd);
  if (w != nullptr) w->wnd = nullptr;
}

}  // namespace fu::ui

namespace fu {
using namespace fu::ui;

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  // The name must be a real string, because classes are found by name and not by atom. Either of
  // two structure sizes is accepted.
  if (wc == nullptr || wc->lpszClassName == nullptr || wc->lpfnWndProc == nullptr ||
      IS_INTRESOURCE(wc->lpszClassName) || (wc->cbSize != sizeof(WNDCLASSEXW) && wc->cbSize != 48)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string name(wc->lpszClassName);
  std::lock_guard<std::mutex> g(g_classesMutex);
  for (auto& c : Classes()) {
    // Names that differ only in ASCII case clash, so "BUTTON" is refused because of the built-in
    // Button.
    if (SameNoCase(c.name, name)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  }
  Classes().push_back(ClassInfo{name, wc->lpfnWndProc, wc->hbrBackground});
  // The size is taken after the insertion, so the first class added to the three built-in ones
  // gets 0xC004. The value is never zero for a small table, and zero is the failure result.
  return static_cast<ATOM>(0xC000 + Classes().size());
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  if (className == nullptr || IS_INTRESOURCE(className)) return FALSE;
  std::u16string name(className);
  std::lock_guard<std::mutex> g(g_classesMutex);
  auto& cs = Classes();
  // Starts past the built-in classes, so asking to remove one of them returns FALSE.
  for (std::size_t i = 3; i < cs.size(); ++i) {
    if (SameNoCase(cs[i].name, name)) {
      cs.erase(cs.begin() + static_cast<std::ptrdiff_t>(i));
      return TRUE;
    }
  }
  return FALSE;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE, LPVOID param) {
  // A resource id is a small integer in a pointer's place. Reading it as a string would crash, so
  // it is refused before the name is copied.
  if (className == nullptr || IS_INTRESOURCE(className)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The menu argument carries the control id of a child. No CWnd is attached, so messages go to
  // the class procedure.
  return CreateWindowInternal(exStyle, className, windowName, style, x, y, width, height, parent,
                              static_cast<int>(reinterpret_cast<std::uintptr_t>(menu)), nullptr, param);
}

int ScaleOfNewWindows() {
  // The screen where the window will show: the one under the pointer,
  // where dialogs open.
  return std::clamp(GetPresenter().ScaleOfNewWindows(), 1, 4);
}

// Tears a window down in a fixed order: owned pop-ups, publication, screen, WM_DESTROY, children,
// queue state, WM_NCDESTROY, table entry. The mutex is taken afresh for each step and released
// around handlers, which may call back into this file.
BOOL DestroyWindow(HWND window) {
  {
    std::lock_guard<std::mutex> g(Windows().mutex);
    Window* w = FindLocked(window);
    // A handler that destroys its own window again during the teardown gets FALSE here, so the
    // steps run once.
    if (w == nullptr || w->destroying) return FALSE;
  }
  auto q = CurrentQueue();
  {
    std::lock_guard<std::mutex> g(Windows().mutex);
    Window* w = FindLocked(window);
    if (w->queue != q) {
      // Only the owner thread destroys a window.
      goto marshal;
    }
    // From now on IsWindow says FALSE and FindWindowW skips the window, but FindLocked still finds
    // it, so its handlers can read its text and rectangle.
    w->destroying = true;
    if (IsVisibleLocked(w)) ExposeUnderLocked(w);
  }
  {
    // Owned pop-ups go first, then the window itself and its children.
    std::vector<HWND> owned;
    std::vector<HWND> children;
    bool wasPublished;
    {
      std::lock_guard<std::mutex> g(Windows().mutex);
      // Collected into a separate list because each nested DestroyWindow removes an entry from
      // topLevel. Pop-ups owned by these pop-ups are handled by the recursion.
      for (HWND h : Windows().topLevel) {
        Window* o = FindLocked(h);
        if (o && o->owner == window) owned.push_back(h);
      }
      wasPublished = FindLocked(window)->published;
    }
    for (HWND h : owned) DestroyWindow(h);
    if (wasPublished) xproc::Unpublish(window);
    bool isTop;
    {
      std::lock_guard<std::mutex> g(Windows().mutex);
      isTop = FindLocked(window)->parent == nullptr;
    }
    if (isTop) GetPresenter().Show(window, false);
    CallProc(window, WM_DESTROY, 0, 0);
    {
      std::lock_guard<std::mutex> g(Windows().mutex);
      // Copied after WM_DESTROY, whose handler can still use the controls and may add or remove
      // some. A copy is needed because each child erases itself from this vector.
      children = FindLocked(window)->children;
    }
    for (HWND c : children) DestroyWindow(c);
    // These fields belong to the owner thread's queue, which is the current one here. They are
    // cleared without capture or focus messages to the dying window.
    if (q->capture == window) {
      q->capture = nullptr;
    }
    if (q->focus == window) q->focus = nullptr;
    if (q->trackWindow == window) {
      q->trackWindow = nullptr;
      q->trackFlags = 0;
    }
    if (q->pointerWindow == window) q->pointerWindow = nullptr;
    if (q->pointerTop == window) q->pointerTop = nullptr;
    {
      std::lock_guard<std::mutex> g(q->mutex);
      q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(),
                                     [&](const Timer& t) { return t.hwnd == window; }),
                      q->timers.end());
      for (auto it = q->posted.begin(); it != q->posted.end();) {
        // Drops the messages posted to this window but leaves input entries in the queue, even if
        // they name it.
        if (!it->isInput && it->msg.hwnd == window) {
          it = q->posted.erase(it);
        } else {
          ++it;
        }
      }
    }
    DropDeviceNotifications(window);
    // Sent while the entry is still in the table, since CallProc needs it to find the handler. It
    // is the last message this function sends to the window.
    CallProc(window, WM_NCDESTROY, 0, 0);
    if (isTop) GetPresenter().Destroyed(window);
    // Takes over the entry so that the Window, with its surface, is freed after the lock is
    // released and its object pointers can still be read below.
    std::unique_ptr<Window> dead;
    {
      std::lock_guard<std::mutex> g(Windows().mutex);
      auto& t = Windows();
      auto it = t.windows.find(window);
      Window* w = it->second.get();
      if (w->parent) {
        Window* p = FindLocked(w->parent);
        if (p) p->children.erase(std::remove(p->children.begin(), p->children.end(), window), p->children.end());
      }
      t.topLevel.erase(std::remove(t.topLevel.begin(), t.topLevel.end(), window), t.topLevel.end());
      if (t.foreground == window) t.foreground = nullptr;
      dead = std::move(it->second);
      t.windows.erase(it);
    }
    // Read only now, so a DetachCWnd made by one of the handlers is respected and no departed
    // object is written to.
    if (dead->wnd != nullptr) dead->wnd->m_hWnd = nullptr;
    if (dead->temporary) dead->temporary->m_hWnd = nullptr;
    return TRUE;
  }
marshal:
  // Runs the whole function again on the owner thread, including the checks at its top, since the
  // window may be gone by then.
  return static_cast<BOOL>(RunOnOwnerThread(window, [window] { return static_cast<LRESULT>(DestroyWindow(window)); }));
}

BOOL IsWindow(HWND window) {
  // Windows of other processes are not in the table, so they are asked about first.
  if (window != nullptr && xproc::IsRemote(window)) return TRUE;
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(window);
  return w != nullptr && !w->destroying;
}

// A null class or title matches anything. This process's windows are searched first, and other
// processes only if none fits.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  {
    std::lock_guard<std::mutex> g(Windows().mutex);
    auto& t = Windows();
    for (auto it = t.topLevel.rbegin(); it != t.topLevel.rend(); ++it) {
      Window* w = FindLocked(*it);
      if (w == nullptr || w->destroying) continue;
      if (className != nullptr && w->className != className) continue;
      if (windowName != nullptr && w->title != windowName) continue;
      return w->handle;
    }
  }
  return xproc::FindRemote(className, windowName);
}

HWND GetParent(HWND window) {
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(window);
  if (w == nullptr) return nullptr;
  // A child reports its parent; a pop-up reports its owner, or null if it has none.
  return w->parent ? w->parent : w->owner;
}

HWND GetWindow(HWND window, UINT relation) {
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(window);
  if (w == nullptr || relation != GW_OWNER) return nullptr;
  return w->owner;
}

// Searches direct children only, in creation order, so the first one created wins if ids repeat.
HWND GetDlgItem(HWND dialog, int id) {
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(dialog);
  if (w == nullptr) return nullptr;
  for (HWND c : w->children) {
    Window* cw = FindLocked(c);
    if (cw && cw->id == id) return c;
  }
  return nullptr;
}

int GetDlgCtrlID(HWND window) {
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(window);
  return w ? w->id : 0;
}

LONG GetWindowLongW(HWND window, int index) {
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (index) {
    case GWL_STYLE: return static_cast<LONG>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
    case GWL_ID: return w->id;
    case GWLP_USERDATA: return w->userData;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
}

LONG SetWindowLongW(HWND window, int index, LONG value) {
  bool becameVisible = false, becameHidden = false;
  LONG old = 0;
  {
    std::lock_guard<std::mutex> g(Windows().mutex);
    Window* w = FindLocked(window);
    if (w == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    switch (index) {
      case GWL_STYLE: {
        old = static_cast<LONG>(w->style);
        DWORD keep = w->style & WS_CHILD;  // a window stays a child or a pop-up
        bool wasVisible = w->style & WS_VISIBLE;
        w->style = (static_cast<DWORD>(value) & ~WS_CHILD) | keep;
        bool nowVisible = w->style & WS_VISIBLE;
        becameVisible = !wasVisible && nowVisible;
        becameHidden = wasVisible && !nowVisible;
        break;
      }
      case GWL_EXSTYLE:
        old = static_cast<LONG>(w->exStyle);
        w->exStyle = static_cast<DWORD>(value);
        // Giving up WS_EX_LAYERED also switches the colour key off. Setting the bit again later
        // does not bring it back; SetLayeredWindowAttributes must be called anew.
        if (!(w->exStyle & WS_EX_LAYERED)) w->hasColorKey = false;
        if (w->parent == nullptr) MarkDirtyLocked(w, nullptr);  // the shape may change
        break;
      case GWL_ID:
        old = w->id;
        w->id = value;
        break;
      case GWLP_USERDATA:
        old = w->userData;
        w->userData = value;
        break;
      default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
  }
  if (becameVisible || becameHidden) {
    // ShowWindow does the bookkeeping of a visibility change: undo the bit
    // and let it set it again.
    {
      std::lock_guard<std::mutex> g(Windows().mutex);
      Window* w = FindLocked(window);
      // When a window is being shown, the new style has the bit set and this clears it. ShowWindow
      // then sees hidden turning to visible; with the bit left set it would find no change and do
      // nothing.
      if (w != nullptr) w->style ^= WS_VISIBLE;
    }
    ShowWindow(window, becameVisible ? SW_SHOW : SW_HIDE);
  }
  return old;
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  if (!IsWindow(window)) return FALSE;
  // Goes through WM_SETTEXT so that the window's handler can react to the new text, whereas
  // GetWindowTextW just copies the stored title without sending a message.
  return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextW(HWND window, LPWSTR buffer, int capacity) {
  if (buffer == nullptr || capacity <= 0) return 0;
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(window);
  if (w == nullptr) {
    buffer[0] = 0;
    return 0;
  }
  // Leaves room for the terminator: the title "Window" with a capacity of 5 copies 4 characters
  // and returns 4.
  int n = static_cast<int>(std::min<std::size_t>(w->title.size(), static_cast<std::size_t>(capacity - 1)));
  std::copy(w->title.begin(), w->title.begin() + n, buffer);
  buffer[n] = 0;
  return n;
}

int GetClassNameW(HWND window, LPWSTR buffer, int capacity) {
  if (buffer == nullptr || capacity <= 0) return 0;
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(window);
  if (w == nullptr) return 0;
  int n = static_cast<int>(std::min<std::size_t>(w->className.size(), static_cast<std::size_t>(capacity - 1)));
  std::copy(w->className.begin(), w->className.begin() + n, buffer);
  buffer[n] = 0;
  return n;
}

// Windows have no separate frame here, so the client area is the whole rectangle moved to (0,0),
// in unscaled units.
BOOL GetClientRect(HWND window, RECT* rect) {
  if (rect == nullptr) return FALSE;
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(window);
  if (w == nullptr) return FALSE;
  *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

BOOL GetWindowRect(HWND window, RECT* rect) {
  if (rect == nullptr) return FALSE;
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(window);
  if (w == nullptr) return FALSE;
  // A child's own rect is relative to its parent, so the position comes from the parent chain and
  // only the size from w->rect.
  POINT o = ScreenOriginLocked(w);
  *rect = RECT{o.x, o.y, o.x + w->rect.right - w->rect.left, o.y + w->rect.bottom - w->rect.top};
  return TRUE;
}

namespace {

// Moves a point by the window's screen origin: sign +1 from client to
// screen coordinates, -1 back.
BOOL MoveByScreenOrigin(HWND window, POINT* point, int sign) {
  if (point == nullptr) return FALSE;
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(window);
  if (w == nullptr) return FALSE;
  // With an origin of (115,125), client point (5,5) becomes (120,130), and sign -1 takes it back.
  const POINT o = ScreenOriginLocked(w);
  point->x += sign * o.x;
  point->y += sign * o.y;
  return TRUE;
}

}  // namespace

BOOL ScreenToClient(HWND window, POINT* point) { return MoveByScreenOrigin(window, point, -1); }

BOOL ClientToScreen(HWND window, POINT* point) { return MoveByScreenOrigin(window, point, +1); }

// Positions are relative to the parent for a child and to the screen for a top-level window. The
// work is done on the owner thread, and other threads are sent there.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  {
    std::lock_guard<std::mutex> g(Windows().mutex);
    Window* w = FindLocked(window);
    if (w == nullptr) return FALSE;
    if (w->queue != CurrentQueue()) goto marshal;
  }
  {
    // The inner block keeps these initialised locals out of the scope that goto marshal jumps
    // across, which C++ would otherwise reject.
    WINDOWPOS pos{window, insertAfter, x, y, cx, cy, flags};
    // The handler gets a pointer to pos and may change it, so the new rectangle is computed from
    // pos, not from the arguments.
    CallProc(window, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    bool isTop = false, placed = false;
    RECT screen{};
    {
      std::lock_guard<std::mutex> g(Windows().mutex);
      // The handler may also have destroyed the window, so it is looked up again.
      Window* w = FindLocked(window);
      if (w == nullptr) return FALSE;
      RECT r = w->rect;
      if (!(pos.flags & SWP_NOMOVE)) {
        // Moves without changing the size: {10,10,60,40} sent to (100,20) shifts by (90,10) to
        // {100,20,150,50}. It must precede the sizing, which measures from the new left and top.
        OffsetRect(&r, pos.x - r.left, pos.y - r.top);
      }
      if (!(pos.flags & SWP_NOSIZE)) {
        r.right = r.left + std::max(pos.cx, 0);
        r.bottom = r.top + std::max(pos.cy, 0);
      }
      if (!EqualRect(&r, &w->rect)) {
        bool visible = IsVisibleLocked(w);
        // Must run before w->rect is replaced, because the parent has to repaint the area that is
        // being left.
        if (visible) ExposeUnderLocked(w);
        w->rect = r;
        isTop = w->parent == nullptr;
        if (isTop && w->surface) {
          if (!w->surface->empty()) w->surface->Resize((r.right - r.left) * w->scale, (r.bottom - r.top) * w->scale, 0);
          MarkDirtyLocked(w, nullptr);
        }
        if (visible && !(pos.flags & SWP_NOREDRAW)) InvalidateLocked(w, nullptr, true);
        placed = true;
        if (isTop) screen = PresentedRectLocked(w);
      }
    }
    if (placed && isTop) GetPresenter().Place(window, screen);
    if (flags & SWP_SHOWWINDOW) ShowWindow(window, SW_SHOWNA);
    if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
    // Sent even when the rectangle did not change. If a handler destroyed the window meanwhile,
    // CallProc finds nothing and returns.
    CallProc(window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    return TRUE;
  }
marshal:
  return static_cast<BOOL>(RunOnOwnerThread(window, [=] {
    return static_cast<LRESULT>(SetWindowPos(window, insertAfter, x, y, cx, cy, flags));
  }));
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  // Without repaint the window's own area is not invalidated, but what it uncovers in its parent
  // still is.
  return SetWindowPos(window, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// Returns whether the window's own WS_VISIBLE bit was set before the call, not whether the call
// succeeded.
BOOL ShowWindow(HWND window, int command) {
  bool was, now, isTop, changed;
  {
    std::lock_guard<std::mutex> g(Windows().mutex);
    Window* w = FindLocked(window);
    if (w == nullptr) return FALSE;
    if (w->queue != CurrentQueue()) goto marshal;
    was = (w->style & WS_VISIBLE) != 0;
    // Every command other than SW_HIDE simply shows the window.
    now = command != SW_HIDE;
    changed = was != now;
    isTop = w->parent == nullptr;
    if (changed) {
      // IsVisibleLocked depends on the bit, so hiding exposes the parent before the bit is
      // cleared, and showing invalidates only after it is set.
      if (!now && IsVisibleLocked(w)) ExposeUnderLocked(w);
      if (now) {
        w->style |= WS_VISIBLE;
      } else {
        w->style &= ~WS_VISIBLE;
      }
      if (now && IsVisibleLocked(w)) InvalidateLocked(w, nullptr, true);
      // A shown window goes to the screen once its paint is done, even one
      // that draws nothing.
      if (now && isTop) MarkDirtyLocked(w, nullptr);
    }
  }
  if (changed) {
    CallProc(window, WM_SHOWWINDOW, now ? TRUE : FALSE, 0);
    if (isTop) {
      if (now) {
        RECT r;
        GetPresentedRect(window, &r);
        // Placed before it is shown, so it appears at its current position even if it moved while
        // hidden.
        GetPresenter().Place(window, r);
      }
      GetPresenter().Show(window, now);
    }
    if (!now) {
      auto q = CurrentQueue();
      // A hidden window must not go on receiving captured pointer input.
      if (q->capture == window) ReleaseCapture();
    }
  }
  return was ? TRUE : FALSE;
marshal:
  return static_cast<BOOL>(
      RunOnOwnerThread(window, [=] { return static_cast<LRESULT>(ShowWindow(window, command)); }));
}

BOOL IsWindowVisible(HWND window) {
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(window);
  return w != nullptr && IsVisibleLocked(w);
}

BOOL EnableWindow(HWND window, BOOL enable) {
  bool wasDisabled, changed;
  {
    std::lock_guard<std::mutex> g(Windows().mutex);
    Window* w = FindLocked(window);
    if (w == nullptr) return FALSE;
    if (w->queue != CurrentQueue()) goto marshal;
    wasDisabled = (w->style & WS_DISABLED) != 0;
    // Compares opposites: a disabled window with enable TRUE gives true == true, a change; an
    // enabled one with enable TRUE gives false == true, no change, so no message is sent.
    changed = wasDisabled == (enable != FALSE);
    if (changed) {
      if (enable) {
        w->style &= ~WS_DISABLED;
      } else {
        w->style |= WS_DISABLED;
      }
      if (w->parent != nullptr && IsVisibleLocked(w)) InvalidateLocked(w, nullptr, true);
    }
  }
  if (changed) {
    auto q = CurrentQueue();
    if (!enable) {
      // Capture and focus are given up before WM_ENABLE, so its handler already finds the window
      // without them.
      if (q->capture == window) ReleaseCapture();
      if (q->focus == window) SetFocus(nullptr);
    }
    CallProc(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
  }
  return wasDisabled ? TRUE : FALSE;
marshal:
  return static_cast<BOOL>(
      RunOnOwnerThread(window, [=] { return static_cast<LRESULT>(EnableWindow(window, enable)); }));
}

BOOL IsWindowEnabled(HWND window) {
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(window);
  return w != nullptr && !(w->style & WS_DISABLED);
}

BOOL SetForegroundWindow(HWND window) {
  if (window != nullptr && xproc::IsRemote(window)) return xproc::SetForegroundRemote(window);
  HWND top;
  {
    std::lock_guard<std::mutex> g(Windows().mutex);
    Window* w = FindLocked(window);
    if (w == nullptr) return FALSE;
    // A child may be passed, but the foreground is recorded and raised for its top-level window.
    top = TopLevelOfLocked(w);
    Windows().foreground = top;
  }
  GetPresenter().Raise(top);
  return TRUE;
}

HWND GetForegroundWindow() {
  std::lock_guard<std::mutex> g(Windows().mutex);
  return Windows().foreground;
}

HWND SetFocus(HWND window) {
  auto q = CurrentQueue();
  HWND old = q->focus;
  if (window != nullptr) {
    std::lock_guard<std::mutex> g(Windows().mutex);
    Window* w = FindLocked(window);
    // A thread can focus only its own windows; otherwise the focus stays as it was. Null skips
    // this check and takes the focus away.
    if (w == nullptr || w->queue != q) return nullptr;
  }
  SetFocusInternal(*q, window);
  return old;
}

HWND GetFocus() { return CurrentQueue()->focus; }

HWND SetCapture(HWND window) {
  auto q = CurrentQueue();
  HWND old = q->capture;
  {
    std::lock_guard<std::mutex> g(Windows().mutex);
    Window* w = FindLocked(window);
    // Null is not found either, so it returns here without touching the capture; ReleaseCapture is
    // the way to end one.
    if (w == nullptr || w->queue != q) return nullptr;
  }
  q->capture = window;
  if (old != nullptr && old != window) SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
  return old;
}

BOOL ReleaseCapture() {
  auto q = CurrentQueue();
  HWND old = q->capture;
  // Cleared before the message goes out, so a WM_CAPTURECHANGED handler that calls ReleaseCapture
  // finds nothing to release and the calls do not recurse.
  q->capture = nullptr;
  if (old != nullptr) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() { return CurrentQueue()->capture; }

BOOL SetLayeredWindowAttributes(HWND window, COLORREF key, BYTE, DWORD flags) {
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(window);
  if (w == nullptr || !(w->exStyle & WS_EX_LAYERED) || w->parent != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  w->hasColorKey = (flags & LWA_COLORKEY) != 0;
  w->colorKey = key;
  // The colour key affects how the window is shown, so it must be presented again even though its
  // contents are unchanged.
  MarkDirtyLocked(w, nullptr);
  return TRUE;
}

BOOL GetLayeredWindowAttributes(HWND window, COLORREF* key, BYTE* alpha, DWORD* flags) {
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(window);
  if (w == nullptr || !(w->exStyle & WS_EX_LAYERED)) return FALSE;
  // Each output may be null. Alpha is reported as 255, since only the colour key is kept for a
  // window.
  if (key) *key = w->colorKey;
  if (alpha) *alpha = 255;
  if (flags) *flags = w->hasColorKey ? LWA_COLORKEY : 0;
  return TRUE;
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
  if (processId) *processId = 0;
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(window);
  return w ? w->threadId : 0;
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  // Only validates the structure; the call registers no classes.
  return init != nullptr && init->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}

HMODULE GetSystemModuleHandle(LPCWSTR name) {
  // Its address serves as a unique, non-null module handle that GetProcAddress recognises by
  // comparison.
  static int user32Marker;
  if (name == nullptr || IS_INTRESOURCE(name)) return nullptr;
  return SameNoCase(std::u16string(name), u"USER32.DLL") || SameNoCase(std::u16string(name), u"USER32")
             ? static_cast<HMODULE>(&user32Marker)
             : nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  // Only the handle from GetSystemModuleHandle is accepted, and the one name it resolves is
  // matched with exact case.
  if (module == nullptr || module != GetSystemModuleHandle(u"USER32.DLL") || name == nullptr) return nullptr;
  if (std::strcmp(name, "SetLayeredWindowAttributes") == 0) {
    return reinterpret_cast<FARPROC>(&SetLayeredWindowAttributes);
  }
  return nullptr;
}

}  // namespace fu
