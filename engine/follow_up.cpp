#include "engine/follow_up.h"

#include <cstring>

#include "device/device_commands.h"
#include "device/device_transaction.h"
#include "engine/keyboard_finder.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/dbt.h"
#include "platform/debug.h"

namespace fu {
namespace {

using Identity = KeyboardUsbIdentity;

// The first identity of the probe order that is present, or nullptr.
const Identity* ProbeReprogrammedKeyboard() {
  for (const Identity& id : kReprogramProbeOrder) {
    if (ProbePresent(id)) return &id;
  }
  return nullptr;
}

std::uint64_t Now() { return GetClock().NowMs(); }

// Whether a wide interface name contains the ASCII pattern, folding A-Z.
bool NameContainsNoCase(const WCHAR* name, const char* pattern) {
  if (name == nullptr) return false;
  const std::size_t patternLength = std::strlen(pattern);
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

}  // namespace

bool NeedsManualReplug(const FirmwareVersion& v) {
  return v.major == 1 && (v.minor == 3 || v.minor == 4) && v.patch >= 7;
}

bool UpgradeFollowUp::ManualReplug() const { return host_ != nullptr && NeedsManualReplug(host_->DeviceVersion()); }

void UpgradeFollowUp::TransferStarting() {
  if (transferRecord_ == keyboardRecord_) ++keyboardSteps_;
  if (transferRecord_ != nullptr && transferRecord_->devicePath) transferPath_ = transferRecord_->devicePath.get();
  transferPending_ = true;
}

void UpgradeFollowUp::TransferNotStarted() {
  transferPending_ = false;
  Conclude(false, "the transfer could not start; nothing was sent");
}

void UpgradeFollowUp::TransferEnded(bool transferred) {
  transferPending_ = false;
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
    Conclude(false, "the transfer failed");
  }

  // Notices that came while the transfer ran, in their order.
  std::vector<UINT> held;
  held.swap(heldNotices_);
  for (UINT eventType : held) HandleKeyboardNotice(eventType);
}

void UpgradeFollowUp::Poll() {
  const bool manual = ManualReplug();
  const Identity* found = ProbeReprogrammedKeyboard();
  if (found == nullptr) {
    DebugLine("reconnect poll: none of the keyboard's identities is present");
    seenLeaving_ = true;
    if (manual) ShowStatus(FollowUpStatus::ConnectNow);
    OfferLeaveAfterLongWait();
    return;
  }
  DebugLine("reconnect poll: %s interface 2 is present", IdentityText(*found).c_str());
  if (IsLoaderIdentity(*found)) seenLeaving_ = true;
  StopPolling();
  if (host_ == nullptr) return;
  host_->ReconnectKeyboard(0);
  NoteReturnedPath();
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
  if (!faulty && (IsNewer(reportedVersion_, previous) || reportedVersion_ == kPackageVersion)) {
    ++acceptedChecks_;
    Conclude(true, IsNewer(reportedVersion_, previous)
                       ? reported + " is newer than " + VersionText(previous)
                       : reported + " is the version this package installs");
  } else if (MayStillRestart(faulty)) {
    DebugLine("reconnect poll: no verdict yet: %s", faulty ? "the exchange was faulty"
                                                            : "the keyboard has not been seen restarting");
    WaitForInitialize();
  } else {
    Conclude(false, Rejection(faulty));
  }
}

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
  return Now() - transferEndMs_ < kRestartWindowMs && (faultyExchange || !seenLeaving_);
}

void UpgradeFollowUp::NoteReturnedPath() {
  const char* path = transferRecord_ != nullptr ? transferRecord_->devicePath.get() : nullptr;
  if (path == nullptr || transferPath_.empty()) return;
  if (std::strlen(path) != transferPath_.size() || PathContainsNoCase(path, transferPath_.c_str()) != path) {
    seenLeaving_ = true;
  }
}

void UpgradeFollowUp::WaitForInitialize() {
  ShowStatus(FollowUpStatus::WaitingForInitialize);
  if (!pollArmed_) StartPolling();
  OfferLeaveAfterLongWait();
}

void UpgradeFollowUp::OfferLeaveAfterLongWait() {
  if (resultShown_ || leaveOffered_ || !polling_ || Now() - pollStartMs_ < kCloseOfferMs) return;
  leaveOffered_ = true;
  DebugLine("reconnect poll: a minute without a result; leaving is offered");
  view_.OfferLeave();
}

void UpgradeFollowUp::DeviceNotice(UINT eventType, const WCHAR* interfaceName) {
  if (eventType != DBT_DEVICEARRIVAL && eventType != DBT_DEVICEREMOVECOMPLETE) return;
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
  arrivalWaitEndMs_ = Now();
  NoteReturnedPath();
  if (!RequestVersion()) {
    Conclude(false, "no version from the keyboard after its arrival");
    return;
  }
  const bool faulty = TakeReportedVersion("notice: after the arrival");
  const FirmwareVersion previous = host_->PreviousVersion();
  if (faulty || !IsNewer(reportedVersion_, previous)) {
    if (MayStillRestart(faulty)) {
      WaitForInitialize();
    } else {
      Conclude(false, Rejection(faulty));
    }
    return;
  }
  ++keyboardSteps_;
  if (keyboardSteps_ > 2) Conclude(true, VersionText(reportedVersion_) + " is newer than " + VersionText(previous));
}

bool UpgradeFollowUp::RequestVersion() {
  if (transferRecord_ == nullptr) return false;
  std::memset(commandPayload_, 0, sizeof commandPayload_);
  return DeviceTransaction(transferRecord_, CMD_GET_INFO, commandPayload_, sizeof commandPayload_) == 0;
}

void UpgradeFollowUp::Conclude(bool success, std::string reason) {
  Verdict verdict;
  verdict.success = success;
  verdict.versionReported = versionReported_;
  // Without a version reported after the transfer, the keyboard's version
  // before the upgrade is what it still runs.
  if (versionReported_) {
    verdict.version = reportedVersion_;
  } else if (host_ != nullptr) {
    verdict.version = host_->PreviousVersion();
  }
  verdict.reason = std::move(reason);
  resultShown_ = true;
  if (success) succeeded_ = true;
  DebugLine("verdict: %s: %s", success ? "success" : "failure", verdict.reason.c_str());
  view_.ShowResult(verdict);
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
