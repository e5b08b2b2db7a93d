// Windows, messages and dialogs (the USER32 part of the layer).
//
// Only the first declarations exist so far; the window system fills in the
// rest of this header.
#pragma once

#include "platform/win32types.h"

namespace fu {

constexpr UINT WM_USER = 0x0400;

// Finds a top-level window by class name and title (either may be null to
// match any), in this process or another process of the same user.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
// Sends a message and waits for the answer of the window's thread.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace fu
