// The command lines of docs/fleet.md, read from the file, and what each must
// do against the simulated keyboard: the in-process tests run every one of
// them (cli_test.cpp), the Windows program's under Wine run as
// FlashUpgradeCli.exe too (cli_program_test.cpp). A line added to the page
// without its expectations here, or an expectation whose line left the
// page, fails the test that compares them.
#pragma once

#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fu::test {

inline std::string FleetDocText() {
  std::ifstream in(std::string(FU_SOURCE_DIR) + "/docs/fleet.md", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct FleetDocCommand {
  std::string program;  // "flash-upgrade-cli" or "FlashUpgradeCli.exe"
  std::string args;     // as written, blanks between the words
  bool operator<(const FleetDocCommand& o) const { return program != o.program ? program < o.program : args < o.args; }
  bool operator==(const FleetDocCommand& o) const { return program == o.program && args == o.args; }
};

// Every command line of the page: the words after each mention of a
// program (a quote closing its path skipped) up to the command's end (a
// pipe, a redirection, a backtick, a quote, a comment or the line's end).
// A mention with no words after it is prose.
inline std::set<FleetDocCommand> FleetDocCommands(const std::string& text) {
  std::set<FleetDocCommand> commands;
  for (const std::string program : {"flash-upgrade-cli", "FlashUpgradeCli.exe"}) {
    for (std::size_t at = text.find(program); at != std::string::npos; at = text.find(program, at + 1)) {
      std::size_t i = at + program.size();
      if (i < text.size() && text[i] == '"') ++i;
      std::string args;
      std::string word;
      for (; i < text.size() && std::string("|>`\"'#\n\r").find(text[i]) == std::string::npos; ++i) {
        if (text[i] == ' ') {
          if (!word.empty()) args += (args.empty() ? "" : " ") + word;
          word.clear();
        } else {
          word += text[i];
        }
      }
      if (!word.empty()) args += (args.empty() ? "" : " ") + word;
      if (!args.empty()) commands.insert({program, args});
    }
  }
  return commands;
}

// One run of a command line: the keyboards (FLASHUPGRADE_SIM), the exit
// code, and the JSON document's result (nullptr: the line asks for none).
struct FleetRun {
  const char* sim;
  int exitCode;
  const char* result;
};

struct FleetExpectation {
  FleetDocCommand command;
  std::vector<FleetRun> runs;
};

// Model 10 (256 blocks) keeps the real program's upgrades short; interface
// 1 is a device that is not the keyboard's: none is found.
inline const std::vector<FleetExpectation>& FleetExpectations() {
  static const std::vector<FleetExpectation> expectations = {
      {{"flash-upgrade-cli", "--json status --check"},
       {{"model=10", 1, "found"}, {"version=7.4.18", 0, "found"}, {"interface=1", 3, "not-found"}}},
      {{"flash-upgrade-cli", "--json upgrade --yes --ok-if-current"},
       {{"model=10", 0, "success"},
        {"version=7.4.18", 0, "up-to-date"},
        {"interface=1", 3, "not-found"},
        {"model=10; model=10", 64, "choose-keyboard"}}},
      {{"FlashUpgradeCli.exe", "status --check"},
       {{"model=10", 1, nullptr}, {"version=7.4.18", 0, nullptr}, {"interface=1", 3, nullptr}}},
      {{"FlashUpgradeCli.exe", "--json upgrade --yes --ok-if-current"},
       {{"model=10", 0, "success"}, {"version=7.4.18", 0, "up-to-date"}, {"interface=1", 3, "not-found"}}},
  };
  return expectations;
}

// Each run of each expected command line, for a parametrized test.
struct FleetCase {
  FleetDocCommand command;
  FleetRun run;
  std::string name;
};

inline void PrintTo(const FleetCase& c, std::ostream* os) {
  *os << c.command.program << " " << c.command.args << " / " << c.run.sim;
}

inline std::vector<FleetCase> FleetCases(const std::string& program = {}) {
  std::vector<FleetCase> cases;
  int n = 0;
  for (const FleetExpectation& e : FleetExpectations()) {
    ++n;
    if (!program.empty() && e.command.program != program) continue;
    int k = 0;
    for (const FleetRun& run : e.runs) {
      cases.push_back({e.command, run, "Line" + std::to_string(n) + "Run" + std::to_string(++k)});
    }
  }
  return cases;
}

// The words of a command line.
inline std::vector<std::string> Words(const std::string& args) {
  std::vector<std::string> words;
  std::istringstream in(args);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

}  // namespace fu::test
