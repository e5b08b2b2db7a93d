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

}  // namespace fu
