// Every keyboard on the bus, each asked what it is: what the command line's
// `status` lists and what its `upgrade --serial` chooses from.
//
// Each keyboard is talked to only under its own lock (engine/keyboard_lock.h),
// taken when its interface opens and released, with the interface, once it
// has been asked: one KeyboardState per keyboard, the window program's own
// detection steps (open, lock, unlock, version, serial) at its path. The
// check-value rule the first answer of old firmware sets (KeepFirstVersion)
// holds for that keyboard only: the rule of the run is as it was before the
// survey, for the detection that follows it.
//
// The window program keeps its rule (the first keyboard of the first
// identity present, KeyboardState::Detect); one upgrade at a time keeps the
// verdict's rule that only the keyboard that took the image gives it.
#pragma once

#include <string>
#include <vector>

#include "engine/keyboard_finder.h"
#include "engine/keyboard_state.h"
#include "firmware/version.h"

namespace fu {

// One keyboard as asking it found it.
struct SurveyedKeyboard {
  std::string path;      // its interface path (platform/hid.h)
  std::string identity;  // "3c51:2020" (from the path when it did not open)
  // How asking it ended: Answered, OpenFailed, Silent or Busy.
  DetectionResult detection;
  // Busy: why its lock was refused, and whether it could not even be made.
  std::string lockRefusal;
  bool lockUnavailable = false;
  // Answered: what it reported, and its serial (empty: it did not tell it).
  FirmwareVersion version{};
  BYTE model = 0;
  std::u16string serial;
  // Silent: the link's status fields after the exchange that failed.
  DWORD readStatus = 0;
  DWORD writeStatus = 0;

  bool Answered() const { return detection.outcome == DetectionResult::Outcome::Answered; }
};

// Asks every keyboard of KeyboardInterfacePaths in turn; empty when none is
// present.
std::vector<SurveyedKeyboard> SurveyKeyboards();

// What a detection on `keyboard` found, as the survey gives it (the serial
// as ReadSerial left it: read it first).
SurveyedKeyboard DescribeDetection(const KeyboardState& keyboard, const DetectionResult& detection);

// "3c51:2020" from an interface path naming vid_XXXX&pid_XXXX; empty when
// it names none.
std::string IdentityOfPath(const std::string& path);

}  // namespace fu
