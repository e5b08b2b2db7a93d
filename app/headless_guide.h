// The guide for machines without a display.
//
// With the headless presenter nobody sees the screens, so the guide shows
// them in the terminal: each time the screen changes it prints its texts
// (and saves a PNG of it when FLASHUPGRADE_SCREENSHOTS names a folder). With
// the simulated keyboard (FLASHUPGRADE_HID=sim) it also presses the buttons
// a user would: "UPGRADE NOW" on the offer and "EXIT" on the last screen.
// With a real keyboard it never starts an upgrade: it closes the screen.
#pragma once

#include <cstdio>
#include <string>

#include "platform/win32types.h"
#include "upgrade/upgrade_dlg.h"

namespace fu {

// What a screen shows, in drawing order.
struct ScreenSnapshot {
  std::u16string title;    // slot 2
  std::u16string version;  // slot 1
  std::u16string status;   // slot 3
  std::u16string message;  // slot 4
  std::u16string button;   // the first button's caption, empty when hidden
  bool buttonEnabled = false;
  bool closeEnabled = false;
  bool progressShown = false;
  WORD progress = 0;
  WORD progressMaximum = 0;
  WORD background = 0;
  bool operator==(const ScreenSnapshot&) const = default;
  // The same screen apart from the progress position.
  bool SameScreen(const ScreenSnapshot& other) const;
};

ScreenSnapshot TakeSnapshot(CUpgradeDlg& screen);
// The texts as lines for a terminal (UTF-8).
std::string DescribeSnapshot(const ScreenSnapshot& snapshot);

// The screen this thread shows now, or nullptr.
CUpgradeDlg* FindVisibleScreen();

// Clicks the screen's first button (or its close button) as a user would.
bool ClickFirstButton(CUpgradeDlg& screen);
bool ClickCloseButton(CUpgradeDlg& screen);

struct GuideOptions {
  bool pressButtons = false;     // only ever with the simulated keyboard
  std::string screenshotFolder;  // empty: no PNGs
  std::FILE* out = stdout;
};

// Starts the guide on this (the UI) thread when the headless presenter is in
// use; reads FLASHUPGRADE_HID and FLASHUPGRADE_SCREENSHOTS. False when no
// guide is needed.
bool StartHeadlessGuide();
void StartGuide(const GuideOptions& options);
void StopGuide();

}  // namespace fu
