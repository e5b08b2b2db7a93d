// flash-upgrade-cli (FlashUpgradeCli.exe on Windows): the keyboard's
// firmware from the command line, for support people, scripts, fleet tools
// (Ansible, Intune, SCCM) and machines without a display.
//
//   status    describes every keyboard found: identity, the system's name of
//             it, model, firmware, serial, whether the upgrade is offered;
//             --check gives the offer in the exit code
//   upgrade   the window program's upgrade, with the same rules and code, of
//             the one keyboard there or of the one --serial chooses
//   history   the upgrades run on this account (the administrator's: the
//             machine's)
//   --json    one JSON document on standard output, whatever happens (keys in
//             the README), naming its layout (kJsonSchemaVersion)
//
// It talks to a keyboard only when no other copy (window or command line)
// runs, and only under that keyboard's lock; while it runs, it counts as a
// running copy for the others.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fu {

// Exit codes: fwupdmgr's where the meanings overlap (0, 1, 2 nothing to do,
// 3 not found), sysexits.h's where they name ours (64 EX_USAGE, 75
// EX_TEMPFAIL: try again later, 77 EX_NOPERM), the shell's 130 for Ctrl+C.
constexpr int kExitDone = 0;           // done; status --check: every keyboard is current
constexpr int kExitFailed = 1;         // failed; status --check: an upgrade is offered
constexpr int kExitNothingToDo = 2;    // upgrade: the keyboard already runs this firmware or newer
constexpr int kExitNotFound = 3;       // no keyboard found (upgrade --serial: none with that serial)
constexpr int kExitNotConfirmed = 4;   // upgrade: not confirmed (no --yes, no terminal to ask on, or "no")
constexpr int kExitUsage = 64;         // the command line (or FLASHUPGRADE_SIM) is wrong
constexpr int kExitAnotherCopy = 75;   // another copy runs, or another program uses the keyboard
constexpr int kExitNoPermission = 77;  // this user may not open the keyboard
constexpr int kExitInterrupted = 130;  // Ctrl+C before anything was written, or while waiting afterwards

// The layout of the JSON documents ("schema_version"): 2 since `status`
// lists every keyboard; documents without the key are of the first layout.
constexpr int kJsonSchemaVersion = 2;

// What each exit code means, as --help, the man page and the README say it.
struct ExitCodeMeaning {
  int code;
  const char* meaning;
};
std::span<const ExitCodeMeaning> ExitCodeMeanings();

// How the program meets its user.
struct CliConsole {
  std::function<void(std::string_view)> out;   // standard output
  std::function<void(std::string_view)> err;   // standard error
  // One line the user typed, without its line end. False at the end of the
  // input or when Ctrl+C ended the wait.
  std::function<bool(std::string*)> readLine;
  bool outIsTerminal = false;
  bool errIsTerminal = false;
  bool inIsTerminal = false;
  // The width in columns of the terminal each output shows on (0 or unset:
  // not known); text there wraps at word boundaries.
  std::function<int()> outColumns;
  std::function<int()> errColumns;
  // Where a refused Ctrl+C is answered (linux: a file descriptor).
  int interruptMessageFd = 2;
};

// Runs the program on its arguments (without the program's name); returns
// the exit code.
int RunCli(const std::vector<std::string>& args, CliConsole& console);

}  // namespace fu
