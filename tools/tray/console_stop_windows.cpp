// fu-tray on Windows: the console's stop requests (Ctrl+C, Ctrl+Break, the
// console closing) end the program the way a close of its window does.
#include <windows.h>

namespace {

void (*g_stop)() = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      if (g_stop != nullptr) g_stop();
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

bool CallOnConsoleStop(void (*stop)()) {
  g_stop = stop;
  return ::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE) != FALSE;
}
