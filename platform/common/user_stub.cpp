// Placeholder until the window system lands: no window is ever found.
#include "platform/user.h"

namespace fu {

HWND FindWindowW(LPCWSTR, LPCWSTR) { return nullptr; }
LRESULT SendMessageW(HWND, UINT, WPARAM, LPARAM) { return 0; }

}  // namespace fu
