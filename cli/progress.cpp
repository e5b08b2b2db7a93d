#include "cli/progress.h"

#include "platform/clock.h"

namespace fu {
namespace {

constexpr int kBarWidth = 30;
// Blocks to wait for before guessing the time left.
constexpr unsigned kBlocksBeforeEstimate = 8;

}  // namespace

std::string ProgressReporter::BarText(unsigned done, unsigned total, long secondsLeft) {
  const unsigned percent = total == 0 ? 0 : done * 100 / total;
  const int filled = total == 0 ? 0 : static_cast<int>(static_cast<unsigned long>(done) * kBarWidth / total);
  std::string text = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "] ";
  text += (percent < 10 ? "  " : percent < 100 ? " " : "") + std::to_string(percent) + "%  " +
          std::to_string(done) + "/" + std::to_string(total) + " blocks";
  if (done < total) {
    text += secondsLeft < 0 ? "  time left: estimating" : "  time left: " + std::to_string(secondsLeft) + " s";
  }
  return text;
}

void ProgressReporter::SetProgressRange(WORD lower, WORD upper) {
  std::lock_guard<std::mutex> lock(mutex_);
  total_ = upper > lower ? static_cast<unsigned>(upper - lower) : 0;
  done_ = 0;
  lastTenth_ = 0;
  firstStepMs_ = 0;
  write_("Writing the firmware: " + std::to_string(total_) + " blocks. Do not unplug the keyboard.\n");
}

void ProgressReporter::StepProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (total_ == 0 || done_ >= total_) return;
  ++done_;
  const std::uint64_t now = GetClock().NowMs();
  if (done_ == 1) firstStepMs_ = now;
  if (terminal_) {
    long left = -1;
    if (done_ > kBlocksBeforeEstimate) {
      const double perBlock = static_cast<double>(now - firstStepMs_) / (done_ - 1);
      left = static_cast<long>(perBlock * (total_ - done_) / 1000.0 + 0.999);
    }
    std::string bar = BarText(done_, total_, left);
    if (bar == lastBar_) return;
    // Padding covers a longer bar drawn before.
    const std::size_t width = lastBar_.size();
    lastBar_ = bar;
    if (bar.size() < width) bar += std::string(width - bar.size(), ' ');
    write_("\r" + bar);
    barShown_ = true;
    return;
  }
  const int tenth = static_cast<int>(static_cast<unsigned long>(done_) * 10 / total_);
  if (tenth > lastTenth_) {
    lastTenth_ = tenth;
    write_("Writing the firmware: " + std::to_string(tenth * 10) + "% (" + std::to_string(done_) + " of " +
           std::to_string(total_) + " blocks)\n");
  }
}

void ProgressReporter::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (barShown_) write_("\n");
  barShown_ = false;
}

int ProgressReporter::Steps() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(done_);
}

}  // namespace fu
