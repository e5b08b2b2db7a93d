/*
 * Carries a command line from its raw words to an exit code. RunCli rejects a missing or unknown
 * command word, lets CLI11 parse the rest, checks the simulation setting and then runs History,
 * Status or RunUpgrade. The two keyboard commands pass each surveyed or detected keyboard through
 * KeyboardProblem, and its one classification feeds the sentences, the JSON and the exit code, so
 * they agree. Output chooses the stream: with --json standard output carries the document and
 * people read standard error. In an upgrade the order matters: check for another copy, detect,
 * confirm, transfer, record, and release the keyboard before returning.
 */
#include "cli/cli.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>

#include <CLI/CLI.hpp>

#include "cli/console_text.h"
#include "cli/progress.h"
#include "cli/upgrade_session.h"
#include "companion/instance.h"
#include "companion/presence.h"
#include "device/device_transaction.h"
#include "device/hid_access_hint.h"
#include "engine/history.h"
#include "engine/interrupt_guard.h"
#include "engine/keyboard_finder.h"
#include "engine/keyboard_state.h"
#include "engine/keyboard_survey.h"
#include "engine/sentences.h"
#include "platform/ascii.h"
#include "platform/hid_names.h"
#include "platform/ui_host.h"
#include "platform/utf.h"
#include "sim/sim_setting.h"

#ifndef FU_PROGRAM_VERSION
// Must be a string literal, because RunCli joins it to neighbouring literals in the program
// description.
#define FU_PROGRAM_VERSION "0"
#endif

namespace fu {
namespace {

constexpr const char kProgram[] = "flash-upgrade-cli";
// The help text of --wait spells this number out, so the two have to change together.
constexpr unsigned kDefaultWaitSeconds = 120;
// RunCli looks each of these names up as a registered subcommand, and CLI11 throws for a name it
// does not know. A name added here therefore needs its add_subcommand there.
constexpr const char* kCommands[] = {"status", "upgrade", "history"};

// One table serves both the footer of --help and ExitCodeMeanings(), so the codes are described in
// a single place.
constexpr ExitCodeMeaning kExitCodeMeanings[] = {
    {kExitDone, "done: found (status), upgraded, or already current with --ok-if-current; status --check: "
                "every keyboard runs this firmware or newer"},
    {kExitFailed, "failed: the upgrade failed or got no verdict within --wait; a keyboard does not answer; "
                  "history: it cannot be read; status --check: an upgrade is offered"},
    {kExitNothingToDo, "nothing to do: upgrade found the keyboard running this firmware or newer"},
    {kExitNotFound, "no keyboard found (upgrade --serial: none with that serial)"},
    {kExitNotConfirmed, "upgrade: not confirmed (no --yes and no terminal to ask on, or the answer was no); "
                        "nothing was written"},
    {kExitUsage, "the command line is wrong (upgrade: several keyboards and no --serial), or FLASHUPGRADE_SIM "
                 "does not read"},
    {kExitAnotherCopy, "another copy of the program runs, or another program uses the keyboard: try again later"},
    {kExitNoPermission, "this user may not open the keyboard"},
    {kExitInterrupted, "stopped by Ctrl+C before anything was written, or while waiting for the keyboard"},
};

// What the program tells a person, on standard output, or on standard error
// when standard output carries the JSON document.
class Output {
 public:
  // Keeps references to both objects, so they have to outlive it. RunCli holds the lines on its
  // own stack and gets the console from its caller.
  Output(ConsoleLines& lines, const CliConsole& console, bool json) : lines_(lines), console_(console), json_(json) {}
  void Say(std::string_view text) const { json_ ? lines_.Err(text) : lines_.Out(text); }
  void Out(std::string_view text) const { lines_.Out(text); }
  void Err(std::string_view text) const { lines_.Err(text); }
  void Warn(const std::string& text) const { lines_.Err(std::string(kProgram) + ": warning: " + text + "\n"); }
  // Has to follow the same choice of stream as Say: the progress display writes through Say and
  // uses this answer to know whether a terminal receives it.
  bool SayIsTerminal() const { return json_ ? console_.errIsTerminal : console_.outIsTerminal; }
  bool Json() const { return json_; }
  // The replace handler turns invalid UTF-8 into the replacement character. With the library's
  // default handler, dump would throw on such text and no document would appear.
  void Document(const fu::Json& document) const {
    // ASCII only: non-ASCII text is escaped, so any console shows it.
    lines_.OutAsIs(document.dump(2, ' ', true, fu::Json::error_handler_t::replace) + "\n");
  }
  const CliConsole& Console() const { return console_; }
  ConsoleLines& Lines() const { return lines_; }

 private:
  ConsoleLines& lines_;
  const CliConsole& console_;
  bool json_;
};

// Text from a device, the system or a file, made safe for a terminal:
// control characters (escape sequences, line breaks) are shown as '?'.
std::string Printable(std::string text) {
  // Works byte by byte on its own copy. Bytes from 0x80 up pass unchanged, so UTF-8 letters
  // survive, while an escape byte followed by "[2J" becomes "?[2J".
  for (char& c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative, count as below 0x20 and
    // turn into '?'.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return text;
}

Json OrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// Builds the fields that every document shares; callers add their own afterwards. A null command
// means that the command line named no usable one.
Json Envelope(const char* command, int exitCode, const std::string& result, const std::string& message) {
  Json document;
  document["schema_version"] = kJsonSchemaVersion;
  document["command"] = command != nullptr ? Json(command) : Json(nullptr);
  document["exit_code"] = exitCode;
  document["result"] = result;
  document["message"] = message;
  return document;
}

// A failed exchange's details: DeviceTransaction's result (1: the keyboard's
// answer was wrong; anything else: the system's error) and the link's
// status fields.
Json ExchangeFailure(const std::string& stage, DWORD result, DWORD readStatus, DWORD writeStatus) {
  // Block and blocks stay null, because the exchanges described here, unlock and version, come
  // before any transfer.
  Json failure;
  failure["stage"] = stage;
  failure["block"] = nullptr;
  failure["blocks"] = nullptr;
  failure["result"] = result;
  failure["read_status"] = readStatus;
  failure["write_status"] = writeStatus;
  // Results 0 and 1 are not system errors. A result of 5 gives system_error 5, while a result of 1
  // gives null.
  failure["system_error"] = result != 0 && result != 1 ? Json(result) : Json(nullptr);
  return failure;
}

// ------------------------------------------------------------------ keyboards

// A keyboard that was not usable: the result, the exit code, what to tell,
// the details for its JSON (problem) and, when it was there to be upgraded
// but did not answer, for `upgrade` (failure).
struct Problem {
  std::string result;
  int exitCode = kExitDone;
  std::string message;
  Json details;
  // Stays null for every problem except "not-answering", the one case that RunUpgrade writes into
  // the history.
  Json failure;
};

// Creates every key as null first, so the object has the same shape whichever problem it
// describes. Callers fill in what they know.
Json ProblemJson(const std::string& stage, const std::string& path) {
  Json details;
  details["stage"] = stage;
  details["path"] = path.empty() ? Json(nullptr) : Json(HidSystemName(path));
  details["result"] = nullptr;
  details["read_status"] = nullptr;
  details["write_status"] = nullptr;
  details["system_error"] = nullptr;
  details["fix"] = nullptr;
  return details;
}

const char* kNotFoundMessage =
    "No supported keyboard is connected (looked for 3d18:25e0 and 3c51:2020, interface 2).";

// False when the keyboard answered.
bool KeyboardProblem(const SurveyedKeyboard& k, Problem* problem) {
  using Outcome = DetectionResult::Outcome;
  // The problem is written only when the result is true, so callers must not read it after false.
  const DetectionResult& d = k.detection;
  switch (d.outcome) {
    case Outcome::Answered:
      return false;
    case Outcome::Busy: {
      Json details = ProblemJson("lock", k.path);
      if (k.lockUnavailable) {
        // Without its lock nothing makes sure that no other program writes
        // the keyboard meanwhile: nothing is sent.
        details["fix"] = "Check the folder of the keyboard locks (/run/lock), then retry.";
        *problem = {"lock-unavailable", kExitFailed,
                    "The keyboard was found, but its lock could not be made (" + k.lockRefusal +
                        "); nothing was sent to it.",
                    details, nullptr};
      } else {
        // A held lock passes by itself, unlike a lock that cannot be made. Hence the different
        // exit code, which tells a script that a later retry makes sense.
        details["fix"] = "Try again when the other program has finished.";
        *problem = {"another-copy", kExitAnotherCopy,
                    "Another program is using the keyboard (maybe flash-upgrade-cli or the window program of "
                    "another user): " + k.lockRefusal + " Try again when it has finished.",
                    details, nullptr};
      }
      return true;
    }
    // The details are null here, since there is no device path or system error to give. The result
    // word alone carries the reason.
    case Outcome::NotFound:
    case Outcome::NoMatch:
      *problem = {"not-found", kExitNotFound, kNotFoundMessage, nullptr, nullptr};
      return true;
    case Outcome::OpenFailed: {
      // Reports the path that refused to open, taken from the detection and not from the surveyed
      // keyboard.
      Json details = ProblemJson("open", d.failedPath);
      details["system_error"] = d.openError;
      if (d.openError == ERROR_ACCESS_DENIED) {
        std::string text = HidAccessProblem(d.failedPath.c_str(), d.openError);
        if (text.empty()) {
          text = "the keyboard is connected but this user may not open it (access denied); close other programs "
                 "that use the keyboard, then unplug and re-plug it";
        }
        // The fallback above guarantees that the text is not empty, so its first and last
        // characters exist. The cast is needed because toupper is undefined for negative values.
        // The text serves as both message and fix, so it has to read as a full sentence.
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        if (text.back() != '.') text += '.';
        details["fix"] = text;
        *problem = {"no-permission", kExitNoPermission, text, details, nullptr};
      } else {
        // This sentence is used twice, alone as the fix and as the end of the message after the
        // system error number.
        const std::string text = "Another program may be using the keyboard; close it, or unplug and re-plug the "
                                 "keyboard.";
        details["fix"] = text;
        // Held by another program: try again later; anything else failed.
        *problem = {"cannot-open", d.openError == ERROR_SHARING_VIOLATION ? kExitAnotherCopy : kExitFailed,
                    "The keyboard is connected but could not be opened (system error " + std::to_string(d.openError) +
                        "). " + text,
                    details, nullptr};
      }
      return true;
    }
    case Outcome::Silent: {
      // Any unanswered command other than the unlock is reported as the version stage.
      const bool unlock = d.unansweredCommand == CMD_UNLOCK;
      const std::string stage = unlock ? "unlock" : "version";
      const Json failure = ExchangeFailure(stage, d.result, k.readStatus, k.writeStatus);
      Json details = ProblemJson(stage, k.path);
      // Copies the shared fields from the failure, so that the problem in the keyboard's JSON and
      // the failure in the upgrade document cannot disagree.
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
  // Each case above returns by itself. A new outcome needs its own case, since arriving here means
  // "no problem" to the callers.
  return false;
}

// The answer is tested first, because a version means something only when the keyboard reported
// it.
bool Offered(const SurveyedKeyboard& k) { return k.Answered() && IsNewer(kPackageVersion, k.version); }

std::string SerialOf(const SurveyedKeyboard& k) { return Utf16ToUtf8(k.serial); }

// The keyboard as every document gives it.
Json KeyboardJson(const SurveyedKeyboard& k) {
  // Identity, interface and path are given even for a keyboard with a problem. What only an answer
  // can tell becomes null.
  Problem problem;
  const bool trouble = KeyboardProblem(k, &problem);
  Json j;
  j["identity"] = OrNull(k.identity);
  j["interface"] = static_cast<int>(kKeyboardInterface);
  j["path"] = k.path.empty() ? Json(nullptr) : Json(HidSystemName(k.path));
  j["model"] = trouble ? Json(nullptr) : Json(k.model);
  j["firmware"] = trouble ? Json(nullptr) : Json(VersionText(k.version));
  j["serial"] = trouble ? Json(nullptr) : OrNull(SerialOf(k));
  // Null means unknown because the keyboard did not answer; false means that it answered and the
  // package is not newer.
  j["upgrade_offered"] = trouble ? Json(nullptr) : Json(Offered(k));
  j["result"] = trouble ? problem.result : "found";
  j["problem"] = trouble ? problem.details : Json(nullptr);
  return j;
}

Json KeyboardsJson(const std::vector<SurveyedKeyboard>& keyboards) {
  // Starting from an array makes "no keyboards" an empty list; a default Json would be printed as
  // null.
  Json list = Json::array();
  for (const SurveyedKeyboard& k : keyboards) list.push_back(KeyboardJson(k));
  return list;
}

// "Keyboard 3c51:2020 (serial X) runs firmware 7.4.17; this package ..."
std::string AnsweredSentence(const SurveyedKeyboard& k, bool withSerial) {
  // Meant for a keyboard that answered, since it states the version as a fact. An empty serial is
  // left out even when one is asked for.
  const std::string serial = SerialOf(k);
  return "Keyboard " + k.identity +
         (withSerial && !serial.empty() ? " (serial " + Printable(serial) + ")" : std::string()) +
         " runs firmware " + VersionText(k.version) +
         (Offered(k) ? "; this package (" + VersionText(kPackageVersion) + ") would upgrade it."
                     : "; this package's firmware (" + VersionText(kPackageVersion) + ") is not newer: no upgrade.");
}

// One line per keyboard, for a list: "BK20-... (3c51:2020, firmware 7.4.17, the upgrade is offered)".
std::string ListEntry(const SurveyedKeyboard& k) {
  Problem problem;
  const std::string serial = SerialOf(k);
  std::string text = serial.empty() ? std::string("(no serial)") : Printable(serial);
  text += " (" + (k.identity.empty() ? std::string("?") : k.identity);
  // The problem's result word takes the place of the firmware. A keyboard 3c51:2020 that is silent
  // and has no serial is listed as "(no serial) (3c51:2020, not-answering)".
  if (KeyboardProblem(k, &problem)) {
    text += ", " + problem.result + ")";
  } else {
    text += ", firmware " + VersionText(k.version) +
            (Offered(k) ? std::string(", the upgrade is offered)") : std::string(", up to date)"));
  }
  return text;
}

std::string KeyboardList(const std::vector<SurveyedKeyboard>& keyboards) {
  std::string text;
  for (const SurveyedKeyboard& k : keyboards) text += "  " + ListEntry(k) + "\n";
  return text;
}

const char* kAnotherCopy =
    "Another copy of FlashUpgrade is running (the window program or flash-upgrade-cli). Close it first.";

// Detection reports its steps through this interface, but the commands here speak only from the
// DetectionResult it returns, so the callbacks do nothing.
class QuietEvents final : public DetectionEvents {
 public:
  void OpenFailed(const char*, DWORD) override {}
  void Answered() override {}
};

// ------------------------------------------------------------------ status

int Status(const Output& out, bool check) {
  // Tested before this run's own presence object is created and before any keyboard is asked. The
  // document still gets the keys of a normal status, so a reader finds them in either case.
  if (AnotherCopyRuns()) {
    Json document = Envelope("status", kExitAnotherCopy, "another-copy", kAnotherCopy);
    document["package_version"] = VersionText(kPackageVersion);
    document["keyboards"] = Json::array();
    document["upgrade_offered"] = nullptr;
    if (out.Json()) {
      out.Document(document);
    } else {
      out.Err(std::string(kProgram) + ": " + kAnotherCopy + "\n");
    }
    return kExitAnotherCopy;
  }
  // Only its lifetime matters: it exists until the function returns and so covers the whole
  // survey.
  RunningCopyPresence presence;
  const std::vector<SurveyedKeyboard> keyboards = SurveyKeyboards();

  // The first keyboard with a problem gives the result and the exit code;
  // with --check an upgrade offered to any keyboard comes first.
  int code = keyboards.empty() ? kExitNotFound : kExitDone;
  std::string result = keyboards.empty() ? "not-found" : "found";
  bool anyAnswered = false;
  bool anyOffered = false;
  std::vector<std::string> sentences;
  for (const SurveyedKeyboard& k : keyboards) {
    Problem problem;
    if (KeyboardProblem(k, &problem)) {
      // kExitDone doubles as "no problem so far", which works because KeyboardProblem never sets
      // that code. If a silent keyboard comes before one that may not be opened, the result is
      // "not-answering" with kExitFailed.
      if (code == kExitDone) {
        code = problem.exitCode;
        result = problem.result;
      }
      sentences.push_back(problem.message);
    } else {
      anyAnswered = true;
      anyOffered = anyOffered || Offered(k);
      // The serial is mentioned only when there are several keyboards to tell apart.
      sentences.push_back(AnsweredSentence(k, keyboards.size() > 1));
    }
  }
  // Replaces a problem's exit code too, but not the result word. With one keyboard closed to this
  // user and another one offered the upgrade, the code is kExitFailed while the result stays
  // "no-permission".
  if (check && anyOffered) code = kExitFailed;
  std::string message = kNotFoundMessage;
  // The loop adds exactly one sentence per keyboard, so the first one exists here.
  if (keyboards.size() == 1) message = sentences[0];
  if (keyboards.size() > 1) {
    message = std::to_string(keyboards.size()) + " keyboards are connected.";
    for (const std::string& s : sentences) message += " " + s;
  }

  Json document = Envelope("status", code, result, message);
  document["package_version"] = VersionText(kPackageVersion);
  document["keyboards"] = KeyboardsJson(keyboards);
  // Null when no keyboard answered, because "false" would claim that they are all current.
  document["upgrade_offered"] = anyAnswered ? Json(anyOffered) : Json(nullptr);
  if (out.Json()) {
    out.Document(document);
    return code;
  }

  if (keyboards.empty()) out.Err(message + "\n");
  if (keyboards.size() > 1) out.Out(std::to_string(keyboards.size()) + " keyboards are connected.\n");
  for (std::size_t i = 0; i < keyboards.size(); ++i) {
    const SurveyedKeyboard& k = keyboards[i];
    std::string text = i > 0 ? "\n" : "";
    Problem problem;
    const bool trouble = KeyboardProblem(k, &problem);
    if (trouble) text += problem.message + "\n";
    // A problem without a known path, such as a keyboard not found, has no device lines to show.
    if (!k.path.empty()) {
      text += "Keyboard:        " + (k.identity.empty() ? std::string("?") : k.identity) + ", interface 2\n";
      text += "Device path:     " + Printable(HidSystemName(k.path)) + "\n";
    }
    if (!trouble) {
      text += "Model code:      " + std::to_string(k.model) + "\n";
      text += "Firmware:        " + VersionText(k.version) + "\n";
      const std::string serial = SerialOf(k);
      text += "Serial number:   " + (serial.empty() ? std::string("(not reported)") : Printable(serial)) + "\n";
      text += "This package:    " + VersionText(kPackageVersion) +
              (Offered(k) ? " (the upgrade is offered)\n" : " (no upgrade: the keyboard is up to date)\n");
    }
    // The stream is chosen per keyboard: one that answered goes to standard output and one with a
    // problem to standard error, even within the same run.
    trouble ? out.Err(text) : out.Out(text);
  }
  return code;
}

// ------------------------------------------------------------------ upgrade

struct UpgradeCommand {
  // RunCli binds these fields to the options, so the values set here are what holds when an option
  // is not given.
  bool yes = false;
  bool okIfCurrent = false;
  unsigned waitSeconds = kDefaultWaitSeconds;
  // Empty means that no keyboard was chosen by serial.
  std::string serial;
};

// Returns a clause without capital or full stop, because RunUpgrade sets it into its own sentence,
// as in "block 12 of 300 was not acknowledged".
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
  // A history entry has a beginning and an end. If the beginning was written, the whole counts as
  // written unless an attempted end failed; an end that was never attempted does no harm.
  const bool written = begin.written && (end.written || !end.attempted);
  history["written"] = written;
  // When the beginning failed, its warning is the one shown, whatever happened to the end. The
  // warning is a string exactly when "written" is false, and the callers rely on this.
  const std::string& warning = !begin.written ? begin.warning : end.warning;
  history["warning"] = written ? Json(nullptr) : Json(warning);
  return history;
}

// Where the confirmation is asked: on a terminal a person reads, with a
// terminal to read the answer from; nowhere else.
enum class AskOn { Nowhere, Out, Err };
AskOn WhereToAsk(const Output& out) {
  const CliConsole& c = out.Console();
  // Without a way to read a line the question could not be answered, so a terminal alone is not
  // enough.
  if (!c.inIsTerminal || !c.readLine) return AskOn::Nowhere;
  // With --json the question never goes to standard output, even on a terminal, as it would mix
  // with the document. If standard output is piped and standard error is a terminal, the question
  // goes there.
  if (!out.Json() && c.outIsTerminal) return AskOn::Out;
  if (c.errIsTerminal) return AskOn::Err;
  return AskOn::Nowhere;
}

int RunUpgrade(const Output& out, const UpgradeCommand& options) {
  // Filled by begin and printed once by finish, so every return has to go through finish or the
  // JSON reader gets nothing.
  Json document;
  const auto finish = [&](int code) {
    if (out.Json()) out.Document(document);
    return code;
  };
  // The lambda below captures these two by reference, so each document shows what is known about
  // the keyboards at the moment begin is called.
  Json keyboardJson = nullptr;
  Json keyboardsJson = Json::array();
  // Starts the document afresh with all its keys. Anything specific, such as version_before or
  // failure, must be set after this call or it is lost.
  const auto begin = [&](int code, const std::string& result, const std::string& message) {
    document = Envelope("upgrade", code, result, message);
    document["package_version"] = VersionText(kPackageVersion);
    document["keyboard"] = keyboardJson;
    document["keyboards"] = keyboardsJson;
    document["version_before"] = nullptr;
    document["version_after"] = nullptr;
    document["failure"] = nullptr;
    document["history"] = nullptr;
  };

  if (AnotherCopyRuns()) {
    begin(kExitAnotherCopy, "another-copy", kAnotherCopy);
    if (!out.Json()) out.Err(std::string(kProgram) + ": " + kAnotherCopy + "\n");
    return finish(kExitAnotherCopy);
  }
  RunningCopyPresence presence;
  InterruptGuard guard(InterruptGuard::Scope::WholeRun, kProgram, out.Console().interruptMessageFd);
  KeyboardState keyboard;
  QuietEvents events;
  // Ends the run before a keyboard is in use; it releases nothing itself. The extra text appears
  // only without --json and has to bring its own line break.
  const auto refuse = [&](int code, const std::string& result, const std::string& message, const std::string& more) {
    begin(code, result, message);
    if (!out.Json()) out.Err(std::string(kProgram) + ": " + message + "\n" + more);
    return finish(code);
  };

  // One keyboard there and none chosen: the window program's detection.
  // Several, or one chosen by its serial: every keyboard is asked first.
  DetectionResult detection;
  std::vector<SurveyedKeyboard> surveyed;
  // No interface at all also takes this way, and Detect then gives the not-found outcome.
  if (options.serial.empty() && KeyboardInterfacePaths().size() <= 1) {
    detection = keyboard.Detect(events);
  } else {
    surveyed = SurveyKeyboards();
    // Set before the refusals below, so that their documents list the keyboards to choose from.
    keyboardsJson = KeyboardsJson(surveyed);
    if (options.serial.empty() && surveyed.size() > 1) {
      return refuse(kExitUsage, "choose-keyboard",
                    std::to_string(surveyed.size()) +
                        " keyboards are connected: choose the one to upgrade with --serial (one upgrade at a time "
                        "keeps its verdict sure).",
                    KeyboardList(surveyed));
    }
    const SurveyedKeyboard* chosen = nullptr;
    int same = 0;
    for (const SurveyedKeyboard& k : surveyed) {
      // Without a serial at most one keyboard is left here, and it is taken whether it answered or
      // not. With a serial only keyboards that answered can match, and the comparison is exact,
      // including upper and lower case.
      if (options.serial.empty() || (k.Answered() && SerialOf(k) == options.serial)) {
        if (chosen == nullptr) chosen = &k;
        // Counts all matches while chosen keeps the first, which lets the check below refuse a
        // serial that two keyboards share.
        ++same;
      }
    }
    if (!options.serial.empty() && chosen == nullptr) {
      return refuse(kExitNotFound, "not-found",
                    "No connected keyboard reports the serial " + Printable(options.serial) + ".",
                    surveyed.empty() ? std::string() : "The keyboards connected:\n" + KeyboardList(surveyed));
    }
    // More than one match implies that a serial was given, since several keyboards without one
    // were refused above.
    if (same > 1) {
      return refuse(kExitFailed, "same-serial",
                    std::to_string(same) + " keyboards report the serial " + Printable(options.serial) +
                        ": they cannot be told apart. Unplug all but the one to upgrade.",
                    std::string());
    }
    // Nothing is chosen only when no serial was given and the keyboards went away between the path
    // count and the survey. Detect then finds out what is connected now.
    detection = chosen != nullptr ? keyboard.DetectAt(chosen->path, events) : keyboard.Detect(events);
  }
  // The serial is read before DescribeDetection, because the description's serial is compared with
  // the requested one below.
  if (detection.outcome == DetectionResult::Outcome::Answered) keyboard.ReadSerial();
  const SurveyedKeyboard found = DescribeDetection(keyboard, detection);
  if (!found.path.empty()) keyboardJson = KeyboardJson(found);
  // When a survey was made its full list stays; otherwise the one detected keyboard becomes the
  // list.
  if (surveyed.empty() && !found.path.empty()) keyboardsJson = Json::array({keyboardJson});
  if (!options.serial.empty() && found.Answered() && SerialOf(found) != options.serial) {
    // Another keyboard took its place since it was asked.
    ReleaseKeyboard(&keyboard.m_keyboardRecord);
    return refuse(kExitNotFound, "not-found",
                  "The keyboard with the serial " + Printable(options.serial) + " is no longer connected.",
                  std::string());
  }

  Problem problem;
  if (KeyboardProblem(found, &problem)) {
    // For an upgrade, a keyboard that does not answer is a failed attempt, so its result is
    // "failure" and not the word that status uses. Other problems keep theirs.
    begin(problem.exitCode, problem.result == "not-answering" ? "failure" : problem.result, problem.message);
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
    if (!out.Json()) out.Err(std::string(kProgram) + ": " + problem.message + "\n");
    return finish(problem.exitCode);
  }

  const std::string before = VersionText(found.version);
  const std::string package = VersionText(kPackageVersion);
  // Ends the run for a keyboard that answered but is left unwritten: it releases the keyboard and
  // prints the message. It sets version_before after begin, which would reset it.
  const auto stopHere = [&](int code, const std::string& result, const std::string& message) {
    begin(code, result, message);
    document["version_before"] = before;
    ReleaseKeyboard(&keyboard.m_keyboardRecord);
    out.Say(message + "\n");
    return finish(code);
  };
  if (!Offered(found)) {
    return stopHere(options.okIfCurrent ? kExitDone : kExitNothingToDo, "up-to-date",
                    "The keyboard runs firmware " + before + "; this package's firmware (" + package +
                        ") is not newer. Nothing to do.");
  }

  const std::string serial = SerialOf(found);
  out.Say("Keyboard " + found.identity + (serial.empty() ? std::string() : " (serial " + Printable(serial) + ")") +
          " runs firmware " + before + "; this package installs " + package + ".\n");
  const auto interrupted = [&] {
    return stopHere(kExitInterrupted, "interrupted", "Stopped by Ctrl+C; nothing was written.");
  };
  // Catches a Ctrl+C pressed during detection, before the question is asked and before --yes leads
  // straight to the transfer.
  if (guard.Interrupted()) return interrupted();
  if (!options.yes) {
    const AskOn where = WhereToAsk(out);
    if (where == AskOn::Nowhere) {
      // Nobody can be asked: a script or a fleet tool says --yes.
      return stopHere(kExitNotConfirmed, "not-confirmed",
                      "Not upgraded: there is no terminal to ask for confirmation on. Run it with --yes "
                      "(--assume-yes) to upgrade without asking.");
    }
    const bool onErr = where == AskOn::Err;
    const std::string question = "Upgrade the keyboard's firmware from " + before + " to " + package +
                                 "? Once started, the upgrade cannot be cancelled or reversed. [y/N] ";
    onErr ? out.Err(question) : out.Out(question);
    std::string answer;
    const bool answered = out.Console().readLine(&answer);
    // The question leaves its line open, so the stream it went to has to be told that the line has
    // ended once the answer is read.
    out.Lines().LineEnded(onErr);
    // Looked at before the answer, because a read broken off by Ctrl+C may bring none and would
    // otherwise be reported as declined.
    if (guard.Interrupted()) {
      onErr ? out.Err("\n") : out.Out("\n");
      return interrupted();
    }
    std::transform(answer.begin(), answer.end(), answer.begin(), AsciiLower<char>);
    // Only "y" and "yes" confirm, in upper or lower case. An empty line, the end of input or any
    // other word means no.
    if (!answered || (answer != "y" && answer != "yes")) {
      return stopHere(kExitNotConfirmed, "declined", "Not upgraded: the upgrade was not confirmed.");
    }
  }

  // Progress and the session's messages go through the same Say, so they share one stream.
  ProgressReporter progress([&out](std::string_view text) { out.Say(text); }, out.SayIsTerminal());
  UpgradeSession session(keyboard, guard, progress, [&out](std::string_view text) { out.Say(text); },
                         options.waitSeconds);
  // From here on there is no early return: every outcome passes through the history fields and the
  // release at the end.
  const UpgradeOutcome outcome = session.Run();

  using Kind = UpgradeOutcome::Kind;
  // Sets up the keys with provisional values; code, result and message are overwritten after the
  // switch.
  begin(kExitFailed, "failure", "");
  document["version_before"] = before;
  std::string message;
  std::string result;
  int code = kExitFailed;
  // Independent of success: a failed upgrade also shows the version when the keyboard reported
  // one.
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
      // If the transfer did not complete, its own report gives the reason; otherwise the reason
      // comes from the verdict on the keyboard that came back.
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
      // Only this stage lets the message say that nothing was written. Any other interruption is
      // described as one during the wait.
      if (outcome.transfer.stage == TransferReport::Stage::Stopped) {
        message = "Stopped by Ctrl+C before the transfer began; nothing was written.";
      } else {
        message = "Stopped by Ctrl+C while waiting for the keyboard; it may still be reprogramming itself. "
                  "Check it with `flash-upgrade-cli status`.";
      }
      break;
    // Leaves the exit code at kExitFailed, its starting value.
    case Kind::NoVerdict:
      result = "no-verdict";
      message = "The keyboard did not come back within " + std::to_string(options.waitSeconds) +
                " s; it may still be reprogramming itself. Check it with `flash-upgrade-cli status`.";
      // Replaces the timeout message, because here waiting longer would not help: the user has to
      // unplug a keyboard.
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
  // Zero means no limit. With 10 records and a last of 3, the first 7 are erased. The size test
  // keeps the iterator from going before the beginning when fewer records exist.
  if (last > 0 && records.size() > static_cast<std::size_t>(last)) {
    records.erase(records.begin(), records.end() - last);
  }
  // Only a history that could not be read changes the exit code; single skipped lines give a
  // warning and leave it at done.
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
  // The line break is added after Printable, which would turn it into '?'. Breaks inside a record
  // are replaced, so each record stays on one line.
  for (const Json& r : records) text += Printable(DescribeHistoryRecord(r)) + "\n";
  out.Out(text);
  return code;
}

// ------------------------------------------------------------------ the command line

bool WantsJson(const std::vector<std::string>& args) {
  // Looks at the raw words, because errors found before or during parsing have to come out as JSON
  // too.
  return std::find(args.begin(), args.end(), "--json") != args.end();
}

bool IsCommand(const std::string& word) {
  return std::find(std::begin(kCommands), std::end(kCommands), word) != std::end(kCommands);
}

// What is wrong with the command's name, before the options are parsed
// (empty: nothing): the first word that is no option names the command.
std::string CommandProblem(const std::vector<std::string>& args) {
  // Help and version end the check at once, even without a command. An option's value counts as a
  // word: "--json upgrade" finds upgrade, but "-n 3 history" is refused because of "3", so options
  // with values belong after the command.
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h" || a == "--version") return {};
    if (a.empty() || a[0] != '-') {
      return IsCommand(a) ? std::string() : "unknown command '" + Printable(a) + "'";
    }
  }
  return "no command given";
}

std::string ExitCodesText() {
  std::string text = "Exit codes:\n";
  for (const ExitCodeMeaning& e : kExitCodeMeanings) {
    // Pads the code to three places: two spaces for 0 to 9 and one for 10 to 99, so the meanings
    // line up.
    text += "  " + std::string(e.code < 10 ? "  " : e.code < 100 ? " " : "") + std::to_string(e.code) + "  " +
            e.meaning + "\n";
  }
  return text;
}

}  // namespace

std::span<const ExitCodeMeaning> ExitCodeMeanings() { return kExitCodeMeanings; }

int RunCli(const std::vector<std::string>& args, CliConsole& console) {
  ConsoleLines lines(console);
  const bool json = WantsJson(args);
  const Output out(lines, console, json);
  // Takes two texts: the plain message for the document and the longer one for standard error,
  // which is printed with --json as well.
  const auto usageError = [&](const char* command, const std::string& message, const std::string& said) {
    if (json) out.Document(Envelope(command, kExitUsage, "usage-error", message));
    out.Err(said);
    return kExitUsage;
  };
  if (const std::string problem = CommandProblem(args); !problem.empty()) {
    return usageError(nullptr, problem,
                      std::string(kProgram) + ": " + problem + " (the commands are status, upgrade and history)\n" +
                          "Run with --help for more information.\n");
  }

  CLI::App app{"Upgrades the keyboard's firmware from the command line (FlashUpgrade " FU_PROGRAM_VERSION ").",
               kProgram};
  // Registered so that the parser accepts the flag and the help lists it. Its value is not read;
  // WantsJson has already decided.
  bool jsonFlag = false;
  app.add_flag("--json", jsonFlag, "Write one JSON document on standard output");
  app.require_subcommand(1, 1);
  app.set_version_flag("--version", std::string(kProgram) + " " + FU_PROGRAM_VERSION);
  app.footer(ExitCodesText());
  bool check = false;
  CLI::App* status = app.add_subcommand("status", "Describe every keyboard found: identity, device path, model, "
                                                  "firmware, serial, whether the upgrade is offered");
  // Lets options of the main program stand after the command too, so "status --json" works like
  // "--json status".
  status->fallthrough();
  status->add_flag("--check", check,
                   "For detection scripts: exit 0 when every keyboard is current, 1 when an upgrade is offered, 3 "
                   "when none is found");
  UpgradeCommand options;
  CLI::App* upgrade = app.add_subcommand("upgrade", "Upgrade the keyboard to the firmware this package carries");
  upgrade->fallthrough();
  upgrade->add_flag("-y,--yes,--assume-yes", options.yes,
                    "Do not ask for confirmation (without it and without a terminal, nothing is written)");
  upgrade->add_option("--serial", options.serial,
                      "The serial number of the keyboard to upgrade (needed when several are connected)");
  // The parser refuses values outside 1 to 86400, so the session never gets a wait of zero.
  upgrade->add_option("--wait", options.waitSeconds,
                      "Seconds to wait for the keyboard to come back after the transfer (default 120)")
      ->check(CLI::Range(1u, 86400u));
  upgrade->add_flag("--ok-if-current", options.okIfCurrent,
                    "Exit with 0 instead of 2 when the keyboard already runs this firmware or newer");
  // Zero stands for "not given"; a user cannot enter it, since the option accepts only positive
  // numbers.
  int last = 0;
  CLI::App* history = app.add_subcommand("history", "List the upgrades run on this account (root's, SYSTEM's and "
                                                    "administrators': the machine's)");
  history->fallthrough();
  history->add_option("-n,--last", last, "Only the last N upgrades")->check(CLI::PositiveNumber);

  // CLI11 takes arguments in a vector from its back, so the list has to be handed over in reverse.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    std::ostringstream text;
    std::ostringstream error;
    // CLI11 also signals help and version as a ParseError, with code 0. Its other codes are not
    // passed on: they all become kExitUsage.
    const int code = app.exit(e, text, error);
    const char* command = nullptr;
    // A subcommand counts as parsed once the parser has reached it, so the document can name the
    // command even when a later option was wrong.
    for (const char* name : kCommands) {
      if (app.get_subcommand(name)->parsed()) command = name;
    }
    if (code == 0) {
      const bool version = dynamic_cast<const CLI::CallForVersion*>(&e) != nullptr;
      if (!json) {
        out.Out(text.str());
        return kExitDone;
      }
      std::string said = text.str();
      while (!said.empty() && said.back() == '\n') said.pop_back();
      Json document = Envelope(command, kExitDone, version ? "version" : "help", said);
      if (version) {
        document["program_version"] = FU_PROGRAM_VERSION;
        document["package_version"] = VersionText(kPackageVersion);
      }
      out.Document(document);
      return kExitDone;
    }
    return usageError(command, e.what(), error.str());
  }

  // Checked only after parsing, so --help and --version still answer when the setting cannot be
  // read.
  if (std::string simError; !SimSettingUsable(&simError)) {
    // The parser requires exactly one subcommand, so when it is neither of the first two it must
    // be history.
    const char* command = status->parsed() ? "status" : upgrade->parsed() ? "upgrade" : "history";
    if (json) out.Document(Envelope(command, kExitUsage, "bad-simulation", simError));
    out.Err(std::string(kProgram) + ": " + simError + "\n");
    return kExitUsage;
  }
  // Runs before the presenter is set up, because it only reads records and touches no keyboard.
  if (history->parsed()) return History(out, last);
  // No window of this program shows: no display is needed.
  UseHeadlessPresenter();
  if (status->parsed()) return Status(out, check);
  return RunUpgrade(out, options);
}

}  // namespace fu
