// The upgrade history: one JSON line for each upgrade the command-line
// program ran, in this user's state folder (platform/user_files.h):
//   linux    $XDG_STATE_HOME/flashupgrade/history.jsonl
//            (~/.local/state/flashupgrade/history.jsonl)
//   Windows  %LOCALAPPDATA%\FlashUpgrade\history.jsonl
// Append-only, one write per record, flushed to the disk; at 1 MB the file
// becomes history.jsonl.1 and a new one starts. A history that cannot be
// written never stops an upgrade: the caller warns once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fu {

using Json = nlohmann::ordered_json;

inline constexpr const char kHistoryFileName[] = "history.jsonl";
inline constexpr std::uint64_t kHistoryRotateBytes = 1024 * 1024;

// "2024-05-01T10:00:03Z"
std::string UtcTimestamp(std::chrono::system_clock::time_point when);

// The history file's path, or "" with *why when the state folder is unknown.
std::string HistoryPath(std::string* why);

// Appends the record as one line. False with the reason in *error.
bool AppendHistory(const Json& record, std::string* error);

struct HistoryContents {
  std::string path;
  std::vector<Json> records;  // oldest first (the rotated file first)
  int skippedLines = 0;       // lines that are not a JSON object
  std::string error;          // set when a file could not be read
};
HistoryContents ReadHistory();

// One line for a person: when, result, keyboard, versions, the failure.
std::string DescribeHistoryRecord(const Json& record);

}  // namespace fu
