// The window system's native side on Windows, under Wine with a display:
// top-level windows are native windows with their class and title; native
// input reaches the layer's controls; private messages from other threads
// and processes reach the layer's window procedure and nothing else does;
// other processes' windows are found and asked; the end of the session is
// refused while the critical work runs.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "companion/tray_notify.h"
#include "platform/session.h"
#include "platform/ui_host.h"
#include "platform/user.h"
#include "ui/core/state.h"
#include "ui/windows/native_host.h"
#include "ui/core/xproc.h"
#include "windows_ui/native_calls.h"

namespace fu {
namespace {

namespace nat = fu::test::native;

constexpr COLORREF kMagenta = RGB(255, 0, 255);
constexpr UINT kInstanceQuestion = WM_USER + 101;  // 1125
constexpr LRESULT kInstanceAnswer = 0x5A50F1A5;
constexpr UINT kPeerQuit = WM_USER + 0x301;
constexpr UINT kDone = WM_USER + 0x350;  // posted by a test's helper thread at its end
constexpr UINT kWmSetText = 0x000C;
constexpr UINT kWmQueryEndSession = 0x0011;
constexpr UINT kWmEndSession = 0x0016;
constexpr UINT kWmMouseMove = 0x0200;
constexpr WPARAM kWaActive = 1;
constexpr UINT kScClose = 0xF060;
constexpr UINT kButtonId = 1001;

// Every message a test window's procedure saw, with its parameters.
struct Seen {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Seen>* g_seen = nullptr;

LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (g_seen != nullptr) g_seen->push_back(Seen{window, message, wParam, lParam});
  if (message == kInstanceQuestion) return kInstanceAnswer;
  if (message == WM_CLOSE) return 0;  // the test decides when the window goes
  if (message == WM_MOUSEMOVE) {
    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, window, 0};
    _TrackMouseEvent(&track);
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

class NativeWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = &seen_;
    nat::AllowNativePresenter();
  }
  void TearDown() override {
    for (HWND w : windows_) DestroyWindow(w);
    ui::native::Flush();
    g_seen = nullptr;
  }

  // A top-level window of its own class, drawn and handed to the native side.
  HWND MakeWindow(const char16_t* className, const char16_t* title, DWORD style, RECT r) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = className;
    RegisterClassExW(&wc);
    HWND w = CreateWindowExW(WS_EX_LAYERED, className, title, style, r.left, r.top, r.right - r.left,
                             r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
    if (w == nullptr) return nullptr;
    windows_.push_back(w);
    SetLayeredWindowAttributes(w, kMagenta, 0, LWA_COLORKEY);
    UpdateWindow(w);
    ui::native::Flush();
    return w;
  }

  void* NativeOf(HWND w) { return ui::native::NativeWindowOf(reinterpret_cast<std::uintptr_t>(w)); }

  // Handles this thread's messages until nothing is left to do now.
  static void Drain() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }

  // Handles this thread's messages until kDone arrives.
  static void PumpUntilDone() {
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      if (m.message == kDone) return;
      DispatchMessageW(&m);
    }
  }

  int Count(HWND window, UINT message) const {
    int n = 0;
    for (const Seen& s : seen_) n += s.window == window && s.message == message;
    return n;
  }

  std::vector<Seen> seen_;
  std::vector<HWND> windows_;
};

TEST_F(NativeWindows, TopLevelWindowsAreNativeWindowsWithTheirClassTitleAndPlace) {
  ASSERT_EQ(ActivePresenterKind(), PresenterKind::Win32);
  struct Case {
    const char16_t* className;
    const char16_t* title;
    DWORD style;
    bool visible;
  };
  const Case cases[] = {
      {u"FuWinTest.Shown", u"FU Win Shown", WS_POPUP | WS_VISIBLE, true},
      // Never shown, like the marker window: still findable.
      {u"FuWinTest.Hidden", u"FU Win Hidden", WS_POPUP, false},
      // The dialog class of the layer.
      {u"#32770", u"FU Win Dialog", WS_POPUP | WS_VISIBLE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title, c.title + std::char_traits<char16_t>::length(c.title)));
    HWND w = MakeWindow(c.className, c.title, c.style, RECT{40, 30, 160, 110});
    ASSERT_NE(w, nullptr);
    void* native = NativeOf(w);
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(nat::Find(c.className, c.title), native);
    EXPECT_EQ(nat::Title(native), c.title);
    EXPECT_EQ(nat::Visible(native), c.visible);
    if (c.visible) {
      const nat::Rect r = nat::WindowRect(native);
      EXPECT_EQ(r.left, 40);
      EXPECT_EQ(r.top, 30);
      EXPECT_EQ(r.right, 160);
      EXPECT_EQ(r.bottom, 110);
      std::uint32_t key = 0;
      EXPECT_TRUE(nat::ColorKey(native, &key));
      EXPECT_EQ(key, kMagenta);
    }
    // The title follows the layer's; a destroyed window is gone natively.
    SetWindowTextW(w, u"FU Win Renamed");
    ui::native::Flush();
    EXPECT_EQ(nat::Find(c.className, u"FU Win Renamed"), native);
    EXPECT_EQ(nat::Find(c.className, c.title), nullptr);
    DestroyWindow(w);
    windows_.pop_back();
    ui::native::Flush();
    EXPECT_FALSE(nat::Exists(native));
  }
}

TEST_F(NativeWindows, NativeMouseKeysAndCloseBecomeTheLayersInput) {
  ASSERT_EQ(ActivePresenterKind(), PresenterKind::Win32);
  HWND top = MakeWindow(u"FuWinTest.Input", u"FU Win Input", WS_POPUP | WS_VISIBLE, RECT{50, 50, 250, 150});
  ASSERT_NE(top, nullptr);
  HWND button = CreateWindowExW(0, u"Button", u"OK", WS_CHILD | WS_VISIBLE, 20, 20, 80, 30, top,
                                reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(kButtonId)), nullptr, nullptr);
  ASSERT_NE(button, nullptr);
  UpdateWindow(top);
  ui::native::Flush();
  void* native = NativeOf(top);
  ASSERT_NE(native, nullptr);

  // A click on the button, as the system delivers it to the native window.
  ASSERT_TRUE(nat::Post(native, kWmMouseMove, 0, MAKELPARAM(30, 30)));
  ASSERT_TRUE(nat::Post(native, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(30, 30)));
  ASSERT_TRUE(nat::Post(native, WM_LBUTTONUP, 0, MAKELPARAM(31, 31)));
  // A press beside the button is no click.
  ASSERT_TRUE(nat::Post(native, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(150, 80)));
  ASSERT_TRUE(nat::Post(native, WM_LBUTTONUP, 0, MAKELPARAM(150, 80)));
  ui::native::Flush();
  Drain();
  int clicks = 0;
  for (const Seen& s : seen_) {
    if (s.window == top && s.message == WM_COMMAND && LOWORD(s.wParam) == kButtonId && HIWORD(s.wParam) == BN_CLICKED) {
      ++clicks;
    }
  }
  EXPECT_EQ(clicks, 1);

  // The pointer leaves the native window: a window that tracks it hears so.
  seen_.clear();
  ASSERT_TRUE(nat::Post(native, kWmMouseMove, 0, MAKELPARAM(150, 80)));
  ASSERT_TRUE(nat::Post(native, WM_MOUSELEAVE, 0, 0));
  ui::native::Flush();
  Drain();
  EXPECT_EQ(Count(top, WM_MOUSELEAVE), 1);

  // The native window's activation makes the layer's window the foreground.
  {
    std::lock_guard<std::mutex> g(ui::Windows().mutex);
    ui::Windows().foreground = nullptr;
  }
  ASSERT_TRUE(nat::Post(native, WM_ACTIVATE, 0, 0));  // deactivated: nothing
  ui::native::Flush();
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  ASSERT_TRUE(nat::Post(native, WM_ACTIVATE, kWaActive, 0));
  ui::native::Flush();
  EXPECT_EQ(GetForegroundWindow(), top);

  // Keys and the close requests.
  struct Case {
    UINT nativeMessage;
    WPARAM wParam;
    UINT layerMessage;
  };
  const Case cases[] = {
      {WM_KEYDOWN, VK_ESCAPE, WM_KEYDOWN},
      {WM_KEYUP, VK_RETURN, WM_KEYUP},
      {WM_CLOSE, 0, WM_CLOSE},
      {WM_SYSCOMMAND, kScClose, WM_CLOSE},
  };
  for (const Case& c : cases) {
    seen_.clear();
    ASSERT_TRUE(nat::Post(native, c.nativeMessage, c.wParam, 0));
    ui::native::Flush();
    Drain();
    ASSERT_EQ(Count(top, c.layerMessage), 1) << "native message " << c.nativeMessage;
    for (const Seen& s : seen_) {
      if (s.message == c.layerMessage && c.layerMessage != WM_CLOSE) {
        EXPECT_EQ(s.wParam, c.wParam);
      }
    }
  }
  // The layer's window stays until it decides to go (its procedure ignored
  // WM_CLOSE); the native one with it.
  EXPECT_TRUE(IsWindow(top));
  EXPECT_TRUE(nat::Exists(native));
}

TEST_F(NativeWindows, OnlyPrivateMessagesFromOutsideReachTheLayersProcedure) {
  HWND w = MakeWindow(u"FuWinTest.Answer", u"FU Win Answer", WS_POPUP, RECT{0, 0, 0, 0});
  ASSERT_NE(w, nullptr);
  void* native = NativeOf(w);
  ASSERT_NE(native, nullptr);
  const DWORD uiThread = GetCurrentThreadId();
  std::atomic<LRESULT> answer{0}, appAnswer{-1}, commandAnswer{-1};
  std::thread outside([&] {
    answer = nat::Send(native, kInstanceQuestion, 0, 0);
    appAnswer = nat::Send(native, 0xBFFF, 7, 8);  // last private number: handed over
    // Messages of the system stay with the native window.
    commandAnswer = nat::Send(native, WM_COMMAND, MAKEWPARAM(kButtonId, BN_CLICKED), 0);
    nat::Send(native, WM_TIMER, 1136, 0);
    nat::Send(native, WM_DEVICECHANGE, 0x8000, 0);
    nat::Send(native, 0x03FF, 0, 0);  // last number below the private ones
    nat::Send(native, kWmSetText, 0, reinterpret_cast<LPARAM>(L"Changed from outside"));
    PostThreadMessageW(uiThread, kDone, 0, 0);
  });
  PumpUntilDone();
  outside.join();
  EXPECT_EQ(answer.load(), kInstanceAnswer);
  EXPECT_EQ(Count(w, kInstanceQuestion), 1);
  EXPECT_EQ(Count(w, 0xBFFF), 1);
  EXPECT_EQ(appAnswer.load(), 0);
  EXPECT_EQ(commandAnswer.load(), 0);
  for (UINT m : {WM_COMMAND, WM_TIMER, WM_DEVICECHANGE, UINT{0x03FF}, kWmSetText}) {
    EXPECT_EQ(Count(w, m), 0) << "message " << m;
  }
  WCHAR title[64];
  GetWindowTextW(w, title, 64);
  EXPECT_EQ(std::u16string(title), u"FU Win Answer");
}

TEST_F(NativeWindows, FindsAndAsksAnotherProcessesWindowNeverItsOwn) {
  const char16_t* cls = u"FuWinTest.Peer";
  const char16_t* title = u"FU Win Peer";
  HWND own = MakeWindow(cls, title, WS_POPUP, RECT{0, 0, 0, 0});
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(xproc::FindRemote(cls, title), nullptr);
  EXPECT_EQ(FindWindowW(cls, title), own);

  nat::Process peer;
  ASSERT_TRUE(peer.Start(u"fu-win-peer.exe", u"--class FuWinTest.Peer --title \"FU Win Peer\" --message 1125 --answer " +
                                                 std::u16string(u"0x5A50F1A5")));
  ASSERT_EQ(peer.ReadLine(), "ready");

  // Our own window still comes first for FindWindowW; FindRemote skips it.
  HWND remote = xproc::FindRemote(cls, title);
  ASSERT_NE(remote, nullptr);
  EXPECT_TRUE(xproc::IsRemote(remote));
  EXPECT_FALSE(xproc::IsRemote(own));
  EXPECT_EQ(xproc::FindRemote(cls, title), remote);
  EXPECT_EQ(xproc::FindRemote(nullptr, title), remote);
  EXPECT_EQ(xproc::FindRemote(cls, u"FU Win Other"), nullptr);
  EXPECT_EQ(xproc::FindRemote(u"FuWinTest.Other", title), nullptr);

  bool delivered = false;
  EXPECT_EQ(xproc::SendRemote(remote, kInstanceQuestion, 0, 0, &delivered), kInstanceAnswer);
  EXPECT_TRUE(delivered);
  EXPECT_EQ(peer.ReadLine(), "message 1125");
  EXPECT_EQ(SendMessageW(remote, kInstanceQuestion, 0, 0), kInstanceAnswer);
  EXPECT_EQ(peer.ReadLine(), "message 1125");
  EXPECT_EQ(SetForegroundWindow(remote), TRUE);
  // Messages of the system would carry our pointers into the peer: not sent.
  EXPECT_EQ(xproc::SendRemote(remote, kWmSetText, 0, 0x1234, &delivered), 0);
  EXPECT_FALSE(delivered);
  EXPECT_EQ(SendMessageW(remote, WM_GETTEXT, 64, 0x1234), 0);
  EXPECT_EQ(SendMessageW(remote, WM_DEVICECHANGE, 0x8000, 0x1234), 0);
  EXPECT_EQ(xproc::FindRemote(cls, title), remote);
  EXPECT_EQ(SendMessageW(remote, kInstanceQuestion, 0, 0), kInstanceAnswer);

  EXPECT_EQ(xproc::SendRemote(remote, kPeerQuit, 0, 0, &delivered), 1);
  unsigned long code = 99;
  ASSERT_TRUE(peer.Wait(60000, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(xproc::SendRemote(remote, kInstanceQuestion, 0, 0, &delivered), 0);
  EXPECT_FALSE(delivered);
  EXPECT_EQ(SetForegroundWindow(remote), FALSE);
  EXPECT_EQ(xproc::FindRemote(cls, title), nullptr);
}

TEST_F(NativeWindows, TheTrayNoticeReachesTheTrayApplicationsWindow) {
  // A stand-in for the tray application in its own process, with the
  // companion's class and window name.
  nat::Process tray;
  ASSERT_TRUE(tray.Start(u"fu-win-peer.exe",
                         u"--class FlashUpgradeTrayClass --title FlashUpgradeTrayHwnd --message 1038 --answer 0"));
  ASSERT_EQ(tray.ReadLine(), "ready");
  NotifyTrayWindow(14);
  EXPECT_EQ(tray.ReadLine(), "message 1038");
  HWND window = FindWindowW(u"FlashUpgradeTrayClass", u"FlashUpgradeTrayHwnd");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(SendMessageW(window, kPeerQuit, 0, 0), 1);
  unsigned long code = 99;
  ASSERT_TRUE(tray.Wait(60000, &code));
  EXPECT_EQ(code, 0u);
  // Without the tray application the notice goes nowhere and returns.
  NotifyTrayWindow(14);
}

TEST_F(NativeWindows, EndOfSessionIsRefusedWhileTheCriticalWorkRuns) {
  ASSERT_EQ(ActivePresenterKind(), PresenterKind::Win32);
  HWND w = MakeWindow(u"FuWinTest.Session", u"FU Win Session", WS_POPUP | WS_VISIBLE, RECT{10, 10, 110, 60});
  ASSERT_NE(w, nullptr);
  void* native = NativeOf(w);
  ASSERT_NE(native, nullptr);
  const std::u16string reason = u"A keyboard firmware update is in progress. Shutting down now can damage the keyboard.";
  std::atomic<bool> running{false};
  SetCriticalWork([&running] { return running.load(); }, reason);

  for (bool now : {true, false, true, false}) {
    SCOPED_TRACE(now ? "running" : "not running");
    running = now;
    ui::native::CheckCriticalWorkNow();
    ui::native::Flush();
    EXPECT_EQ(nat::Send(native, kWmQueryEndSession, 0, 0), now ? FALSE : TRUE);
    const ui::native::SessionState state = ui::native::GetSessionState();
    EXPECT_EQ(state.keptAwake, now);
    EXPECT_EQ(state.blockReasonTried, now);
    EXPECT_EQ(state.blockWindow, now ? native : nullptr);
    if (nat::IsWine()) {
      // Wine 8 has no shutdown block reasons: the call fails, nothing else.
      if (now && !state.blockReasonHeld) {
        EXPECT_NE(state.blockReasonError, 0u);
      }
    } else {
      std::u16string shown;
      EXPECT_EQ(nat::BlockReason(native, &shown), now);
      if (now) {
        EXPECT_EQ(shown, reason);
      }
    }
  }
  // Without named work the session may end.
  SetCriticalWork(nullptr, u"");
  EXPECT_EQ(nat::Send(native, kWmQueryEndSession, 0, 0), TRUE);
  running = true;
  EXPECT_EQ(nat::Send(native, kWmQueryEndSession, 0, 0), TRUE);
}

// The user ends the session anyway: the window's answer, and with it the
// end of the process, waits for the critical work's end.
TEST_F(NativeWindows, AnEndingSessionWaitsForTheCriticalWorksEnd) {
  ASSERT_EQ(ActivePresenterKind(), PresenterKind::Win32);
  HWND w = MakeWindow(u"FuWinTest.EndSession", u"FU Win End Session", WS_POPUP | WS_VISIBLE, RECT{10, 10, 110, 60});
  ASSERT_NE(w, nullptr);
  void* native = NativeOf(w);
  ASSERT_NE(native, nullptr);
  std::atomic<bool> running{true};
  SetCriticalWork([&running] { return running.load(); }, u"A keyboard firmware update is in progress.");
  // Not ending after all, or nothing running: the answer comes at once.
  EXPECT_EQ(nat::Send(native, kWmEndSession, FALSE, 0), 0);
  EXPECT_EQ(ui::native::GetSessionState().endSessionWaits, 0);

  std::atomic<bool> answered{false};
  std::atomic<bool> runningWhenAnswered{true};
  std::thread session([&] {
    nat::Send(native, kWmEndSession, TRUE, 0);
    runningWhenAnswered = running.load();
    answered = true;
  });
  while (ui::native::GetSessionState().endSessionWaits == 0 && !answered.load()) std::this_thread::yield();
  EXPECT_FALSE(answered.load());
  running = false;
  session.join();
  EXPECT_FALSE(runningWhenAnswered.load());
  EXPECT_EQ(ui::native::GetSessionState().endSessionWaits, 0);
  EXPECT_EQ(nat::Send(native, kWmEndSession, TRUE, 0), 0);
  SetCriticalWork(nullptr, u"");
}

}  // namespace
}  // namespace fu
