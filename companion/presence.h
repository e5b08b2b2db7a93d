// While it lives, this process counts as a running copy of the program for
// every other copy, the window program's start-up included: a hidden window
// titled "ZP Flash Upgrade" answers the instance question
// (companion/instance.h), beside a marker window when the process has none
// of its own. They live on a thread of their own, so the answer never waits
// for the keyboard or for the user: the command-line program keeps one for
// its whole run, the window program while a detection blocks its UI thread.
//
// The window program also gives it a face: a window that shows when the
// presence has lived a while (its "looking for the keyboard" screen), made
// and run on the presence's thread, whose loop is free while the UI thread
// waits on the keyboard. Once shown, the face carries the title and answers
// the question in the hidden window's place.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/win32types.h"

namespace fu {

// A window the presence shows. Every call comes on the presence's thread.
class PresenceFace {
 public:
  virtual ~PresenceFace() = default;
  // Makes the face's window (owned by `owner`, the presence's hidden
  // window), which answers the instance question and, once made, carries
  // the title in the owner's place (it takes it from the owner), and runs
  // it as a modal dialog until the presence ends it (with a quit message,
  // which the run passes on).
  virtual void Run(HWND owner) = 0;
  // From inside Run: its window gives up the title.
  virtual void GiveUpTitle() = 0;
};

class RunningCopyPresence {
 public:
  // withMarker: also a marker window (the window program makes its own at
  // start-up). face: shown once the presence has lived faceDelayMs (on the
  // clock); it must outlive the presence.
  explicit RunningCopyPresence(bool withMarker = true, PresenceFace* face = nullptr, DWORD faceDelayMs = 0);
  ~RunningCopyPresence();
  RunningCopyPresence(const RunningCopyPresence&) = delete;
  RunningCopyPresence& operator=(const RunningCopyPresence&) = delete;

  // The window that answers the instance question (nullptr when it could not
  // be made).
  HWND AnsweringWindow() const { return window_; }

  // The program's next window (a screen) takes the title: the presence's
  // windows give it up, and a face not shown yet will not show. Its windows
  // still answer the question until the presence ends.
  void GiveUpTitle();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  HWND window_ = nullptr;
  std::thread thread_;
};

}  // namespace fu
