// The command line's text on its way out: each write whole, never glued to
// a line another thread left open, and on a terminal wrapped at word
// boundaries to its width.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "cli/cli.h"

namespace fu {

// `text` as a terminal `columns` wide shows it without breaking a word:
// each line longer than columns - 1 (a full last column makes some consoles
// add a line of their own) is broken at its last blank in reach, the blanks
// there dropped, the rest going on under the line's own indentation; a word
// longer than a line is broken where the line ends. *column is where the
// cursor stands before the text (0: at a line's start), and after it. A
// line that redraws itself ('\r', the progress bar) is left as it is, and so
// is all of the text when columns is below 2. Columns count characters
// (UTF-8 sequences), not bytes.
std::string WrapForTerminal(std::string_view text, int columns, int* column);

// The program's two outputs. Each write goes out in one piece; a write that
// comes while a line is open (the progress bar, drawn without its line end)
// and does not continue it ('\r') or end it ('\n') starts a line of its own,
// so that no line of another thread lands in it. Outputs on one terminal
// share that line. Text for a terminal is wrapped (WrapForTerminal).
class ConsoleLines {
 public:
  explicit ConsoleLines(CliConsole& console) : console_(console) {}
  void Out(std::string_view text) { Write(false, text, true); }
  void Err(std::string_view text) { Write(true, text, true); }
  // Text a machine reads (the JSON document): never wrapped.
  void OutAsIs(std::string_view text) { Write(false, text, false); }
  // The user ended the line the output left open (typed an answer).
  void LineEnded(bool err);

 private:
  struct Line {
    bool open = false;
    int column = 0;
  };
  void Write(bool err, std::string_view text, bool wrap);
  Line& LineOf(bool err);

  CliConsole& console_;
  std::mutex mutex_;
  Line out_;
  Line err_;
};

}  // namespace fu
