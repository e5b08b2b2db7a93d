// CUpgradeDlg: the skinned screen that offers the upgrade, runs it and shows
// its result.
//
// The main dialog builds one for every screen it shows (keyboard missing,
// firmware current, upgrade offered). In the offer, "UPGRADE NOW" starts the
// transfer on a worker thread (UpgradeWorker). Two timers then drive the
// screen on the UI thread: the transfer watch (every 500 ms) sees the worker
// end, the reconnect poll (every 2000 ms) waits for the reprogrammed keyboard
// and asks for its version; device notices of the keyboard's interface
// 0F2B:0076 help along. The result screen offers "EXIT".
//
// The verdict is about the keyboard that was upgraded, once it restarted: the
// reconnect takes only a keyboard with its serial number, a rejected answer
// shortly after the transfer from a keyboard not yet seen leaving its bus is
// no verdict, and a result once shown is only replaced by another result.
//
// Threads: the worker touches only the base's atomic text slots, the
// background (under the base's lock), the progress bar's atomic position and
// window calls that the window system hands to the UI thread. It publishes
// TransferResult, then clears TransferRunning (release); the UI thread reads
// them in the opposite order (acquire). Device notices that arrive while the
// worker owns the keyboard's link are held back until it has finished, so
// only one thread touches the link at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "device/hid_device.h"
#include "firmware/transfer.h"
#include "firmware/version.h"
#include "platform/afxwin.h"
#include "skin/bitmap_message_box.h"
#include "skin/bitmap_progress_bar.h"

namespace fu {

// What the upgrade needs from the main dialog besides the transfer's needs.
class UpgradeOwner : public FirmwareHost {
 public:
  // The version the keyboard reported the first time it answered.
  virtual FirmwareVersion DeviceVersion() const = 0;
  // Waits delayMs, then reopens and unlocks the keyboard's link.
  virtual void ReconnectKeyboard(DWORD delayMs) = 0;
  // The window whose HID notices stop while an upgrade runs.
  virtual CWnd* NoticeWindow() = 0;
  // The keyboard's serial number as read at detection; empty when unknown.
  // ReconnectKeyboard takes only a keyboard with this serial (or one whose
  // serial cannot be read).
  virtual std::u16string KeyboardSerial() const = 0;
};

// 1 from just before the worker starts until its transfer has returned.
extern std::atomic<int> TransferRunning;
// What the last transfer returned (nonzero: every block acknowledged).
extern std::atomic<int> TransferResult;

// Keyboards of firmware 1.3.7 and later 1.3.x / 1.4.x must be unplugged by
// hand after the transfer: major 1, minor 3 or 4, patch 7 or more.
bool NeedsManualReplug(const FirmwareVersion& deviceVersion);

class CUpgradeDlg : public CBitmapMessageBox, public ProgressTarget {
 public:
  DECLARE_DYNAMIC(CUpgradeDlg)

  static constexpr UINT ReconnectTimer = 1136;
  static constexpr UINT kReconnectPeriodMs = 2000;
  static constexpr UINT TransferWatchTimer = 1137;
  static constexpr UINT kTransferWatchPeriodMs = 500;
  static constexpr UINT kProgressBarId = 1173;
  static constexpr WORD kBarBackgroundBitmap = 647;
  static constexpr WORD kBarFillBitmap = 646;
  static constexpr WORD kTransferBackground = 667;
  static constexpr WORD kResultBackground = 648;
  static constexpr COLORREF kWarningColor = 0x4000E5;
  static constexpr COLORREF kWhite = 0xFFFFFF;
  static constexpr DWORD kArrivalDelayMs = 20000;
  // A rejected answer within this time after the transfer, from a keyboard
  // not yet seen leaving its bus (or from a faulty exchange), is no verdict:
  // the keyboard may not have restarted yet.
  static constexpr std::uint64_t kRestartWindowMs = 30000;
  // After this long waiting for the keyboard without a result, the close
  // button is offered (the poll goes on).
  static constexpr std::uint64_t kCloseOfferMs = 60000;

  explicit CUpgradeDlg(CWnd* parent = nullptr);
  ~CUpgradeDlg() override;

  // ----- set by the creator before DoModal
  void SetMainDialog(UpgradeOwner* owner) { m_owner = owner; }
  void SetTransferRecord(DeviceLink* record) { m_transferRecord = record; }
  void SetDeviceRecords(DeviceLink* mouse, DeviceLink* keyboard) {
    m_mouseRecord = mouse;
    m_keyboardRecord = keyboard;
  }
  void SetFinished(int flag) { m_finished = flag; }

  // ----- ProgressTarget (also the creator's range 0 to 575)
  void SetProgressRange(WORD lower, WORD upper) override;
  void StepProgress() override;

  // ----- handlers
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnUpgradeButton();
  void ShowResult(bool success);

  // ----- read access (tests)
  int IsFinished() const { return m_finished; }
  int IsSuccess() const { return m_success; }
  int AcceptedChecks() const { return m_acceptedChecks; }
  bool ResultShown() const { return m_resultShown; }
  int KeyboardSteps() const { return m_keyboardSteps; }
  FirmwareVersion ReportedVersion() const { return m_reportedVersion; }
  CBitmapProgressBarCtrl& ProgressBar() { return m_progressBar; }
  bool IsTimerRunning(UINT id) const { return id == ReconnectTimer ? m_reconnectTimerId != 0 : m_watchTimerId != 0; }

  // Makes the next worker thread fail to start (tests).
  static void FailNextWorkerStartForTesting();

 protected:
  void OnTimer(UINT_PTR idEvent) override;
  BOOL OnDeviceChange(UINT eventType, DWORD_PTR data) override;
  void OnPaint() override;
  BOOL OnEraseBkgnd(CDC* dc) override;

 private:
  static void UpgradeWorker(CUpgradeDlg* dialog);
  bool StartWorker();
  void WaitForWorker();
  void OnTransferWatch();
  void OnReconnectPoll();
  void HandleKeyboardNotice(UINT eventType);
  // Runs command 17 on the transfer record; true when it returned 0.
  bool RequestVersion();
  // Whether a rejected answer is still no verdict (kRestartWindowMs).
  bool MayStillRestart(bool faultyExchange) const;
  // The reopened keyboard is on another path than before the transfer: it
  // has been away.
  void NoteReturnedPath();
  // Waits on: the status line says so and the poll runs.
  void WaitForInitialize();
  void OfferCloseAfterLongWait();
  void StartReconnectTimer();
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
  FirmwareVersion m_reportedVersion{};
  bool m_versionReported = false;
  int m_acceptedChecks = 0;
  int m_keyboardSteps = 0;
  bool m_resultShown = false;
  // What the dialog has seen of the keyboard's restart (UI thread).
  std::string m_transferPath;         // its interface path when the upgrade started
  std::uint64_t m_transferEndMs = 0;  // when the transfer watch saw the end
  bool m_seenLeaving = false;         // off the bus, removed, in its loader, or back on another path
  bool m_polling = false;             // the reconnect poll has started
  std::uint64_t m_pollStartMs = 0;
  bool m_closeOffered = false;
  bool m_arrivalWaited = false;       // an arrival's wait has run ...
  std::uint64_t m_arrivalWaitEndMs = 0;  // ... and ended then
  DeviceLink* m_transferRecord = nullptr;
  DeviceLink* m_mouseRecord = nullptr;
  DeviceLink* m_keyboardRecord = nullptr;
  std::thread m_worker;
  std::atomic<bool> m_workerDone{true};
  BYTE m_commandPayload[kPayloadLength] = {};
  std::vector<UINT> m_heldNotices;  // keyboard notices seen while the worker ran
  std::list<std::u16string> m_texts;
};

}  // namespace fu
