// Queues across threads, timers on the clock, paint order and stale handles.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "ui_test_util.h"

namespace fu {
namespace {

using test::HookDialog;

// The worker test sends this to a live dialog; the later tests send it to a destroyed window and
// to one whose thread has ended, where the result has to be 0.
constexpr UINT kInstanceQuestion = WM_USER + 101;  // 1125
// Nonzero, so a reply the handler really wrote can't be mistaken for the 0 of a send that nobody
// answered.
constexpr LRESULT kInstanceAnswer = 0x5A17C0DE;
constexpr UINT kOpenInner = WM_USER + 1;
// In the two worker tests this is the worker's last message, so the dialog closes only after the
// worker has stored its result.
constexpr UINT kFinish = WM_USER + 2;

class MessagesTest : public ::testing::Test {
 protected:
  FakeClock clock;
  // Built from `clock`, so it must stay declared after it: members are constructed in order and
  // destroyed in reverse, which keeps the clock alive as long as this refers to it.
  ScopedClock scoped{clock};
};

TEST_F(MessagesTest, WorkerSendIsAnsweredOnTheUiThreadInsideANestedModalRun) {
  HookDialog outer, inner;
  const DWORD uiThread = GetCurrentThreadId();
  std::atomic<DWORD> answeredOn{0};
  std::atomic<LRESULT> reply{0};
  std::thread worker;
  // Posted rather than opened here, so the inner run starts from a message handled in the outer
  // dialog's own modal loop.
  outer.onInit = [](HookDialog& d) { d.PostMessage(kOpenInner); };
  outer.onMessage = [&](HookDialog& self, UINT m, WPARAM, LPARAM, LRESULT* r) {
    if (m == kInstanceQuestion) {
      answeredOn = GetCurrentThreadId();
      *r = kInstanceAnswer;
      return true;
    }
    if (m == kOpenInner) {
      // Blocks inside the outer handler. While it runs, the worker's question to the outer window
      // can be answered only if the inner loop also serves messages sent from other threads.
      inner.DoModal();
      self.EndDialog(1);
      return true;
    }
    return false;
  };
  inner.onInit = [&](HookDialog& self) {
    // Both handles are read on the UI thread and captured by value, so the worker never touches
    // the dialog objects.
    HWND target = outer.m_hWnd;
    HWND innerWnd = self.m_hWnd;
    worker = std::thread([&reply, target, innerWnd] {
      // Returns only once the question is answered, so `reply` is set before kFinish lets the
      // inner run end.
      reply = SendMessageW(target, kInstanceQuestion, 0, 0);
      PostMessageW(innerWnd, kFinish, 0, 0);
    });
  };
  inner.onMessage = [](HookDialog& self, UINT m, WPARAM, LPARAM, LRESULT*) {
    if (m != kFinish) return false;
    self.EndDialog(2);
    return true;
  };
  EXPECT_EQ(outer.DoModal(), 1);
  worker.join();
  EXPECT_EQ(reply.load(), kInstanceAnswer);
  EXPECT_EQ(answeredOn.load(), uiThread);
}

TEST_F(MessagesTest, WorkerUpdateWindowPaintsOnTheUiThreadBeforeReturning) {
  HookDialog d;
  std::atomic<int> paints{0};
  std::atomic<DWORD> paintThread{0};
  // Starts at -1 to tell a worker that never stored a count from one that saw no paint (0).
  std::atomic<int> paintsSeenByWorker{-1};
  std::thread worker;
  d.onPaint = [&](HookDialog& self) {
    PAINTSTRUCT ps;
    BeginPaint(self.m_hWnd, &ps);
    EndPaint(self.m_hWnd, &ps);
    paintThread = GetCurrentThreadId();
    ++paints;
  };
  d.onInit = [&](HookDialog& self) {
    self.SetTimer(1, 10);  // the dialog shows and paints first
  };
  d.onTimer = [&](HookDialog& self, UINT_PTR) {
    self.KillTimer(1);
    HWND h = self.m_hWnd;
    // Baseline taken on the UI thread before the worker exists. With one paint from the opening,
    // the worker's update makes the count 2, and 2 - 1 gives the expected 1.
    const int before = paints;
    worker = std::thread([&, h, before] {
      // UpdateWindow paints only when something is invalid, so this has to come first.
      InvalidateRect(h, nullptr, TRUE);
      UpdateWindow(h);
      paintsSeenByWorker = paints - before;
      PostMessageW(h, kFinish, 0, 0);
    });
  };
  d.onMessage = [](HookDialog& self, UINT m, WPARAM, LPARAM, LRESULT*) {
    if (m != kFinish) return false;
    self.EndDialog(0);
    return true;
  };
  d.DoModal();
  worker.join();
  EXPECT_EQ(paintsSeenByWorker.load(), 1);
  EXPECT_EQ(paintThread.load(), GetCurrentThreadId());
}

TEST_F(MessagesTest, TimersFireOnTheClockUntilKilled) {
  HookDialog d;
  std::vector<std::pair<UINT_PTR, std::uint64_t>> ticks;
  const std::uint64_t start = clock.NowMs();
  d.onInit = [](HookDialog& self) {
    EXPECT_EQ(self.SetTimer(1137, 500), 1137u);
    EXPECT_EQ(self.SetTimer(1136, 2000), 1136u);
  };
  d.onTimer = [&](HookDialog& self, UINT_PTR id) {
    const std::uint64_t at = clock.NowMs() - start;
    ticks.emplace_back(id, at);
    // 1137 fires at 500, 1000 and 1500 and is killed there; otherwise it would be due again at
    // 2000, together with 1136's first tick.
    if (id == 1137 && at >= 1500) self.KillTimer(1137);
    if (id == 1136 && at >= 4000) self.EndDialog(0);
  };
  d.DoModal();
  const std::vector<std::pair<UINT_PTR, std::uint64_t>> expected{
      {1137, 500}, {1137, 1000}, {1137, 1500}, {1136, 2000}, {1136, 4000}};
  EXPECT_EQ(ticks, expected);
  // Timers never pause the thread: no Sleep was taken.
  EXPECT_EQ(clock.PauseCount(), 0u);
}

TEST_F(MessagesTest, PaintComesAfterEveryQueuedMessage) {
  HookDialog d;
  std::vector<UINT> order;
  d.onInit = [](HookDialog& self) { self.SetTimer(1, 10); };
  d.onTimer = [&](HookDialog& self, UINT_PTR) {
    self.KillTimer(1);
    // Drops the paints from the dialog's opening, so only what follows is compared.
    order.clear();
    // Invalidated before the posts: if paints kept their place in the queue, WM_PAINT would come
    // first in `order` instead of last.
    self.Invalidate();
    self.PostMessage(WM_USER + 10);
    self.PostMessage(WM_USER + 11);
    self.PostMessage(kFinish);
  };
  d.onPaint = [&](HookDialog& self) {
    order.push_back(WM_PAINT);
    PAINTSTRUCT ps;
    BeginPaint(self.m_hWnd, &ps);
    EndPaint(self.m_hWnd, &ps);
  };
  d.onMessage = [&](HookDialog& self, UINT m, WPARAM, LPARAM, LRESULT*) {
    if (m == WM_USER + 10 || m == WM_USER + 11) order.push_back(m);
    if (m == kFinish) {
      order.push_back(m);
      // Ending the dialog here could close it with the paint still waiting; a second timer leaves
      // the loop time to deliver it.
      self.SetTimer(2, 10);
    }
    return false;
  };
  // A copy of the first handler, captured by value below. Calling `d.onTimer` from the wrapper
  // would call the wrapper itself.
  auto end = d.onTimer;
  d.onTimer = [&, end](HookDialog& self, UINT_PTR id) {
    if (id == 2) {
      self.EndDialog(0);
      return;
    }
    end(self, id);
  };
  d.DoModal();
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 10, WM_USER + 11, kFinish, WM_PAINT}));
}

TEST_F(MessagesTest, SetRedrawFalseHoldsPaintUntilRedrawIsBackOn) {
  HookDialog d;
  ASSERT_TRUE(d.Create(103));
  d.ShowWindow(SW_SHOW);
  int paints = 0;
  d.onPaint = [&](HookDialog& self) {
    ++paints;
    PAINTSTRUCT ps;
    BeginPaint(self.m_hWnd, &ps);
    EndPaint(self.m_hWnd, &ps);
  };
  test::Drain();
  // The paint from first showing the window has been drained, so counting starts from zero.
  paints = 0;
  d.SetRedraw(FALSE);
  d.Invalidate();
  test::Drain();
  EXPECT_EQ(paints, 0);
  d.SetRedraw(TRUE);
  // Asks for the paint afresh, so the count of 1 doesn't depend on whether the request made while
  // redraw was off was kept.
  d.Invalidate();
  d.UpdateWindow();
  EXPECT_EQ(paints, 1);
  d.DestroyWindow();
}

TEST_F(MessagesTest, StaleHandlesAreRefusedNotFollowed) {
  HWND stale;
  {
    HookDialog d;
    ASSERT_TRUE(d.Create(103));
    stale = d.m_hWnd;
    EXPECT_TRUE(IsWindow(stale));
  }  // the object's end destroys its window
  EXPECT_FALSE(IsWindow(stale));
  EXPECT_FALSE(PostMessageW(stale, WM_USER, 0, 0));
  EXPECT_EQ(SendMessageW(stale, kInstanceQuestion, 0, 0), 0);
  EXPECT_FALSE(InvalidateRect(stale, nullptr, TRUE));
  EXPECT_EQ(SetTimer(stale, 1, 10, nullptr), 0u);
  RECT r;
  EXPECT_FALSE(GetClientRect(stale, &r));
}

TEST_F(MessagesTest, SendToAThreadThatEndedReturnsZero) {
  // A plain handle is enough: the owner thread writes it and this thread reads it only after the
  // join.
  HWND h = nullptr;
  std::atomic<bool> created{false};
  std::thread owner([&] {
    HookDialog d;
    d.Create(103);
    h = d.m_hWnd;
    created = true;
    d.Detach();  // the window outlives the thread's object; the thread ends without a loop
  });
  owner.join();
  ASSERT_TRUE(created);
  // Nobody will ever answer: the send must not hang.
  EXPECT_EQ(SendMessageW(h, kInstanceQuestion, 0, 0), 0);
}

TEST_F(MessagesTest, FindWindowMatchesClassAndTitleExactly) {
  WNDCLASSEXW wc{};
  wc.cbSize = 48;
  wc.lpfnWndProc = &DefWindowProcW;
  wc.lpszClassName = u"FuTestMarkerClass";
  RegisterClassExW(&wc);
  HWND marker = CreateWindowExW(0, u"FuTestMarkerClass", u"Fu Test Marker", WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(FindWindowW(u"FuTestMarkerClass", u"Fu Test Marker"), marker);
  // A null class or title matches anything, so either one alone finds the marker.
  EXPECT_EQ(FindWindowW(nullptr, u"Fu Test Marker"), marker);
  EXPECT_EQ(FindWindowW(u"FuTestMarkerClass", nullptr), marker);
  // One letter short: a matching prefix is not enough.
  EXPECT_EQ(FindWindowW(u"FuTestMarkerClass", u"Fu Test Marke"), nullptr);
  EXPECT_EQ(FindWindowW(u"OtherClass", u"Fu Test Marker"), nullptr);
  DestroyWindow(marker);
  // The class is still registered; only the window is gone.
  EXPECT_EQ(FindWindowW(u"FuTestMarkerClass", u"Fu Test Marker"), nullptr);
}

}  // namespace
}  // namespace fu
