// FLASHUPGRADE_SIM: the simulated keyboards of FLASHUPGRADE_HID=sim,
// described from outside, so that support people and reviewers can set up a
// user's situation without writing code.
//
// The setting holds one description per keyboard, separated by ';' (the
// first keyboard, then a second one beside it). A description is a list of
// key=value words separated by blanks:
//
//   identity=3d18:25e0     USB vendor:product (hexadecimal)
//   interface=2            its HID interface number, 0 to 15, under every
//                          identity (the programs look for 2 only)
//   access=denied          this user may not open it (ERROR_ACCESS_DENIED),
//                          as a hidraw node no udev rule has reached; or
//                          "granted"
//   version=7.4.17         firmware major.minor.patch
//   model=5                model code
//   serial=BK20-0001       serial number: 1 to 32 characters, no blanks
//   return-serial=OTHER    the serial it reports once reprogrammed; "none":
//                          it then refuses command 30 (no serial to read)
//   latency=2              milliseconds per report read or written
//   leave-delay=4000       milliseconds between the last block and leaving
//   return=3c51:2020       how it comes back after reprogramming: identities,
//                          each optionally with @milliseconds after leaving
//                          (default 3000), separated by ','; or "never"
//   old-version=yes        comes back still running its old version
//   refuse=WHAT            refuses an exchange (its acknowledgement carries
//                          an error status)
//   garble=WHAT            answers it with a report whose check value is wrong
//   wrong-type=WHAT        answers it with reports of a type the protocol
//                          does not know (0x7e)
//   wrong-sequence=WHAT    answers it with a report of the wrong sequence
//   fail=WHAT              reading its reply fails
//   fail-write=WHAT        writing its frame fails; 20: writing the final
//                          acknowledgement of a response fails
//   vanish=K               leaves the bus when block K is sent
//
// WHAT is a command number (8, 9, 17, 19, 30) or block:K (the exchange of
// block K). The fault keys may be given more than once. A key that is not
// given keeps the built-in keyboard's value: 3c51:2020 interface 2, 7.4.17,
// model 5, back under its own identity 3 s after leaving.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/sim_keyboard.h"

namespace fu {

// Parses a setting. On success fills *keyboards (at least one) and returns
// true; otherwise returns false with a one-line reason in *error.
bool ParseSimSetting(std::string_view text, std::vector<SimKeyboardConfig>* keyboards, std::string* error);

// The keyboards FLASHUPGRADE_SIM describes, or the built-in keyboard when it
// is unset. False with *error when it is set but unusable.
bool SimKeyboardsFromEnvironment(std::vector<SimKeyboardConfig>* keyboards, std::string* error);

// Whether FLASHUPGRADE_SIM is unset, or set and usable together with
// FLASHUPGRADE_HID=sim; false with the one-line reason in *error
// ("FLASHUPGRADE_SIM: keyboard 1: ...").
bool SimSettingUsable(std::string* error);

// For programs at their start: 0 when FLASHUPGRADE_SIM is unset, or set and
// usable together with FLASHUPGRADE_HID=sim; otherwise writes one line to
// standard error and returns 2 (the exit code for a bad setting).
int CheckSimSetting(const char* program);

}  // namespace fu
