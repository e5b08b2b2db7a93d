// A plain word on standard error when the keyboard is there but its
// interface may not be opened by this user.
//
// On linux that is the first wall: the hidraw node belongs to root, the tool
// shows "no keyboard found", and the user never learns why. The udev rule
// shipped with the program (70-flash-upgrade.rules) hands the nodes of the
// identities below to the logged-in user. A node of the simulated bus that
// refuses this user (FLASHUPGRADE_SIM access=denied) stands for such a
// node on every platform and gets the same words, naming it as simulated.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "device/keyboard_identities.h"
#include "platform/win32types.h"

namespace fu {

// The file name of the udev rule.
inline constexpr const char kUdevRuleName[] = "70-flash-upgrade.rules";

// What to tell about a failed open of `path` with the system error
// `openError`, without the program's name: the cause and the fix; "" as
// for HidAccessHint.
std::string HidAccessProblem(const char* path, DWORD openError);

// The line (with its newline) for a failed open of `path` with the system
// error `openError` (GetLastError right after the open), or "" when there is
// nothing to say: the failure was not one of permissions, or the path is not
// an interface of one of the keyboard's identities. The line names the device
// node, the cause and the fix. Control characters of the path are shown as
// '?', so the line stays one line.
std::string HidAccessHint(const char* path, DWORD openError);

// Writes HidAccessHint on `out` when it is not empty; returns whether it did.
bool ReportHidOpenFailure(const char* path, DWORD openError, std::FILE* out = stderr);

}  // namespace fu
