// What the upgrade tells the user while it runs and when it ends, in the
// English source form of the translation tables (line breaks and trailing
// blanks included). The window program passes them through TranslateText;
// the command line prints them without their line ends. One table, so the
// two faces say the same.
#pragma once

#include <string>

#include "engine/follow_up.h"

namespace fu {

// While the transfer runs, and once it has returned.
inline constexpr const char16_t* kTransferInProgressText = u"Transfer in progress ...";
inline constexpr const char16_t* kDoNotDisconnectText =
    u"Do not disconnect your device until the transfer is complete.\nDisconnecting your device while the transfer "
    u"is in progress may damage your device.";
inline constexpr const char16_t* kRestartsAutomaticallyText =
    u"Do Not Disconnect your Device !\nAfter Reprogramming your Device is complete,\nyour Device will restart "
    u"automatically";

// The status lines of the wait for the reprogrammed keyboard.
inline constexpr const char16_t* kReprogrammingText = u"Transfer completed. Reprogramming the device now.\r\n";
inline constexpr const char16_t* kUnplugNowText = u"Transfer completed. Please unplug the device now.\r\n";
inline constexpr const char16_t* kConnectNowText = u"Please connect the Device now.\r\n";
inline constexpr const char16_t* kWaitingForInitializeText = u"Waiting for Device Initialize.\r\n";
inline constexpr const char16_t* kKeyboardRestartingText = u"Please wait for your Keyboard to restart";
inline constexpr const char16_t* kAnotherKeyboardText = u"Another keyboard is in the way: unplug it.";

// The result.
inline constexpr const char16_t* kSucceededText = u"\n\nFirmware upgrade was successful!";
inline constexpr const char16_t* kFailedText =
    u"\n\nFirmware upgrade was NOT successful!\nPlease restart the application and try again.";

// The status line's sentence.
const char16_t* StatusSentence(FollowUpStatus status);

// A sentence as one plain line: UTF-8, its leading and trailing line breaks
// dropped and the ones inside turned into blanks.
std::string PlainSentence(const char16_t* sentence);

}  // namespace fu
