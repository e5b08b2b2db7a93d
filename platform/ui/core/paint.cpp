// Invalid regions, WM_PAINT, device contexts of windows, and handing the
// pixels of top-level windows to the presenter.
//
// A window's update region is kept as one rectangle (the union of what was
// invalidated). Children are not clipped out of their parent: invalidating
// a part of a window invalidates the children that overlap it too, and
// windows are painted parent first, so children end up on top.
#include <algorithm>

#include "ui/core/state.h"

namespace fu::ui {
namespace {

bool RedrawEnabledLocked(Window* w) {
  while (w != nullptr) {
    if (!w->redraw) return false;
    w = w->parent ? FindLocked(w->parent) : nullptr;
  }
  return true;
}

HWND FirstInvalidInTreeLocked(Window* w) {
  if (!(w->style & WS_VISIBLE)) return nullptr;
  if (w->invalid && RedrawEnabledLocked(w)) return w->handle;
  for (HWND c : w->children) {
    Window* cw = FindLocked(c);
    if (cw == nullptr) continue;
    HWND h = FirstInvalidInTreeLocked(cw);
    if (h) return h;
  }
  return nullptr;
}

void CollectInvalidLocked(Window* w, std::vector<HWND>* out) {
  if (!(w->style & WS_VISIBLE)) return;
  if (w->invalid) out->push_back(w->handle);
  for (HWND c : w->children) {
    Window* cw = FindLocked(c);
    if (cw) CollectInvalidLocked(cw, out);
  }
}

// A DC on the window's part of its top-level surface, clipped to `clip`
// (client coordinates; nullptr = the whole client area).
HDC MakeWindowDCLocked(Window* w, const RECT* clip) {
  Window* top = FindLocked(TopLevelOfLocked(w));
  if (top == nullptr || SurfaceLocked(top) == nullptr) return nullptr;
  POINT o = OriginInTopLocked(w);
  RECT visible = VisibleRectInTopLocked(w);
  if (!IsVisibleLocked(w)) {
    // Drawing into a hidden window still needs a DC; it changes nothing.
    visible = RECT{0, 0, 0, 0};
  }
  if (clip != nullptr) {
    RECT c = *clip;
    OffsetRect(&c, o.x, o.y);
    RECT out;
    if (!IntersectRect(&out, &visible, &c)) out = RECT{0, 0, 0, 0};
    visible = out;
  }
  // The DC works in the window's units; its surface has scale x scale
  // pixels for each.
  const int s = top->scale;
  const RECT scaledClip{visible.left * s, visible.top * s, visible.right * s, visible.bottom * s};
  MarkDirtyLocked(top, &scaledClip);
  return CreateSurfaceDC(top->surface.get(), POINT{o.x * s, o.y * s}, &scaledClip, s);
}

}  // namespace

void InvalidateLocked(Window* w, const RECT* rect, bool erase) {
  RECT client{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  RECT r = client;
  if (rect != nullptr) {
    if (!IntersectRect(&r, rect, &client)) return;
  }
  if (IsRectEmpty(&r)) return;
  if (w->invalid) {
    RECT u;
    UnionRect(&u, &w->update, &r);
    w->update = u;
  } else {
    w->update = r;
    w->invalid = true;
  }
  if (erase) w->erase = true;
  for (HWND c : w->children) {
    Window* cw = FindLocked(c);
    if (cw == nullptr || !(cw->style & WS_VISIBLE)) continue;
    RECT part;
    if (!IntersectRect(&part, &r, &cw->rect)) continue;
    OffsetRect(&part, -cw->rect.left, -cw->rect.top);
    InvalidateLocked(cw, &part, erase);
  }
}

HWND NextWindowToPaintLocked(DWORD threadId) {
  for (HWND h : Windows().topLevel) {
    Window* w = FindLocked(h);
    if (w == nullptr || w->threadId != threadId || w->destroying) continue;
    HWND p = FirstInvalidInTreeLocked(w);
    if (p) return p;
  }
  return nullptr;
}

void PaintNow(HWND hwnd, bool withChildren) {
  std::vector<HWND> order;
  {
    std::lock_guard<std::mutex> g(Windows().mutex);
    Window* w = FindLocked(hwnd);
    if (w == nullptr || !IsVisibleLocked(w) || !RedrawEnabledLocked(w)) return;
    if (withChildren) {
      CollectInvalidLocked(w, &order);
    } else if (w->invalid) {
      order.push_back(hwnd);
    }
  }
  for (HWND h : order) {
    bool still;
    {
      std::lock_guard<std::mutex> g(Windows().mutex);
      Window* w = FindLocked(h);
      still = w != nullptr && w->invalid;
    }
    if (!still) continue;
    CallProc(h, WM_PAINT, 0, 0);
    ValidateRect(h, nullptr);
  }
}

namespace {
// The pixels a top-level window's surface has at its size: all of it.
RECT WholeSurfaceLocked(const Window* top) {
  return RECT{0, 0, (top->rect.right - top->rect.left) * top->scale, (top->rect.bottom - top->rect.top) * top->scale};
}
}  // namespace

Surface* SurfaceLocked(Window* top) {
  if (top == nullptr || !top->surface) return nullptr;
  Surface& s = *top->surface;
  const RECT whole = WholeSurfaceLocked(top);
  if (s.empty() && !IsRectEmpty(&whole)) s.Resize(whole.right, whole.bottom, 0);
  return &s;
}

void MarkDirtyLocked(Window* top, const RECT* surfaceRect) {
  if (top == nullptr || !top->surface) return;
  if (top->surface->empty()) {
    // Never drawn into: no picture to send yet. A hidden window's surface
    // is made when it shows or is drawn into; a shown one's when it is
    // first drawn into (or presented), and all of it goes then. So showing
    // a window does not wait for its pixels to be made.
    if (!IsVisibleLocked(top)) return;
    const RECT whole = WholeSurfaceLocked(top);
    if (!IsRectEmpty(&whole)) top->dirty = whole;
    return;
  }
  const RECT all{0, 0, top->surface->width(), top->surface->height()};
  RECT r = all;
  if (surfaceRect != nullptr && !IntersectRect(&r, surfaceRect, &all)) return;
  if (IsRectEmpty(&r)) return;
  if (IsRectEmpty(&top->dirty)) {
    top->dirty = r;
  } else {
    RECT u;
    UnionRect(&u, &top->dirty, &r);
    top->dirty = u;
  }
}

void PresentPending(DWORD threadId) {
  struct Job {
    HWND hwnd;
    RECT changed;
    bool hasKey;
    COLORREF key;
    Surface* surface;
  };
  std::vector<Job> jobs;
  {
    std::lock_guard<std::mutex> g(Windows().mutex);
    for (HWND h : Windows().topLevel) {
      Window* w = FindLocked(h);
      if (w == nullptr || w->threadId != threadId || IsRectEmpty(&w->dirty) || !(w->style & WS_VISIBLE)) continue;
      // A shown window that drew nothing still goes to the screen.
      if (SurfaceLocked(w) == nullptr || w->surface->empty()) continue;
      jobs.push_back(Job{h, w->dirty, w->hasColorKey && (w->exStyle & WS_EX_LAYERED) != 0, w->colorKey, w->surface.get()});
      w->dirty = RECT{};
    }
  }
  // The surfaces belong to this thread's windows: nobody else changes them.
  for (auto& j : jobs) GetPresenter().Present(j.hwnd, *j.surface, j.changed, j.hasKey, j.key);
}

}  // namespace fu::ui

namespace fu {
using namespace fu::ui;

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
  std::shared_ptr<ThreadQueue> q;
  {
    std::lock_guard<std::mutex> g(Windows().mutex);
    Window* w = FindLocked(window);
    if (w == nullptr) return FALSE;
    InvalidateLocked(w, rect, erase != FALSE);
    q = w->queue;
  }
  q->Wake();
  return TRUE;
}

BOOL ValidateRect(HWND window, const RECT* rect) {
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(window);
  if (w == nullptr) return FALSE;
  if (rect == nullptr) {
    w->invalid = false;
    w->erase = false;
    return TRUE;
  }
  if (!w->invalid) return TRUE;
  RECT inter;
  if (IntersectRect(&inter, rect, &w->update) && EqualRect(&inter, &w->update)) {
    w->invalid = false;
    w->erase = false;
  }
  return TRUE;
}

BOOL GetUpdateRect(HWND window, RECT* rect, BOOL) {
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(window);
  if (w == nullptr || !w->invalid) {
    if (rect) SetRectEmpty(rect);
    return FALSE;
  }
  if (rect) *rect = w->update;
  return TRUE;
}

BOOL UpdateWindow(HWND window) {
  {
    std::lock_guard<std::mutex> g(Windows().mutex);
    if (FindLocked(window) == nullptr) return FALSE;
  }
  DWORD threadId = 0;
  LRESULT r = RunOnOwnerThread(window, [window, &threadId] {
    PaintNow(window, true);
    threadId = GetCurrentThreadId();
    PresentPending(threadId);
    return static_cast<LRESULT>(TRUE);
  });
  return r ? TRUE : FALSE;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  if (paint == nullptr) return nullptr;
  *paint = PAINTSTRUCT{};
  HDC dc;
  bool erase;
  {
    std::lock_guard<std::mutex> g(Windows().mutex);
    Window* w = FindLocked(window);
    if (w == nullptr) return nullptr;
    RECT update = w->invalid ? w->update : RECT{0, 0, 0, 0};
    erase = w->invalid && w->erase;
    if (w->parent == nullptr && IsVisibleLocked(w)) w->everPainted = true;
    w->invalid = false;
    w->erase = false;
    dc = MakeWindowDCLocked(w, &update);
    paint->rcPaint = update;
  }
  paint->hdc = dc;
  if (erase && dc != nullptr) {
    paint->fErase = SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  }
  return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
  if (paint == nullptr || paint->hdc == nullptr) return FALSE;
  DeleteDC(paint->hdc);
  return TRUE;
}

HDC GetDC(HWND window) {
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(window);
  if (w == nullptr) return nullptr;
  return MakeWindowDCLocked(w, nullptr);
}

int ReleaseDC(HWND, HDC dc) { return dc != nullptr && DeleteDC(dc) ? 1 : 0; }

}  // namespace fu
