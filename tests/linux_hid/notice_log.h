// Collects HID notices delivered on the backend's thread, for tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/hid_backend.h"

namespace fu::test {

class NoticeLog {
 public:
  HidNoticeCallback Callback() {
    return [this](const HidNotice& notice) {
      std::lock_guard<std::mutex> lock(mutex_);
      notices_.push_back(notice);
      cv_.notify_all();
    };
  }
  // Waits until n notices came. The bound only keeps a broken build from
  // hanging; a passing run never comes near it.
  bool WaitFor(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return notices_.size() >= n; });
  }
  std::vector<HidNotice> Notices() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<HidNotice> notices_;
};

}  // namespace fu::test
