// flash-upgrade-cli (FlashUpgradeCli.exe): the program's entry point wires
// the command line to the terminal.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/console.h"

namespace {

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
  using fu::StandardStream;
  fu::CliConsole console;
  // Each write whole, under the lock the debug channel's lines take too.
  console.out = [](std::string_view text) { fu::WriteStandardStream(StandardStream::Out, text); };
  console.err = [](std::string_view text) { fu::WriteStandardStream(StandardStream::Err, text); };
  console.readLine = &ReadLine;
  console.outIsTerminal = fu::StandardStreamIsTerminal(StandardStream::Out);
  console.errIsTerminal = fu::StandardStreamIsTerminal(StandardStream::Err);
  console.inIsTerminal = fu::StandardInputIsTerminal();
  console.outColumns = [] { return fu::StandardStreamColumns(StandardStream::Out); };
  console.errColumns = [] { return fu::StandardStreamColumns(StandardStream::Err); };
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  return fu::RunCli(args, console);
}
