// Per-thread message queues: posting, sending across threads, the message
// loop's choice of the next message, timers and raw input routing.
#include <algorithm>
#include <atomic>
#include <limits>

#include "platform/clock.h"
#include "platform/session.h"
#include "ui/core/state.h"
#include "ui/core/xproc.h"
#include "common/per_thread.h"

namespace fu::ui {
namespace {

// Gives each thread that asks for one a message queue and picks the next message for that thread's
// loop. Posting appends to the owner's queue and wakes it; sending leaves an item on the owner's
// queue, then waits on the sender's own queue, where it goes on answering others. NextMessage
// looks in a fixed order: sent messages, posted ones and raw input, quit, paint, timers, hover.
// Raw input becomes a window message only when the owner's loop takes it, since routing changes
// that thread's pointer state. Code that needs both locks takes the queue's before the window
// table's, or lets one go first.
std::mutex g_queuesMutex;
// Weak entries, so the registry alone keeps no queue alive: the thread's holder and its windows
// do.
std::map<DWORD, std::weak_ptr<ThreadQueue>> g_queues;
std::atomic<DWORD> g_nextThreadId{1};

// Owns the calling thread's queue; when the thread ends, senders that still
// wait for it get 0.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  // Closing happens under the queue's mutex together with taking the waiting items. SendToQueue
  // tests `alive` under the same mutex, so an item is either in `pending` and answered here, or
  // refused there; no sender is left waiting. The answers are given after that mutex is released,
  // because each needs the sender's mutex.
  ~QueueHolder() {
    if (!queue) return;
    {
      std::lock_guard<std::mutex> g(g_queuesMutex);
      g_queues.erase(queue->threadId);
    }
    std::deque<std::shared_ptr<SentItem>> pending;
    {
      std::lock_guard<std::mutex> g(queue->mutex);
      queue->alive = false;
      pending.swap(queue->sent);
      queue->posted.clear();
    }
    for (auto& item : pending) {
      auto sender = item->sender;
      {
        std::lock_guard<std::mutex> g(sender->mutex);
        item->result = 0;
        item->done = true;
      }
      sender->Wake();
    }
  }
};

// The largest value, so that std::min with a real due time yields the due time.
constexpr std::uint64_t kNoDeadline = std::numeric_limits<std::uint64_t>::max();

// The answer is written under the sender's mutex, the one WaitForAnswer holds when it reads
// `done`. The sender sleeps on its own queue, not on the item, so one condition variable wakes it
// both for the answer and for messages sent to it.
void CompleteSent(const std::shared_ptr<SentItem>& item, LRESULT result) {
  auto sender = item->sender;
  {
    std::lock_guard<std::mutex> g(sender->mutex);
    item->result = result;
    item->done = true;
    sender->wake = true;
  }
  sender->cv.notify_all();
}

// Handles every message sent to this thread by other threads.
void ProcessSent(ThreadQueue& q) {
  // One item is taken at a time and run with no lock held, so a handler may send, post or enter a
  // nested loop; a nested call simply goes on with the items that are left.
  for (;;) {
    std::shared_ptr<SentItem> item;
    {
      std::lock_guard<std::mutex> g(q.mutex);
      if (q.sent.empty()) return;
      item = q.sent.front();
      q.sent.pop_front();
    }
    LRESULT r = 0;
    if (item->call) {
      r = item->call();
    } else {
      // The window may have been destroyed while the item waited; the sender then gets 0.
      bool exists;
      {
        std::lock_guard<std::mutex> g(Windows().mutex);
        exists = FindLocked(item->hwnd) != nullptr;
      }
      if (exists) r = CallProc(item->hwnd, item->message, item->wParam, item->lParam);
    }
    CompleteSent(item, r);
  }
}

// Waits for `item` to be answered, handling messages sent to this thread in
// the meantime.
LRESULT WaitForAnswer(ThreadQueue& me, const std::shared_ptr<SentItem>& item) {
  // Answering while waiting is what lets two threads send to each other: if A waits for B and B's
  // handler sends to A, A runs that message here and B can finish. `sent` is looked at again under
  // the lock because an item may have come after ProcessSent returned. Clearing `wake` loses no
  // posted message, since NextMessage searches the queue before it sleeps.
  for (;;) {
    ProcessSent(me);
    std::unique_lock<std::mutex> lock(me.mutex);
    if (item->done) return item->result;
    if (!me.sent.empty()) continue;
    me.cv.wait(lock, [&] { return me.wake; });
    me.wake = false;
  }
}

LRESULT SendToQueue(const std::shared_ptr<ThreadQueue>& target, std::shared_ptr<SentItem> item) {
  auto me = CurrentQueue();
  // Set before the item is queued: the target thread reads it as soon as it has handled the item.
  item->sender = me;
  {
    std::lock_guard<std::mutex> g(target->mutex);
    if (!target->alive) return 0;
    target->sent.push_back(item);
    target->wake = true;
  }
  target->cv.notify_all();
  return WaitForAnswer(*me, item);
}

// Returns a shared pointer, so the queue stays valid after the table's lock is released, even if
// the window is destroyed or its thread ends meanwhile.
std::shared_ptr<ThreadQueue> OwnerQueue(HWND hwnd, DWORD* threadId) {
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(hwnd);
  if (w == nullptr) return nullptr;
  if (threadId) *threadId = w->threadId;
  return w->queue;
}

// Cut to 32 bits, so it starts again from 0 after about 49.7 days of milliseconds.
DWORD MessageTime() { return static_cast<DWORD>(GetClock().NowMs()); }

// Both ends of the range are included, and only 0 with 0 means any message: lo 0x100 with hi 0
// matches nothing. A window filter also keeps out thread messages, whose hwnd is null.
bool MessageMatches(const MSG& m, HWND filter, UINT lo, UINT hi) {
  if (filter != nullptr && m.hwnd != filter) return false;
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

// ----- input routing

HWND HitTestLocked(Window* w, POINT p) {
  // p in w's client coordinates; children on top first.
  for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
    Window* c = FindLocked(*it);
    // Skipping a child skips its whole subtree, and the point falls to a sibling below or to the
    // parent. A press on a disabled control therefore counts as one on the window behind it.
    if (c == nullptr || !(c->style & WS_VISIBLE) || (c->style & WS_DISABLED)) continue;
    if (p.x >= c->rect.left && p.x < c->rect.right && p.y >= c->rect.top && p.y < c->rect.bottom) {
      // The point moves into the child's coordinates: (50, 40) over a child at left 30, top 10
      // becomes (20, 30).
      return HitTestLocked(c, POINT{p.x - c->rect.left, p.y - c->rect.top});
    }
  }
  return w->handle;
}

// A dialog without a caption (the skinned ones draw their own) that takes
// input: its background is what users drag it by.
bool IsMovableByBackgroundLocked(Window* top) {
  // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is compared: a
  // dialog with only a border still counts as having no caption.
  return top->parent == nullptr && top->className == u"#32770" && (top->style & WS_CAPTION) != WS_CAPTION &&
         IsVisibleLocked(top) && IsEnabledLocked(top);
}

// Wakes nobody: it is called on the queue's own thread from within its loop, which finds the item
// on its next pass. The table's lock must be released before the call, as this takes the queue's
// mutex.
void PostLocal(ThreadQueue& q, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  PostedItem item;
  item.msg = MSG{hwnd, message, wParam, lParam, MessageTime(), {}};
  {
    std::lock_guard<std::mutex> g(q.mutex);
    q.posted.push_back(std::move(item));
  }
}

// Appends to a thread's posted messages and wakes its loop; false when the
// thread has ended.
bool Enqueue(ThreadQueue& q, PostedItem item) {
  {
    std::lock_guard<std::mutex> g(q.mutex);
    // A window still holds its queue after the thread has ended, so a closed queue can be reached
    // here.
    if (!q.alive) return false;
    q.posted.push_back(std::move(item));
    q.wake = true;
  }
  q.cv.notify_all();
  return true;
}

// Turns raw input into a window message for the owner thread's loop.
// Returns false when the input goes to no window.
bool RouteInput(ThreadQueue& q, const InputEvent& ev, MSG* out) {
  // The caller has released the queue's mutex. The input fields of `q` are read and written
  // without it, since only the owner thread uses them.
  std::unique_lock<std::mutex> lock(Windows().mutex);
  Window* top = FindLocked(ev.top);
  if (top == nullptr) return false;
  *out = MSG{};
  out->time = MessageTime();
  switch (ev.kind) {
    case InputKind::Close:
      out->hwnd = ev.top;
      out->message = WM_CLOSE;
      return true;
    case InputKind::KeyDown:
    case InputKind::KeyUp: {
      HWND target = ev.top;
      // The focus window gets the key only when it lies in the top-level window the input came to;
      // otherwise that top-level window gets it.
      if (q.focus != nullptr) {
        Window* f = FindLocked(q.focus);
        if (f != nullptr && TopLevelOfLocked(f) == ev.top) target = q.focus;
      }
      Window* t = FindLocked(target);
      if (t == nullptr || !IsEnabledLocked(t)) return false;
      out->hwnd = target;
      out->message = ev.kind == InputKind::KeyDown ? WM_KEYDOWN : WM_KEYUP;
      out->wParam = ev.key;
      out->lParam = ev.kind == InputKind::KeyDown ? 1 : static_cast<LPARAM>(0xC0000001u);
      return true;
    }
    case InputKind::Moved: {
      // Moved by the window manager or the system: the window is where it
      // says (nothing to place again).
      const LONG width = top->rect.right - top->rect.left, height = top->rect.bottom - top->rect.top;
      // Positions come in screen pixels and are divided by the scale, dropping the remainder: at
      // scale 2, x 301 becomes 150. The size is kept.
      const LONG x = ev.x / top->scale, y = ev.y / top->scale;
      top->rect = RECT{x, y, x + width, y + height};
      return false;
    }
    case InputKind::Rescale:
      lock.unlock();
      RescaleWindow(ev.top, ev.x);
      return false;
    case InputKind::Leave: {
      q.pointerWindow = nullptr;
      q.pointerTop = nullptr;
      HWND tracked = (q.trackFlags & TME_LEAVE) ? q.trackWindow : nullptr;
      q.trackWindow = nullptr;
      q.trackFlags = 0;
      // Released before PostLocal takes the queue's mutex, to keep the lock order.
      lock.unlock();
      if (tracked) PostLocal(q, tracked, WM_MOUSELEAVE, 0, 0);
      return false;
    }
    default:
      break;
  }
  // Pointer, from screen pixels to the window's units. A press on a skinned
  // dialog's own background (not on one of its controls) moves the window,
  // as a caption would.
  const int scale = top->scale;
  if (ev.kind == InputKind::LeftDown && q.capture == nullptr && IsMovableByBackgroundLocked(top) &&
      HitTestLocked(top, POINT{ev.x / scale, ev.y / scale}) == ev.top) {
    const RECT presented = PresentedRectLocked(top);
    const POINT screen{presented.left + ev.x, presented.top + ev.y};
    lock.unlock();
    // When the presenter takes the move, the press ends here and `buttons` stays as it was. The
    // table's lock is not held during the call, so the window may be gone afterwards and must be
    // looked up again.
    if (GetPresenter().BeginMove(ev.top, screen)) return false;
    lock.lock();
    top = FindLocked(ev.top);
    if (top == nullptr) return false;
  }
  if (ev.kind == InputKind::LeftDown) q.buttons |= MK_LBUTTON;
  if (ev.kind == InputKind::LeftUp) q.buttons &= ~MK_LBUTTON;
  POINT p{ev.x / scale, ev.y / scale};
  HWND target = nullptr;
  Window* cap = q.capture ? FindLocked(q.capture) : nullptr;
  // Capture goes before the test for a disabled window, so a captured window gets the input even
  // when the window under the pointer is disabled. A capture whose window no longer exists falls
  // back to the hit test.
  if (cap != nullptr) {
    target = cap->handle;
  } else {
    if (!IsEnabledLocked(top)) {
      q.pointerTop = ev.top;
      q.pointer = p;
      return false;  // a disabled window (a modal dialog's owner) takes no input
    }
    target = HitTestLocked(top, p);
  }
  Window* t = FindLocked(target);
  if (t == nullptr) return false;
  POINT origin = OriginInTopLocked(t);
  Window* ttop = FindLocked(TopLevelOfLocked(t));
  POINT topOrigin = ttop ? ScreenOriginLocked(ttop) : POINT{0, 0};
  // Goes through screen coordinates. With p (50, 40) in a top at (100, 100), and the captured
  // window at (10, 20) inside a top at (300, 100), x is 50 + 100 - 300 - 10 = -160 and y is 40 +
  // 100 - 100 - 20 = 20. Negative values are normal under capture.
  POINT evTopOrigin = ScreenOriginLocked(top);
  // Pointer in the target's client coordinates (capture may be another top).
  POINT local{p.x + evTopOrigin.x - topOrigin.x - origin.x, p.y + evTopOrigin.y - topOrigin.y - origin.y};
  // Must be worked out before the stored pointer is overwritten below. A repeated event at the
  // same place then does not put off the hover.
  bool moved = q.pointerTop != ev.top || q.pointer.x != p.x || q.pointer.y != p.y;
  q.pointerTop = ev.top;
  q.pointer = p;
  // Under capture the target need not be what lies under the pointer, and leave and hover tracking
  // go by the latter.
  HWND under = cap ? (IsEnabledLocked(top) ? HitTestLocked(top, p) : nullptr) : target;
  q.pointerWindow = under;
  HWND leaveTo = nullptr;
  // A leave request is used up by one notice, and a hover request for the same window goes with
  // it.
  if ((q.trackFlags & TME_LEAVE) && q.trackWindow != nullptr && q.trackWindow != under) {
    leaveTo = q.trackWindow;
    q.trackWindow = nullptr;
    q.trackFlags = 0;
  }
  // Each real move starts the wait again: with a hover time of 400, a move at 1000 makes it due at
  // 1400, and another at 1300 makes it 1700.
  if ((q.trackFlags & TME_HOVER) && q.trackWindow == under && moved) {
    q.hoverDue = GetClock().NowMs() + q.hoverTime;
  }
  out->hwnd = target;
  out->message = ev.kind == InputKind::Move       ? WM_MOUSEMOVE
                 : ev.kind == InputKind::LeftDown ? WM_LBUTTONDOWN
                                                  : WM_LBUTTONUP;
  out->wParam = q.buttons;
  out->lParam = MAKELPARAM(local.x, local.y);
  lock.unlock();
  if (leaveTo) PostLocal(q, leaveTo, WM_MOUSELEAVE, 0, 0);
  return true;
}

// A hover request is used up once it is due, even when the window has gone, so the loop does not
// find it due again. A leave request on the same window stays.
bool HoverDueMessage(ThreadQueue& q, std::uint64_t now, MSG* out) {
  if (!(q.trackFlags & TME_HOVER) || q.trackWindow == nullptr || now < q.hoverDue) return false;
  std::lock_guard<std::mutex> g(Windows().mutex);
  Window* w = FindLocked(q.trackWindow);
  q.trackFlags &= ~TME_HOVER;
  if (q.trackFlags == 0) q.trackWindow = nullptr;
  if (w == nullptr || q.pointerTop == nullptr) return false;
  Window* top = FindLocked(q.pointerTop);
  if (top == nullptr) return false;
  POINT o = OriginInTopLocked(w);
  POINT ts = ScreenOriginLocked(top);
  Window* wtop = FindLocked(TopLevelOfLocked(w));
  POINT ws = wtop ? ScreenOriginLocked(wtop) : ts;
  *out = MSG{w->handle, WM_MOUSEHOVER, q.buttons,
             MAKELPARAM(q.pointer.x + ts.x - ws.x - o.x, q.pointer.y + ts.y - ws.y - o.y),
             MessageTime(), {}};
  return true;
}

}  // namespace

void ThreadQueue::Wake() {
  {
    std::lock_guard<std::mutex> g(mutex);
    wake = true;
  }
  cv.notify_all();
}

// The first call on a thread makes its queue and registers it with the id already set. The holder
// lives per thread, and its destructor closes the queue when the thread ends.
std::shared_ptr<ThreadQueue> CurrentQueue() {
  QueueHolder& t_holder = PerThread<QueueHolder>();
  if (!t_holder.queue) {
    auto q = std::make_shared<ThreadQueue>();
    q->threadId = g_nextThreadId.fetch_add(1);
    {
      std::lock_guard<std::mutex> g(g_queuesMutex);
      g_queues[q->threadId] = q;
    }
    t_holder.queue = q;
  }
  return t_holder.queue;
}

std::shared_ptr<ThreadQueue> QueueOfThread(DWORD threadId) {
  std::lock_guard<std::mutex> g(g_queuesMutex);
  auto it = g_queues.find(threadId);
  return it == g_queues.end() ? nullptr : it->second.lock();
}

// The caller returns only after `fn` has run or been dropped, so `fn` may refer to the caller's
// local variables. On the owner's own thread it runs at once, ahead of anything queued.
LRESULT RunOnOwnerThread(HWND hwnd, std::function<LRESULT()> fn) {
  auto q = OwnerQueue(hwnd, nullptr);
  if (!q) return 0;
  if (q == CurrentQueue()) return fn();
  auto item = std::make_shared<SentItem>();
  item->hwnd = hwnd;
  item->call = std::move(fn);
  return SendToQueue(q, item);
}

// The payload travels in the posted item, moves to `held` under its lParam when the message is
// taken, and is freed by ReleasePayload. DispatchMessageW looks for it only when lParam is not 0,
// so a message with a payload needs a non-zero lParam.
BOOL PostWithPayload(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                     std::shared_ptr<void> payload) {
  std::shared_ptr<ThreadQueue> q;
  {
    std::lock_guard<std::mutex> g(Windows().mutex);
    Window* w = FindLocked(hwnd);
    if (w == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    q = w->queue;
  }
  PostedItem item;
  item.msg = MSG{hwnd, message, wParam, lParam, MessageTime(), {}};
  item.payload = std::move(payload);
  return Enqueue(*q, std::move(item)) ? TRUE : FALSE;
}

bool PostInput(const InputEvent& ev) {
  auto q = OwnerQueue(ev.top, nullptr);
  if (!q) return false;
  PostedItem item;
  item.isInput = true;
  item.input = ev;
  return Enqueue(*q, std::move(item));
}

// The next message for the calling thread's loop. wait=false: returns false
// when nothing is there.
bool NextMessage(MSG* out, HWND filter, UINT lo, UINT hi, bool wait, bool remove) {
  auto qp = CurrentQueue();
  ThreadQueue& q = *qp;
  for (;;) {
    ProcessSent(q);
    {
      std::unique_lock<std::mutex> lock(q.mutex);
      if (!q.sent.empty()) continue;
      // Posted messages and input.
      for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (it->isInput) {
          // A look without removal leaves the input unrouted, as routing would change the pointer
          // state; WM_NULL only tells that something is there.
          if (!remove) {
            *out = MSG{it->input.top, WM_NULL, 0, 0, 0, {}};
            return true;
          }
          // Copied and erased before the lock is dropped, since routing may post to this same
          // queue. The iterator is then of no use, so input that yields no message starts the
          // search from the beginning.
          InputEvent ev = it->input;
          q.posted.erase(it);
          lock.unlock();
          if (RouteInput(q, ev, out)) return true;
          goto again;
        }
        if (!MessageMatches(it->msg, filter, lo, hi) && it->msg.message != WM_QUIT) continue;
        *out = it->msg;
        if (remove) {
          if (it->payload) q.held.emplace(it->msg.lParam, std::move(it->payload));
          q.posted.erase(it);
        }
        return true;
      }
      // Looked at only after the posted messages, so those that pass the filter are delivered
      // before the quit.
      if (q.quitPending && (filter == nullptr)) {
        *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, MessageTime(), {}};
        if (remove) q.quitPending = false;
        return true;
      }
      // Paint.
      {
        // Paint is never queued: it is made up from the windows' state, so it comes back until the
        // window is validated, and many invalidations give one message.
        HWND paint;
        {
          std::lock_guard<std::mutex> g(Windows().mutex);
          paint = NextWindowToPaintLocked(q.threadId);
        }
        if (paint != nullptr && (filter == nullptr || filter == paint)) {
          *out = MSG{paint, WM_PAINT, 0, 0, MessageTime(), {}};
          return true;
        }
      }
      // Timers and hover.
      const std::uint64_t now = GetClock().NowMs();
      std::uint64_t deadline = kNoDeadline;
      for (auto& t : q.timers) {
        if (t.due <= now) {
          *out = MSG{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), MessageTime(), {}};
          // Counted from now, not from the old due time, so missed ticks are not made up: period
          // 100, due at 1000 and taken at 1350, is next due at 1450. The minimum of 1 keeps a zero
          // period from being due again in the same millisecond.
          if (remove) t.due = now + std::max<UINT>(t.period, 1);
          return true;
        }
        deadline = std::min(deadline, t.due);
      }
      if (q.trackFlags & TME_HOVER) {
        lock.unlock();
        if (HoverDueMessage(q, now, out)) return true;
        lock.lock();
        if (q.trackFlags & TME_HOVER) deadline = std::min(deadline, q.hoverDue);
        // The lock was open during the hover test, so anything that arrived then is looked for
        // before going on.
        if (!q.posted.empty() || !q.sent.empty() || q.wake) {
          q.wake = false;
          continue;
        }
      }
      if (!wait) return false;
      // Idle: what was painted goes to the screen before the thread sleeps,
      // and a critical work that started or ended meanwhile is noted.
      if (!q.wake) {
        lock.unlock();
        PresentPending(q.threadId);
        NoteCriticalWork();
        lock.lock();
      }
      // Work that came while the pixels were being presented is taken now instead of sleeping over
      // it. When `wake` was already set, presenting was skipped, and the next pass does it before
      // any sleep.
      if (q.wake || !q.posted.empty() || !q.sent.empty()) {
        q.wake = false;
        continue;
      }
      if (deadline == kNoDeadline) {
        q.cv.wait(lock, [&] { return q.wake; });
      } else {
        // Sleeps until the earliest timer or hover time, or until woken; either way the search
        // starts anew.
        GetClock().WaitUntil(lock, q.cv, deadline);
      }
      q.wake = false;
    }
  again:;
  }
}

void ReleasePayload(const MSG& msg) {
  auto q = CurrentQueue();
  // Declared before the lock guard and so destroyed after it: the payload's destructor runs with
  // the queue's mutex released.
  std::shared_ptr<void> gone;
  std::lock_guard<std::mutex> g(q->mutex);
  auto it = q->held.find(msg.lParam);
  if (it != q->held.end()) {
    gone = std::move(it->second);
    q->held.erase(it);
  }
}

// Removes no posted message, yet it is not passive: messages sent by other threads are run inside
// NextMessage.
bool HasPendingWork() {
  MSG m;
  return NextMessage(&m, nullptr, 0, 0, false, false);
}

}  // namespace fu::ui

namespace fu {
using namespace fu::ui;

// An id from this layer's own counter, the one PostThreadMessageW looks up. Asking for it creates
// the queue, so the thread can be posted to from then on.
DWORD GetCurrentThreadId() { return CurrentQueue()->threadId; }

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window != nullptr && xproc::IsRemote(window)) {
    // Other processes only answer sent messages.
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::shared_ptr<ThreadQueue> q;
  HWND target = window;
  if (window != nullptr) {
    std::lock_guard<std::mutex> g(Windows().mutex);
    Window* w = FindLocked(window);
    if (w != nullptr) {
      q = w->queue;
    } else if (message != WM_QUIT) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  if (!q) {
    // A thread message: a null window, or the quit message for a window
    // that does not exist (yet).
    q = CurrentQueue();
    target = nullptr;
  }
  PostedItem item;
  item.msg = MSG{target, message, wParam, lParam, MessageTime(), {}};
  return Enqueue(*q, std::move(item)) ? TRUE : FALSE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  auto q = QueueOfThread(threadId);
  if (!q) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PostedItem item;
  item.msg = MSG{nullptr, message, wParam, lParam, MessageTime(), {}};
  return Enqueue(*q, std::move(item)) ? TRUE : FALSE;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == nullptr) return 0;
  if (xproc::IsRemote(window)) return xproc::SendRemote(window, message, wParam, lParam);
  auto q = OwnerQueue(window, nullptr);
  if (!q) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // On the owner's thread the procedure is called directly, ahead of posted messages; otherwise
  // the caller blocks until the owner's loop answers.
  if (q == CurrentQueue()) return CallProc(window, message, wParam, lParam);
  auto item = std::make_shared<SentItem>();
  item->hwnd = window;
  item->message = message;
  item->wParam = wParam;
  item->lParam = lParam;
  return SendToQueue(q, item);
}

// A flag, not a posted item: several calls before the loop sees it give one WM_QUIT with the last
// exit code.
void PostQuitMessage(int exitCode) {
  auto q = CurrentQueue();
  {
    std::lock_guard<std::mutex> g(q->mutex);
    q->quitPending = true;
    q->quitCode = exitCode;
    q->wake = true;
  }
  q->cv.notify_all();
}

BOOL GetMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax) {
  if (msg == nullptr) return -1;
  // The result is not needed: with wait set, NextMessage returns only once it has a message.
  NextMessage(msg, window, filterMin, filterMax, true, true);
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
  MSG local;
  if (msg == nullptr) msg = &local;
  return NextMessage(msg, window, filterMin, filterMax, false, (remove & PM_REMOVE) != 0) ? TRUE
                                                                                          : FALSE;
}

BOOL WaitMessage() {
  auto q = CurrentQueue();
  ProcessSent(*q);
  std::unique_lock<std::mutex> lock(q->mutex);
  if (!q->posted.empty() || q->quitPending) return TRUE;
  q->cv.wait(lock, [&] { return q->wake; });
  q->wake = false;
  return TRUE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
  if (msg == nullptr) return 0;
  // Tested before the null window check, because a timer without a window has only its callback to
  // go to.
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  if (msg->hwnd == nullptr) return 0;
  LRESULT r = CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  // Freed after the procedure returns, as it may still read what lParam points to. An lParam that
  // carries no payload is simply not found.
  if (msg->lParam != 0) ReleasePayload(*msg);
  if (msg->message == WM_PAINT) {
    // A window procedure that did not validate would be asked forever.
    ValidateRect(msg->hwnd, nullptr);
  }
  return r;
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  std::shared_ptr<ThreadQueue> q;
  if (window != nullptr) {
    q = OwnerQueue(window, nullptr);
    // Timers are served by the loop of the thread that owns the window, so other threads may not
    // set them.
    if (!q || q != CurrentQueue()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  } else {
    q = CurrentQueue();
  }
  const std::uint64_t due = GetClock().NowMs() + std::max<UINT>(elapseMs, 1);
  UINT_PTR result;
  {
    std::lock_guard<std::mutex> g(q->mutex);
    // Without a window, the given id counts only if such a timer exists, which is then set anew;
    // otherwise the next number is handed out, 0x7F01 first.
    if (window == nullptr) {
      bool found = false;
      for (auto& t : q->timers)
        if (t.hwnd == nullptr && t.id == id && id != 0) found = true;
      if (!found) id = ++q->nextThreadTimerId;
    }
    auto it = std::find_if(q->timers.begin(), q->timers.end(),
                           [&](const Timer& t) { return t.hwnd == window && t.id == id; });
    if (it != q->timers.end()) {
      it->period = elapseMs;
      it->due = due;
      it->proc = proc;
    } else {
      q->timers.push_back(Timer{window, id, elapseMs, due, proc});
    }
    result = window == nullptr ? id : (id == 0 ? 1 : id);
    q->wake = true;
  }
  q->cv.notify_all();
  return result;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  auto q = window ? OwnerQueue(window, nullptr) : CurrentQueue();
  // The window may already be destroyed; its timer is then sought in the calling thread's queue.
  if (!q) q = CurrentQueue();
  std::lock_guard<std::mutex> g(q->mutex);
  auto it = std::find_if(q->timers.begin(), q->timers.end(),
                         [&](const Timer& t) { return t.hwnd == window && t.id == id; });
  if (it == q->timers.end()) return FALSE;
  q->timers.erase(it);
  // A WM_TIMER already taken from the queue is gone with the timer; none is
  // left in the posted queue because timers are never posted.
  return TRUE;
}

BOOL _TrackMouseEvent(TRACKMOUSEEVENT* track) {
  if (track == nullptr || track->cbSize < sizeof(TRACKMOUSEEVENT)) return FALSE;
  auto q = CurrentQueue();
  if (track->dwFlags & TME_CANCEL) {
    // Cancelling touches only the named requests, and only if this window is the one tracked.
    if (q->trackWindow == track->hwndTrack) {
      q->trackFlags &= ~(track->dwFlags & (TME_HOVER | TME_LEAVE));
      if (q->trackFlags == 0) q->trackWindow = nullptr;
    }
    return TRUE;
  }
  {
    std::lock_guard<std::mutex> g(Windows().mutex);
    if (FindLocked(track->hwndTrack) == nullptr) return FALSE;
  }
  if (q->pointerWindow != track->hwndTrack) {
    // The pointer is not over the window: the leave notice comes at once.
    if (track->dwFlags & TME_LEAVE) {
      PostMessageW(track->hwndTrack, WM_MOUSELEAVE, 0, 0);
    }
    return TRUE;
  }
  // A thread tracks one window at a time: asking for another drops the earlier requests without a
  // notice.
  if (q->trackWindow != track->hwndTrack) q->trackFlags = 0;
  q->trackWindow = track->hwndTrack;
  q->trackFlags |= track->dwFlags & (TME_HOVER | TME_LEAVE);
  if (track->dwFlags & TME_HOVER) {
    q->hoverTime = track->dwHoverTime == HOVER_DEFAULT ? kDefaultHoverTimeMs : track->dwHoverTime;
    // The wait starts with the request, so a pointer at rest still gives a hover; RouteInput moves
    // it on with each move.
    q->hoverDue = GetClock().NowMs() + q->hoverTime;
  }
  q->Wake();
  return TRUE;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) { return _TrackMouseEvent(track); }

}  // namespace fu
