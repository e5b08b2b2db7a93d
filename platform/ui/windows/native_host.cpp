// The native thread of the window system on Windows and its windows.
// See native_host.h for what it does and why the layer never waits for it.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/session.h"
#include "ui/core/pending_pixels.h"
#include "ui/windows/native_host.h"

namespace fu::ui::native {
namespace {

constexpr UINT kWakeMessage = WM_APP + 1;   // commands are waiting
constexpr UINT kFlushMessage = WM_APP + 2;  // wParam: flush ticket
constexpr UINT kStopMessage = WM_APP + 3;   // the process ends: close everything
constexpr DWORD kStopWaitMs = 2000;
constexpr UINT_PTR kCriticalWorkTimer = 1;
constexpr UINT kCriticalWorkPeriodMs = 250;
constexpr std::uintptr_t kProxyBase = 0x7E000000;
constexpr wchar_t kControlClass[] = L"FlashUpgrade.Control";
constexpr wchar_t kFallbackClass[] = L"FlashUpgrade.Window";

const wchar_t* Wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
const wchar_t* Wide(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }

UINT RaiseMessage() {
  static const UINT message = ::RegisterWindowMessageW(L"FlashUpgrade.Raise");
  return message;
}

struct NativeWindow {
  HWND hwnd = nullptr;
  bool presented = false;  // used by the presenter
  bool published = false;  // findable by other processes
  Deliver deliver;
  std::vector<std::uint32_t> pixels;  // what WM_PAINT draws
  int width = 0, height = 0;
  bool painted = false;     // pixels have come
  bool wantShown = false;   // the layer shows it; it appears once painted
  bool raiseWhenShown = false;
  bool attributesSet = false;
  bool hasKey = false;
  std::uint32_t key = 0;
  bool trackingLeave = false;
};

// Everything lives as long as the process: the native thread may still run
// while the program's static objects are destroyed at its end.
struct State {
  // Shared between threads.
  std::mutex startMutex;
  std::condition_variable startCv;
  bool started = false;
  bool startOk = false;
  HANDLE thread = nullptr;  // the native thread, waited for at the end
  std::atomic<HWND> control{nullptr};
  Hooks hooks;  // written before the thread starts, then read only by it
  std::atomic<Painter> painter{nullptr};  // SetPainter's

  std::mutex commandMutex;
  std::deque<std::function<void()>> commands;

  std::mutex flushMutex;
  std::condition_variable flushCv;
  std::uint64_t flushIssued = 0;
  std::uint64_t flushDone = 0;

  std::mutex nativeOfMutex;
  std::map<Layer, HWND> nativeOf;  // a copy for NativeWindowOf

  // What the layer painted and the native windows have not shown yet.
  std::mutex pendingMutex;
  std::map<Layer, std::shared_ptr<PendingPixels>> pending;

  std::mutex proxyMutex;
  std::vector<HWND> proxies;  // proxy kProxyBase + i stands for proxies[i]

  std::mutex sessionMutex;
  SessionState session;

  // The native thread's own.
  std::map<Layer, NativeWindow> windows;
  std::map<HWND, Layer> byNative;
  std::map<std::u16string, const wchar_t*> classes;  // layer class -> native class
  std::map<std::u16string, std::u16string> classNames;  // keeps the registered names alive
};

State& S() {
  static State* const state = new State();
  return *state;
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

bool RegisterNativeClass(const wchar_t* name) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &WindowProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // The program's icon (resource 1), for the task bar and Alt+Tab.
  wc.hIcon = ::LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
  wc.lpszClassName = name;
  return ::RegisterClassExW(&wc) != 0;
}

// The native class for a layer class: the same name, or our own class when
// the system does not let that name be registered.
const wchar_t* ClassFor(const std::u16string& className) {
  auto it = S().classes.find(className);
  if (it != S().classes.end()) return it->second;
  const wchar_t* native = kFallbackClass;
  if (!className.empty()) {
    const std::u16string& kept = S().classNames[className] = className;
    if (RegisterNativeClass(Wide(kept))) native = Wide(kept);
  }
  if (native == kFallbackClass) {
    static const bool fallbackRegistered = RegisterNativeClass(kFallbackClass);
    (void)fallbackRegistered;
  }
  S().classes[className] = native;
  return native;
}

NativeWindow* Lookup(Layer layer) {
  auto it = S().windows.find(layer);
  return it == S().windows.end() || it->second.hwnd == nullptr ? nullptr : &it->second;
}

NativeWindow* Ensure(Layer layer, const WindowLook& look) {
  NativeWindow& e = S().windows[layer];
  if (e.hwnd != nullptr) return &e;
  const HWND hwnd = ::CreateWindowExW(WS_EX_LAYERED, ClassFor(look.className), Wide(look.title), WS_POPUP, look.x,
                                      look.y, std::max(look.width, 0), std::max(look.height, 0), nullptr, nullptr,
                                      ::GetModuleHandleW(nullptr), nullptr);
  if (hwnd == nullptr) {
    S().windows.erase(layer);
    return nullptr;
  }
  e.hwnd = hwnd;
  S().byNative[hwnd] = layer;
  std::lock_guard<std::mutex> g(S().nativeOfMutex);
  S().nativeOf[layer] = hwnd;
  return &e;
}

void ForgetBlockWindow(HWND hwnd) {
  std::lock_guard<std::mutex> g(S().sessionMutex);
  if (S().session.blockWindow == hwnd) {
    S().session.blockWindow = nullptr;
    S().session.blockReasonHeld = false;
  }
}

// Destroys the native window once neither the presenter nor the publisher
// uses it.
void DestroyIfUnused(Layer layer) {
  auto it = S().windows.find(layer);
  if (it == S().windows.end() || it->second.presented || it->second.published) return;
  const HWND hwnd = it->second.hwnd;
  S().windows.erase(it);
  if (hwnd == nullptr) return;
  S().byNative.erase(hwnd);
  {
    std::lock_guard<std::mutex> g(S().nativeOfMutex);
    S().nativeOf.erase(layer);
  }
  ForgetBlockWindow(hwnd);
  ::DestroyWindow(hwnd);
}

void ToLayer(Layer layer, Input kind, int x = 0, int y = 0, unsigned key = 0) {
  if (S().hooks.input) S().hooks.input(layer, kind, x, y, key);
}

int PointX(LPARAM lParam) { return static_cast<short>(LOWORD(lParam)); }
int PointY(LPARAM lParam) { return static_cast<short>(HIWORD(lParam)); }

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto found = S().byNative.find(hwnd);
  if (found == S().byNative.end()) return ::DefWindowProcW(hwnd, message, wParam, lParam);
  const Layer layer = found->second;
  NativeWindow* e = Lookup(layer);
  if (e == nullptr) return ::DefWindowProcW(hwnd, message, wParam, lParam);

  if (message == RaiseMessage()) {
    if (!e->published || !e->deliver) return 0;
    Deliver deliver = e->deliver;  // the entry may go while the UI thread works
    return deliver(kRaiseRequest, 0, 0);
  }
  // Private messages are the only ones other processes may hand to the
  // window's procedure: they carry plain numbers. Messages of the system
  // carry pointers or act on the window itself; they stay here.
  if (message >= WM_USER && message <= 0xBFFF) {
    if (!e->published || !e->deliver) return 0;
    Deliver deliver = e->deliver;
    return deliver(message, wParam, static_cast<std::intptr_t>(lParam));
  }

  switch (message) {
    case WM_PAINT:
      if (const Painter paint = S().painter.load()) {
        paint(hwnd, e->pixels.empty() ? nullptr : e->pixels.data(), e->width, e->height);
        return 0;
      }
      break;  // never presented (a published window): the system validates it
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT covers everything
    case WM_MOUSEMOVE:
      if (!e->trackingLeave) {
        TRACKMOUSEEVENT track{};
        track.cbSize = sizeof track;
        track.dwFlags = TME_LEAVE;
        track.hwndTrack = hwnd;
        e->trackingLeave = ::TrackMouseEvent(&track) != FALSE;
      }
      ToLayer(layer, Input::Move, PointX(lParam), PointY(lParam));
      return 0;
    case WM_MOUSELEAVE:
      e->trackingLeave = false;
      ToLayer(layer, Input::Leave);
      return 0;
    case WM_LBUTTONDOWN:
      ::SetCapture(hwnd);
      ToLayer(layer, Input::LeftDown, PointX(lParam), PointY(lParam));
      return 0;
    case WM_LBUTTONUP:
      if (::GetCapture() == hwnd) ::ReleaseCapture();
      ToLayer(layer, Input::LeftUp, PointX(lParam), PointY(lParam));
      return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
      ToLayer(layer, message == WM_KEYDOWN ? Input::KeyDown : Input::KeyUp, 0, 0, static_cast<unsigned>(wParam));
      return 0;
    case WM_CLOSE:
      // The layer decides; the native window goes when the layer's does.
      ToLayer(layer, Input::Close);
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        ToLayer(layer, Input::Close);
        return 0;
      }
      break;
    case WM_DPICHANGED:
      // The layer draws at the new scale and places the window anew.
      if (S().hooks.dpiChanged) S().hooks.dpiChanged(layer, HIWORD(wParam));
      return 0;
    case WM_MOVE: {
      RECT r{};
      if (S().hooks.moved && ::GetWindowRect(hwnd, &r)) S().hooks.moved(layer, r.left, r.top);
      break;
    }
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE && S().hooks.activated) S().hooks.activated(layer);
      break;
    case WM_QUERYENDSESSION:
      return fu::CriticalWorkRunning() ? FALSE : TRUE;
    case WM_ENDSESSION:
      // The session ends even so (the user chose to end it anyway): the
      // system ends the process once this returns, or when its time is up.
      // A running transfer is waited for; the UI threads never wait for
      // this thread, so the transfer goes on meanwhile.
      if (wParam != FALSE && fu::CriticalWorkRunning()) {
        {
          std::lock_guard<std::mutex> g(S().sessionMutex);
          ++S().session.endSessionWaits;
        }
        while (fu::CriticalWorkRunning()) {
          if (S().hooks.pause) {
            S().hooks.pause(kCriticalWorkPeriodMs);
          } else {
            ::Sleep(kCriticalWorkPeriodMs);
          }
        }
        std::lock_guard<std::mutex> g(S().sessionMutex);
        --S().session.endSessionWaits;
      }
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

// ----- critical work

// The window that shows the shutdown block reason: a visible one, else any.
HWND BlockWindowCandidate() {
  HWND any = nullptr;
  for (auto& [layer, e] : S().windows) {
    if (e.hwnd == nullptr) continue;
    if (::IsWindowVisible(e.hwnd)) return e.hwnd;
    if (any == nullptr) any = e.hwnd;
  }
  return any;
}

void CheckCriticalWork() {
  const bool running = fu::CriticalWorkRunning();
  std::unique_lock<std::mutex> lock(S().sessionMutex);
  SessionState& s = S().session;
  if (running) {
    // The execution state belongs to this thread: set and cleared here.
    if (!s.keptAwake) s.keptAwake = ::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
    const HWND target = BlockWindowCandidate();
    if (target != nullptr && target != s.blockWindow) {
      if (s.blockReasonHeld && s.blockWindow != nullptr && ::IsWindow(static_cast<HWND>(s.blockWindow))) {
        ::ShutdownBlockReasonDestroy(static_cast<HWND>(s.blockWindow));
      }
      const std::u16string reason = fu::CriticalWorkReason();
      s.blockWindow = target;
      s.blockReasonTried = true;
      s.blockReasonHeld = ::ShutdownBlockReasonCreate(target, Wide(reason)) != FALSE;
      s.blockReasonError = s.blockReasonHeld ? 0 : ::GetLastError();
    }
    return;
  }
  if (s.keptAwake) {
    ::SetThreadExecutionState(ES_CONTINUOUS);
    s.keptAwake = false;
  }
  if (s.blockReasonHeld && s.blockWindow != nullptr && ::IsWindow(static_cast<HWND>(s.blockWindow))) {
    ::ShutdownBlockReasonDestroy(static_cast<HWND>(s.blockWindow));
  }
  const int waits = s.endSessionWaits;
  s = SessionState{};
  s.endSessionWaits = waits;
}

// ----- commands

void Drain() {
  for (;;) {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard<std::mutex> g(S().commandMutex);
      batch.swap(S().commands);
    }
    if (batch.empty()) return;
    for (auto& command : batch) command();
  }
}

void Queue(std::function<void()> command) {
  const HWND control = S().control.load();
  if (control == nullptr) return;
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> g(S().commandMutex);
    wasEmpty = S().commands.empty();
    S().commands.push_back(std::move(command));
  }
  // One wake for a batch: the native thread takes everything there is.
  if (wasEmpty) ::PostMessageW(control, kWakeMessage, 0, 0);
}

LRESULT CALLBACK ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kWakeMessage:
      Drain();
      return 0;
    case kStopMessage:
      ::PostQuitMessage(0);
      return 0;
    case kFlushMessage: {
      Drain();
      {
        std::lock_guard<std::mutex> g(S().flushMutex);
        S().flushDone = std::max<std::uint64_t>(S().flushDone, wParam);
      }
      S().flushCv.notify_all();
      return 0;
    }
    case WM_TIMER:
      if (wParam == kCriticalWorkTimer) {
        CheckCriticalWork();
        return 0;
      }
      break;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

void ThreadMain() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &ControlProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = kControlClass;
  ::RegisterClassExW(&wc);
  const HWND control = ::CreateWindowExW(0, kControlClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                         ::GetModuleHandleW(nullptr), nullptr);
  RaiseMessage();
  if (control != nullptr) ::SetTimer(control, kCriticalWorkTimer, kCriticalWorkPeriodMs, nullptr);
  {
    std::lock_guard<std::mutex> g(S().startMutex);
    S().control = control;
    S().started = true;
    S().startOk = control != nullptr;
  }
  S().startCv.notify_all();
  if (control == nullptr) return;
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);

  // The process ends: close the native windows while everything they use
  // still exists, then say so.
  std::vector<HWND> open;
  for (const auto& [layer, window] : S().windows) open.push_back(window.hwnd);
  for (HWND hwnd : open) ::DestroyWindow(hwnd);
  ::KillTimer(control, kCriticalWorkTimer);
  ::DestroyWindow(control);
}

DWORD WINAPI ThreadStart(LPVOID) {
  ThreadMain();
  return 0;
}

// At the end of the process (before the program's static objects go), the
// native thread closes its windows and ends instead of being cut off in the
// middle of a message. A thread that is busy for longer (handing a message
// to a UI thread that is no longer there) is left to the system.
void StopAtExit() {
  const HWND control = S().control.load();
  if (control == nullptr || S().thread == nullptr || !::PostMessageW(control, kStopMessage, 0, 0)) return;
  ::WaitForSingleObject(S().thread, kStopWaitMs);  // until the thread has fully ended
}

}  // namespace

void SetPainter(Painter painter) { S().painter.store(painter); }

bool Start(Hooks hooks) {
  std::unique_lock<std::mutex> lock(S().startMutex);
  static bool launched = false;
  if (!launched) {
    launched = true;
    S().hooks = std::move(hooks);
    // Lives as long as the process, like the windows it owns; at the end of
    // the process it is stopped and waited for.
    S().thread = ::CreateThread(nullptr, 0, &ThreadStart, nullptr, 0, nullptr);
    if (S().thread == nullptr) {
      S().started = true;
      return false;
    }
    std::atexit(&StopAtExit);
  }
  S().startCv.wait(lock, [] { return S().started; });
  return S().startOk;
}

namespace {

std::shared_ptr<PendingPixels> PendingOf(Layer layer, bool make) {
  std::lock_guard<std::mutex> g(S().pendingMutex);
  std::shared_ptr<PendingPixels>& p = S().pending[layer];
  if (!p && make) p = std::make_shared<PendingPixels>();
  return p;
}

// COLORREF 0x00BBGGRR and pixels 0x00RRGGBB: red and blue change places.
std::uint32_t SwapRedBlue(std::uint32_t c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

void RaiseNow(NativeWindow* e) {
  const bool front = ::SetForegroundWindow(e->hwnd) != FALSE;
  ::BringWindowToTop(e->hwnd);
  if (front && ::GetForegroundWindow() == e->hwnd) {
    // The keyboard focus is handed to the window anew: when the system
    // already counted the window as the foreground, the step above changed
    // nothing, yet under Wine the X server may have given the focus to
    // another program's window meanwhile.
    ::SetFocus(nullptr);
    ::SetFocus(e->hwnd);
  }
  if (!front) {
    // The system keeps the foreground for the user's current program: the
    // taskbar button flashes until the user comes.
    FLASHWINFO flash{};
    flash.cbSize = sizeof flash;
    flash.hwnd = e->hwnd;
    flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
    ::FlashWindowEx(&flash);
  }
}

void ShowIfPainted(NativeWindow* e) {
  if (!e->wantShown || !e->painted || ::IsWindowVisible(e->hwnd)) return;
  ::ShowWindow(e->hwnd, SW_SHOW);
  if (e->raiseWhenShown) {
    e->raiseWhenShown = false;
    RaiseNow(e);
  }
}

// Takes what the layer painted since the last time into the window's pixels
// and has the system repaint that part.
void ShowPending(Layer layer) {
  NativeWindow* e = Lookup(layer);
  const std::shared_ptr<PendingPixels> pending = PendingOf(layer, false);
  if (e == nullptr || !pending) return;  // a window not made yet keeps its pixels until it is
  static PendingPixels::Frame frame;  // the native thread's
  if (!pending->Take(&frame)) return;
  // The colour key first, so that it never shows.
  const std::uint32_t keyColor = SwapRedBlue(frame.keyPixel);
  if (!e->attributesSet || e->hasKey != frame.hasKey || (frame.hasKey && e->key != keyColor)) {
    if (frame.hasKey) {
      ::SetLayeredWindowAttributes(e->hwnd, keyColor, 255, LWA_COLORKEY);
    } else {
      ::SetLayeredWindowAttributes(e->hwnd, 0, 255, LWA_ALPHA);
    }
    e->attributesSet = true;
    e->hasKey = frame.hasKey;
    e->key = keyColor;
  }
  if (e->width != frame.width || e->height != frame.height) {
    e->pixels.assign(static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height), 0);
    e->width = frame.width;
    e->height = frame.height;
  }
  const PixelRect& r = frame.rect;
  for (int y = r.top; y < r.bottom; ++y) {
    std::copy_n(frame.pixels.data() + static_cast<std::size_t>(y - r.top) * r.Width(), r.Width(),
                e->pixels.data() + static_cast<std::size_t>(y) * e->width + r.left);
  }
  if (frame.pixels.capacity() > (std::size_t{1} << 17)) frame.pixels = {};  // a whole picture is not kept twice
  e->painted = true;
  if (!r.Empty()) {
    const RECT changed{r.left, r.top, r.right, r.bottom};
    ::InvalidateRect(e->hwnd, &changed, FALSE);
  }
  ShowIfPainted(e);
  ::UpdateWindow(e->hwnd);
}

}  // namespace

void Show(Layer layer, const WindowLook& look, bool visible) {
  Queue([layer, look, visible] {
    NativeWindow* e = visible ? Ensure(layer, look) : Lookup(layer);
    if (e == nullptr) return;
    e->presented = true;
    e->wantShown = visible;
    if (!visible) {
      e->raiseWhenShown = false;
      ::ShowWindow(e->hwnd, SW_HIDE);
      return;
    }
    ShowPending(layer);
    ShowIfPainted(e);
  });
}

void Place(Layer layer, const WindowLook& look) {
  Queue([layer, look] {
    NativeWindow* e = Ensure(layer, look);
    if (e == nullptr) return;
    e->presented = true;
    ::SetWindowPos(e->hwnd, nullptr, look.x, look.y, std::max(look.width, 0), std::max(look.height, 0),
                   SWP_NOZORDER | SWP_NOACTIVATE);
  });
}

void Present(Layer layer, const std::uint32_t* pixels, int width, int height, int left, int top, int right,
             int bottom, bool hasKey, std::uint32_t keyColor) {
  if (pixels == nullptr || width <= 0 || height <= 0) return;
  const std::shared_ptr<PendingPixels> pending = PendingOf(layer, true);
  // One command for whatever comes until the native thread takes it.
  if (pending->Put(pixels, width, height, PixelRect{left, top, right, bottom}, hasKey, SwapRedBlue(keyColor))) {
    Queue([layer] { ShowPending(layer); });
  }
}

void Raise(Layer layer) {
  Queue([layer] {
    NativeWindow* e = Lookup(layer);
    if (e == nullptr) return;
    if (!::IsWindowVisible(e->hwnd)) {
      // Shown but not painted yet: it comes to the front when it appears.
      if (e->wantShown) e->raiseWhenShown = true;
      return;
    }
    RaiseNow(e);
  });
}

bool BeginMove(Layer layer, int x, int y) {
  const int button = ::GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  if ((::GetAsyncKeyState(button) & 0x8000) == 0) return false;
  Queue([layer, x, y] {
    NativeWindow* e = Lookup(layer);
    if (e == nullptr) return;
    // The caption's drag: the system's move loop follows the pointer until
    // the button goes up (the window reports where it went, WM_MOVE).
    ::ReleaseCapture();
    ::SendMessageW(e->hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, MAKELPARAM(x, y));
  });
  return true;
}

bool PointerPosition(int* x, int* y) {
  POINT p{};
  if (!::GetCursorPos(&p)) return false;
  *x = p.x;
  *y = p.y;
  return true;
}

bool WorkAreaAt(int x, int y, int* left, int* top, int* right, int* bottom) {
  const HMONITOR monitor = ::MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !::GetMonitorInfoW(monitor, &info)) return false;
  *left = info.rcWork.left;
  *top = info.rcWork.top;
  *right = info.rcWork.right;
  *bottom = info.rcWork.bottom;
  return true;
}

void SetTitle(Layer layer, std::u16string title) {
  Queue([layer, title = std::move(title)] {
    if (NativeWindow* e = Lookup(layer)) ::SetWindowTextW(e->hwnd, Wide(title));
  });
}

void Destroyed(Layer layer) {
  {
    std::lock_guard<std::mutex> g(S().pendingMutex);
    S().pending.erase(layer);
  }
  Queue([layer] {
    auto it = S().windows.find(layer);
    if (it == S().windows.end()) return;
    it->second.presented = false;
    DestroyIfUnused(layer);
  });
}

void Publish(Layer layer, const WindowLook& look, Deliver deliver) {
  Queue([layer, look, deliver = std::move(deliver)]() mutable {
    NativeWindow* e = Ensure(layer, look);
    if (e == nullptr) return;
    e->published = true;
    e->deliver = std::move(deliver);
    ::SetWindowTextW(e->hwnd, Wide(look.title));
  });
}

void Unpublish(Layer layer) {
  Queue([layer] {
    auto it = S().windows.find(layer);
    if (it == S().windows.end()) return;
    it->second.published = false;
    it->second.deliver = nullptr;
    DestroyIfUnused(layer);
  });
}

std::uintptr_t FindOther(const char16_t* className, const char16_t* title) {
  const DWORD me = ::GetCurrentProcessId();
  for (HWND h = nullptr; (h = ::FindWindowExW(nullptr, h, Wide(className), Wide(title))) != nullptr;) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(h, &process);
    if (process == me) continue;
    std::lock_guard<std::mutex> g(S().proxyMutex);
    auto it = std::find(S().proxies.begin(), S().proxies.end(), h);
    if (it == S().proxies.end()) it = S().proxies.insert(S().proxies.end(), h);
    return kProxyBase + static_cast<std::uintptr_t>(it - S().proxies.begin());
  }
  return 0;
}

namespace {

HWND NativeOfProxy(std::uintptr_t proxy) {
  std::lock_guard<std::mutex> g(S().proxyMutex);
  if (proxy < kProxyBase || proxy - kProxyBase >= S().proxies.size()) return nullptr;
  return S().proxies[proxy - kProxyBase];
}

}  // namespace

bool IsProxy(std::uintptr_t handle) { return NativeOfProxy(handle) != nullptr; }

namespace {

std::intptr_t SendNative(std::uintptr_t proxy, UINT message, WPARAM wParam, LPARAM lParam, bool* delivered) {
  bool answered = false;
  DWORD_PTR result = 0;
  const HWND target = NativeOfProxy(proxy);
  if (target != nullptr && ::IsWindow(target)) {
    answered = ::SendMessageTimeoutW(target, message, wParam, lParam, SMTO_NORMAL | SMTO_ABORTIFHUNG, kAnswerLimitMs,
                                     &result) != 0;
  }
  if (delivered != nullptr) *delivered = answered;
  return answered ? static_cast<std::intptr_t>(result) : 0;
}

}  // namespace

std::intptr_t SendToOther(std::uintptr_t proxy, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                          bool* delivered) {
  // Only private messages leave the process: the system would carry the
  // pointer parameters of its own messages (texts, structures) between the
  // processes, reading or writing our memory at whatever address they hold.
  if (message < WM_USER || message > 0xBFFF) {
    if (delivered != nullptr) *delivered = false;
    return 0;
  }
  return SendNative(proxy, message, wParam, lParam, delivered);
}

bool RaiseOther(std::uintptr_t proxy) {
  const HWND target = NativeOfProxy(proxy);
  if (target == nullptr || !::IsWindow(target)) return false;
  DWORD process = 0;
  ::GetWindowThreadProcessId(target, &process);
  // Our right to the foreground passes to the peer, which raises its window.
  if (process != 0) ::AllowSetForegroundWindow(process);
  bool delivered = false;
  const std::intptr_t handled = SendNative(proxy, RaiseMessage(), 0, 0, &delivered);
  return delivered && handled != 0;
}

void Flush() {
  const HWND control = S().control.load();
  if (control == nullptr) return;
  std::unique_lock<std::mutex> lock(S().flushMutex);
  const std::uint64_t ticket = ++S().flushIssued;
  if (!::PostMessageW(control, kFlushMessage, static_cast<WPARAM>(ticket), 0)) return;
  S().flushCv.wait(lock, [ticket] { return S().flushDone >= ticket; });
}

void* NativeWindowOf(Layer layer) {
  std::lock_guard<std::mutex> g(S().nativeOfMutex);
  auto it = S().nativeOf.find(layer);
  return it == S().nativeOf.end() ? nullptr : it->second;
}

void CheckCriticalWorkNow() { Queue([] { CheckCriticalWork(); }); }

SessionState GetSessionState() {
  std::lock_guard<std::mutex> g(S().sessionMutex);
  return S().session;
}

}  // namespace fu::ui::native
