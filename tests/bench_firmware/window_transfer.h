// The transfer in the upgrade dialog the user watches: "UPGRADE NOW" is
// pressed, the dialog's worker sends the image to the simulated keyboard
// (zero latency, the real clock), every acknowledged block steps the real
// bar window and the presenter shows it. Timed from the transfer's start to
// the return of its last step. The presenter is the one the program would
// take (X11 under a display, the Windows one on Windows, headless with
// FLASHUPGRADE_PRESENTER=headless); FLASHUPGRADE_SCALE=2 draws it at 2x.
#pragma once

#include <memory>
#include <string>

#include "device/hid_device.h"
#include "sim/sim_bus.h"

namespace fu::bench {

struct WindowTransfer {
  double wallSeconds = 0;
  double cpuSeconds = 0;  // the whole process, over the dialog's run
  bool completed = false;  // every block stepped the bar
};

// The floor of a transfer of `blocks`: its fixed pauses (blocks x (5 + 2) ms
// and 2000 ms after the header; the header's own 7 ms aside).
double FloorSeconds(int blocks);

// 575 blocks (model 5, 32 KB from 0) or 1150 (model 16, 64 KB from 0).
WindowTransfer TransferInTheUpgradeWindow(int blocks);

// "x11 1x", "headless 2x", "windows 1x": the presenter in use and the scale.
std::string PresenterLabel();

// A simulated keyboard with `model`, on firmware 4.0.197, installed as the
// HID backend for the object's life, with its link open and unlocked.
class UnlockedSimKeyboard {
 public:
  explicit UnlockedSimKeyboard(BYTE model);
  ~UnlockedSimKeyboard();
  UnlockedSimKeyboard(const UnlockedSimKeyboard&) = delete;
  UnlockedSimKeyboard& operator=(const UnlockedSimKeyboard&) = delete;
  DeviceLink& Link() { return link_; }

 private:
  SimHidBus bus_;
  std::shared_ptr<SimKeyboard> keyboard_;
  DeviceLink link_;
};

double ProcessCpuSeconds();

}  // namespace fu::bench
