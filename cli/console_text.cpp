#include "cli/console_text.h"

#include <algorithm>

namespace fu {
namespace {

bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The columns UTF-8 text takes (a column a character).
std::size_t Columns(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !Continuation(c); }));
}

// One line (no '\n') of the text, from column *column on.
void WrapLine(std::string_view line, std::size_t limit, int* column, std::string* out) {
  if (line.find('\r') != std::string_view::npos) {
    out->append(line);
    *column = static_cast<int>(Columns(line.substr(line.rfind('\r') + 1)));
    return;
  }
  // A line's own indentation carries on to its continuations.
  std::string indent;
  if (*column == 0) {
    const std::size_t blanks = line.find_first_not_of(' ');
    indent.assign(std::min(blanks == std::string_view::npos ? line.size() : blanks, limit / 2), ' ');
  }
  std::string current;  // what this call puts on the cursor's line
  std::size_t col = static_cast<std::size_t>(*column);
  std::size_t lead = indent.size();  // blanks at the start of `current` that are no break
  for (char c : line) {
    if (Continuation(c) || c == ' ' || col < limit) {
      current += c;
      if (!Continuation(c)) ++col;
      continue;
    }
    const std::size_t blank = current.find_last_of(' ');
    std::string rest;
    if (blank != std::string::npos && blank >= lead) {
      rest = current.substr(blank + 1);
      const std::size_t keep = current.find_last_not_of(' ', blank);
      current.resize(keep == std::string::npos ? 0 : keep + 1);
    }
    out->append(current);
    out->push_back('\n');
    current = indent + rest;
    lead = indent.size();
    col = Columns(current);
    current += c;
    ++col;
  }
  out->append(current);
  *column = static_cast<int>(col);
}

}  // namespace

std::string WrapForTerminal(std::string_view text, int columns, int* column) {
  std::string out;
  if (columns < 2) {
    const std::size_t end = text.rfind('\n');
    if (end != std::string_view::npos) *column = 0;
    *column += static_cast<int>(Columns(text.substr(end == std::string_view::npos ? 0 : end + 1)));
    return std::string(text);
  }
  const std::size_t limit = static_cast<std::size_t>(columns) - 1;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    WrapLine(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), limit, column,
             &out);
    if (end == std::string_view::npos) break;
    out.push_back('\n');
    *column = 0;
    start = end + 1;
  }
  return out;
}

ConsoleLines::Line& ConsoleLines::LineOf(bool err) {
  // Both outputs on one terminal show one line.
  if (console_.outIsTerminal && console_.errIsTerminal) return out_;
  return err ? err_ : out_;
}

void ConsoleLines::LineEnded(bool err) {
  std::lock_guard<std::mutex> lock(mutex_);
  Line& line = LineOf(err);
  line.open = false;
  line.column = 0;
}

void ConsoleLines::Write(bool err, std::string_view text, bool wrap) {
  if (text.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Line& line = LineOf(err);
  std::string whole;
  if (line.open && text.front() != '\r' && text.front() != '\n') {
    whole = "\n";
    line.column = 0;
  }
  whole.append(text);
  const auto& columns = err ? console_.errColumns : console_.outColumns;
  const bool terminal = err ? console_.errIsTerminal : console_.outIsTerminal;
  if (wrap && terminal && columns) {
    whole = WrapForTerminal(whole, columns(), &line.column);
  } else {
    const std::size_t end = whole.rfind('\n');
    line.column = end == std::string::npos ? line.column + static_cast<int>(whole.size())
                                           : static_cast<int>(whole.size() - end - 1);
  }
  line.open = whole.back() != '\n';
  const auto& write = err ? console_.err : console_.out;
  if (write) write(whole);
}

}  // namespace fu
