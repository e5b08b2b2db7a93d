// CUpgradeDlg: the skinned screen that offers the upgrade, runs it and shows
// its result.
//
// The main dialog builds one for every screen it shows (keyboard missing,
// firmware current, upgrade offered). In the offer, "UPGRADE NOW" starts the
// upgrade: the engine's Upgrade (engine/upgrade.h), of which this dialog is
// the window's view, runs the transfer on its thread and the rules after it.
// The dialog runs the two timers it asks for on the UI thread: the transfer
// watch (1137, every 500 ms) sees the transfer end, the reconnect poll
// (1136, every 2000 ms) waits for the reprogrammed keyboard and asks for its
// version; device notices of the keyboard's interface 0F2B:0076 help along.
// It turns what the engine says into its status line, its result screen
// and "EXIT".
//
// Threads: the transfer's thread touches only the base's atomic text slots,
// the background (under the base's lock), the progress bar's atomic
// position and window calls that the window system hands to the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "device/hid_device.h"
#include "engine/keyboard_state.h"
#include "engine/upgrade.h"
#include "firmware/transfer.h"
#include "firmware/version.h"
#include "platform/afxwin.h"
#include "skin/bitmap_message_box.h"
#include "skin/bitmap_progress_bar.h"

namespace fu {

// What the upgrade needs from the main dialog: the keyboard's state, and
// the window whose HID notices stop while an upgrade runs.
class UpgradeOwner : public KeyboardState {
 public:
  virtual CWnd* NoticeWindow() = 0;
};

// Where a screen's four texts are drawn, from the client area's left and
// top: slot 1 (version line), 2 (title), 3 (status line), 4 (message).
inline constexpr int kScreenTextLeft = 25;
inline constexpr int kScreenTextTop[4] = {144, 21, 132, 240};

// Draws the texts of `slots` (slots 1 to 4) as every screen does: slots 2,
// 1, 3 and 4 in that order, each with its own font, colour and format, where
// set and not empty; into `dc`, whose client rectangle is `client`.
void DrawScreenTexts(HDC dc, const RECT& client, TextSlot (&slots)[4]);
// Paints a screen as every screen paints itself: the background bitmap
// `background` of `module`, loaded afresh, with the texts of `slots` over
// it, copied to `dc` (the paint's) in one blit.
void PaintScreen(HDC dc, const RECT& client, HINSTANCE module, WORD background, TextSlot (&slots)[4]);

class CUpgradeDlg : public CBitmapMessageBox, private UpgradeView {
 public:
  DECLARE_DYNAMIC(CUpgradeDlg)

  static constexpr UINT ReconnectTimer = kReconnectTimer;
  static constexpr UINT TransferWatchTimer = kTransferWatchTimer;
  static constexpr UINT kProgressBarId = 1173;
  static constexpr WORD kBarBackgroundBitmap = 647;
  static constexpr WORD kBarFillBitmap = 646;
  static constexpr WORD kTransferBackground = 667;
  static constexpr WORD kResultBackground = 648;
  static constexpr COLORREF kWarningColor = 0x4000E5;
  static constexpr COLORREF kWhite = 0xFFFFFF;
  static constexpr DWORD kArrivalDelayMs = UpgradeFollowUp::kArrivalDelayMs;
  static constexpr std::uint64_t kRestartWindowMs = UpgradeFollowUp::kRestartWindowMs;
  // After this long waiting for the keyboard without a result, the close
  // button is offered (the poll goes on).
  static constexpr std::uint64_t kCloseOfferMs = UpgradeFollowUp::kCloseOfferMs;

  explicit CUpgradeDlg(CWnd* parent = nullptr);
  ~CUpgradeDlg() override;

  // ----- set by the creator before DoModal
  void SetMainDialog(UpgradeOwner* owner);
  void SetTransferRecord(DeviceLink* record) {
    m_transferRecord = record;
    if (m_upgrade) m_upgrade->SetRecords(m_transferRecord, m_keyboardRecord);
  }
  void SetDeviceRecords(DeviceLink* mouse, DeviceLink* keyboard) {
    m_mouseRecord = mouse;
    m_keyboardRecord = keyboard;
    if (m_upgrade) m_upgrade->SetRecords(m_transferRecord, m_keyboardRecord);
  }
  void SetFinished(int flag) { m_finished = flag; }
  // Called once on the dialog's thread, soon after its first picture has
  // gone to the screen (the window it replaces may go then).
  void SetShownCallback(std::function<void()> callback) { m_shownCallback = std::move(callback); }

  // ----- progress (the transfer's; also the creator's range 0 to 575)
  void SetProgressRange(WORD lower, WORD upper) override;
  void StepProgress() override;

  // ----- handlers
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnUpgradeButton();

  // ----- read access (tests)
  int IsFinished() const { return m_finished; }
  int IsSuccess() const { return m_success; }
  int AcceptedChecks() const { return m_upgrade ? m_upgrade->FollowUp().AcceptedChecks() : 0; }
  bool ResultShown() const { return m_upgrade && m_upgrade->FollowUp().ResultShown(); }
  int KeyboardSteps() const { return m_upgrade ? m_upgrade->FollowUp().KeyboardSteps() : 0; }
  FirmwareVersion ReportedVersion() const { return m_upgrade ? m_upgrade->FollowUp().ReportedVersion() : FirmwareVersion{}; }
  // The engine's upgrade (nullptr without an owner).
  const Upgrade* GetUpgrade() const { return m_upgrade.get(); }
  CBitmapProgressBarCtrl& ProgressBar() { return m_progressBar; }
  bool IsTimerRunning(UINT id) const { return id == ReconnectTimer ? m_reconnectTimerId != 0 : m_watchTimerId != 0; }

  // Makes the next worker thread fail to start (tests).
  static void FailNextWorkerStartForTesting() { Upgrade::FailNextThreadStartForTesting(); }

 protected:
  void OnTimer(UINT_PTR idEvent) override;
  BOOL OnDeviceChange(UINT eventType, DWORD_PTR data) override;
  void OnPaint() override;
  BOOL OnEraseBkgnd(CDC* dc) override;

 private:
  // ----- UpgradeView
  // The transfer's thread: worker steps 1-3 before the transfer, step 5 after.
  void TransferThreadStarted() override;
  void TransferThreadEnding() override;
  void StartTimer(UINT id, UINT periodMs) override;
  void StopTimer(UINT id) override;
  void ShowStatus(FollowUpStatus status) override;
  void ShowVerdict(const Verdict& verdict) override;
  void OfferLeave() override;
  void BeforeArrivalWait() override;

  void KillTimerId(UINT_PTR& id);
  void SetStatus(LPCWSTR text);
  void Redraw();
  // Keeps a built text alive for the dialog's life and returns it.
  LPCWSTR KeepText(std::u16string text);

  UpgradeOwner* m_owner = nullptr;
  CBitmapProgressBarCtrl m_progressBar;
  int m_finished = 0;
  int m_success = 0;
  UINT_PTR m_reconnectTimerId = 0;
  UINT_PTR m_watchTimerId = 0;
  RECT m_progressRect{};
  DeviceLink* m_transferRecord = nullptr;
  DeviceLink* m_mouseRecord = nullptr;
  DeviceLink* m_keyboardRecord = nullptr;
  std::list<std::u16string> m_texts;
  std::function<void()> m_shownCallback;
  bool m_shownPosted = false;
  // Last: it waits for the transfer's thread, which uses the members above.
  std::unique_ptr<Upgrade> m_upgrade;
};

}  // namespace fu
