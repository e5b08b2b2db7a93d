// Inner state of the window system: the window table, the per-thread
// message queues and the presenter interface. Private to platform/ui.
//
// Locking:
//  - g_windows.mutex guards the window table and every Window's fields.
//    Window procedures, hooks and presenters are never called with it held.
//  - ThreadQueue::mutex guards one thread's queue. It may be held while
//    g_windows.mutex is taken, never the other way round.
// A window's pixels (its top-level Surface) are touched only on the thread
// that owns the window.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/ui_host.h"
#include "platform/user.h"

namespace fu {
class CWnd;
}

namespace fu::ui {

struct ThreadQueue;

// A message sent from another thread (or a function to run on the owner
// thread), waiting for its answer.
struct SentItem {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::function<LRESULT()> call;  // set: run this instead of the message
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<ThreadQueue> sender;  // woken when done
};

// Raw input from a presenter, routed on the window's thread. Moved: the
// window manager or the system moved the window; (x, y) is its new screen
// position.
// Rescale: the window is now on a screen of another scale (x).
// Presenters give pixels of the screen; the layer turns them into its units
// with the window's scale.
enum class InputKind { Move, LeftDown, LeftUp, Leave, KeyDown, KeyUp, Close, Moved, Rescale };
struct InputEvent {
  InputKind kind;
  HWND top;
  int x = 0;
  int y = 0;
  UINT key = 0;
};

struct PostedItem {
  MSG msg{};
  std::shared_ptr<void> payload;  // kept alive until the message is handled
  bool isInput = false;
  InputEvent input{};
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT period;
  std::uint64_t due;
  TIMERPROC proc;
};

struct ThreadQueue {
  DWORD threadId = 0;
  std::mutex mutex;
  std::condition_variable cv;
  bool wake = false;  // something arrived since the last wait
  bool alive = true;
  std::deque<PostedItem> posted;
  std::deque<std::shared_ptr<SentItem>> sent;
  bool quitPending = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  // Payloads of messages taken from the queue and not yet handled, by
  // lParam (nested loops may take more before the first is done).
  std::multimap<LPARAM, std::shared_ptr<void>> held;
  UINT_PTR nextThreadTimerId = 0x7F00;

  // Input state of the thread (owner thread only).
  HWND focus = nullptr;
  HWND capture = nullptr;
  HWND pointerWindow = nullptr;  // window under the pointer
  HWND pointerTop = nullptr;
  POINT pointer{};  // in pointerTop's client coordinates
  WPARAM buttons = 0;
  HWND trackWindow = nullptr;
  DWORD trackFlags = 0;
  DWORD hoverTime = 0;
  std::uint64_t hoverDue = 0;

  // Wakes a wait of this thread's loop. Caller must not hold `mutex`.
  void Wake();
};

// The queue of the calling thread (created at first use).
std::shared_ptr<ThreadQueue> CurrentQueue();
// Queue of another thread, nullptr when that thread has none or ended.
std::shared_ptr<ThreadQueue> QueueOfThread(DWORD threadId);

struct Window {
  HWND handle = nullptr;
  std::u16string className;
  WNDPROC classProc = nullptr;
  HBRUSH classBackground = nullptr;
  CWnd* wnd = nullptr;                // attached framework object
  std::unique_ptr<CWnd> temporary;    // FromHandle object of a window without one
  std::u16string title;
  DWORD style = 0;
  DWORD exStyle = 0;
  int id = 0;
  LONG userData = 0;
  RECT rect{};  // screen coordinates for top-level windows, parent client for children
  HWND parent = nullptr;
  HWND owner = nullptr;
  std::vector<HWND> children;  // later ones lie on top
  std::shared_ptr<ThreadQueue> queue;
  DWORD threadId = 0;
  bool destroying = false;
  bool created = false;  // WM_CREATE done

  // Painting.
  bool invalid = false;
  RECT update{};  // client coordinates
  bool erase = false;
  bool redraw = true;
  RECT dirty{};  // top-level: surface pixels changed since last presented (empty: none)
  bool everPainted = false;  // top-level: its WM_PAINT has run at least once

  // Layered window colour key.
  bool hasColorKey = false;
  COLORREF colorKey = 0;

  // Top-level windows own the pixels of their whole tree, scale x scale
  // screen pixels per unit of their coordinates (HiDPI screens). Made at
  // the window's size when first drawn into or presented (SurfaceLocked):
  // a dialog sized by its initialisation gets one buffer, not two, and one
  // that never shows gets none.
  std::unique_ptr<Surface> surface;
  int scale = 1;

  // "Button" class state.
  bool buttonPushed = false;
  bool buttonTracking = false;

  bool published = false;
};

struct WindowTable {
  std::mutex mutex;
  std::map<HWND, std::unique_ptr<Window>> windows;
  std::vector<HWND> topLevel;  // creation order
  std::uint32_t nextHandle = 0x10000;
  HWND foreground = nullptr;
};
WindowTable& Windows();

// Lookups; the caller holds Windows().mutex.
Window* FindLocked(HWND handle);
HWND TopLevelOfLocked(Window* w);
// Client origin of a window in its top-level window's client (= surface)
// coordinates.
POINT OriginInTopLocked(Window* w);
// Screen position of a window's client origin.
POINT ScreenOriginLocked(Window* w);
// Where a top-level window lies on the screen, in screen pixels (its rect
// times its scale): what presenters place.
RECT PresentedRectLocked(Window* top);
bool GetPresentedRect(HWND top, RECT* out);
// The scale every window takes when FLASHUPGRADE_SCALE forces one (1 to 4),
// else 0.
int ForcedScale();
// Gives a top-level window another scale: its pixels are drawn anew.
void RescaleWindow(HWND top, int scale);
// The part of the window's client area that can be seen (inside every
// ancestor), in the top-level window's coordinates; empty when hidden.
RECT VisibleRectInTopLocked(Window* w);
bool IsVisibleLocked(Window* w);
bool IsEnabledLocked(Window* w);

// Calls the window procedure on the calling thread (which owns the window).
LRESULT CallProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Runs `fn` on the thread that owns `hwnd` (directly when that is this
// thread) and returns its result; 0 when the window or its thread is gone.
LRESULT RunOnOwnerThread(HWND hwnd, std::function<LRESULT()> fn);
// Posts with a payload that lives until the message has been handled.
BOOL PostWithPayload(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                     std::shared_ptr<void> payload);
bool PostInput(const InputEvent& ev);
// The loop's next message (sent messages are handled inside). wait=false:
// false when nothing is there.
bool NextMessage(MSG* out, HWND filter, UINT lo, UINT hi, bool wait, bool remove);
// Frees what a taken message carried (after dispatch, or when consumed).
void ReleasePayload(const MSG& msg);
// Whether the calling thread's loop has anything to do now.
bool HasPendingWork();
// One GetMessage / pre-translation / dispatch step; false and *quit on WM_QUIT.
bool PumpOneMessage(bool* quit);

// Painting (paint.cpp).
void InvalidateLocked(Window* w, const RECT* rect, bool erase);
// First window of the thread's windows that needs WM_PAINT (pre-order), or null.
HWND NextWindowToPaintLocked(DWORD threadId);
void PaintNow(HWND hwnd, bool withChildren);
// Hands what changed of this thread's top-level windows to the presenter.
void PresentPending(DWORD threadId);
// Marks pixels of a top-level window's surface as changed since they were
// last presented (surface pixels; nullptr: all of them).
void MarkDirtyLocked(Window* top, const RECT* surfaceRect);
// A top-level window's surface at its size (made now if it is not yet);
// nullptr for a child window.
Surface* SurfaceLocked(Window* top);

// Window classes (controls.cpp).
LRESULT ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT DialogProc(HWND, UINT, WPARAM, LPARAM);

// Hooks called on window destruction (devnotify.cpp).
void DropDeviceNotifications(HWND hwnd);
// Framework object hooks (mfc/cwnd.cpp).
LRESULT DispatchToCWnd(CWnd* wnd, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Internal creation used by the framework: attaches `wnd` before WM_CREATE.
HWND CreateWindowInternal(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x,
                          int y, int cx, int cy, HWND parent, int id, CWnd* wnd, LPVOID param);
void DetachCWnd(HWND hwnd);

// ---------------------------------------------------------------- presenters

// A presenter speaks in screen pixels: places, sizes, input positions and
// the pixels of Present are all the screen's; the layer scales its windows
// (ScaleAt) and converts.
class Presenter {
 public:
  virtual ~Presenter() = default;
  // All calls come from the thread that owns the window, without locks held.
  // A shown window appears on the screen once its pixels are there: never
  // before its first Present.
  virtual void Show(HWND hwnd, bool visible) = 0;
  // The window's pixels now; `changed` (surface pixels) is what may differ
  // from the last call. The presenter takes what it needs before it
  // returns and shows it at its own pace: the caller never waits for the
  // screen, and changes that come faster than the screen can take them are
  // shown together.
  virtual void Present(HWND hwnd, const Surface& pixels, const RECT& changed, bool hasKey, COLORREF key) = 0;
  virtual void Place(HWND hwnd, const RECT& screenRect) = 0;
  virtual void Raise(HWND hwnd) = 0;
  virtual void SetTitle(HWND hwnd, const std::u16string& title) = 0;
  virtual void Destroyed(HWND hwnd) = 0;
  // The desktop's feedback of the program's launch ends (it also ends when
  // the first window shows). Any thread.
  virtual void EndStartupFeedback() {}

  // The screen around the windows. Any thread.
  // Where the pointer is on the screen; false when the presenter has none.
  virtual bool PointerPosition(POINT* at) = 0;
  // The work area (the monitor less its panels and task bars) of the
  // monitor at a screen point, or of the nearest one; false when unknown.
  virtual bool WorkAreaAt(POINT at, RECT* area) = 0;
  // A left press at `screenPoint` on the window's own background: the
  // window manager (or the system) moves the window with the pointer until
  // the button goes up, and the presenter reports where it went (Moved).
  // False when the presenter cannot; the press is then delivered as usual.
  // Called on the window's thread.
  virtual bool BeginMove(HWND hwnd, POINT screenPoint) = 0;
  // The scale (screen pixels per dialog pixel, 1 to 4) of a window shown at
  // a screen point: 2 from 192 dpi, 3 from 288. Any thread.
  virtual int ScaleAt(POINT at) = 0;
  // The scale of a window made now: that of the screen under the pointer.
  // A presenter whose scale is the same everywhere answers without asking
  // where the pointer is. Any thread.
  virtual int ScaleOfNewWindows() {
    POINT at{0, 0};
    PointerPosition(&at);
    return ScaleAt(at);
  }
};
Presenter& GetPresenter();

// The platform's native presenter (ui/x11 or ui/windows) and its kind, or
// nullptr when it cannot be used (no display reachable).
std::unique_ptr<Presenter> MakeNativePresenter(PresenterKind* kind);

}  // namespace fu::ui
