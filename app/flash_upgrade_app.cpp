#include "app/flash_upgrade_app.h"

#include "app/flash_upgrade_dlg.h"
#include "app/instance.h"
#include "app/settings.h"
#include "i18n/translation.h"

namespace fu {
namespace {

LRESULT MarkerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// The hidden window by which other copies recognise this one. It lives as
// long as the process.
void CreateMarkerWindow(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = 48;
  wc.style = 0;
  wc.lpfnWndProc = &MarkerWindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kMarkerClassName;
  RegisterClassExW(&wc);
  HWND marker = CreateWindowExW(0, kMarkerClassName, kMarkerWindowTitle, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                instance, nullptr);
  if (marker != nullptr) ::fu::UpdateWindow(marker);
}

bool AnswersAsRunningCopy(HWND window) {
  return window != nullptr && SendMessageW(window, kInstanceQuestion, 0, 0) == kInstanceAnswer;
}

}  // namespace

bool BringRunningCopyForward() {
  if (FindWindowW(kMarkerClassName, kMarkerWindowTitle) == nullptr) return false;
  HWND screen = FindWindowW(nullptr, kMainWindowTitle);
  if (!AnswersAsRunningCopy(screen)) return false;
  SetForegroundWindow(screen);
  return true;
}

void CFlashUpgradeApp::ReadSettings() { ::fu::ReadSettings(); }

LONG CFlashUpgradeApp::SaveSettings() { return ::fu::SaveSettings(); }

BOOL CFlashUpgradeApp::InitInstance() {
  INITCOMMONCONTROLSEX controls{8, 0xFF};
  InitCommonControlsEx(&controls);

  InitLanguageTable(12);
  SetLanguageSlot(0, 2052, 4008);
  SetLanguageSlot(2, 1033, 4000);
  SelectLanguage();

  if (BringRunningCopyForward()) return FALSE;

  CreateMarkerWindow(AfxGetInstanceHandle());

  CWinApp::InitInstance();
  AfxEnableControlContainer();
  SetRegistryKey(u"Local AppWizard-Generated Applications");

  // A screen of a running copy owned by a main window: ask that window.
  if (HWND found = FindWindowW(nullptr, TranslateText(kMainWindowTitle)); found != nullptr) {
    HWND parent = GetParent(found);
    if (AnswersAsRunningCopy(parent)) {
      SetForegroundWindow(parent);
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
