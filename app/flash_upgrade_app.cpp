#include "app/flash_upgrade_app.h"

#include "app/flash_upgrade_dlg.h"
#include "app/settings.h"
#include "companion/instance.h"
#include "i18n/translation.h"
#include "platform/ui_host.h"

namespace fu {

void CFlashUpgradeApp::ReadSettings() { ::fu::ReadSettings(); }

LONG CFlashUpgradeApp::SaveSettings() { return ::fu::SaveSettings(); }

BOOL CFlashUpgradeApp::InitInstance() {
  INITCOMMONCONTROLSEX controls{8, 0xFF};
  InitCommonControlsEx(&controls);

  InitLanguageTable(12);
  SetLanguageSlot(0, 2052, 4008);
  SetLanguageSlot(2, 1033, 4000);
  SelectLanguage();

  // A running copy comes to the front; this one ends (and so does the
  // desktop's feedback of its launch).
  if (BringRunningCopyForward()) {
    EndStartupFeedback();
    return FALSE;
  }

  CreateMarkerWindow(AfxGetInstanceHandle());

  CWinApp::InitInstance();
  AfxEnableControlContainer();
  SetRegistryKey(u"Local AppWizard-Generated Applications");

  // A screen of a running copy owned by a main window: ask that window.
  if (HWND found = FindWindowW(nullptr, TranslateText(kMainWindowTitle)); found != nullptr) {
    HWND parent = GetParent(found);
    if (AnswersAsRunningCopy(parent)) {
      SetForegroundWindow(parent);
      EndStartupFeedback();
      return FALSE;
    }
  }

  CFlashUpgradeDlg dialog(nullptr);
  m_pMainWnd = &dialog;
  ReadSettings();
  ApplyTranslationFont();
  if (dialog.DoModal() == IDOK) SaveSettings();
  dialog.DestroyWindow();
  m_pMainWnd = nullptr;
  return FALSE;
}

}  // namespace fu
