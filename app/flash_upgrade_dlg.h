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
// steps aside: a screen, this window, and while a detection blocks the UI
// thread a hidden window answering from a thread of its own
// (companion/presence.h). A keyboard another program is using (its lock is
// taken, by another copy, flash-upgrade-cli, another user) makes this copy
// step aside as for a second copy.
#pragma once

#include <memory>
#include <string>

#include "skin/bitmap_message_box.h"
#include "skin/hover_button.h"
#include "device/device_commands.h"
#include "device/hid_device.h"
#include "firmware/version.h"
#include "engine/keyboard_finder.h"
#include "platform/afxwin.h"
#include "companion/presence.h"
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
  // The screen for a keyboard that is there but that this user may not
  // open (the not-found screen's layout, saying so and what to do).
  void ShowNoAccessScreen();

  // The waiting window's texts (slots 1 to 4 as on the screens; null before
  // it waits).
  LPCWSTR WaitingText(int slot) { return m_waitingSlots[slot].text.load(); }
  bool IsWaiting() const { return m_waiting; }

  // ----- UpgradeOwner (the device state is the engine's KeyboardState)
  void UpdateWindow() override;
  CWnd* NoticeWindow() override { return this; }

  // ----- window
  BOOL OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override {}
  // The window manager's close: ends the program while no screen runs (the
  // waiting window).
  void OnClose() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  // ----- device state besides the keyboard's (KeyboardState)
  DeviceLink m_mouseRecord;

 protected:
  BOOL OnDeviceChange(UINT eventType, DWORD_PTR data) override;
  BOOL OnEraseBkgnd(CDC* dc) override;
  void OnPaint() override;

 private:
  enum class Form { NotFound, NoAccess, Offer, UpToDate };
  void ShowScreen(Form form, DeviceLink* record);
  void PostQuit();
  // The keyboard opened but did not answer: the window becomes the waiting
  // window (shown by its modal run when it falls idle).
  void BecomeWaitingWindow();

  // The window carrying the title during a detection goes; the main window
  // takes the title back when no screen runs.
  void ClosePresence();

  int m_screensRunning = 0;  // screens of ShowMainScreen now running
  bool m_steppedAside = false;  // another program uses the keyboard: this copy ends
  bool m_quitPosted = false;
  // The screen a start-up shows while its detection takes long (it outlives
  // the presence that shows it).
  std::unique_ptr<PresenceFace> m_lookingFace;
  // While a detection runs, and after a start-up's silent one until the
  // waiting window has shown.
  std::unique_ptr<RunningCopyPresence> m_presence;

  // The waiting window.
  bool m_waiting = false;
  bool m_waitingShown = false;  // its first picture has gone to the screen
  bool m_waitingShownPosted = false;
  std::u16string m_waitingTitle;
  TextSlot m_waitingSlots[4];
  CHoverButtonV2 m_waitingClose;

  CBitmap m_background;  // never given an image
};

// How long a start-up's detection runs before the "looking for the
// keyboard" screen shows.
inline constexpr DWORD kLookingScreenDelayMs = 1000;

}  // namespace fu
