// One upgrade from the command line: the transfer on a thread of its own
// and, on the calling thread, the window program's follow-up rules
// (engine/follow_up.h) driven by the same timers and device
// notices, until a verdict, Ctrl+C after the transfer, or the wait limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "engine/interrupt_guard.h"
#include "cli/progress.h"
#include "device/device_commands.h"
#include "device/hid_device.h"
#include "firmware/transfer.h"
#include "engine/follow_up.h"
#include "platform/user.h"
#include "platform/win32types.h"

namespace fu {

// The keyboard as the command-line program knows it: its link and what it
// reported at detection.
class CliKeyboard final : public KeyboardHost {
 public:
  explicit CliKeyboard(InterruptGuard* guard = nullptr) : guard_(guard) {}

  DeviceLink link;
  BYTE scratch[kCommandScratchSize] = {};
  FirmwareVersion deviceVersion{};
  FirmwareVersion previousVersion{};
  BYTE modelCode = 0;
  std::u16string serial;

  void SetGuard(InterruptGuard* guard) { guard_ = guard; }

  // FirmwareHost
  BYTE ModelCode() const override { return modelCode; }
  FirmwareVersion PreviousVersion() const override { return previousVersion; }
  FirmwareVersion PackageVersion() const override { return kPackageVersion; }
  CommandScratchSpan CommandScratch() override { return CommandScratchSpan(scratch); }
  DeviceLink* KeyboardLink() override { return &link; }
  void UpdateWindow() override {}
  bool MayBeginWriting() override { return guard_ == nullptr || guard_->BeginWriting(); }
  // KeyboardHost
  FirmwareVersion DeviceVersion() const override { return deviceVersion; }
  void ReconnectKeyboard(DWORD delayMs) override;
  std::u16string KeyboardSerial() const override { return serial; }

 private:
  InterruptGuard* guard_;
};

struct UpgradeOutcome {
  enum class Kind {
    Success,      // the keyboard came back with the new firmware
    Failure,      // a verdict of failure
    Interrupted,  // Ctrl+C before the header (nothing written) or while waiting afterwards
    NoVerdict,    // the wait limit passed without a verdict
  };
  Kind kind = Kind::Failure;
  bool transferred = false;
  TransferReport transfer;
  bool haveVerdict = false;
  Verdict verdict;
};

class UpgradeSession final : private FollowUpView {
 public:
  using Writer = std::function<void(std::string_view)>;
  UpgradeSession(CliKeyboard& keyboard, InterruptGuard& guard, ProgressReporter& progress, Writer say,
                 std::uint32_t waitSeconds)
      : keyboard_(keyboard), guard_(guard), progress_(progress), say_(std::move(say)), waitMs_(waitSeconds * 1000ull) {}
  ~UpgradeSession() override;

  // Runs the upgrade to its end on the calling thread (a UI thread: it runs
  // a message loop).
  UpgradeOutcome Run();

 private:
  static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void OnTimer(UINT_PTR id);
  void OnTransferWatch();
  void OnCheck();
  void End(UpgradeOutcome::Kind kind);

  // FollowUpView
  void ShowStatus(FollowUpStatus status) override;
  void StartPolling() override;
  void StopPolling() override;
  void ShowResult(const Verdict& verdict) override;
  void OfferLeave() override;
  void BeforeArrivalWait() override;

  CliKeyboard& keyboard_;
  InterruptGuard& guard_;
  ProgressReporter& progress_;
  Writer say_;
  const std::uint64_t waitMs_;
  UpgradeFollowUp followUp_{*this};
  HWND window_ = nullptr;
  HDEVNOTIFY notices_ = nullptr;
  std::thread worker_;
  std::atomic<bool> workerDone_{false};
  bool transferOver_ = false;  // the watch has seen the worker end
  bool ended_ = false;
  std::string lastStatus_;
  UpgradeOutcome outcome_;
};

}  // namespace fu
