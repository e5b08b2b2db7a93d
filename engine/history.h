// The upgrade history: JSON lines in the state folder of the account that
// runs the program (platform/user_files.h StateFolder), for both programs:
//   an ordinary user
//     linux    $XDG_STATE_HOME/flashupgrade/history.jsonl
//              (~/.local/state/flashupgrade/history.jsonl)
//     Windows  %LOCALAPPDATA%\FlashUpgrade\history.jsonl
//   the administrator (root; SYSTEM or an elevated administrator), one
//   history for the machine, which only administrators may open:
//     linux    /var/lib/flashupgrade/history.jsonl
//     Windows  %ProgramData%\FlashUpgrade\history.jsonl
// Append-only, one write per record, flushed to the disk; at 1 MB the file
// becomes history.jsonl.1 and a new one starts. A record that cannot be
// written whole leaves nothing behind and is reported as not written; a
// history that cannot be written never stops an upgrade: the caller warns
// once.
//
// Each upgrade writes two records, joined by the upgrade's id:
//   begin  before the transfer's header, with the keyboard and the versions:
//          {"record":"begin","upgrade":ID,"start":...,"program":...,
//           "program_version":...,"identity":...,"path":...,"serial":...,
//           "model":...,"version_before":...,"package_version":...}
//   end    once the upgrade has its result:
//          {"record":"end","upgrade":ID,"end":...,"result":...,"stage":...,
//           "version_after":...,"serial":...,"failure":...,"reason":...}
// so that a kill or a power loss between the two still leaves the begin
// record: the reader reports such an upgrade as "unfinished". Lines without
// a "record" key hold a whole upgrade in one line (what the command-line
// program wrote before the two records); they are read as they are.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace fu {

using Json = nlohmann::ordered_json;

inline constexpr const char kHistoryFileName[] = "history.jsonl";
inline constexpr std::uint64_t kHistoryRotateBytes = 1024 * 1024;
// The reader skips, without parsing, a line longer than this (a record is
// well under 4 KiB), nested deeper than kHistoryMaxDepth or naming more
// members than kHistoryMaxNames (a record has about twenty).
inline constexpr std::size_t kHistoryMaxLineBytes = 64 * 1024;
inline constexpr int kHistoryMaxDepth = 32;
inline constexpr int kHistoryMaxNames = 256;
// Each file is read up to this size (both together stay far below it when
// the program wrote them).
inline constexpr std::uint64_t kHistoryReadLimitBytes = 4 * kHistoryRotateBytes;

// "2024-05-01T10:00:03Z"
std::string UtcTimestamp(std::chrono::system_clock::time_point when);

// A new upgrade's id, unique on this machine: the UTC time, random bytes and
// a counter of this process ("20240501T100003Z-9f3a2b1c5d6e7f80-1").
std::string NewUpgradeId();

// How an upgrade ended.
enum class HistoryResult {
  Success,      // "success": the keyboard came back with the new version
  Failure,      // "failure": an exchange failed or the verdict was no
  Interrupted,  // "interrupted": Ctrl+C before the header or while waiting
  NoVerdict,    // "no-verdict": the keyboard did not come back in time
};

// Where it ended: the same names as a failure's "stage".
enum class HistoryStage {
  Unlock,     // "unlock": the keyboard did not accept the unlock
  Version,    // "version": it did not tell its version
  Image,      // "image": no usable image, nothing was sent
  Header,     // "header": the transfer's header
  Block,      // "block": a block of the image
  Reconnect,  // "reconnect": waiting for the reprogrammed keyboard
  Done,       // "done": the verdict came
};

const char* HistoryResultName(HistoryResult result);
const char* HistoryStageName(HistoryStage stage);

// The begin record's fields; an empty optional is written as null.
struct HistoryBegin {
  std::string upgrade;  // NewUpgradeId()
  std::chrono::system_clock::time_point start;
  std::string program;         // "flash-upgrade-cli"
  std::string programVersion;  // "7.4.18"
  std::optional<std::string> identity;  // "3c51:2020"
  std::optional<std::string> path;
  std::optional<std::string> serial;
  std::optional<int> model;
  std::optional<std::string> versionBefore;  // "7.4.17"
  std::string packageVersion;                // "7.4.18"
};

// The end record's fields.
struct HistoryEnd {
  std::string upgrade;  // the begin record's id
  std::chrono::system_clock::time_point end;
  HistoryResult result = HistoryResult::Failure;
  HistoryStage stage = HistoryStage::Done;
  std::optional<std::string> versionAfter;  // what the keyboard reported after the transfer
  std::optional<std::string> serial;        // the serial read after the return
  Json failure;                             // null, or the failure's object
  std::string reason;
};

Json HistoryBeginRecord(const HistoryBegin& begin);
Json HistoryEndRecord(const HistoryEnd& end);

// The history file's path, or "" with *why when the state folder is unknown.
std::string HistoryPath(std::string* why);

// Appends the record as one line (ASCII, one write, flushed). False with the
// reason in *error; then the file is as it was.
bool AppendHistory(const Json& record, std::string* error);

struct HistoryContents {
  std::string path;
  // One record per upgrade, oldest first (the rotated file first). A begin
  // record and its end record come as one: the begin record's fields, then
  // "end", "result", "stage", "version_after", "failure", "reason" and the
  // end record's serial as "serial_after". A begin record without its end
  // record has "result" "unfinished" and null for the end's fields; an end
  // record without its begin record (rotated away) has null for the begin's.
  // Lines of the one-line format are as they were written.
  std::vector<Json> records;
  // Lines that are not a JSON object, are beyond the limits above, or name
  // an unknown kind of record; and the part of a file past the read limit
  // (counted as one).
  int skippedLines = 0;
  std::string error;  // set when a file could not be read
};
HistoryContents ReadHistory();

// Parses the text of the history's lines into out (records, skippedLines).
// The rotated file's text comes first, ending in a line break.
void ParseHistoryText(std::string_view text, HistoryContents* out);

// One line for a person: when, result, keyboard, versions, the failure.
std::string DescribeHistoryRecord(const Json& record);

}  // namespace fu
