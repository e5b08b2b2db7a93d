// While it lives, this process counts as a running copy of the program for
// every other copy, the window program's start-up included: a hidden window
// titled "ZP Flash Upgrade" answers the instance question
// (companion/instance.h), beside a marker window when the process has none
// of its own. They live on a thread of their own, so the answer never waits
// for the keyboard or for the user: the command-line program keeps one for
// its whole run, the window program while a detection blocks its UI thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/win32types.h"

namespace fu {

class RunningCopyPresence {
 public:
  // withMarker: also a marker window (the window program makes its own at
  // start-up).
  explicit RunningCopyPresence(bool withMarker = true);
  ~RunningCopyPresence();
  RunningCopyPresence(const RunningCopyPresence&) = delete;
  RunningCopyPresence& operator=(const RunningCopyPresence&) = delete;

  // The window that answers the instance question (nullptr when it could not
  // be made).
  HWND AnsweringWindow() const { return window_; }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  HWND window_ = nullptr;
  std::thread thread_;
};

}  // namespace fu
