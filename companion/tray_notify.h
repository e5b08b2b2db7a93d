// The notice to the companion tray application.
#pragma once

#include "platform/win32types.h"

namespace fu {

// Sends WM_USER + code, both parameters 0, to the companion's window
// ("FlashUpgradeTrayClass" / "FlashUpgradeTrayHwnd") when it runs, and waits
// for it to be handled. Without the companion it returns at once.
void NotifyTrayWindow(DWORD code);

}  // namespace fu
