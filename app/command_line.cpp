/*
 * Matches the arguments against the version and help switches, writes the matching text to the
 * caller's stream and returns whether the program should end.
 */
#include "app/command_line.h"

#ifndef FU_PROGRAM_VERSION
// Used when the build defines no version; it must be a string literal, because the texts below
// join it at compile time.
#define FU_PROGRAM_VERSION "0"
#endif

namespace fu {
namespace {

#ifdef _WIN32
constexpr const char kProgram[] = "FlashUpgrade.exe";
constexpr const char kCommandLineProgram[] = "FlashUpgradeCli.exe";
#else
constexpr const char kProgram[] = "flash-upgrade";
constexpr const char kCommandLineProgram[] = "flash-upgrade-cli";
#endif

std::string Help() {
  const std::string program = kProgram, cli = kCommandLineProgram;
  return "Usage: " + program + " [--version | --help]\n\n" +
         "Upgrades the firmware of the TX PANEL / NV 3R USB keyboard (3d18:25e0 or 3c51:2020) in one window:\n"
         "it finds the keyboard, shows its firmware version and offers the upgrade when the firmware it\n"
         "carries (" FU_PROGRAM_VERSION ") is newer. Other arguments are ignored.\n\n" +
         "From a terminal or a script, use " + cli + ": its status, upgrade and history commands do the\n" +
         "same and tell each step (" + cli + " --help).\n";
}

}  // namespace

bool AnswerCommandLine(const std::vector<std::string>& arguments, std::FILE* out) {
  for (const std::string& argument : arguments) {
    std::string text;
    if (argument == "--version") {
      text = std::string(kProgram) + " " FU_PROGRAM_VERSION "\n";
    } else if (argument == "--help" || argument == "-h") {
      text = Help();
    } else {
      // Passed over, so "x --help --version" prints the help: the first match returns before the
      // second is read.
      continue;
    }
    // A null stream drops the text, but the answer is still true.
    if (out != nullptr) {
      std::fputs(text.c_str(), out);
      std::fflush(out);
    }
    return true;
  }
  return false;
}

}  // namespace fu
