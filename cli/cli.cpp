#include "cli/cli.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>

#include <CLI/CLI.hpp>

#include "engine/history.h"
#include "engine/interrupt_guard.h"
#include "companion/presence.h"
#include "cli/progress.h"
#include "cli/upgrade_session.h"
#include "companion/instance.h"
#include "device/device_transaction.h"
#include "device/hid_access_hint.h"
#include "engine/keyboard_finder.h"
#include "engine/keyboard_state.h"
#include "engine/sentences.h"
#include "platform/ascii.h"
#include "platform/ui_host.h"
#include "platform/utf.h"

#ifndef FU_PROGRAM_VERSION
#define FU_PROGRAM_VERSION "0"
#endif

namespace fu {
namespace {

constexpr const char kProgram[] = "flash-upgrade-cli";
constexpr unsigned kDefaultWaitSeconds = 120;

// What the program tells a person, on standard output, or on standard error
// when standard output carries the JSON document.
class Output {
 public:
  Output(CliConsole& console, bool json) : console_(console), json_(json) {}
  void Say(std::string_view text) const { (json_ ? console_.err : console_.out)(text); }
  void Warn(const std::string& text) const { console_.err(std::string(kProgram) + ": warning: " + text + "\n"); }
  bool SayIsTerminal() const { return json_ ? console_.errIsTerminal : console_.outIsTerminal; }
  bool Json() const { return json_; }
  void Document(const fu::Json& document) const {
    // ASCII only: non-ASCII text is escaped, so any console shows it.
    console_.out(document.dump(2, ' ', true, fu::Json::error_handler_t::replace) + "\n");
  }
  CliConsole& Console() const { return console_; }

 private:
  CliConsole& console_;
  bool json_;
};

// Text from a device, the system or a file, made safe for a terminal:
// control characters (escape sequences, line breaks) are shown as '?'.
std::string Printable(std::string text) {
  for (char& c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return text;
}

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xFFFFu);
  return text;
}

// "3c51:2020" from an interface path naming vid_XXXX&pid_XXXX.
std::string IdentityOfPath(const std::string& path) {
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(), AsciiLower<char>);
  const std::size_t vid = lower.find("vid_");
  const std::size_t pid = lower.find("pid_");
  if (vid == std::string::npos || pid == std::string::npos || vid + 8 > lower.size() || pid + 8 > lower.size()) {
    return {};
  }
  return lower.substr(vid + 4, 4) + ":" + lower.substr(pid + 4, 4);
}

Json OrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// A failed exchange's details: DeviceTransaction's result (1: the keyboard's
// answer was wrong; anything else: the system's error) and the link's
// status fields.
Json ExchangeFailure(const std::string& stage, DWORD result, DWORD readStatus, DWORD writeStatus) {
  Json failure;
  failure["stage"] = stage;
  failure["block"] = nullptr;
  failure["blocks"] = nullptr;
  failure["result"] = result;
  failure["read_status"] = readStatus;
  failure["write_status"] = writeStatus;
  failure["system_error"] = result != 0 && result != 1 ? Json(result) : Json(nullptr);
  return failure;
}

// What detection learnt about the keyboard.
struct Found {
  DetectionResult detection;
  FirmwareVersion reported{};
  std::string identity;
  std::string path;
};

class CollectEvents final : public DetectionEvents {
 public:
  void OpenFailed(const char*, DWORD) override {}
  void Answered() override {}
};

Found Detect(KeyboardState& keyboard) {
  Found found;
  CollectEvents events;
  found.detection = keyboard.Detect(events);
  const DeviceLink& link = keyboard.m_keyboardRecord;
  if (link.isOpen != 0) {
    found.identity = Hex4(link.attributes.VendorID) + ":" + Hex4(link.attributes.ProductID);
    if (link.devicePath) found.path = link.devicePath.get();
  } else if (!found.detection.failedPath.empty()) {
    found.identity = IdentityOfPath(found.detection.failedPath);
    found.path = found.detection.failedPath;
  }
  if (found.detection.outcome == DetectionResult::Outcome::Answered) {
    found.reported = keyboard.ReportedVersion();
    keyboard.ReadSerial();
  }
  return found;
}

Json KeyboardJson(const Found& found, const KeyboardState& keyboard) {
  if (found.path.empty()) return nullptr;
  Json k;
  k["identity"] = OrNull(found.identity);
  k["interface"] = static_cast<int>(kKeyboardInterface);
  k["path"] = found.path;
  const bool answered = found.detection.outcome == DetectionResult::Outcome::Answered;
  k["model"] = answered ? Json(keyboard.m_modelCode) : Json(nullptr);
  k["firmware"] = answered ? Json(VersionText(found.reported)) : Json(nullptr);
  k["serial"] = answered ? OrNull(Utf16ToUtf8(keyboard.m_keyboardSerial)) : Json(nullptr);
  return k;
}

// A keyboard that was not usable: the result, the exit code, what to tell,
// the details for `status` (problem) and, when it was there to be upgraded
// but did not answer, for `upgrade` (failure). False when it answered.
struct Problem {
  std::string result;
  int exitCode = kExitDone;
  std::string message;
  Json details;
  Json failure;
};

Json ProblemJson(const std::string& stage, const std::string& path) {
  Json details;
  details["stage"] = stage;
  details["path"] = OrNull(path);
  details["result"] = nullptr;
  details["read_status"] = nullptr;
  details["write_status"] = nullptr;
  details["system_error"] = nullptr;
  details["fix"] = nullptr;
  return details;
}

bool DetectionProblem(const Found& found, const KeyboardState& keyboard, Problem* problem) {
  using Outcome = DetectionResult::Outcome;
  const DetectionResult& d = found.detection;
  switch (d.outcome) {
    case Outcome::Answered:
      return false;
    case Outcome::Busy:
      if (keyboard.LockUnavailable()) {
        // Without its lock nothing makes sure that no other program writes
        // the keyboard meanwhile: nothing is sent.
        *problem = {"lock-unavailable", kExitFailed,
                    "The keyboard was found, but its lock could not be made (" + keyboard.LockRefusal() +
                        "); nothing was sent to it.",
                    nullptr, nullptr};
      } else {
        *problem = {"another-copy", kExitAnotherCopy,
                    "Another program is using the keyboard (maybe flash-upgrade-cli or the window program of "
                    "another user): " + keyboard.LockRefusal() + " Try again when it has finished.",
                    nullptr, nullptr};
      }
      return true;
    case Outcome::NotFound:
    case Outcome::NoMatch:
      *problem = {"not-found", kExitNoKeyboard,
                  "No supported keyboard is connected (looked for 3d18:25e0 and 3c51:2020, interface 2).", nullptr,
                  nullptr};
      return true;
    case Outcome::OpenFailed: {
      Json details = ProblemJson("open", d.failedPath);
      details["system_error"] = d.openError;
      if (d.openError == ERROR_ACCESS_DENIED) {
        std::string text = HidAccessProblem(d.failedPath.c_str(), d.openError);
        if (text.empty()) {
          text = "the keyboard is connected but this user may not open it (access denied); close other programs "
                 "that use the keyboard, then unplug and re-plug it";
        }
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        if (text.back() != '.') text += '.';
        details["fix"] = text;
        *problem = {"no-permission", kExitNoPermission, text, details, nullptr};
      } else {
        const std::string text = "Another program may be using the keyboard; close it, or unplug and re-plug the "
                                 "keyboard.";
        details["fix"] = text;
        *problem = {"cannot-open", kExitNoKeyboard,
                    "The keyboard is connected but could not be opened (system error " + std::to_string(d.openError) +
                        "). " + text,
                    details, nullptr};
      }
      return true;
    }
    case Outcome::Silent: {
      const bool unlock = d.unansweredCommand == CMD_UNLOCK;
      const std::string stage = unlock ? "unlock" : "version";
      const Json failure =
          ExchangeFailure(stage, d.result, keyboard.m_keyboardRecord.readStatus, keyboard.m_keyboardRecord.writeStatus);
      Json details = ProblemJson(stage, found.path);
      for (const char* key : {"result", "read_status", "write_status", "system_error"}) details[key] = failure[key];
      details["fix"] = "Unplug the keyboard, plug it in again and retry.";
      *problem = {"not-answering", kExitFailed,
                  std::string("The keyboard was found but ") +
                      (unlock ? "did not accept the unlock command" : "did not report its firmware version") +
                      ". Unplug it, plug it in again and retry.",
                  details, failure};
      return true;
    }
  }
  return false;
}

Json Envelope(const char* command, int exitCode, const std::string& result, const std::string& message) {
  Json document;
  document["command"] = command;
  document["exit_code"] = exitCode;
  document["result"] = result;
  document["message"] = message;
  return document;
}

const char* kAnotherCopy =
    "Another copy of FlashUpgrade is running (the window program or flash-upgrade-cli). Close it first.";

// ------------------------------------------------------------------ status

int Status(const Output& out) {
  Json document;
  if (AnotherCopyRuns()) {
    document = Envelope("status", kExitAnotherCopy, "another-copy", kAnotherCopy);
    document["package_version"] = VersionText(kPackageVersion);
    document["keyboard"] = nullptr;
    document["upgrade_offered"] = nullptr;
    document["problem"] = nullptr;
    if (out.Json()) {
      out.Document(document);
    } else {
      out.Console().err(std::string(kProgram) + ": " + kAnotherCopy + "\n");
    }
    return kExitAnotherCopy;
  }
  RunningCopyPresence presence;
  KeyboardState keyboard;
  const Found found = Detect(keyboard);
  Problem problem;
  int code = kExitDone;
  bool offered = false;
  if (DetectionProblem(found, keyboard, &problem)) {
    code = problem.exitCode;
    document = Envelope("status", code, problem.result, problem.message);
  } else {
    offered = IsNewer(kPackageVersion, found.reported);
    const std::string message =
        "Keyboard " + found.identity + " runs firmware " + VersionText(found.reported) +
        (offered ? "; this package (" + VersionText(kPackageVersion) + ") would upgrade it."
                 : "; this package's firmware (" + VersionText(kPackageVersion) + ") is not newer: no upgrade.");
    document = Envelope("status", code, "found", message);
  }
  document["package_version"] = VersionText(kPackageVersion);
  document["keyboard"] = KeyboardJson(found, keyboard);
  document["upgrade_offered"] = code == kExitDone ? Json(offered) : Json(nullptr);
  document["problem"] = code == kExitDone ? Json(nullptr) : problem.details;
  ReleaseKeyboard(&keyboard.m_keyboardRecord);

  if (out.Json()) {
    out.Document(document);
    return code;
  }
  std::string text;
  if (code != kExitDone) {
    text += document["message"].get<std::string>() + "\n";
  }
  if (!found.path.empty()) {
    text += "Keyboard:        " + (found.identity.empty() ? std::string("?") : found.identity) + ", interface 2\n";
    text += "Device path:     " + Printable(found.path) + "\n";
  }
  if (code == kExitDone) {
    text += "Model code:      " + std::to_string(keyboard.m_modelCode) + "\n";
    text += "Firmware:        " + VersionText(found.reported) + "\n";
    const std::string serial = Utf16ToUtf8(keyboard.m_keyboardSerial);
    text += "Serial number:   " + (serial.empty() ? std::string("(not reported)") : Printable(serial)) + "\n";
    text += "This package:    " + VersionText(kPackageVersion) + (offered ? " (the upgrade is offered)\n" : " (no upgrade: the keyboard is up to date)\n");
  }
  (code == kExitDone ? out.Console().out : out.Console().err)(text);
  return code;
}

// ------------------------------------------------------------------ upgrade

struct UpgradeCommand {
  bool yes = false;
  bool okIfCurrent = false;
  unsigned waitSeconds = kDefaultWaitSeconds;
};

std::string TransferFailureText(const TransferReport& report) {
  using Stage = TransferReport::Stage;
  switch (report.stage) {
    case Stage::StandInRefused:
      return "this build carries stand-in firmware, which is never sent to a real keyboard";
    case Stage::Header:
      return "the keyboard did not take the transfer's header; nothing was written";
    case Stage::Block:
      return "block " + std::to_string(report.block) + " of " + std::to_string(report.blocks) +
             " was not acknowledged";
    default:
      return "there is no usable firmware image for this keyboard; nothing was written";
  }
}

Json HistoryJson(const HistoryWrite& begin, const HistoryWrite& end) {
  Json history;
  history["path"] = OrNull(begin.path);
  const bool written = begin.written && (end.written || !end.attempted);
  history["written"] = written;
  const std::string& warning = !begin.written ? begin.warning : end.warning;
  history["warning"] = written ? Json(nullptr) : Json(warning);
  return history;
}

int RunUpgrade(const Output& out, const UpgradeCommand& options) {
  Json document;
  const auto finish = [&](int code) {
    if (out.Json()) out.Document(document);
    return code;
  };
  const auto fillKeyboardKeys = [&](const Json& keyboard) {
    document["package_version"] = VersionText(kPackageVersion);
    document["keyboard"] = keyboard;
    document["version_before"] = nullptr;
    document["version_after"] = nullptr;
    document["failure"] = nullptr;
    document["history"] = nullptr;
  };

  if (AnotherCopyRuns()) {
    document = Envelope("upgrade", kExitAnotherCopy, "another-copy", kAnotherCopy);
    fillKeyboardKeys(nullptr);
    if (!out.Json()) out.Console().err(std::string(kProgram) + ": " + kAnotherCopy + "\n");
    return finish(kExitAnotherCopy);
  }
  RunningCopyPresence presence;
  InterruptGuard guard(InterruptGuard::Scope::WholeRun, kProgram, out.Console().interruptMessageFd);
  KeyboardState keyboard;
  const Found found = Detect(keyboard);
  const Json keyboardJson = KeyboardJson(found, keyboard);

  Problem problem;
  if (DetectionProblem(found, keyboard, &problem)) {
    document = Envelope("upgrade", problem.exitCode, problem.result == "not-answering" ? "failure" : problem.result,
                        problem.message);
    fillKeyboardKeys(keyboardJson);
    if (problem.result == "not-answering") {
      // It was there to be upgraded: the attempt goes into the history.
      document["failure"] = problem.failure;
      document["history"] =
          HistoryJson(RecordFailedAttempt(keyboard, kProgram, problem.failure,
                                          problem.failure["stage"] == "unlock" ? HistoryStage::Unlock
                                                                              : HistoryStage::Version,
                                          problem.message),
                      HistoryWrite{});
      if (!document["history"]["written"].get<bool>()) out.Warn(document["history"]["warning"].get<std::string>());
    }
    ReleaseKeyboard(&keyboard.m_keyboardRecord);
    if (!out.Json()) out.Console().err(std::string(kProgram) + ": " + problem.message + "\n");
    return finish(problem.exitCode);
  }

  const std::string before = VersionText(found.reported);
  const std::string package = VersionText(kPackageVersion);
  if (!IsNewer(kPackageVersion, found.reported)) {
    const int code = options.okIfCurrent ? kExitDone : kExitUpToDate;
    document = Envelope("upgrade", code, "up-to-date",
                        "The keyboard runs firmware " + before + "; this package's firmware (" + package +
                            ") is not newer. Nothing to do.");
    fillKeyboardKeys(keyboardJson);
    document["version_before"] = before;
    ReleaseKeyboard(&keyboard.m_keyboardRecord);
    out.Say(document["message"].get<std::string>() + "\n");
    return finish(code);
  }

  const std::string serial = Utf16ToUtf8(keyboard.m_keyboardSerial);
  out.Say("Keyboard " + found.identity + (serial.empty() ? std::string() : " (serial " + Printable(serial) + ")") +
          " runs firmware " + before + "; this package installs " + package + ".\n");
  const auto interrupted = [&] {
    document = Envelope("upgrade", kExitInterrupted, "interrupted", "Stopped by Ctrl+C; nothing was written.");
    fillKeyboardKeys(keyboardJson);
    document["version_before"] = before;
    ReleaseKeyboard(&keyboard.m_keyboardRecord);
    out.Say(document["message"].get<std::string>() + "\n");
    return finish(kExitInterrupted);
  };
  if (guard.Interrupted()) return interrupted();
  if (out.Console().inIsTerminal && !options.yes) {
    out.Say("Upgrade the keyboard's firmware from " + before + " to " + package +
            "? Once started, the upgrade cannot be cancelled or reversed. [y/N] ");
    std::string answer;
    const bool answered = out.Console().readLine && out.Console().readLine(&answer);
    if (guard.Interrupted()) {
      out.Say("\n");
      return interrupted();
    }
    std::transform(answer.begin(), answer.end(), answer.begin(), AsciiLower<char>);
    if (!answered || (answer != "y" && answer != "yes")) {
      document = Envelope("upgrade", kExitFailed, "declined", "Not upgraded: the upgrade was not confirmed.");
      fillKeyboardKeys(keyboardJson);
      document["version_before"] = before;
      ReleaseKeyboard(&keyboard.m_keyboardRecord);
      out.Say(document["message"].get<std::string>() + "\n");
      return finish(kExitFailed);
    }
  }

  ProgressReporter progress([&out](std::string_view text) { out.Say(text); }, out.SayIsTerminal());
  UpgradeSession session(keyboard, guard, progress, [&out](std::string_view text) { out.Say(text); },
                         options.waitSeconds);
  const UpgradeOutcome outcome = session.Run();

  using Kind = UpgradeOutcome::Kind;
  document = Envelope("upgrade", kExitFailed, "failure", "");
  fillKeyboardKeys(keyboardJson);
  document["version_before"] = before;
  std::string message;
  std::string result;
  int code = kExitFailed;
  if (outcome.haveVerdict && outcome.verdict.versionReported) {
    document["version_after"] = VersionText(outcome.verdict.version);
  }
  switch (outcome.kind) {
    case Kind::Success:
      result = "success";
      code = kExitDone;
      message = "Firmware upgrade was successful! The keyboard runs " + VersionText(outcome.verdict.version) + ".";
      break;
    case Kind::Failure:
      result = "failure";
      if (!outcome.transferred) {
        message = "Firmware upgrade was NOT successful: " + TransferFailureText(outcome.transfer) + ".";
      } else {
        message = "Firmware upgrade was NOT successful: " + outcome.verdict.reason + ".";
      }
      if (!outcome.transferred && outcome.verdict.versionReported) {
        message += " The keyboard reports " + VersionText(outcome.verdict.version) + ".";
      }
      message += " Please run the upgrade again.";
      break;
    case Kind::Interrupted:
      result = "interrupted";
      code = kExitInterrupted;
      if (outcome.transfer.stage == TransferReport::Stage::Stopped) {
        message = "Stopped by Ctrl+C before the transfer began; nothing was written.";
      } else {
        message = "Stopped by Ctrl+C while waiting for the keyboard; it may still be reprogramming itself. "
                  "Check it with `flash-upgrade-cli status`.";
      }
      break;
    case Kind::NoVerdict:
      result = "no-verdict";
      message = "The keyboard did not come back within " + std::to_string(options.waitSeconds) +
                " s; it may still be reprogramming itself. Check it with `flash-upgrade-cli status`.";
      if (outcome.lastStatus == FollowUpStatus::AnotherKeyboard) {
        message = "No verdict: another keyboard is connected, and the upgraded one cannot be told apart from it. "
                  "Unplug the other keyboard, then check with `flash-upgrade-cli status`.";
      }
      break;
  }
  document["exit_code"] = code;
  document["result"] = result;
  document["message"] = message;
  document["failure"] = outcome.failure;
  document["history"] = HistoryJson(outcome.historyBegin, outcome.historyEnd);
  if (!document["history"]["written"].get<bool>()) out.Warn(document["history"]["warning"].get<std::string>());
  ReleaseKeyboard(&keyboard.m_keyboardRecord);
  out.Say(message + "\n");
  return finish(code);
}

// ------------------------------------------------------------------ history

int History(const Output& out, int last) {
  const HistoryContents history = ReadHistory();
  std::vector<Json> records = history.records;
  if (last > 0 && records.size() > static_cast<std::size_t>(last)) {
    records.erase(records.begin(), records.end() - last);
  }
  const int code = history.error.empty() ? kExitDone : kExitFailed;
  if (!history.error.empty()) out.Warn("the upgrade history could not be read: " + history.error);
  if (history.skippedLines > 0) {
    out.Warn(std::to_string(history.skippedLines) + " line(s) of the upgrade history could not be read");
  }
  if (out.Json()) {
    Json document = Envelope("history", code, code == kExitDone ? "ok" : "unreadable",
                             std::to_string(records.size()) + " upgrade(s)");
    document["path"] = OrNull(history.path);
    document["records"] = Json::array();
    for (const Json& r : records) document["records"].push_back(r);
    document["skipped_lines"] = history.skippedLines;
    out.Document(document);
    return code;
  }
  std::string text;
  if (records.empty()) {
    text = "No upgrades in the history" + (history.path.empty() ? std::string() : " (" + Printable(history.path) + ")") +
           ".\n";
  }
  for (const Json& r : records) text += Printable(DescribeHistoryRecord(r)) + "\n";
  out.Console().out(text);
  return code;
}

bool WantsJson(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--json") != args.end();
}

}  // namespace

int RunCli(const std::vector<std::string>& args, CliConsole& console) {
  CLI::App app{"Upgrades the keyboard's firmware from the command line (FlashUpgrade " FU_PROGRAM_VERSION ").",
               kProgram};
  bool json = false;
  app.add_flag("--json", json, "Write one JSON document on standard output");
  app.require_subcommand(1, 1);
  app.set_version_flag("--version", std::string(kProgram) + " " + FU_PROGRAM_VERSION);
  app.footer(
      "Exit codes: 0 done, 1 the upgrade failed (status: the keyboard does not answer), 2 no keyboard, 3 no "
      "permission to open it, 4 already up to date, 5 another copy runs, 64 wrong command line, 130 stopped by "
      "Ctrl+C.");
  CLI::App* status = app.add_subcommand("status", "Find the keyboard and tell its identity, firmware and serial");
  status->fallthrough();
  UpgradeCommand options;
  CLI::App* upgrade = app.add_subcommand("upgrade", "Upgrade the keyboard to the firmware this package carries");
  upgrade->fallthrough();
  upgrade->add_flag("-y,--yes", options.yes, "Do not ask for confirmation");
  upgrade->add_option("--wait", options.waitSeconds,
                      "Seconds to wait for the keyboard to come back after the transfer (default 120)")
      ->check(CLI::Range(1u, 86400u));
  upgrade->add_flag("--ok-if-current", options.okIfCurrent,
                    "Exit with 0 instead of 4 when the keyboard already runs this firmware or newer");
  int last = 0;
  CLI::App* history = app.add_subcommand("history", "List the upgrades run with this program");
  history->fallthrough();
  history->add_option("-n,--last", last, "Only the last N upgrades")->check(CLI::PositiveNumber);

  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    std::ostringstream text;
    std::ostringstream error;
    const int code = app.exit(e, text, error);
    if (code == 0) {
      console.out(text.str());
      return kExitDone;
    }
    if (WantsJson(args)) {
      const std::string command =
          !app.get_subcommands().empty() ? app.get_subcommands().front()->get_name() : std::string();
      Json document = Envelope("", kExitUsage, "usage-error", e.what());
      document["command"] = OrNull(command);
      console.out(document.dump(2, ' ', true, Json::error_handler_t::replace) + "\n");
    }
    console.err(error.str());
    return kExitUsage;
  }

  const Output out(console, json);
  if (history->parsed()) return History(out, last);
  // No window of this program shows: no display is needed.
  UseHeadlessPresenter();
  if (status->parsed()) return Status(out);
  return RunUpgrade(out, options);
}

}  // namespace fu
