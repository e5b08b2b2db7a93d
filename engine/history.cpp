#include "engine/history.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <random>
#include <unordered_map>

#include "platform/user_files.h"

namespace fu {
namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// The fields the two records give a merged record (the end record's
// "serial" becomes "serial_after"); any other field is carried over after
// them.
constexpr const char* kRecordFields[] = {"record",          "upgrade", "start",  "program", "program_version",
                                         "identity",        "path",    "serial", "model",   "version_before",
                                         "package_version", "end",     "result", "stage",   "version_after",
                                         "failure",         "reason"};

std::string Text(const Json& record, const char* key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string("?");
}

template <typename T>
Json OrNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json Field(const Json* record, const char* key) {
  if (record == nullptr) return nullptr;
  const auto it = record->find(key);
  return it != record->end() ? *it : Json(nullptr);
}

bool Known(const std::string& key) {
  for (const char* field : kRecordFields) {
    if (key == field) return true;
  }
  return false;
}

// One upgrade from its begin record, its end record, or both. Fields of a
// later version of the records follow the known ones, so nothing is lost.
Json Merged(const Json* begin, const Json* end) {
  Json merged = Json::object();
  merged["upgrade"] = Field(begin != nullptr ? begin : end, "upgrade");
  merged["start"] = Field(begin, "start");
  merged["end"] = Field(end, "end");
  for (const char* key : {"program", "program_version", "identity", "path", "serial"}) merged[key] = Field(begin, key);
  merged["serial_after"] = Field(end, "serial");
  merged["model"] = Field(begin, "model");
  merged["version_before"] = Field(begin, "version_before");
  merged["version_after"] = Field(end, "version_after");
  merged["package_version"] = Field(begin, "package_version");
  merged["result"] = end != nullptr ? Field(end, "result") : Json("unfinished");
  for (const char* key : {"stage", "failure", "reason"}) merged[key] = Field(end, key);
  for (const Json* record : {begin, end}) {
    if (record == nullptr) continue;
    for (const auto& item : record->items()) {
      if (!Known(item.key()) && !merged.contains(item.key())) merged[item.key()] = item.value();
    }
  }
  return merged;
}

// Whether a line may be handed to the JSON parser: no value in it is nested
// deeper than the limit and it names no more members than the limit (the
// parser's objects find a name by going through them all). Brackets and
// colons inside strings do not count.
bool WithinLimits(std::string_view line) {
  int depth = 0;
  int names = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : line) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kHistoryMaxDepth) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ':') {
      if (++names > kHistoryMaxNames) return false;
    }
  }
  return true;
}

bool Blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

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

std::string NewUpgradeId() {
  static std::atomic<unsigned> counter{0};
  const unsigned count = ++counter;
  std::uint64_t random = 0;
  try {
    std::random_device device;
    random = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  } catch (const std::exception&) {
    // No source of randomness: the time below and the counter still tell
    // this process's upgrades apart.
  }
  const auto now = std::chrono::system_clock::now();
  random ^= static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() % 1000000000);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char time[24];
  std::strftime(time, sizeof time, "%Y%m%dT%H%M%SZ", &utc);
  char id[64];
  std::snprintf(id, sizeof id, "%s-%016llx-%u", time, static_cast<unsigned long long>(random), count);
  return id;
}

const char* HistoryResultName(HistoryResult result) {
  switch (result) {
    case HistoryResult::Success:
      return "success";
    case HistoryResult::Failure:
      return "failure";
    case HistoryResult::Interrupted:
      return "interrupted";
    case HistoryResult::NoVerdict:
      return "no-verdict";
  }
  return "failure";
}

const char* HistoryStageName(HistoryStage stage) {
  switch (stage) {
    case HistoryStage::Unlock:
      return "unlock";
    case HistoryStage::Version:
      return "version";
    case HistoryStage::Image:
      return "image";
    case HistoryStage::Header:
      return "header";
    case HistoryStage::Block:
      return "block";
    case HistoryStage::Reconnect:
      return "reconnect";
    case HistoryStage::Done:
      return "done";
  }
  return "done";
}

Json HistoryBeginRecord(const HistoryBegin& begin) {
  Json record;
  record["record"] = "begin";
  record["upgrade"] = begin.upgrade;
  record["start"] = UtcTimestamp(begin.start);
  record["program"] = begin.program;
  record["program_version"] = begin.programVersion;
  record["identity"] = OrNull(begin.identity);
  record["path"] = OrNull(begin.path);
  record["serial"] = OrNull(begin.serial);
  record["model"] = OrNull(begin.model);
  record["version_before"] = OrNull(begin.versionBefore);
  record["package_version"] = begin.packageVersion;
  return record;
}

Json HistoryEndRecord(const HistoryEnd& end) {
  Json record;
  record["record"] = "end";
  record["upgrade"] = end.upgrade;
  record["end"] = UtcTimestamp(end.end);
  record["result"] = HistoryResultName(end.result);
  record["stage"] = HistoryStageName(end.stage);
  record["version_after"] = OrNull(end.versionAfter);
  record["serial"] = OrNull(end.serial);
  record["failure"] = end.failure.is_object() ? end.failure : Json(nullptr);
  record["reason"] = end.reason;
  return record;
}

std::string HistoryPath(std::string* why) {
  const std::string folder = StateFolder(why);
  return folder.empty() ? folder : folder + kSeparator + kHistoryFileName;
}

bool AppendHistory(const Json& record, std::string* error) {
  const std::string folder = StateFolder(error);
  if (folder.empty()) return false;
  // ASCII only (\u escapes), one line: JSON strings carry no raw line break.
  const std::string line = record.dump(-1, ' ', true, Json::error_handler_t::replace) + "\n";
  return AppendUserRecord(folder, kHistoryFileName, line, kHistoryRotateBytes, error, StateFolderAccess());
}

void ParseHistoryText(std::string_view text, HistoryContents* out) {
  struct Begun {
    std::size_t index;  // its merged record in out->records
    Json record;
  };
  // The begin records still waiting for their end record, by upgrade id.
  std::unordered_map<std::string, Begun> begun;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t stop = text.find('\n', start);
    if (stop == std::string_view::npos) stop = text.size();
    const std::string_view line = text.substr(start, stop - start);
    start = stop + 1;
    if (Blank(line)) continue;
    if (line.size() > kHistoryMaxLineBytes || !WithinLimits(line)) {
      ++out->skippedLines;
      continue;
    }
    Json record = Json::parse(line, nullptr, false);
    if (!record.is_object()) {
      ++out->skippedLines;
      continue;
    }
    const auto kind = record.find("record");
    if (kind == record.end()) {
      out->records.push_back(std::move(record));  // one line, one upgrade
      continue;
    }
    const auto id = record.find("upgrade");
    const std::string upgrade = id != record.end() && id->is_string() ? id->get<std::string>() : std::string();
    if (*kind == "begin") {
      out->records.push_back(Merged(&record, nullptr));
      if (!upgrade.empty()) begun[upgrade] = Begun{out->records.size() - 1, std::move(record)};
    } else if (*kind == "end") {
      const auto match = upgrade.empty() ? begun.end() : begun.find(upgrade);
      if (match == begun.end()) {
        out->records.push_back(Merged(nullptr, &record));
      } else {
        out->records[match->second.index] = Merged(&match->second.record, &record);
        begun.erase(match);
      }
    } else {
      ++out->skippedLines;
    }
  }
}

HistoryContents ReadHistory() {
  HistoryContents out;
  std::string why;
  const std::string folder = StateFolder(&why);
  if (folder.empty()) {
    out.error = why;
    return out;
  }
  out.path = folder + kSeparator + kHistoryFileName;
  std::string all;
  for (const std::string& name : {std::string(kHistoryFileName) + ".1", std::string(kHistoryFileName)}) {
    std::string text;
    std::string error;
    bool exists = false;
    bool truncated = false;
    if (!ReadUserFile(folder, name, kHistoryReadLimitBytes, &text, &exists, &truncated, &error)) {
      out.error = error;
      continue;
    }
    if (truncated) {
      // The line cut at the limit and whatever follows it count as one.
      const std::size_t lastBreak = text.rfind('\n');
      text.resize(lastBreak == std::string::npos ? 0 : lastBreak + 1);
      ++out.skippedLines;
    }
    all += text;
    // A torn last line stays a line of its own.
    if (!all.empty() && all.back() != '\n') all += '\n';
  }
  ParseHistoryText(all, &out);
  return out;
}

std::string DescribeHistoryRecord(const Json& record) {
  const auto result = record.find("result");
  const bool unfinished = result != record.end() && *result == "unfinished";
  std::string line = Text(record, "start") + "  " +
                     (unfinished ? std::string("begun, never finished") : Text(record, "result")) + "  " +
                     Text(record, "identity");
  const auto serial = record.find("serial");
  if (serial != record.end() && serial->is_string()) line += " serial " + serial->get<std::string>();
  line += "  " + Text(record, "version_before") + " -> ";
  const auto after = record.find("version_after");
  if (after != record.end() && after->is_string()) {
    line += after->get<std::string>();
  } else if (unfinished) {
    line += Text(record, "package_version") + "?";
  } else {
    line += "(none)";
  }
  const auto serialAfter = record.find("serial_after");
  if (serialAfter != record.end() && serialAfter->is_string() && (serial == record.end() || *serial != *serialAfter)) {
    line += "  serial after it " + serialAfter->get<std::string>();
  }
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
  if (unfinished) line += "  (the program or the machine stopped before the result was written)";
  return line;
}

}  // namespace fu
