#include "engine/history.h"

#include <ctime>

#include "platform/user_files.h"

namespace fu {
namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// Both files together stay far below this.
constexpr std::uint64_t kReadLimitBytes = 4 * kHistoryRotateBytes;

std::string Text(const Json& record, const char* key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string("?");
}

void ParseLines(const std::string& text, HistoryContents* out) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json record = Json::parse(line, nullptr, false);
    if (record.is_object()) {
      out->records.push_back(std::move(record));
    } else {
      ++out->skippedLines;
    }
  }
}

}  // namespace

std::string UtcTimestamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string HistoryPath(std::string* why) {
  const std::string folder = UserStateFolder(why);
  return folder.empty() ? folder : folder + kSeparator + kHistoryFileName;
}

bool AppendHistory(const Json& record, std::string* error) {
  const std::string folder = UserStateFolder(error);
  if (folder.empty()) return false;
  // ASCII only (\u escapes), one line: JSON strings carry no raw line break.
  const std::string line = record.dump(-1, ' ', true, Json::error_handler_t::replace) + "\n";
  return AppendUserRecord(folder, kHistoryFileName, line, kHistoryRotateBytes, error);
}

HistoryContents ReadHistory() {
  HistoryContents out;
  std::string why;
  const std::string folder = UserStateFolder(&why);
  if (folder.empty()) {
    out.error = why;
    return out;
  }
  out.path = folder + kSeparator + kHistoryFileName;
  for (const std::string& name : {std::string(kHistoryFileName) + ".1", std::string(kHistoryFileName)}) {
    std::string text;
    std::string error;
    bool exists = false;
    bool truncated = false;
    if (!ReadUserFile(folder, name, kReadLimitBytes, &text, &exists, &truncated, &error)) {
      out.error = error;
      continue;
    }
    ParseLines(text, &out);
  }
  return out;
}

std::string DescribeHistoryRecord(const Json& record) {
  std::string line = Text(record, "start") + "  " + Text(record, "result") + "  " + Text(record, "identity");
  const auto serial = record.find("serial");
  if (serial != record.end() && serial->is_string()) line += " serial " + serial->get<std::string>();
  line += "  " + Text(record, "version_before") + " -> ";
  const auto after = record.find("version_after");
  line += after != record.end() && after->is_string() ? after->get<std::string>() : std::string("(none)");
  const auto failure = record.find("failure");
  if (failure != record.end() && failure->is_object()) {
    line += "  failed at " + Text(*failure, "stage");
    const auto block = failure->find("block");
    const auto blocks = failure->find("blocks");
    if (block != failure->end() && block->is_number() && blocks != failure->end() && blocks->is_number()) {
      line += " " + block->dump() + " of " + blocks->dump();
    }
    for (const char* key : {"read_status", "write_status", "system_error"}) {
      const auto value = failure->find(key);
      if (value != failure->end() && value->is_number()) line += std::string(", ") + key + " " + value->dump();
    }
  }
  return line;
}

}  // namespace fu
