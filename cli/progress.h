// The transfer's progress in a terminal (a bar with blocks, percent and the
// time left, redrawn in place) or, when the output is not a terminal, one
// line per 10 %. The transfer calls it from its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "firmware/transfer.h"

namespace fu {

class ProgressReporter final : public ProgressTarget {
 public:
  using Writer = std::function<void(std::string_view)>;
  ProgressReporter(Writer write, bool terminal) : write_(std::move(write)), terminal_(terminal) {}

  // ProgressTarget (the transfer's thread)
  void SetProgressRange(WORD lower, WORD upper) override;
  void StepProgress() override;

  // Ends the bar's line (once the transfer's thread has ended).
  void Finish();
  int Steps();

  // The bar's text for `done` of `total` blocks with `secondsLeft` (< 0:
  // not known yet), without the leading carriage return.
  static std::string BarText(unsigned done, unsigned total, long secondsLeft);

 private:
  Writer write_;
  const bool terminal_;
  std::mutex mutex_;
  unsigned total_ = 0;
  unsigned done_ = 0;
  int lastTenth_ = 0;
  std::uint64_t firstStepMs_ = 0;
  std::string lastBar_;
  bool barShown_ = false;
};

}  // namespace fu
