// The native side of the window system on Windows: one thread of its own
// owns every native window of the process and pumps their messages.
//
// Each top-level window of the layer that is shown or published has one
// native window: a popup of the layer window's class name and title, layered
// so that a colour key can cut it out. The presenter shows, places and draws
// it; publishing makes it findable by ::FindWindowW of other processes, and
// the private messages (WM_USER to 0xBFFF) that arrive at it are handed to
// the window's `Deliver`.
//
// The layer's UI threads never wait for the native thread: everything they
// ask for is queued (a locked command queue, and a message to a message-only
// control window wakes the native thread). The native thread in turn waits
// for a UI thread while it hands over a message from another process, so a
// UI thread waiting for it could deadlock.
//
// This header uses plain C++ types only: the bridge files include the
// layer's headers, native_host.cpp includes <windows.h>; never both.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fu::ui::native {

// A layer window handle, as a number.
using Layer = std::uintptr_t;

enum class Input { Move, LeftDown, LeftUp, Leave, KeyDown, KeyUp, Close };

struct Hooks {
  // Native input for a layer window; (x, y) in its client coordinates, key a
  // virtual-key code. Called on the native thread; must not block.
  std::function<void(Layer, Input, int x, int y, unsigned key)> input;
  // The native window of a layer window became the active window.
  std::function<void(Layer)> activated;
  // The native window moved (the user dragged it); (x, y) is its new
  // top-left corner on the screen. Called on the native thread.
  std::function<void(Layer, int x, int y)> moved;
  // The native window went to a monitor of another DPI (WM_DPICHANGED).
  std::function<void(Layer, int dpi)> dpiChanged;
  // A pause of the program's clock (platform/clock.h), for the native
  // thread's own waits.
  std::function<void(unsigned ms)> pause;
};

// Starts the native thread (once) with the hooks of the first call. False
// when the native windows cannot be made (then nothing else does anything).
bool Start(Hooks hooks);

// How a native window that the presenter shows is painted (WM_PAINT):
// `window` is its HWND, `pixels` its newest picture (width * height,
// 0x00RRGGBB, top row first; null before the first). Set by the presenter
// (PaintFromPixels) before it shows a window; without one, as in a program
// that has no presenter, the system only validates the window. Any thread.
using Painter = void (*)(void* window, const std::uint32_t* pixels, int width, int height);
void SetPainter(Painter painter);

// The presenter's part of the native side (native_paint.cpp, built with the
// presenter: the only GDI calls of the native side).
// Its Painter: the pixels where they reach, black elsewhere (a window
// grown before its next picture).
void PaintFromPixels(void* window, const std::uint32_t* pixels, int width, int height);
// The DPI of the monitor at (or nearest to) a screen point (96 when the
// system cannot tell). Any thread.
int DpiAt(int x, int y);

// What a native window shows of its layer window: class, title and place.
struct WindowLook {
  std::u16string className;
  std::u16string title;
  int x = 0, y = 0, width = 0, height = 0;  // screen coordinates
};

// Presenter side; any thread, queued. The native window is created by the
// first call that needs it.
void Show(Layer layer, const WindowLook& look, bool visible);
void Place(Layer layer, const WindowLook& look);
// The layer window's pixels now: 32-bit 0x00RRGGBB, `width` per row, top row
// first, of which the rectangle (left, top) to (right, bottom) is what may
// differ from the last call; keyColor is a COLORREF. Copies what changed
// and returns; the native thread shows it at its own pace (changes that
// come faster are shown together, invalidating only what changed). A
// shown window appears once its first pixels are there.
void Present(Layer layer, const std::uint32_t* pixels, int width, int height, int left, int top, int right,
             int bottom, bool hasKey, std::uint32_t keyColor);
void Raise(Layer layer);
// The system moves the window with the pointer from a left press at (x, y)
// on the screen until the button goes up, as it does for a caption. False
// (nothing queued) when the left button is not down any more.
bool BeginMove(Layer layer, int x, int y);

// The screen; any thread, not queued.
bool PointerPosition(int* x, int* y);
// The work area of the monitor at (or nearest to) a screen point.
bool WorkAreaAt(int x, int y, int* left, int* top, int* right, int* bottom);
void SetTitle(Layer layer, std::u16string title);
void Destroyed(Layer layer);

// What Deliver receives when another process asks for the window to come to
// the front (kept equal to xproc::kRaiseMessage).
constexpr std::uint32_t kRaiseRequest = 0x00010001;
// How long a message to another process waits for its answer (kept equal to
// xproc::kAnswerLimitMs).
constexpr std::uint32_t kAnswerLimitMs = 5000;
using Deliver = std::function<std::intptr_t(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)>;

// Cross-process side; any thread, queued.
void Publish(Layer layer, const WindowLook& look, Deliver deliver);
void Unpublish(Layer layer);

// A top-level native window of another process with this class and title (a
// null argument matches any), as a proxy handle: the same value for the same
// native window every time; 0 when there is none. Any thread, not queued.
std::uintptr_t FindOther(const char16_t* className, const char16_t* title);
bool IsProxy(std::uintptr_t handle);
// Sends a private message (WM_USER to 0xBFFF) to the window behind a proxy
// and waits for its answer, at most kAnswerLimitMs (less when the system
// already sees the peer's thread as hung). *delivered tells whether the peer
// answered. Other messages are
// not sent (0, not delivered): the system would carry their pointer
// parameters between the processes.
std::intptr_t SendToOther(std::uintptr_t proxy, std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam, bool* delivered);
// Lets the owner of the window take the foreground and asks it to raise the
// window. True when the owner handled the request.
bool RaiseOther(std::uintptr_t proxy);

// For tests and tools.
// Waits until the native thread has handled everything queued or posted to
// it before the call. Never call it from a thread the native thread may be
// handing a message to.
void Flush();
// The native window (an HWND) of a layer window, or nullptr.
void* NativeWindowOf(Layer layer);
// Asks the native thread to look at the critical work now instead of at its
// next tick.
void CheckCriticalWorkNow();
struct SessionState {
  bool keptAwake = false;         // SetThreadExecutionState holds the system
  bool blockReasonTried = false;  // ShutdownBlockReasonCreate was called
  bool blockReasonHeld = false;   // ... and succeeded
  unsigned long blockReasonError = 0;  // its error when it failed
  void* blockWindow = nullptr;    // the native window it was called for
  int endSessionWaits = 0;        // WM_ENDSESSION waits for the work's end now
};
SessionState GetSessionState();

}  // namespace fu::ui::native
