// How top-level windows reach the screen (the presenter), and what tests
// need to look at windows and drive them as a user would.
//
// Presenters:
//  - X11: each visible top-level window is an X window; the colour key of a
//    layered window is cut out with the XShape extension; pointer and keys
//    become the layer's messages; the close request becomes WM_CLOSE.
//  - Win32: each top-level window is a native layered popup window whose
//    colour key is cut out by the system; native mouse and keyboard
//    messages become the layer's input.
//  - headless: windows exist only in memory; tests read their pixels and
//    feed input with the Simulate* calls below.
// The choice is made once, at the first top-level window: the setting
// FLASHUPGRADE_PRESENTER=headless forces the headless presenter; otherwise
// the platform's native one is used (on linux only when a display is
// reachable: DISPLAY set and the connection opens), the headless presenter
// when it cannot be.
#pragma once

#include <string>

#include "platform/gdi.h"
#include "platform/user.h"

namespace fu {

enum class PresenterKind { Headless, X11, Win32 };

// The presenter in use (chooses it when none is chosen yet).
PresenterKind ActivePresenterKind();
// Chooses the headless presenter; false when another one is already in use.
bool UseHeadlessPresenter();

// The desktop's feedback of this program's launch (the startup
// notification of DESKTOP_STARTUP_ID) ends, for a program that ends without
// showing a window (a copy that stepped aside). Does nothing when the
// program was not launched with one; a shown window ends it by itself.
void EndStartupFeedback();

// The scale (1 to 4) a top-level window made now takes: that of the screen
// under the pointer (FLASHUPGRADE_SCALE forces one). Any thread; for what
// is readied ahead of a window (PrepareFontW).
int ScaleOfNewWindows();

// The headless presenter's screen: the work area it reports and where its
// pointer is (tests). Without one it knows no screen, and dialogs open
// where their templates place them.
void SetHeadlessScreen(const RECT& workArea, POINT pointer);
void ClearHeadlessScreen();

// The current pixels of a window's client area (for a child: its part of the
// top-level window's pixels), after what waits to be painted is painted.
// False for an unknown window and for one whose top-level window was never
// painted while shown (there is no picture of it yet).
bool CopyWindowPixels(HWND window, Surface* out);
// The same, written as a PNG file.
bool SaveWindowPng(HWND window, const std::string& path);

// Input as a presenter delivers it, for the top-level window `window`, with
// (x, y) in its client coordinates. The event is queued to the window's
// thread and routed there like real input (hit testing, capture, hover
// tracking, focus). Any thread.
enum class PointerAction { Move, LeftDown, LeftUp };
bool SimulatePointer(HWND window, PointerAction action, int x, int y);
bool SimulateKey(HWND window, UINT virtualKey, bool down);
// The close request of the window manager (WM_CLOSE).
bool SimulateCloseRequest(HWND window);

}  // namespace fu
