// One upgrade of the keyboard, from the start of the transfer to the
// verdict, the same for the window program and the command line, which are
// two views over it (UpgradeView): the skinned upgrade dialog (CUpgradeDlg)
// and the command line's session (cli/upgrade_session.h).
//
// The view calls:
//   Start()              when the user has asked for the upgrade;
//   OnTransferWatch()    on timer 1137, every 500 ms while it runs;
//   OnReconnectPoll()    on timer 1136, every 2000 ms while it runs;
//   OnDeviceNotice(...)  for each HID arrival and removal notice;
// and the upgrade tells it, through UpgradeView, which timer to run, what
// to say, and the verdict (the rules of engine/follow_up.h).
//
// What the upgrade owns, so that no face can get it wrong: the transfer's
// thread (TransferRunning, TransferResult), the hold on sleep and shutdown
// while it writes, the program's signals held off from the transfer's
// header to its end (the InterruptGuard, when the face gives one), the
// wait for the reprogrammed keyboard and the verdict by its identity, and
// the history: a record when the upgrade begins, synced to the disk before
// the header goes out, and one when it ends.
//
// Threads: the transfer's thread runs TransferFirmware and calls the view's
// transfer hooks and progress; everything else runs on the view's (UI)
// thread. The thread publishes TransferResult, then clears TransferRunning
// (release); the UI thread reads them in the opposite order (acquire).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "engine/follow_up.h"
#include "engine/interrupt_guard.h"
#include "engine/keyboard_state.h"
#include "firmware/transfer.h"

namespace fu {

// 1 from just before the transfer's thread starts until its transfer has
// returned.
extern std::atomic<int> TransferRunning;
// What the last transfer returned (nonzero: every block acknowledged).
extern std::atomic<int> TransferResult;

// The timers a view runs for the upgrade.
inline constexpr UINT kReconnectTimer = 1136;
inline constexpr UINT kReconnectPeriodMs = UpgradeFollowUp::kPollPeriodMs;
inline constexpr UINT kTransferWatchTimer = 1137;
inline constexpr UINT kTransferWatchPeriodMs = 500;

class UpgradeView : public ProgressTarget {
 public:
  // ----- the transfer's thread
  // Right before the transfer, and right after it returned (before the UI
  // thread can see its end).
  virtual void TransferThreadStarted() {}
  virtual void TransferThreadEnding() {}
  // ----- the UI thread
  virtual void StartTimer(UINT id, UINT periodMs) = 0;
  virtual void StopTimer(UINT id) = 0;
  // A status line (before a verdict only).
  virtual void ShowStatus(FollowUpStatus status) = 0;
  // The verdict; a failure may later be replaced by a success.
  virtual void ShowVerdict(const Verdict& verdict) = 0;
  // A minute without a result: leaving cannot harm the keyboard now.
  virtual void OfferLeave() = 0;
  // An arrival is about to wait 20 s before it reopens the keyboard.
  virtual void BeforeArrivalWait() = 0;
};

struct UpgradeOptions {
  // Who writes: "flash-upgrade", "flash-upgrade-cli" (for the history).
  std::string program;
  // The program's signal guard for its whole run (the command line's);
  // nullptr: the upgrade holds the program's signals off itself, from the
  // header to the transfer's end (the window program).
  InterruptGuard* guard = nullptr;
  // Shown by the system while shutdown waits for the transfer.
  std::u16string criticalReason =
      u"A keyboard firmware update is in progress. Shutting down now can damage the keyboard.";
};

// What became of one of the upgrade's history records.
struct HistoryWrite {
  bool attempted = false;
  bool written = false;
  std::string path;     // the history file ("" when this user has no state folder)
  std::string warning;  // why it was not written
};

// How the upgrade stands, for the face that has to end (the command line).
enum class UpgradeState {
  Idle,         // not started
  Running,      // the transfer, or the wait for the keyboard without a verdict
  Success,      // the verdict is success
  Failure,      // the verdict is failure (final or not: see Verdict::final)
  Interrupted,  // stopped before the header at the face's request: nothing written
};

class Upgrade final : private FollowUpView {
 public:
  Upgrade(KeyboardState& keyboard, UpgradeView& view, UpgradeOptions options);
  // Waits for the transfer's thread (answering the window calls it makes
  // meanwhile) and writes the end of the history record when it is not
  // written yet.
  ~Upgrade() override;
  Upgrade(const Upgrade&) = delete;
  Upgrade& operator=(const Upgrade&) = delete;

  // The record the transfer and the version checks run on, and the main
  // keyboard record whose open flag the notices follow.
  void SetRecords(DeviceLink* transferRecord, DeviceLink* keyboardRecord);

  // Starts the transfer's thread and the transfer watch. False when the
  // thread could not start (the failure verdict has been shown).
  bool Start();
  void OnTransferWatch();
  void OnReconnectPoll();
  void OnDeviceNotice(UINT eventType, const WCHAR* interfaceName);

  // The face ends while it waits (the command line's wait limit, Ctrl+C
  // after the transfer): the history's end record says what stood then.
  void End(const std::string& why);

  UpgradeState State() const;
  // The transfer's end has been seen (OnTransferWatch).
  bool TransferOver() const { return transferOver_; }
  // Nothing can change the outcome any more: stopped before writing, or a
  // final verdict. A face that has to end ends here at the latest.
  bool Settled() const;
  // For a face that has to end (the command line), waiting at most waitMs
  // after the transfer's end: true once it may end with what stands now
  // (settled, the wait is over, or a stop was asked for after the transfer).
  bool WaitIsOver(std::uint64_t waitMs, bool stopAsked) const;
  const UpgradeFollowUp& FollowUp() const { return followUp_; }
  const TransferReport& Transfer() const { return report_; }
  bool Transferred() const { return transferred_; }
  // What became of the history records (written: false with a warning).
  const HistoryWrite& BeginRecordWritten() const { return historyBegin_; }
  const HistoryWrite& EndRecordWritten() const { return historyEnd_; }

  // Makes the next transfer's thread fail to start (tests).
  static void FailNextThreadStartForTesting();

 private:
  class TransferHost;
  InterruptGuard* Guard() const { return options_.guard != nullptr ? options_.guard : ownGuard_.get(); }
  void Worker();
  void WaitForWorker();
  void WriteBegin();
  void WriteEnd(const std::string& why);

  // ----- FollowUpView
  void ShowStatus(FollowUpStatus status) override { view_.ShowStatus(status); }
  void StartPolling() override { view_.StartTimer(kReconnectTimer, kReconnectPeriodMs); }
  void StopPolling() override { view_.StopTimer(kReconnectTimer); }
  void ShowResult(const Verdict& verdict) override;
  void OfferLeave() override { view_.OfferLeave(); }
  void BeforeArrivalWait() override { view_.BeforeArrivalWait(); }

  KeyboardState& keyboard_;
  UpgradeView& view_;
  UpgradeOptions options_;
  std::unique_ptr<InterruptGuard> ownGuard_;
  UpgradeFollowUp followUp_{*this};
  DeviceLink* transferRecord_ = nullptr;
  std::thread worker_;
  std::atomic<bool> workerDone_{true};
  bool started_ = false;
  bool transferOver_ = false;
  bool transferred_ = false;      // set by the worker before TransferRunning clears
  TransferReport report_;         // likewise
  std::string upgradeId_;
  HistoryWrite historyBegin_;
  HistoryWrite historyEnd_;
  bool endWritten_ = false;
};

}  // namespace fu
