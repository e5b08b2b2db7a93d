// The texts the window program shows beyond those of the built-in
// translation tables, in their English source form (line breaks included).
// Each passes through TranslateText like every visible text; the
// supplementary tables (tools/make_text_tables.py, SUPPLEMENT) hold them in
// English and Chinese, with the Chinese of the built-in tables' texts that
// have no pair there.
//
// Lines that stand below a screen's message keep clear of its button: at
// the message's font they are under 280 pixels wide.
#pragma once

#include <span>
#include <string>

#include "engine/follow_up.h"
#include "platform/win32types.h"

namespace fu {

// The first detection still runs after a second: the screen that says so.
inline constexpr const char16_t* kLookingStatus = u"Looking for the keyboard ...";
inline constexpr const char16_t* kLookingMessage = u"Please wait.";

// The main window while it waits for a keyboard that opened but did not
// answer (its version line and message).
inline constexpr const char16_t* kSilentLine = u"TX PANEL 6.0\r\n\r\nNot answering !";
inline constexpr const char16_t* kSilentMessage =
    u"The keyboard is connected but does not answer.\nUnplug the keyboard and plug it in again.\nThis window goes "
    u"on by itself once it answers.";

// The keyboard is there, but this user may not open it (the not-found
// screen's layout).
inline constexpr const char16_t* kNoAccessLine = u"TX PANEL 6.0\r\n\r\nNo permission !";
inline constexpr const char16_t* kNoAccessMessage =
    u"The keyboard is connected, but this user may not open it.\nInstall the package's udev rule "
    u"70-flash-upgrade.rules,\nthen unplug the keyboard and plug it in again.\nSee \"Troubleshooting\" in the "
    u"README.\nPress exit button to close.";

// Below the not-found screen's message: what to check.
inline constexpr const char16_t* kNotFoundHint = u"Check the keyboard's USB cable, or try another port.";

// Below the failure text: why the upgrade failed ("%1" and "%2": the block
// and the number of blocks, as the history counts them).
inline constexpr const char16_t* kCauseNotStarted = u"The transfer could not start; nothing was sent.";
inline constexpr const char16_t* kCauseNoImage = u"The firmware image could not be prepared.";
inline constexpr const char16_t* kCauseStandIn = u"Stand-in firmware is never sent to a real keyboard.";
inline constexpr const char16_t* kCauseStopped = u"The upgrade was stopped before anything was sent.";
inline constexpr const char16_t* kCauseHeaderRefused = u"The keyboard refused the transfer's header.";
inline constexpr const char16_t* kCauseBlockRefused = u"The keyboard refused the transfer at block %1 of %2.";
inline constexpr const char16_t* kCauseDisconnected = u"The keyboard was disconnected during the transfer.";
inline constexpr const char16_t* kCauseOldFirmware = u"The keyboard came back with its old firmware.";
inline constexpr const char16_t* kCauseFaultyAnswer = u"The keyboard's answer after its restart was faulty.";
inline constexpr const char16_t* kCauseNoAnswer = u"The keyboard gave no version after its restart.";

// A minute after the transfer without a result, when leaving is offered.
inline constexpr const char16_t* kNotBackYet = u"The keyboard has not come back yet: you may close this window.";

// Where the upgrade's details are: the history, as the command line lists
// it (linux), or the history file (Windows).
inline constexpr const char16_t* kDetailsCommand = u"Details: flash-upgrade-cli history";
inline constexpr const char16_t* kDetailsFile = u"Details: %LOCALAPPDATA%\\FlashUpgrade\\history.jsonl";

// The line that names why a failure is one, translated (the block numbers
// filled in); empty for a success.
std::u16string VerdictCauseLine(const Verdict& verdict);

// The line that says where the details are, for this platform, translated.
LPCWSTR DetailsLine();

// Every source text above, for the translation tables' tests.
std::span<const char16_t* const> AddedScreenTexts();

}  // namespace fu
