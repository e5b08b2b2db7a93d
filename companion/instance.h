// The single-instance handshake every copy of the program shares, the
// window program and the command-line program alike.
//
// A running copy has a hidden marker window and a window titled
// "ZP Flash Upgrade" that answers the instance question (the window
// program: its screens; the command-line program: a hidden window of its
// own). A starting window program that finds them asks that window the
// instance question and, when the answer is the instance answer, brings it
// to the front and ends; the command-line program refuses to run.
#pragma once

#include "platform/user.h"
#include "platform/win32types.h"

namespace fu {

inline constexpr const WCHAR* kMarkerClassName = u"ZP_Flash_Upgrade_UI";
inline constexpr const WCHAR* kMarkerWindowTitle = u"ZP Flash Upgrade UI";
inline constexpr const WCHAR* kMainWindowTitle = u"ZP Flash Upgrade";

// The instance question: wParam 0, lParam 0.
constexpr UINT kInstanceQuestion = WM_USER + 101;  // 1125
// What a running copy answers to it.
constexpr LRESULT kInstanceAnswer = 0x5A50F1A5;

// Whether the window answers the instance question with the instance answer.
bool AnswersAsRunningCopy(HWND window);

// The window of a running copy: the marker window exists and the window
// titled "ZP Flash Upgrade" answers the instance question. nullptr when
// there is none.
HWND FindRunningCopy();

// Brings a running copy's window to the front (FindRunningCopy); false when
// there is none.
bool BringRunningCopyForward();

// Whether another copy runs: its marker window exists. A copy busy with the
// keyboard may not answer the instance question at once (the window
// program during its first detection), but its marker is there from its
// start to its end; the command-line program goes by it.
bool AnotherCopyRuns();

// Creates this copy's hidden marker window (class "ZP_Flash_Upgrade_UI",
// title "ZP Flash Upgrade UI", WS_POPUP, never shown). It lives as long as
// the process, or until the caller destroys it.
HWND CreateMarkerWindow(HINSTANCE instance);

}  // namespace fu
