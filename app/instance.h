// The single-instance handshake every copy of the program shares.
//
// A running copy has a hidden marker window and shows its screens under the
// title "ZP Flash Upgrade". A starting copy that finds them asks the screen
// the instance question and, when the answer is the instance answer, brings
// that screen to the front and ends.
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

}  // namespace fu
