// One upgrade from the command line: the command line's view over the
// engine's upgrade (engine/upgrade.h). A hidden window of its own runs the
// timers the upgrade asks for and receives the HID notices; the statuses
// become lines. It ends when the outcome is settled (a success, a failure
// nothing can change, Ctrl+C before the header), or, while it waits for the
// keyboard, at Ctrl+C or the wait limit, with the verdict the window
// program would show at that moment.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/progress.h"
#include "engine/interrupt_guard.h"
#include "engine/keyboard_state.h"
#include "engine/upgrade_history.h"
#include "platform/user.h"
#include "platform/win32types.h"

namespace fu {

struct UpgradeOutcome {
  enum class Kind {
    Success,      // the keyboard came back with the new firmware
    Failure,      // a verdict of failure
    Interrupted,  // Ctrl+C before the header (nothing written) or while waiting without a verdict
    NoVerdict,    // the wait limit passed without a verdict
  };
  Kind kind = Kind::Failure;
  bool transferred = false;
  TransferReport transfer;
  bool haveVerdict = false;
  Verdict verdict;
  // The failure as the history and the JSON give it (null: none).
  Json failure;
  HistoryStage stage = HistoryStage::Image;
  // The last status line said before the end.
  std::optional<FollowUpStatus> lastStatus;
  HistoryWrite historyBegin;
  HistoryWrite historyEnd;
};

class UpgradeSession final : private UpgradeView {
 public:
  using Writer = std::function<void(std::string_view)>;
  UpgradeSession(KeyboardState& keyboard, InterruptGuard& guard, ProgressReporter& progress, Writer say,
                 std::uint32_t waitSeconds)
      : keyboard_(keyboard), guard_(guard), progress_(progress), say_(std::move(say)), waitMs_(waitSeconds * 1000ull) {}

  // Runs the upgrade to its end on the calling thread (a UI thread: it runs
  // a message loop).
  UpgradeOutcome Run();

 private:
  static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void OnTimer(UINT_PTR id);
  void End(UpgradeOutcome::Kind kind);

  // ----- UpgradeView
  void SetProgressRange(WORD lower, WORD upper) override { progress_.SetProgressRange(lower, upper); }
  void StepProgress() override { progress_.StepProgress(); }
  void StartTimer(UINT id, UINT periodMs) override;
  void StopTimer(UINT id) override;
  void ShowStatus(FollowUpStatus status) override;
  void ShowVerdict(const Verdict& verdict) override;
  void OfferLeave() override;
  void BeforeArrivalWait() override;

  KeyboardState& keyboard_;
  InterruptGuard& guard_;
  ProgressReporter& progress_;
  Writer say_;
  const std::uint64_t waitMs_;
  Upgrade* upgrade_ = nullptr;
  HWND window_ = nullptr;
  bool progressFinished_ = false;
  bool ended_ = false;
  std::string lastStatus_;
  UpgradeOutcome outcome_;
};

}  // namespace fu
