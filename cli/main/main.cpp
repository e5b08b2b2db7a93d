// flash-upgrade-cli (FlashUpgradeCli.exe): the program's entry point wires
// the command line to the terminal.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "sim/sim_setting.h"

#ifdef _WIN32
#include <io.h>
#define FU_ISATTY(f) (_isatty(_fileno(f)) != 0)
#else
#include <unistd.h>
#define FU_ISATTY(f) (isatty(fileno(f)) != 0)
#endif

namespace {

void Write(std::FILE* file, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
}

// A line from standard input, without its line end. False at its end, and
// when Ctrl+C interrupted the wait (the program then asks its guard).
bool ReadLine(std::string* line) {
  line->clear();
  char buffer[256];
  for (;;) {
    if (std::fgets(buffer, sizeof buffer, stdin) == nullptr) {
      std::clearerr(stdin);
      return false;
    }
    *line += buffer;
    if (!line->empty() && line->back() == '\n') break;
    if (line->size() > 4096) break;
  }
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = fu::CheckSimSetting("flash-upgrade-cli"); status != 0) return status;
  fu::CliConsole console;
  console.out = [](std::string_view text) { Write(stdout, text); };
  console.err = [](std::string_view text) { Write(stderr, text); };
  console.readLine = &ReadLine;
  console.outIsTerminal = FU_ISATTY(stdout);
  console.errIsTerminal = FU_ISATTY(stderr);
  console.inIsTerminal = FU_ISATTY(stdin);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  return fu::RunCli(args, console);
}
