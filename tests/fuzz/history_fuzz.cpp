// ParseHistoryText on arbitrary bytes (the upgrade history's files), then
// what the command-line program does with each record: describe it for a
// person and write it out as JSON. Besides not crashing: every line is read
// as a record or counted as skipped, never both; a begin or end record
// comes out merged (its "record" key gone); and every record written out
// reads back as an object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/history.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::size_t Lines(std::string_view text) {
  std::size_t lines = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t stop = text.find('\n', start);
    if (stop == std::string_view::npos) stop = text.size();
    if (text.substr(start, stop - start).find_first_not_of(" \t\r") != std::string_view::npos) ++lines;
    start = stop + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fu::HistoryContents contents;
  fu::ParseHistoryText(text, &contents);
  Check(contents.skippedLines >= 0);
  Check(contents.records.size() + static_cast<std::size_t>(contents.skippedLines) <= Lines(text));
  for (const fu::Json& record : contents.records) {
    Check(record.is_object());
    Check(!record.contains("record"));
    const std::string line = fu::DescribeHistoryRecord(record);
    Check(!line.empty());
    const std::string written = record.dump(-1, ' ', true, fu::Json::error_handler_t::replace);
    Check(written.find('\n') == std::string::npos);
    Check(fu::Json::parse(written, nullptr, false).is_object());
  }
  return 0;
}
