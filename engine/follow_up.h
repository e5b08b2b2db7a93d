// After the transfer: waiting for the reprogrammed keyboard, finding it
// again and judging the version it reports. The rules every program that
// upgrades the keyboard follows, free of any window; the engine's upgrade
// (engine/upgrade.h) drives one UpgradeFollowUp for both programs and shows
// what it tells through its view (FollowUpView).
//
// The driver calls:
//   TransferStarting()      when the upgrade starts;
//   TransferEnded(...)      once the transfer's thread has ended;
//   Poll()                  every kPollPeriodMs while it asks for polling;
//   DeviceNotice(...)       for each HID arrival and removal notice;
// and the follow-up answers through the view: a status to show, the poll
// to start or stop, leaving offered after a long wait, and the verdict.
//
// The rules: after a sound transfer (or, for keyboards that must be
// unplugged by hand, after any transfer) the poll probes every identity the
// keyboard may come back under (its loader 0F2B:xxxx, 3C51:2020,
// 3D18:25E0), finds the keyboard again and asks for its version: newer than
// before, or the package's own version, is success. Only the keyboard that
// took the image gives a verdict: the one with the serial detection read,
// or, when a serial cannot be read on one side, the one keyboard on the bus
// when no other keyboard has been seen since detection; otherwise there is
// no verdict and the status says another keyboard is in the way. A rejected
// answer within kRestartWindowMs after the transfer, from a keyboard not yet
// seen leaving its bus (or from a faulty exchange), is no verdict: the
// keyboard may not have restarted yet. After a failure shown by these rules
// the poll goes on, and the keyboard's return with the new firmware
// replaces the failure with success; a success ends the poll. An arrival of
// the loader interface waits kArrivalDelayMs, finds the keyboard and asks;
// newer is a step towards success. Notices that come while the transfer
// runs are held until it has ended, so that one thread at a time uses the
// keyboard's link. Once a verdict is given, the status no longer changes.
//
// Everything runs on the driver's (UI) thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/hid_device.h"
#include "engine/keyboard_finder.h"
#include "firmware/transfer.h"
#include "firmware/version.h"
#include "platform/win32types.h"

namespace fu {

// What the upgrade needs from whoever holds the keyboard's state (the main
// dialog, the command-line program) besides the transfer's needs.
class KeyboardHost : public FirmwareHost {
 public:
  // The version the keyboard reported the first time it answered.
  virtual FirmwareVersion DeviceVersion() const = 0;
  // Waits delayMs, then finds the keyboard again and unlocks it
  // (ReopenKeyboard with the serial below); LastReopen tells what it found.
  virtual void ReconnectKeyboard(DWORD delayMs) = 0;
  // The keyboard's serial number as read at detection; empty when unknown.
  virtual std::u16string KeyboardSerial() const = 0;
  // What the last ReconnectKeyboard found.
  virtual ReopenResult LastReopen() const { return {}; }
};

// Keyboards of firmware 1.3.7 and later 1.3.x / 1.4.x must be unplugged by
// hand after the transfer: major 1, minor 3 or 4, patch 7 or more.
bool NeedsManualReplug(const FirmwareVersion& deviceVersion);

// What the follow-up asks the driver to show.
enum class FollowUpStatus {
  Reprogramming,         // "Transfer completed. Reprogramming the device now."
  UnplugNow,             // "Transfer completed. Please unplug the device now."
  ConnectNow,            // "Please connect the Device now."
  WaitingForInitialize,  // "Waiting for Device Initialize."
  KeyboardRestarting,    // "Please wait for your Keyboard to restart"
  AnotherKeyboard,       // another keyboard is in the way: unplug it
};

// Why a verdict is what it is, in a closed list a face turns into words.
enum class VerdictCause {
  Upgraded,          // success: it came back with the new firmware
  NotStarted,        // the transfer could not start; nothing was sent
  ImageNotPrepared,  // no usable image for it (nothing was sent)
  TransferRefused,   // it refused the header, or block k of n
  Disconnected,      // it left the bus during the transfer
  OldFirmware,       // it came back with its old firmware (not newer)
  FaultyAnswer,      // its answer after the return was faulty
  NoAnswer,          // it gave no version after its loader's arrival
};

struct Verdict {
  bool success = false;
  VerdictCause cause = VerdictCause::Upgraded;
  // The version to show: the one the keyboard reported, or (when it
  // reported none after the transfer) its version before the upgrade.
  FirmwareVersion version{};
  bool versionReported = false;
  // Nothing can change it any more: a success, or a failure after which no
  // poll runs. A failure while the poll goes on may still become a success.
  bool final = false;
  // Where the transfer ended.
  TransferReport transfer;
  // Why, in a few words (for the debug channel and the command line).
  std::string reason;
};

class FollowUpView {
 public:
  virtual ~FollowUpView() = default;
  // A new status line. Called before a verdict only.
  virtual void ShowStatus(FollowUpStatus status) = 0;
  // Start / stop calling Poll every kPollPeriodMs.
  virtual void StartPolling() = 0;
  virtual void StopPolling() = 0;
  // The result. A failure may later be replaced by a success.
  virtual void ShowResult(const Verdict& verdict) = 0;
  // The keyboard has been waited for a minute without a result: leaving
  // cannot harm it now (it is reprogramming itself or gone).
  virtual void OfferLeave() = 0;
  // An arrival is about to wait kArrivalDelayMs before it reopens the
  // keyboard: the driver shows what it waits for.
  virtual void BeforeArrivalWait() = 0;
};

class UpgradeFollowUp {
 public:
  static constexpr DWORD kPollPeriodMs = 2000;
  // Before reopening after an arrival of the loader interface.
  static constexpr DWORD kArrivalDelayMs = 20000;
  // A rejected answer within this time after the transfer, from a keyboard
  // not yet seen leaving its bus (or from a faulty exchange), is no verdict:
  // some keyboards stay on their bus for most of a minute before they
  // restart.
  static constexpr std::uint64_t kRestartWindowMs = 120000;
  // After this long waiting for the keyboard without a result, leaving is
  // offered (the poll goes on).
  static constexpr std::uint64_t kCloseOfferMs = 60000;

  explicit UpgradeFollowUp(FollowUpView& view) : view_(view) {}

  void SetHost(KeyboardHost* host) { host_ = host; }
  // The record the transfer and the version checks run on, and the main
  // keyboard record whose open flag the notices follow (the same record in
  // both programs).
  void SetRecords(DeviceLink* transferRecord, DeviceLink* keyboardRecord) {
    transferRecord_ = transferRecord;
    keyboardRecord_ = keyboardRecord;
  }

  // The upgrade starts (before the transfer's thread): notices are held
  // from now until TransferEnded; another keyboard on the bus now counts as
  // seen since detection.
  void TransferStarting();
  // The transfer's thread could not start: nothing was sent; failure.
  void TransferNotStarted();
  // The transfer's thread has ended with this result.
  void TransferEnded(bool transferred, const TransferReport& report);
  // One tick of the reconnect poll.
  void Poll();
  // A HID arrival (DBT_DEVICEARRIVAL) or removal (DBT_DEVICEREMOVECOMPLETE)
  // of the interface named `interfaceName`.
  void DeviceNotice(UINT eventType, const WCHAR* interfaceName);

  bool ResultShown() const { return resultShown_; }
  bool Succeeded() const { return succeeded_; }
  // The verdict shown now (meaningful once ResultShown).
  const Verdict& ShownVerdict() const { return verdict_; }
  bool Polling() const { return pollArmed_; }
  int AcceptedChecks() const { return acceptedChecks_; }
  int KeyboardSteps() const { return keyboardSteps_; }
  FirmwareVersion ReportedVersion() const { return reportedVersion_; }
  bool VersionReported() const { return versionReported_; }
  // When the transfer's end was seen (the clock's time), 0 before.
  std::uint64_t TransferEndMs() const { return transferEndMs_; }
  // Another keyboard of these identities has been seen since detection.
  bool OtherKeyboardSeen() const { return otherSeen_; }
  // The serial the keyboard told after its return (empty: none read).
  const std::u16string& SerialAfter() const { return serialAfter_; }

 private:
  bool ManualReplug() const;
  void HandleKeyboardNotice(UINT eventType);
  // After ReconnectKeyboard: true when the record holds the keyboard that
  // took the image (and no verdict may come otherwise).
  bool ProvenKeyboard();
  // Runs command 17 on the transfer record; true when it returned 0.
  bool RequestVersion();
  // Keeps the version in the transfer record's reply; true when the
  // exchange's status fields show a fault.
  bool TakeReportedVersion(const char* where);
  // Why a reported version is rejected.
  std::string Rejection(bool faulty) const;
  // Whether a rejected answer is still no verdict (kRestartWindowMs).
  bool MayStillRestart(bool faultyExchange) const;
  // The reopened keyboard is on another path than before the transfer: it
  // has been away.
  void NoteReturnedPath();
  void WaitForInitialize();
  void OfferLeaveAfterLongWait();
  void StartPolling();
  void StopPolling();
  void ShowStatus(FollowUpStatus status);
  void Conclude(bool success, VerdictCause cause, std::string reason, bool final);

  FollowUpView& view_;
  KeyboardHost* host_ = nullptr;
  DeviceLink* transferRecord_ = nullptr;
  DeviceLink* keyboardRecord_ = nullptr;

  bool transferPending_ = false;  // from TransferStarting until TransferEnded
  std::vector<UINT> heldNotices_;
  TransferReport transfer_;
  FirmwareVersion reportedVersion_{};
  bool versionReported_ = false;
  int acceptedChecks_ = 0;
  int keyboardSteps_ = 0;
  bool resultShown_ = false;
  bool succeeded_ = false;
  Verdict verdict_;
  bool pollArmed_ = false;
  // What has been seen of the keyboard's restart.
  std::string transferPath_;          // its interface path when the upgrade started
  std::uint64_t transferEndMs_ = 0;   // when the end of the transfer was seen
  bool seenLeaving_ = false;          // off the bus, removed, in its loader, or back on another path
  bool otherSeen_ = false;            // another keyboard since detection
  std::u16string serialAfter_;
  bool polling_ = false;              // the reconnect poll has started
  std::uint64_t pollStartMs_ = 0;
  bool leaveOffered_ = false;
  bool arrivalWaited_ = false;        // an arrival's wait has run ...
  std::uint64_t arrivalWaitEndMs_ = 0;  // ... and ended then
  BYTE commandPayload_[kPayloadLength] = {};
};

}  // namespace fu
