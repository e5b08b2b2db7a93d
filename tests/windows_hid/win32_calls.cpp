/*
 * Casts window handles to the system's own type to send a message or look up a window, and sets
 * variables in the C runtime's environment.
 */
#include "win32_calls.h"

#include <cstdlib>

#include <windows.h>

namespace fu::test {

LRESULT SendDeviceChange(HWND window, WPARAM event, const void* record) {
  return ::SendMessageW(reinterpret_cast<::HWND>(window), WM_DEVICECHANGE, event,
                        reinterpret_cast<::LPARAM>(record));
}

bool WindowExists(HWND window) { return ::IsWindow(reinterpret_cast<::HWND>(window)) != 0; }

void SetEnvironment(const char* name, const char* value) {
  _putenv_s(name, value != nullptr ? value : "");
}

}  // namespace fu::test
