/*
 * Decides, after a firmware transfer, whether the keyboard came back with the new version. Two
 * paths lead there: the periodic Poll, which probes the bus, and loader notices passed on by
 * DeviceNotice. Both reconnect through the host, check with ProvenKeyboard that it is the right
 * keyboard, request the version, and then call Conclude or wait on without a verdict. They share
 * seenLeaving_, otherSeen_ and the two counters, so what one path learns changes what the other
 * accepts.
 */
#include "engine/follow_up.h"

#include <cstring>

#include "device/device_commands.h"
#include "device/device_transaction.h"
#include "device/keyboard_identities.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/dbt.h"
#include "platform/debug.h"

namespace fu {
namespace {

std::uint64_t Now() { return GetClock().NowMs(); }

// Whether a wide interface name contains the ASCII pattern, folding A-Z.
bool NameContainsNoCase(const WCHAR* name, const char* pattern) {
  if (name == nullptr) return false;
  const std::size_t patternLength = std::strlen(pattern);
  // The scan ends at the terminator, so an empty name matches nothing, and the inner test for 0
  // keeps a partial match at the end from reading past it.
  for (const WCHAR* start = name; *start != 0; ++start) {
    std::size_t i = 0;
    while (i < patternLength && start[i] != 0 &&
           AsciiLower(start[i]) == AsciiLower(static_cast<char16_t>(static_cast<unsigned char>(pattern[i])))) {
      ++i;
    }
    if (i == patternLength) return true;
  }
  return false;
}

std::string Faults(const DeviceLink& link) {
  return "readStatus " + std::to_string(link.readStatus) + ", writeStatus " + std::to_string(link.writeStatus);
}

// Why a transfer that did not acknowledge every block failed.
VerdictCause CauseOfTransfer(const TransferReport& report) {
  using Stage = TransferReport::Stage;
  switch (report.stage) {
    case Stage::Header:
    case Stage::Block:
      return report.result == ERROR_DEVICE_NOT_CONNECTED || report.result == ERROR_FILE_NOT_FOUND
                 ? VerdictCause::Disconnected
                 : VerdictCause::TransferRefused;
    default:
      return VerdictCause::ImageNotPrepared;
  }
}

std::string TransferFailureReason(const TransferReport& report) {
  using Stage = TransferReport::Stage;
  switch (report.stage) {
    case Stage::Header:
      return "the keyboard did not take the transfer's header (result " + std::to_string(report.result) + ")";
    case Stage::Block:
      return "block " + std::to_string(report.block) + " of " + std::to_string(report.blocks) +
             " was not acknowledged (result " + std::to_string(report.result) + ")";
    case Stage::StandInRefused:
      return "this build's stand-in firmware is never sent to a real keyboard";
    default:
      return "there is no usable firmware image for this keyboard";
  }
}

}  // namespace

bool NeedsManualReplug(const FirmwareVersion& v) {
  // 1.3.7 and 1.4.9 qualify; 1.3.6 fails on the patch, 1.5.7 on the minor and 2.3.7 on the major
  // number.
  return v.major == 1 && (v.minor == 3 || v.minor == 4) && v.patch >= 7;
}

bool UpgradeFollowUp::ManualReplug() const { return host_ != nullptr && NeedsManualReplug(host_->DeviceVersion()); }

void UpgradeFollowUp::TransferStarting() {
  if (transferRecord_ == keyboardRecord_) ++keyboardSteps_;
  if (transferRecord_ != nullptr && transferRecord_->devicePath) transferPath_ = transferRecord_->devicePath.get();
  // Looked for when the upgrade starts rather than at every detection,
  // which the window program's first frame waits for.
  if (PresentKeyboardInterfaces(kKeyboardUsbIdentities) > 1) otherSeen_ = true;
  transferPending_ = true;
}

void UpgradeFollowUp::TransferNotStarted() {
  transferPending_ = false;
  Conclude(false, VerdictCause::NotStarted, "the transfer could not start; nothing was sent", true);
}

// Sets transfer_ and the end time first, since Conclude copies the one and MayStillRestart
// measures from the other. A failed transfer to a keyboard that needs unplugging by hand gets no
// verdict here: it is polled like a good one, and its version decides.
void UpgradeFollowUp::TransferEnded(bool transferred, const TransferReport& report) {
  transferPending_ = false;
  transfer_ = report;
  transferEndMs_ = Now();
  const bool manual = ManualReplug();
  DebugLine("upgrade: the transfer %s%s", transferred ? "ended with every block acknowledged" : "failed",
            manual ? "; this keyboard is unplugged by hand" : "");
  if (transferred) {
    ShowStatus(FollowUpStatus::Reprogramming);
    StartPolling();
  } else if (manual) {
    ShowStatus(FollowUpStatus::UnplugNow);
    StartPolling();
  } else {
    Conclude(false, CauseOfTransfer(report), TransferFailureReason(report), true);
  }

  // Notices that came while the transfer ran, in their order.
  std::vector<UINT> held;
  // The swap empties the member, so each held notice is handled once; transferPending_ is already
  // false, so new notices no longer join the list.
  held.swap(heldNotices_);
  for (UINT eventType : held) HandleKeyboardNotice(eventType);
}

void UpgradeFollowUp::Poll() {
  const bool manual = ManualReplug();
  const KeyboardUsbIdentity* found = nullptr;
  const int present = PresentKeyboardInterfaces(kReprogramProbeOrder, &found);
  if (present > 1 && !otherSeen_) {
    DebugLine("reconnect poll: %d keyboard interfaces are present at once: another keyboard is there", present);
    otherSeen_ = true;
  }
  if (found == nullptr) {
    DebugLine("reconnect poll: none of the keyboard's identities is present");
    // A bus without the keyboard proves that it left, so a later sound answer with an old version
    // is judged at once instead of being put down to a pending restart.
    seenLeaving_ = true;
    if (manual) ShowStatus(FollowUpStatus::ConnectNow);
    OfferLeaveAfterLongWait();
    return;
  }
  DebugLine("reconnect poll: %s interface 2 is present", IdentityText(*found).c_str());
  if (IsLoaderIdentity(*found)) seenLeaving_ = true;
  // Polling pauses while the link is in use. Once past the host check, the branches that reach no
  // success start it again, directly or through WaitForInitialize or Conclude; a success leaves it
  // stopped.
  StopPolling();
  if (host_ == nullptr) return;
  host_->ReconnectKeyboard(0);
  NoteReturnedPath();
  if (!ProvenKeyboard()) {
    StartPolling();
    OfferLeaveAfterLongWait();
    return;
  }
  if (!RequestVersion()) {
    DebugLine("reconnect poll: no version from the keyboard yet");
    ShowStatus(manual ? FollowUpStatus::ConnectNow : FollowUpStatus::WaitingForInitialize);
    StartPolling();
    OfferLeaveAfterLongWait();
    return;
  }
  const bool faulty = TakeReportedVersion("reconnect poll");
  const FirmwareVersion previous = host_->PreviousVersion();
  const std::string reported = VersionText(reportedVersion_);
  // Installing the version the keyboard already ran brings back an equal number, not a newer one,
  // so a match with kPackageVersion passes as well.
  if (!faulty && (IsNewer(reportedVersion_, previous) || reportedVersion_ == kPackageVersion)) {
    ++acceptedChecks_;
    Conclude(true, VerdictCause::Upgraded,
             IsNewer(reportedVersion_, previous) ? reported + " is newer than " + VersionText(previous)
                                                 : reported + " is the version this package installs",
             true);
  } else if (MayStillRestart(faulty)) {
    DebugLine("reconnect poll: no verdict yet: %s", faulty ? "the exchange was faulty"
                                                            : "the keyboard has not been seen restarting");
    WaitForInitialize();
  } else {
    Conclude(false, faulty ? VerdictCause::FaultyAnswer : VerdictCause::OldFirmware, Rejection(faulty), false);
  }
}

// A serial match is enough even with other keyboards around; a lone keyboard without one counts
// only while otherSeen_ is false. Since otherSeen_ is never cleared, unplugging the other keyboard
// later does not restore that proof.
bool UpgradeFollowUp::ProvenKeyboard() {
  const ReopenResult found = host_->LastReopen();
  if ((found.present > 1 || found.otherSerial) && !otherSeen_) {
    DebugLine("reconnect: another keyboard is on the bus");
    otherSeen_ = true;
  }
  switch (found.match) {
    case ReopenResult::Match::BySerial:
      serialAfter_ = found.serial;
      return true;
    case ReopenResult::Match::Alone:
      if (!otherSeen_) {
        serialAfter_ = found.serial;
        return true;
      }
      // Alone now, but another keyboard has been seen since detection, and
      // no serial tells which one this is.
      ReleaseKeyboard(transferRecord_);
      break;
    case ReopenResult::Match::Ambiguous:
      break;
    case ReopenResult::Match::None:
    case ReopenResult::Match::OthersOnly:
      // Not back (yet): the version request on the closed record fails and
      // says so.
      return true;
  }
  DebugLine("reconnect: the upgraded keyboard cannot be told apart from another keyboard: no verdict");
  ShowStatus(FollowUpStatus::AnotherKeyboard);
  return false;
}

// Must follow a RequestVersion that returned true, because it decodes the reply left in the
// record. The status fields are checked even then: the version is kept, but the answer counts as
// faulty if either is nonzero.
bool UpgradeFollowUp::TakeReportedVersion(const char* where) {
  reportedVersion_ = ReplyVersion(*transferRecord_);
  versionReported_ = true;
  DebugLine("%s: the keyboard reports %s (%s; before the upgrade %s)", where, VersionText(reportedVersion_).c_str(),
            Faults(*transferRecord_).c_str(), VersionText(host_->PreviousVersion()).c_str());
  return transferRecord_->writeStatus != 0 || transferRecord_->readStatus != 0;
}

std::string UpgradeFollowUp::Rejection(bool faulty) const {
  return faulty ? "the exchange of command 17 was faulty (" + Faults(*transferRecord_) + ")"
                : "the keyboard reports " + VersionText(reportedVersion_) + ", not newer than " +
                      VersionText(host_->PreviousVersion());
}

bool UpgradeFollowUp::MayStillRestart(bool faultyExchange) const {
  // With no leaving seen, an old version 119999 ms after the transfer still waits, while at 120000
  // ms it is a failure. A faulty exchange waits within that time even when the keyboard was seen
  // leaving.
  return Now() - transferEndMs_ < kRestartWindowMs && (faultyExchange || !seenLeaving_);
}

void UpgradeFollowUp::NoteReturnedPath() {
  const char* path = transferRecord_ != nullptr ? transferRecord_->devicePath.get() : nullptr;
  if (path == nullptr || transferPath_.empty()) return;
  // Equal lengths plus a match at the very start amount to equality without regard to A-Z case;
  // anything else is a different path.
  if (std::strlen(path) != transferPath_.size() || PathContainsNoCase(path, transferPath_.c_str()) != path) {
    seenLeaving_ = true;
  }
}

void UpgradeFollowUp::WaitForInitialize() {
  ShowStatus(FollowUpStatus::WaitingForInitialize);
  // Poll arrives here with polling stopped, a notice possibly with it still running, so only a
  // stopped poll is armed again.
  if (!pollArmed_) StartPolling();
  OfferLeaveAfterLongWait();
}

void UpgradeFollowUp::OfferLeaveAfterLongWait() {
  // pollStartMs_ dates from the first start, not the latest, so the minute runs on across the
  // pauses Poll makes for each reconnect.
  if (resultShown_ || leaveOffered_ || !polling_ || Now() - pollStartMs_ < kCloseOfferMs) return;
  leaveOffered_ = true;
  DebugLine("reconnect poll: a minute without a result; leaving is offered");
  view_.OfferLeave();
}

void UpgradeFollowUp::DeviceNotice(UINT eventType, const WCHAR* interfaceName) {
  if (eventType != DBT_DEVICEARRIVAL && eventType != DBT_DEVICEREMOVECOMPLETE) return;
  // Checked before the loader filter and also during the transfer, because a path with the
  // application ids would be dropped by that filter.
  if (eventType == DBT_DEVICEREMOVECOMPLETE && SameInterfacePath(interfaceName, transferPath_.c_str())) {
    seenLeaving_ = true;
  }
  if (!NameContainsNoCase(interfaceName, InterfacePathText(kReprogramNoticeIdentity).c_str())) return;
  // Held until the end of the transfer has been seen, so that the status
  // tells what happened in order.
  if (transferPending_) {
    heldNotices_.push_back(eventType);
  } else {
    HandleKeyboardNotice(eventType);
  }
}

void UpgradeFollowUp::HandleKeyboardNotice(UINT eventType) {
  if (host_ == nullptr || keyboardRecord_ == nullptr) return;
  if (eventType == DBT_DEVICEREMOVECOMPLETE) {
    // isOpen doubles as a latch: clearing it makes a repeated removal do nothing and lets the next
    // arrival through.
    if (keyboardRecord_->isOpen == 0) return;
    DebugLine("notice: the keyboard's loader interface left");
    keyboardRecord_->isOpen = 0;
    seenLeaving_ = true;
    if (acceptedChecks_ == 0) {
      ++keyboardSteps_;
      ShowStatus(FollowUpStatus::KeyboardRestarting);
    }
    return;
  }
  if (eventType != DBT_DEVICEARRIVAL || keyboardRecord_->isOpen != 0 || acceptedChecks_ != 0) return;
  // An arrival that waited in the queue during the last wait tells of the
  // past (a keyboard that keeps coming and going): one wait per 20 s.
  if (arrivalWaited_ && Now() - arrivalWaitEndMs_ < kArrivalDelayMs) return;
  DebugLine("notice: the keyboard's loader interface arrived; reopening in %lu ms",
            static_cast<unsigned long>(kArrivalDelayMs));
  seenLeaving_ = true;  // its loader interface came
  view_.BeforeArrivalWait();
  host_->ReconnectKeyboard(kArrivalDelayMs);
  arrivalWaited_ = true;
  // Taken after ReconnectKeyboard returns, so the gap is measured from the end of the wait: if
  // that was at 50000 ms, an arrival handled at 60000 is dropped and one at 70000 is taken.
  arrivalWaitEndMs_ = Now();
  NoteReturnedPath();
  if (!ProvenKeyboard()) {
    if (!pollArmed_) StartPolling();
    return;
  }
  if (!RequestVersion()) {
    Conclude(false, VerdictCause::NoAnswer, "no version from the keyboard after its arrival", false);
    return;
  }
  const bool faulty = TakeReportedVersion("notice: after the arrival");
  const FirmwareVersion previous = host_->PreviousVersion();
  // Stricter than Poll: a version equal to kPackageVersion but not newer than the previous one is
  // not accepted here.
  if (faulty || !IsNewer(reportedVersion_, previous)) {
    if (MayStillRestart(faulty)) {
      WaitForInitialize();
    } else {
      Conclude(false, faulty ? VerdictCause::FaultyAnswer : VerdictCause::OldFirmware, Rejection(faulty), false);
    }
    return;
  }
  ++keyboardSteps_;
  // One record in both roles gives 1 in TransferStarting, the loader's removal makes 2 and this
  // newer version 3, which is a success. With a step lacking there is no verdict here, and the
  // count is kept.
  if (keyboardSteps_ > 2) {
    Conclude(true, VerdictCause::Upgraded, VersionText(reportedVersion_) + " is newer than " + VersionText(previous),
             true);
  }
}

bool UpgradeFollowUp::RequestVersion() {
  if (transferRecord_ == nullptr) return false;
  std::memset(commandPayload_, 0, sizeof commandPayload_);
  return DeviceTransaction(transferRecord_, CMD_GET_INFO, commandPayload_, sizeof commandPayload_) == 0;
}

// Two changes get through: the first verdict, and a success over a shown failure. A further
// failure leaves the shown one in place but, unless final, arms the poll again, since Poll stopped
// it before judging.
void UpgradeFollowUp::Conclude(bool success, VerdictCause cause, std::string reason, bool final) {
  // A success stays; a failure is not shown again while the poll goes on.
  if (resultShown_ && (succeeded_ || !success)) {
    DebugLine("verdict stays %s (%s)", succeeded_ ? "success" : "failure", reason.c_str());
    if (!success && !final && !pollArmed_) StartPolling();
    return;
  }
  Verdict verdict;
  verdict.success = success;
  verdict.cause = cause;
  verdict.final = final;
  verdict.transfer = transfer_;
  verdict.versionReported = versionReported_;
  // Without a version reported after the transfer, the keyboard's version
  // before the upgrade is what it still runs.
  if (versionReported_) {
    verdict.version = reportedVersion_;
  } else if (host_ != nullptr) {
    verdict.version = host_->PreviousVersion();
  }
  verdict.reason = std::move(reason);
  // Stored before the view is called, so a view that asks ResultShown or ShownVerdict from within
  // ShowResult sees this verdict.
  verdict_ = verdict;
  resultShown_ = true;
  if (success) succeeded_ = true;
  DebugLine("verdict: %s: %s", success ? "success" : "failure", verdict_.reason.c_str());
  if (success) {
    StopPolling();
  } else if (!final) {
    // The keyboard may still come back with the new firmware.
    if (!pollArmed_) StartPolling();
  }
  view_.ShowResult(verdict_);
}

void UpgradeFollowUp::StartPolling() {
  if (!polling_) {
    polling_ = true;
    pollStartMs_ = Now();
  }
  pollArmed_ = true;
  view_.StartPolling();
}

void UpgradeFollowUp::StopPolling() {
  pollArmed_ = false;
  view_.StopPolling();
}

void UpgradeFollowUp::ShowStatus(FollowUpStatus status) {
  if (!resultShown_) view_.ShowStatus(status);
}

}  // namespace fu
