// flash-upgrade-cli (FlashUpgradeCli.exe on Windows): the keyboard's
// firmware from the command line, for support people, scripts and machines
// without a display.
//
//   status    finds the keyboard and tells what it is and what it runs
//   upgrade   the window program's upgrade, with the same rules and code
//   history   the upgrades this user ran with this program
//   --json    one JSON document on standard output (keys in the README)
//
// It talks to the keyboard only when no other copy (window or command line)
// runs, and while it does, it counts as a running copy for them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fu {

// Exit codes.
constexpr int kExitDone = 0;          // done: found, upgraded, up to date as asked
constexpr int kExitFailed = 1;        // the upgrade failed (status: the keyboard does not answer)
constexpr int kExitNoKeyboard = 2;    // no keyboard (or it cannot be opened)
constexpr int kExitNoPermission = 3;  // this user may not open the keyboard
constexpr int kExitUpToDate = 4;      // upgrade: the keyboard already runs this firmware or newer
constexpr int kExitAnotherCopy = 5;   // the window program or another command line runs
constexpr int kExitUsage = 64;        // the command line is wrong
constexpr int kExitInterrupted = 130; // Ctrl+C before anything was written, or while waiting afterwards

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
  // Where a refused Ctrl+C is answered (linux: a file descriptor).
  int interruptMessageFd = 2;
};

// Runs the program on its arguments (without the program's name); returns
// the exit code.
int RunCli(const std::vector<std::string>& args, CliConsole& console);

}  // namespace fu
