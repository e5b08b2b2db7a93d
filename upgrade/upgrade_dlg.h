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
// What happens after the transfer (the poll, the notices, the verdict)
// follows the rules of UpgradeFollowUp (engine/follow_up.h), which
// the command-line program follows too; this dialog turns what they say
// into its status line, its timer and its result screen.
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

#include "device/hid_device.h"
#include "firmware/transfer.h"
#include "firmware/version.h"
#include "engine/follow_up.h"
#include "platform/afxwin.h"
#include "skin/bitmap_message_box.h"
#include "skin/bitmap_progress_bar.h"

namespace fu {

// What the upgrade needs from the main dialog besides the keyboard's state.
class UpgradeOwner : public KeyboardHost {
 public:
  // The window whose HID notices stop while an upgrade runs.
  virtual CWnd* NoticeWindow() = 0;
};

// 1 from just before the worker starts until its transfer has returned.
extern std::atomic<int> TransferRunning;
// What the last transfer returned (nonzero: every block acknowledged).
extern std::atomic<int> TransferResult;

class CUpgradeDlg : public CBitmapMessageBox, public ProgressTarget, private FollowUpView {
 public:
  DECLARE_DYNAMIC(CUpgradeDlg)

  static constexpr UINT ReconnectTimer = 1136;
  static constexpr UINT kReconnectPeriodMs = UpgradeFollowUp::kPollPeriodMs;
  static constexpr UINT TransferWatchTimer = 1137;
  static constexpr UINT kTransferWatchPeriodMs = 500;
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
  void SetMainDialog(UpgradeOwner* owner) {
    m_owner = owner;
    m_followUp.SetHost(owner);
  }
  void SetTransferRecord(DeviceLink* record) {
    m_transferRecord = record;
    m_followUp.SetRecords(m_transferRecord, m_keyboardRecord);
  }
  void SetDeviceRecords(DeviceLink* mouse, DeviceLink* keyboard) {
    m_mouseRecord = mouse;
    m_keyboardRecord = keyboard;
    m_followUp.SetRecords(m_transferRecord, m_keyboardRecord);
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

  // ----- read access (tests)
  int IsFinished() const { return m_finished; }
  int IsSuccess() const { return m_success; }
  int AcceptedChecks() const { return m_followUp.AcceptedChecks(); }
  bool ResultShown() const { return m_followUp.ResultShown(); }
  int KeyboardSteps() const { return m_followUp.KeyboardSteps(); }
  FirmwareVersion ReportedVersion() const { return m_followUp.ReportedVersion(); }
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

  // ----- FollowUpView
  void ShowStatus(FollowUpStatus status) override;
  void StartPolling() override;
  void StopPolling() override;
  void ShowResult(const Verdict& verdict) override;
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
  UpgradeFollowUp m_followUp{*this};
  std::thread m_worker;
  std::atomic<bool> m_workerDone{true};
  std::list<std::u16string> m_texts;
};

}  // namespace fu
