// CFlashUpgradeApp: the application object and its start-up.
#pragma once

#include "platform/afxwin.h"

namespace fu {

class CFlashUpgradeApp : public CWinApp {
 public:
  CFlashUpgradeApp() : CWinApp(nullptr) {}

  // Prepares the languages, steps aside for a running copy, runs the main
  // dialog (whose construction already shows the screen) and returns FALSE
  // on every path: the program then ends.
  BOOL InitInstance() override;

  // The machine-wide settings (app/settings.h).
  void ReadSettings();
  LONG SaveSettings();
};

// Step 3 of start-up: a running copy (marker window, a screen titled
// "ZP Flash Upgrade" answering the instance question) is brought to the
// front. True when one was found.
bool BringRunningCopyForward();

}  // namespace fu
