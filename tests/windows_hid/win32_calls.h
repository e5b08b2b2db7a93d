// The few system calls the Windows HID tests make themselves. They live in
// win32_calls.cpp, the one file of these tests that sees the system headers
// (their macros clash with the layer's constant names).
#pragma once

#include <string>

#include "platform/win32types.h"

namespace fu::test {

// ::SendMessageW(WM_DEVICECHANGE, event, record) to a window of this process.
LRESULT SendDeviceChange(HWND window, WPARAM event, const void* record);
bool WindowExists(HWND window);
// Sets or clears (value nullptr) a variable of the C runtime's environment.
void SetEnvironment(const char* name, const char* value);

}  // namespace fu::test
