// CFlashUpgradeDlg: the application's main window object.
//
// It holds the device state (the keyboard's link, the versions it reported,
// its model code), finds the keyboard when it is constructed and again when
// its window is initialised, and shows the one screen the user works with
// (ShowMainScreen: keyboard missing, firmware current, or the upgrade
// offer). Its own window stays disabled and hidden while a screen is up;
// it becomes visible only when a keyboard opened but stayed silent, and then
// asks the user to plug the keyboard in again, waiting for its arrival of
// either identity (the window manager's close ends the program then).
//
// Whenever this copy is busy with the keyboard, a window titled
// "ZP Flash Upgrade" answers the instance question, so that a second copy
// steps aside: a screen, this window once it exists, and before that a
// hidden stand-in while the first detection runs.
#pragma once

#include <string>

#include "device/device_commands.h"
#include "device/hid_device.h"
#include "firmware/version.h"
#include "engine/keyboard_finder.h"
#include "platform/afxwin.h"
#include "upgrade/upgrade_dlg.h"

namespace fu {

class CFlashUpgradeDlg : public CDialog, public UpgradeOwner {
 public:
  static constexpr UINT IDD = 665;
  static constexpr WORD kScreenBackground = 648;

  explicit CFlashUpgradeDlg(CWnd* parent = nullptr);
  ~CFlashUpgradeDlg() override;

  // Finds, opens, unlocks and asks the keyboard (keyboard_finder.h), then
  // shows the screen.
  void DetectKeyboard();
  // Builds the screen for the keyboard's record (nullptr: none found) and
  // runs it.
  void ShowMainScreen(DeviceLink* record);

  // ----- UpgradeOwner / FirmwareHost
  BYTE ModelCode() const override { return m_modelCode; }
  FirmwareVersion PreviousVersion() const override { return m_previousVersion; }
  FirmwareVersion PackageVersion() const override { return m_packageVersion; }
  CommandScratchSpan CommandScratch() override { return CommandScratchSpan(m_commandScratch); }
  DeviceLink* KeyboardLink() override { return &m_keyboardRecord; }
  void UpdateWindow() override;
  FirmwareVersion DeviceVersion() const override { return m_deviceVersion; }
  void ReconnectKeyboard(DWORD delayMs) override;
  CWnd* NoticeWindow() override { return this; }
  std::u16string KeyboardSerial() const override { return m_keyboardSerial; }

  // ----- window
  BOOL OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override {}
  // The window manager's close: ends the program while no screen runs (the
  // waiting window).
  void OnClose() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // ----- device state (read by tests)
  DeviceLink m_mouseRecord;
  DeviceLink m_keyboardRecord;
  BYTE m_commandScratch[kCommandScratchSize] = {};
  FirmwareVersion m_packageVersion;
  FirmwareVersion m_deviceVersion{};
  BYTE m_modelCode = 0;
  FirmwareVersion m_previousVersion{};
  // The serial number the keyboard gave at the last detection that read
  // one; empty when it could not be read.
  std::u16string m_keyboardSerial;

 protected:
  BOOL OnDeviceChange(UINT eventType, DWORD_PTR data) override;
  BOOL OnEraseBkgnd(CDC* dc) override;
  void OnPaint() override;

 private:
  void PostQuit();

  void CloseStandIn();

  int m_screensRunning = 0;  // screens of ShowMainScreen now running
  HWND m_standIn = nullptr;  // the title's stand-in during the first detection

  CBitmap m_background;  // never given an image
};

// The one line the main window shows while it waits for the keyboard.
inline constexpr const WCHAR* kReplugLine = u"Unplug the keyboard and plug it in again.";

}  // namespace fu
