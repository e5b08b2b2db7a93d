// The command-line program against the simulated keyboard: its exit codes,
// its JSON, its terminal lines, its history, its place among the copies of
// the program, and Ctrl+C.
#include <algorithm>
#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "engine/history.h"
#include "engine/interrupt_guard.h"
#include "companion/presence.h"
#include "cli/console_text.h"
#include "cli/progress.h"
#include "cli_test_support.h"
#include "fleet_doc.h"
#include "companion/instance.h"
#include "device/device_test_support.h"
#include "engine/keyboard_finder.h"
#include "engine/keyboard_lock.h"
#include "platform/hid_backend.h"
#include "platform/ui_host.h"
#include "platform/user.h"
#include "platform/user_files.h"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace {
// Windows are published for other processes in a rendezvous folder of this
// test's own (see tests/app/app_test.cpp).
struct HeadlessEnvironment : ::testing::Environment {
  // Runs once, before the first test. The ASSERTs matter here: googletest runs no test after a
  // fatal failure in a global set-up, so the suite can't go on with the desktop's real rendezvous
  // folder or a real presenter.
  void SetUp() override {
#ifndef _WIN32
    const std::filesystem::path folder = fu::testenv::MakeTempDir("fu-cli-test-");
    ASSERT_FALSE(folder.empty());
    // Child processes started later inherit this variable, so a window program started by a test
    // publishes its windows where this process looks for them. The test with another session
    // overrides it for its child to get the opposite.
    fu::testenv::SetEnv("XDG_RUNTIME_DIR", folder.string().c_str());
#endif
    ASSERT_TRUE(fu::UseHeadlessPresenter());
  }
};
// The initializer registers the environment before main runs, so it is in place when the tests
// start. googletest takes ownership of the object and deletes it; nothing here may.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new HeadlessEnvironment);
}  // namespace

namespace fu::test {
namespace {

// Differs from the simulator's default identity, which the other tests see as 3c51:2020, so a test
// that uses it shows that the output follows the keyboard and not a constant.
constexpr SimIdentity kPrimary{0x3d18, 0x25e0, 2};

// The status is left at SimFault's default; the test that refuses block 100 expects it to appear
// as read_status 4. Blocks count from 0, so refusing block 100 lets exactly 100 blocks (0 to 99)
// through.
SimFault RefuseBlock(int block) {
  SimFault fault;
  fault.kind = SimFaultKind::Refuse;
  fault.command = CMD_TRANSFER_BLOCK;
  fault.block = block;
  return fault;
}

// Refuses a whole command, whatever block it carries. Used on the unlock and on the transfer's
// header, both of which come before any block is written.
SimFault Refuse(int command) {
  SimFault fault;
  fault.kind = SimFaultKind::Refuse;
  fault.command = command;
  fault.status = 4;
  return fault;
}

// Every key of a command's document is there, whatever the result.
void ExpectKeys(const Json& document, std::vector<std::string> keys) {
  // Callers pass the command's own keys; the five shared ones are put in front. The comparison is
  // of two ordered lists, so a missing, an extra and a moved key all fail, and a new key in a
  // document has to be added to the lists below at its own position.
  keys.insert(keys.begin(), {"schema_version", "command", "exit_code", "result", "message"});
  std::vector<std::string> seen;
  for (const auto& item : document.items()) seen.push_back(item.key());
  EXPECT_EQ(seen, keys) << document.dump(2);
}

// In the order in which the document holds them, without the five shared keys that ExpectKeys
// adds.
const std::vector<std::string> kStatusKeys = {"package_version", "keyboards", "upgrade_offered"};
const std::vector<std::string> kUpgradeKeys = {"package_version", "keyboard", "keyboards", "version_before",
                                               "version_after",   "failure",  "history"};
// The same ordered check for one keyboard's object. It serves the entries of "keyboards" and also
// the single "keyboard" of an upgrade, so the two have to keep one layout.
void ExpectKeyboardKeys(const Json& keyboard) {
  std::vector<std::string> seen;
  for (const auto& item : keyboard.items()) seen.push_back(item.key());
  EXPECT_EQ(seen, (std::vector<std::string>{"identity", "interface", "path", "model", "firmware", "serial",
                                            "upgrade_offered", "result", "problem"}))
      << keyboard.dump(2);
}

// ------------------------------------------------------------------ status

struct StatusCase {
  // Becomes the end of the test's name through the lambda of the instantiation, so it must be
  // unique in its table and made of letters and digits without spaces.
  const char* name;
  int keyboards;                 // 0 or 1
  std::uint8_t patch;            // 7.4.<patch>
  // 0 lets the keyboard open. Any other value is given to the bus as the open error and is
  // expected back unchanged as the problem's system_error.
  DWORD openError;               // a fault opening the keyboard
  std::vector<SimFault> faults;
  int exitCode;
  // Compared with the document's result and, when there is a keyboard, with that keyboard's own
  // result as well.
  const char* result;
  // Read for rows that end in kExitDone. In the other rows the document must say null, so the
  // false written there is a filler.
  bool offered;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the struct's namespace.
// A failing case is then shown by its name, not as a dump of its bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class StatusTest : public CliTest, public ::testing::WithParamInterface<StatusCase> {};

// One body for three kinds of row: a keyboard that tells everything, no keyboard at all, and a
// keyboard that fails to open or to answer. The exit code and the number of keyboards in the row
// decide which checks apply.
TEST_P(StatusTest, TellsWhatItFound) {
  const StatusCase& c = GetParam();
  if (c.keyboards > 0) {
    SimKeyboardConfig config;
    config.faults = c.faults;
    auto keyboard = AddKeyboard(7, 4, c.patch, config);
    // The fault belongs to one keyboard on the bus, so it can be set once AddKeyboard has returned
    // that keyboard.
    if (c.openError != 0) bus_.SetOpenFault(keyboard, c.openError);
  }
  // A value the tests don't expect as an exit code, so a run that never sets it shows up as a
  // mismatch.
  int code = -1;
  const Json document = RunJson({"status"}, &code);
  EXPECT_EQ(code, c.exitCode) << out_ << err_;
  EXPECT_EQ(document["command"], "status");
  EXPECT_EQ(document["exit_code"], c.exitCode);
  EXPECT_EQ(document["result"], c.result);
  EXPECT_EQ(document["package_version"], "7.4.18");
  ExpectKeys(document, kStatusKeys);
  // An ASSERT because the next line indexes the array: on a const Json an index past the end is
  // undefined, not an exception.
  ASSERT_EQ(document["keyboards"].size(), c.keyboards > 0 ? 1u : 0u) << document.dump(2);
  // Null when the row has no keyboard. Each use of k below is therefore behind a condition that
  // such a row does not meet.
  const Json k = c.keyboards > 0 ? document["keyboards"][0] : Json(nullptr);
  if (c.keyboards > 0) {
    ExpectKeyboardKeys(k);
    EXPECT_EQ(k["result"], c.result);
  }
  // A row with kExitDone must have a keyboard, since this branch reads its fields without asking
  // again.
  if (c.exitCode == kExitDone) {
    EXPECT_EQ(k["identity"], "3c51:2020");
    EXPECT_EQ(k["interface"], 2);
    EXPECT_NE(k["path"].get<std::string>().find("vid_3c51&pid_2020&mi_02"), std::string::npos);
    EXPECT_EQ(k["model"], 5);
    // The patch is a uint8_t, which to_string takes as an int: 17 gives "17" and not a character.
    EXPECT_EQ(k["firmware"], "7.4." + std::to_string(c.patch));
    EXPECT_EQ(k["serial"], "BK20-7F3A91C2-0042-5D8E6B10FA37");
    EXPECT_EQ(k["upgrade_offered"], c.offered);
    EXPECT_EQ(document["upgrade_offered"], c.offered);
    EXPECT_TRUE(k["problem"].is_null());
  } else {
    // Null, not false: when no keyboard told its firmware, whether an upgrade is offered is
    // unknown, and a script must be able to tell that from "up to date".
    EXPECT_TRUE(document["upgrade_offered"].is_null());
  }
  // A keyboard that failed still has its entry. The fields that need an answer from it are null,
  // and "problem" holds the stage, the status values and a text on how to fix it.
  if (c.exitCode != kExitDone && c.keyboards > 0) {
    std::vector<std::string> keys;
    for (const auto& item : k["problem"].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"stage", "path", "result", "read_status", "write_status",
                                              "system_error", "fix"}));
    EXPECT_TRUE(k["problem"]["fix"].is_string());
    EXPECT_TRUE(k["firmware"].is_null());
    EXPECT_TRUE(k["upgrade_offered"].is_null());
  }
  if (c.openError != 0) {
    EXPECT_EQ(k["problem"]["stage"], "open");
    EXPECT_EQ(k["problem"]["system_error"], c.openError);
  }
}

// The exit code and the result are separate classifications. A sharing violation and a general
// failure are both "cannot-open", yet the first exits with kExitAnotherCopy and the second with
// kExitFailed; an access denial has its own value in both. A keyboard that opens but refuses the
// unlock is "not-answering".
INSTANTIATE_TEST_SUITE_P(
    Keyboards, StatusTest,
    ::testing::Values(StatusCase{"Offered", 1, 17, 0, {}, kExitDone, "found", true},
                      StatusCase{"UpToDate", 1, 18, 0, {}, kExitDone, "found", false},
                      StatusCase{"NoKeyboard", 0, 0, 0, {}, kExitNotFound, "not-found", false},
                      StatusCase{"NoPermission", 1, 17, ERROR_ACCESS_DENIED, {}, kExitNoPermission,
                                 "no-permission", false},
                      StatusCase{"HeldByAnotherProgram", 1, 17, ERROR_SHARING_VIOLATION, {}, kExitAnotherCopy,
                                 "cannot-open", false},
                      StatusCase{"DoesNotOpen", 1, 17, ERROR_GEN_FAILURE, {}, kExitFailed, "cannot-open", false},
                      StatusCase{"RefusesTheUnlock", 1, 17, 0, {Refuse(CMD_UNLOCK)}, kExitFailed, "not-answering",
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// The terminal form carries the same facts as the JSON. The labels are matched with their padding,
// so a change of the column width has to be made here too.
TEST_F(CliTest, StatusForPeopleNamesTheKeyboardAndItsFirmware) {
  SimKeyboardConfig config;
  config.identity = kPrimary;
  config.serial = "SUPPORT-CALL-0042";
  AddKeyboard(7, 4, 17, config);
  EXPECT_EQ(Run({"status"}), kExitDone);
  for (const char* part : {"3d18:25e0, interface 2", "vid_3d18&pid_25e0&mi_02", "Model code:      5",
                           "Firmware:        7.4.17", "SUPPORT-CALL-0042", "7.4.18 (the upgrade is offered)"}) {
    EXPECT_NE(out_.find(part), std::string::npos) << part << "\n" << out_;
  }
}

TEST_F(CliTest, ControlCharactersFromTheKeyboardNeverReachTheTerminal) {
  SimKeyboardConfig config;
  // ESC ]2; up to BEL is the sequence that sets a terminal's title. In the source, the ']' ends
  // the hex escape, since it is not a hex digit; a letter from a to f there would be taken into
  // it.
  config.serial = "EVIL\x1b]2;pwned\x07";
  AddKeyboard(7, 4, 17, config);
  EXPECT_EQ(Run({"status"}), kExitDone);
  EXPECT_EQ(out_.find('\x1b'), std::string::npos);
  EXPECT_EQ(out_.find('\x07'), std::string::npos);
  // Each control character is replaced by one '?', and the printable characters around it stay:
  // ESC and BEL give the two question marks.
  EXPECT_NE(out_.find("EVIL?]2;pwned?"), std::string::npos) << out_;
  int code = -1;
  const Json document = RunJson({"status"}, &code);
  // The parsed value has the real control characters again, while the check after it looks at the
  // raw text, where they may appear as JSON escapes but not as bytes. The serial is thus kept
  // exact for programs without touching a terminal.
  EXPECT_EQ(document["keyboards"][0]["serial"], "EVIL\x1b]2;pwned\x07") << "JSON escapes it";
  EXPECT_EQ(out_.find('\x1b'), std::string::npos);
}

// ------------------------------------------------------------------ upgrade

TEST_F(CliTest, UpgradeSucceedsAndWritesItsHistory) {
  // The reference run: the document, the simulated keyboard's own counters and the history record
  // are each checked, so a program that merely claims success does not pass.
  auto keyboard = AddKeyboard(7, 4, 17);
  int code = -1;
  const Json document = RunJson({"upgrade", "--yes"}, &code);
  EXPECT_EQ(code, kExitDone) << err_;
  ExpectKeys(document, kUpgradeKeys);
  EXPECT_EQ(document["result"], "success");
  EXPECT_EQ(document["version_before"], "7.4.17");
  EXPECT_EQ(document["version_after"], "7.4.18");
  EXPECT_TRUE(document["failure"].is_null());
  EXPECT_EQ(document["history"]["written"], true);
  // This verdict comes from the simulated keyboard, which judges what it received. The two
  // counters after it show that the right result was also reached by the right protocol: no
  // surplus final acknowledgement and no sequence number out of order.
  EXPECT_EQ(keyboard->Stats().lastTransfer, SimTransferOutcome::Sound);
  EXPECT_EQ(keyboard->Stats().unexpectedFinalAcks, 0);
  EXPECT_EQ(keyboard->Stats().outOfOrderSequences, 0);

  const std::vector<Json> lines = HistoryRecords();
  // Exactly one record per upgrade; the ASSERT guards the reference to lines[0] below.
  ASSERT_EQ(lines.size(), 1u);
  const Json& r = lines[0];
  for (const char* key : {"start", "end", "program", "program_version", "identity", "path", "serial", "model",
                          "version_before", "version_after", "package_version", "result", "stage", "failure",
                          "reason"}) {
    EXPECT_TRUE(r.contains(key)) << key;
  }
  EXPECT_EQ(r["result"], "success");
  EXPECT_EQ(r["program"], "flash-upgrade-cli");
  EXPECT_EQ(r["program_version"], "7.4.18");
  EXPECT_EQ(r["identity"], "3c51:2020");
  EXPECT_EQ(r["serial"], "BK20-7F3A91C2-0042-5D8E6B10FA37");
  EXPECT_EQ(r["model"], 5);
  EXPECT_EQ(r["version_before"], "7.4.17");
  EXPECT_EQ(r["version_after"], "7.4.18");
  EXPECT_EQ(r["stage"], "done");
  EXPECT_TRUE(r["failure"].is_null());
  const std::string start = r["start"];
  // The form is that of 2024-01-01T00:00:00Z: 20 characters, with the 'T' at index 10 and the 'Z'
  // for UTC at the end.
  EXPECT_EQ(start.size(), 20u);
  EXPECT_EQ(start.back(), 'Z');
  EXPECT_EQ(start[10], 'T');
}

TEST_F(CliTest, BlockFailureIsExitOneWithItsStageInTheHistory) {
  SimKeyboardConfig config;
  // The refusal comes in the middle of the transfer, after the header and 100 blocks were
  // accepted, so this is the case where something has already been written when the upgrade fails.
  config.faults = {RefuseBlock(100)};
  auto keyboard = AddKeyboard(7, 4, 17, config);
  int code = -1;
  const Json document = RunJson({"upgrade", "--yes"}, &code);
  EXPECT_EQ(code, kExitFailed);
  EXPECT_EQ(document["result"], "failure");
  // Null because the keyboard was not read again after the failed transfer; the old version is not
  // repeated here as if it were known.
  EXPECT_TRUE(document["version_after"].is_null());
  // One object for two checks: the document and the history record must hold the same failure, key
  // for key. A value that the stage does not have, such as the system error here, is null and not
  // left out.
  const Json expected = Json::parse(R"({"stage":"block","block":100,"blocks":504,"result":1,"read_status":4,
                                        "write_status":0,"system_error":null})");
  EXPECT_EQ(document["failure"], expected);
  EXPECT_EQ(keyboard->Stats().blocksAccepted, 100);

  const std::vector<Json> lines = HistoryRecords();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["result"], "failure");
  EXPECT_EQ(lines[0]["failure"], expected);
  EXPECT_TRUE(lines[0]["version_after"].is_null());
  // "reason" is the sentence for people; "failure" above is the same fact in fields.
  EXPECT_NE(lines[0]["reason"].get<std::string>().find("block 100 of 504"), std::string::npos);
}

struct UpgradeCase {
  const char* name;
  int keyboards;
  std::uint8_t patch;
  // What follows "upgrade" on the command line; the test puts the command in front.
  std::vector<std::string> args;
  std::vector<SimFault> faults;
  int exitCode;
  const char* result;
  // An upgrade that was begun leaves a record even if it failed at once; a run that found no
  // keyboard or nothing to do leaves none.
  int historyLines;
  const char* stage;  // of the failure, or nullptr
};

void PrintTo(const UpgradeCase& c, std::ostream* os) { *os << c.name; }

class UpgradeExitTest : public CliTest, public ::testing::WithParamInterface<UpgradeCase> {};

// For ends that come before the keyboard accepts a header: the check on headersAccepted applies to
// each row, so a successful upgrade can't be added to this table. SituationTest counts the
// transfers per row and can hold one.
TEST_P(UpgradeExitTest, EndsWithItsExitCode) {
  const UpgradeCase& c = GetParam();
  // Stays null in the row without a keyboard, which is why the counters below are read behind a
  // test of the pointer.
  std::shared_ptr<SimKeyboard> keyboard;
  if (c.keyboards > 0) {
    SimKeyboardConfig config;
    config.faults = c.faults;
    keyboard = AddKeyboard(7, 4, c.patch, config);
  }
  std::vector<std::string> args = {"upgrade"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  int code = -1;
  const Json document = RunJson(args, &code);
  EXPECT_EQ(code, c.exitCode) << err_;
  EXPECT_EQ(document["exit_code"], c.exitCode);
  EXPECT_EQ(document["result"], c.result);
  ExpectKeys(document, kUpgradeKeys);
  if (c.stage != nullptr) {
    EXPECT_EQ(document["failure"]["stage"], c.stage);
  } else {
    EXPECT_TRUE(document["failure"].is_null());
  }
  if (keyboard) {
    EXPECT_EQ(keyboard->Stats().headersAccepted, 0) << "nothing was written";
  }
  EXPECT_EQ(HistoryRecords().size(), static_cast<std::size_t>(c.historyLines));
}

// Up to date means "not older than the package": 7.4.19 against 7.4.18 is not downgraded.
// --ok-if-current changes the exit code from kExitNothingToDo to kExitDone and leaves the result
// "up-to-date". A refused header is not counted as accepted, so that row also passes the check for
// nothing written, though its record names the stage.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, UpgradeExitTest,
    ::testing::Values(UpgradeCase{"NoKeyboard", 0, 0, {"-y"}, {}, kExitNotFound, "not-found", 0, nullptr},
                      UpgradeCase{"UpToDate", 1, 18, {"-y"}, {}, kExitNothingToDo, "up-to-date", 0, nullptr},
                      UpgradeCase{"UpToDateAsAsked", 1, 18, {"-y", "--ok-if-current"}, {}, kExitDone, "up-to-date",
                                  0, nullptr},
                      UpgradeCase{"NewerThanThePackage", 1, 19, {"-y"}, {}, kExitNothingToDo, "up-to-date", 0,
                                  nullptr},
                      UpgradeCase{"RefusesTheUnlock", 1, 17, {"-y"}, {Refuse(CMD_UNLOCK)}, kExitFailed, "failure", 1,
                                  "unlock"},
                      UpgradeCase{"HeaderRefused", 1, 17, {"-y"}, {Refuse(CMD_TRANSFER_BEGIN)}, kExitFailed,
                                  "failure", 1, "header"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, KeyboardThatNeverComesBackEndsAtTheWaitLimit) {
  SimKeyboardConfig config;
  // The transfer itself ends well, then the keyboard stays away. The outcome is unknown, so the
  // result is "no-verdict" and not "failure", although the exit code is the same kExitFailed; a
  // script has to read the result to tell them apart.
  config.neverComesBack = true;
  AddKeyboard(7, 4, 17, config);
  int code = -1;
  const Json document = RunJson({"upgrade", "--yes", "--wait", "45"}, &code);
  EXPECT_EQ(code, kExitFailed);
  EXPECT_EQ(document["result"], "no-verdict");
  EXPECT_EQ(document["failure"]["stage"], "reconnect");
  ASSERT_EQ(HistoryRecords().size(), 1u);
  EXPECT_EQ(HistoryRecords()[0]["result"], "no-verdict");
}

// The window program's rule: a keyboard that answers with its old version
// before it has been seen restarting gets no verdict yet.
TEST_F(CliTest, KeyboardStayingOnItsBusBeforeItRestartsGetsNoEarlyVerdict) {
  SimKeyboardConfig config;
  // For 4 seconds after the transfer the keyboard still answers as 7.4.17. Taking that answer as
  // the verdict would report a failed upgrade; the program has to keep waiting, say so, and end in
  // success.
  config.leaveDelayMs = 4000;
  AddKeyboard(7, 4, 17, config);
  EXPECT_EQ(Run({"upgrade", "--yes"}), kExitDone) << out_ << err_;
  EXPECT_NE(out_.find("Waiting for Device Initialize."), std::string::npos) << out_;
  EXPECT_NE(out_.find("successful"), std::string::npos) << out_;
}

TEST_F(CliTest, OnATerminalItAsksFirst) {
  // The question needs both input and output to be a terminal here; without one, the same command
  // ends in kExitNotConfirmed unasked, or earlier if there is nothing to upgrade.
  inIsTerminal_ = true;
  outIsTerminal_ = true;
  auto keyboard = AddKeyboard(7, 4, 17);
  answers_ = {"n"};
  EXPECT_EQ(Run({"upgrade"}), kExitNotConfirmed);
  EXPECT_NE(out_.find("[y/N]"), std::string::npos) << out_;
  EXPECT_EQ(keyboard->Stats().headersAccepted, 0);
  EXPECT_TRUE(HistoryRecords().empty());

  // The whole word is accepted as well as the "y" that SituationTest answers. The keyboard is the
  // one from the refused run, and its counter goes on: 0 after the "n", 1 after this run.
  answers_ = {"yes"};
  EXPECT_EQ(Run({"upgrade"}), kExitDone) << out_;
  EXPECT_EQ(keyboard->Stats().headersAccepted, 1);
}

TEST_F(CliTest, ProgressIsOneLinePerTenPercentOffATerminal) {
  AddKeyboard(7, 4, 17);
  EXPECT_EQ(Run({"upgrade", "--yes"}), kExitDone);
  std::vector<std::string> lines;
  // Collects each line from the marker to its line end; the next search starts one character on,
  // so it can't find the same place again.
  for (std::size_t at = out_.find("Writing the firmware: "); at != std::string::npos;
       at = out_.find("Writing the firmware: ", at + 1)) {
    lines.push_back(out_.substr(at, out_.find('\n', at) - at));
  }
  // One opening line and ten steps. 10% of 504 blocks is 50.4, so the first step is printed at
  // block 51: 50 blocks are still 9%.
  ASSERT_EQ(lines.size(), 11u) << out_;
  EXPECT_EQ(lines[0], "Writing the firmware: 504 blocks. Do not unplug the keyboard.");
  EXPECT_EQ(lines[1], "Writing the firmware: 10% (51 of 504 blocks)");
  EXPECT_EQ(lines[10], "Writing the firmware: 100% (504 of 504 blocks)");
  // A carriage return would mean a bar redrawn in place, which in a log file piles up on a single
  // line.
  EXPECT_EQ(out_.find('\r'), std::string::npos);
}

TEST(CliProgress, OnATerminalABarIsRedrawnInPlaceWithTheTimeLeft) {
  FakeClock clock;
  // Set before the reporter is built and destroyed after it, since locals go in reverse order, so
  // the reporter sees fake time through its whole life.
  ScopedClock scoped(clock);
  std::string written;
  ProgressReporter progress([&](std::string_view text) { written.append(text); }, true);
  progress.SetProgressRange(0, 100);
  // The fiftieth step is drawn after 49 advances, 1960 ms. The fifty blocks left at that pace take
  // about the same time, which is shown as 2 s.
  for (int i = 0; i < 50; ++i) {
    progress.StepProgress();
    clock.Advance(40);
  }
  // What stands after the last carriage return is what a terminal would show now. The first 54
  // characters are the fixed part: 32 for the bar with its brackets, 5 for the percentage and 17
  // for the block count with its spaces. Half of the 30 cells are filled at 50%.
  const std::string last = written.substr(written.rfind('\r') + 1);
  EXPECT_EQ(last.substr(0, 54), "[###############---------------]  50%  50/100 blocks  ") << last;
  EXPECT_NE(last.find("time left: 2 s"), std::string::npos) << last;
  for (int i = 0; i < 50; ++i) progress.StepProgress();
  progress.Finish();
  const std::string end = written.substr(written.rfind('\r') + 1);
  EXPECT_EQ(end.rfind("[##############################] 100%  100/100 blocks", 0), 0u) << end;
  EXPECT_EQ(end.back(), '\n');
  // Redrawing does not erase, so a shorter line has to cover the old one with spaces. The finished
  // text is 53 characters long; from index 54 on, only spaces may come before the line end, or
  // part of "time left" would stay on the screen.
  EXPECT_EQ(end.find_first_not_of(' ', 54), end.size() - 1) << "padded over the longer bar before";
  // A time of -1 means that there is no estimate yet. Cells are rounded down: 3% of 30 is 0.9, so
  // none is filled.
  EXPECT_EQ(ProgressReporter::BarText(3, 100, -1),
            "[------------------------------]   3%  3/100 blocks  time left: estimating");
}

// ------------------------------------------------------------------ the commands and the situations

// The keyboards of each situation, as FLASHUPGRADE_SIM describes them; the
// built-in keyboards' serials end in ...FA37, then ...FA38.
constexpr const char* kOne = "version=7.4.17";
// A semicolon separates the keyboards. One is outdated and one current, so a choice or a
// per-keyboard offer that is mixed up shows in the results.
constexpr const char* kTwo = "version=7.4.17; version=7.4.18";
constexpr const char* kNone = "";
constexpr const char* kCurrent = "version=7.4.18";
// This keyboard opens but refuses to go on: status calls it "not-answering" and an upgrade fails
// before a header is accepted. Two tests below give the same text to a real window program to keep
// it waiting.
constexpr const char* kRefusing = "refuse=19";
// The first one is also the serial of a keyboard made from an unchanged SimKeyboardConfig, as
// StatusTest expects it.
constexpr const char* kFirstSerial = "BK20-7F3A91C2-0042-5D8E6B10FA37";
constexpr const char* kSecondSerial = "BK20-7F3A91C2-0042-5D8E6B10FA38";

// What each command does in each situation a fleet meets.
struct SituationCase {
  const char* name;
  const char* sim;
  // The first word must be the command: the test compares it with the document's "command" and
  // picks the expected keys by it.
  std::vector<std::string> args;  // after --json
  bool terminal;                  // standard input and output are a terminal; the user answers "y"
  int exitCode;
  const char* result;
  std::size_t keyboardsListed;  // entries of "keyboards"
  bool chosen;                  // upgrade: "keyboard" names the keyboard it took
  // One number for each keyboard that `sim` describes, in the same order; the test refuses a row
  // whose length differs.
  std::vector<int> written;     // per keyboard: the transfers it took (headers accepted)
  std::size_t historyRecords;
};

void PrintTo(const SituationCase& c, std::ostream* os) { *os << c.name; }

class SituationTest : public CliTest, public ::testing::WithParamInterface<SituationCase> {};

// Sets up the row's keyboards, runs the command once and compares four things that must agree: the
// exit code, the document, what each keyboard received and the number of history records.
TEST_P(SituationTest, TheExitCodeAndTheDocumentSayWhatHappened) {
  const SituationCase& c = GetParam();
  const auto keyboards = AddKeyboards(c.sim);
  // Guards the loop below, which indexes c.written by keyboard, and catches a row that was written
  // with the wrong count.
  ASSERT_EQ(keyboards.size(), c.written.size());
  inIsTerminal_ = outIsTerminal_ = errIsTerminal_ = c.terminal;
  if (c.terminal) answers_ = {"y"};
  int code = -1;
  const Json document = RunJson(c.args, &code);
  EXPECT_EQ(code, c.exitCode) << out_ << err_;
  EXPECT_EQ(document["schema_version"], kJsonSchemaVersion);
  EXPECT_EQ(document["exit_code"], c.exitCode);
  EXPECT_EQ(document["result"], c.result) << document.dump(2);
  EXPECT_EQ(document["command"], c.args[0]);
  ExpectKeys(document, c.args[0] == "status" ? kStatusKeys : kUpgradeKeys);
  ASSERT_TRUE(document["keyboards"].is_array());
  EXPECT_EQ(document["keyboards"].size(), c.keyboardsListed) << document.dump(2);
  for (const Json& k : document["keyboards"]) ExpectKeyboardKeys(k);
  if (c.args[0] == "upgrade") {
    // A keyboard can be chosen and still not written, as when it is up to date or the user was not
    // asked; it is null when none was found, none matched or the choice was left open.
    EXPECT_EQ(!document["keyboard"].is_null(), c.chosen) << document.dump(2);
    if (c.chosen) ExpectKeyboardKeys(document["keyboard"]);
  }
  for (std::size_t i = 0; i < keyboards.size(); ++i) {
    EXPECT_EQ(keyboards[i]->Stats().headersAccepted, c.written[i]) << "keyboard " << i + 1;
  }
  EXPECT_EQ(HistoryRecords().size(), c.historyRecords);
}

const std::vector<std::string> kStatus = {"status"};
const std::vector<std::string> kCheck = {"status", "--check"};
const std::vector<std::string> kUpgradeYes = {"upgrade", "--yes"};
const std::vector<std::string> kUpgradeAsking = {"upgrade"};

// --check gives the same result and entries as plain status and changes the exit code alone:
// "found" with kExitFailed says that at least one keyboard is outdated. A refused unlock costs a
// history record although 0 transfers were taken, while "not-confirmed" and "choose-keyboard"
// leave none.
INSTANTIATE_TEST_SUITE_P(
    Commands, SituationTest,
    ::testing::Values(
        SituationCase{"StatusOne", kOne, kStatus, false, kExitDone, "found", 1, false, {0}, 0},
        SituationCase{"StatusTwo", kTwo, kStatus, false, kExitDone, "found", 2, false, {0, 0}, 0},
        SituationCase{"StatusNone", kNone, kStatus, false, kExitNotFound, "not-found", 0, false, {}, 0},
        SituationCase{"StatusCurrent", kCurrent, kStatus, false, kExitDone, "found", 1, false, {0}, 0},
        SituationCase{"StatusRefusing", kRefusing, kStatus, false, kExitFailed, "not-answering", 1, false, {0}, 0},
        // --check: 0 current, 1 outdated (or not telling), 3 none found.
        SituationCase{"CheckOne", kOne, kCheck, false, kExitFailed, "found", 1, false, {0}, 0},
        SituationCase{"CheckTwo", kTwo, kCheck, false, kExitFailed, "found", 2, false, {0, 0}, 0},
        SituationCase{"CheckNone", kNone, kCheck, false, kExitNotFound, "not-found", 0, false, {}, 0},
        SituationCase{"CheckCurrent", kCurrent, kCheck, false, kExitDone, "found", 1, false, {0}, 0},
        SituationCase{"CheckRefusing", kRefusing, kCheck, false, kExitFailed, "not-answering", 1, false, {0}, 0},
        SituationCase{"UpgradeOne", kOne, kUpgradeYes, false, kExitDone, "success", 1, true, {1}, 1},
        // Two and none chosen: refused, both listed, neither written.
        SituationCase{"UpgradeTwo", kTwo, kUpgradeYes, false, kExitUsage, "choose-keyboard", 2, false, {0, 0}, 0},
        SituationCase{"UpgradeNone", kNone, kUpgradeYes, false, kExitNotFound, "not-found", 0, false, {}, 0},
        SituationCase{"UpgradeCurrent", kCurrent, kUpgradeYes, false, kExitNothingToDo, "up-to-date", 1, true, {0},
                      0},
        SituationCase{"UpgradeRefusing", kRefusing, kUpgradeYes, false, kExitFailed, "failure", 1, true, {0}, 1},
        // --serial chooses one of two; the other is never written.
        SituationCase{"UpgradeTheFirstOfTwo", kTwo, {"upgrade", "--yes", "--serial", kFirstSerial}, false, kExitDone,
                      "success", 2, true, {1, 0}, 1},
        SituationCase{"UpgradeTheCurrentOneOfTwo", kTwo, {"upgrade", "--yes", "--serial", kSecondSerial}, false,
                      kExitNothingToDo, "up-to-date", 2, true, {0, 0}, 0},
        SituationCase{"UpgradeASerialNotThere", kTwo, {"upgrade", "--yes", "--serial", "NOT-HERE"}, false,
                      kExitNotFound, "not-found", 2, false, {0, 0}, 0},
        // Without --yes: asked on a terminal; with none to ask on, nothing
        // is written (but what is not offered is said first).
        SituationCase{"AskedOnATerminal", kOne, kUpgradeAsking, true, kExitDone, "success", 1, true, {1}, 1},
        SituationCase{"NoTerminalOne", kOne, kUpgradeAsking, false, kExitNotConfirmed, "not-confirmed", 1, true, {0},
                      0},
        SituationCase{"NoTerminalTwo", kTwo, kUpgradeAsking, false, kExitUsage, "choose-keyboard", 2, false, {0, 0},
                      0},
        SituationCase{"NoTerminalNone", kNone, kUpgradeAsking, false, kExitNotFound, "not-found", 0, false, {}, 0},
        SituationCase{"NoTerminalCurrent", kCurrent, kUpgradeAsking, false, kExitNothingToDo, "up-to-date", 1, true,
                      {0}, 0},
        SituationCase{"NoTerminalRefusing", kRefusing, kUpgradeAsking, false, kExitFailed, "failure", 1, true, {0},
                      1}),
    [](const auto& info) { return std::string(info.param.name); });

// Two keyboards: each is described, in the order the detection meets them,
// the offer per keyboard and for any of them.
TEST_F(CliTest, StatusDescribesEveryKeyboard) {
  // The document is checked first, then the text for people, then the refusal of an upgrade, all
  // against the same two keyboards.
  AddKeyboards(kTwo);
  int code = -1;
  const Json document = RunJson({"status"}, &code);
  ASSERT_EQ(document["keyboards"].size(), 2u);
  EXPECT_EQ(document["keyboards"][0]["serial"], kFirstSerial);
  EXPECT_EQ(document["keyboards"][0]["firmware"], "7.4.17");
  EXPECT_EQ(document["keyboards"][0]["upgrade_offered"], true);
  EXPECT_EQ(document["keyboards"][1]["serial"], kSecondSerial);
  EXPECT_EQ(document["keyboards"][1]["firmware"], "7.4.18");
  EXPECT_EQ(document["keyboards"][1]["upgrade_offered"], false);
  // True because one of the two is outdated; the entry of the current keyboard stays false.
  EXPECT_EQ(document["upgrade_offered"], true);
  EXPECT_NE(document["keyboards"][0]["path"], document["keyboards"][1]["path"]);

  EXPECT_EQ(Run({"status"}), kExitDone);
  // rfind with position 0 can match at the start alone, so this asks whether the output begins
  // with the count.
  EXPECT_EQ(out_.rfind("2 keyboards are connected.\n", 0), 0u) << out_;
  for (const char* serial : {kFirstSerial, kSecondSerial}) {
    EXPECT_NE(out_.find(std::string("Serial number:   ") + serial), std::string::npos) << out_;
  }
  // The refusal without --serial lists them, to choose from.
  EXPECT_EQ(Run({"upgrade", "--yes"}), kExitUsage);
  // The refusal goes to standard error and gives each serial with its identity, firmware and
  // offer, so the user can copy the right one into --serial without running status first.
  EXPECT_NE(err_.find("choose the one to upgrade with --serial"), std::string::npos) << err_;
  EXPECT_NE(err_.find(std::string(kFirstSerial) + " (3c51:2020, firmware 7.4.17, the upgrade is offered)"),
            std::string::npos)
      << err_;
  EXPECT_NE(err_.find(std::string(kSecondSerial) + " (3c51:2020, firmware 7.4.18, up to date)"), std::string::npos)
      << err_;
}

// A keyboard another program holds (its lock) beside one that answers: the
// one in use is named and nothing is sent to it; the exit code says to try
// again later.
TEST_F(CliTest, AKeyboardInUseIsNamedAndNotTalkedTo) {
  const auto keyboards = AddKeyboards(kTwo);
  // Opened just to work out the lock's key from the device, in the same way as the program does; a
  // key made up here might lock something else.
  DeviceLink held;
  // Another program's lock on the second keyboard: its key as the survey
  // makes it.
  {
    // The second path belongs to the second keyboard, the order in which status lists them; the
    // scope ends before the lock is taken, since the link is what is needed from here on.
    const std::vector<std::string> paths = KeyboardInterfacePaths();
    ASSERT_EQ(paths.size(), 2u);
    ASSERT_TRUE(OpenHidDevice(paths[1].c_str(), false, false, false, false, &held));
  }
  KeyboardLock::Outcome outcome;
  std::string detail;
  // The lock lasts as long as this pointer, so it has to stay in the function's scope until status
  // has run. Taken as a temporary, it would be released at once and the keyboard would answer.
  const std::unique_ptr<KeyboardLock> lock = KeyboardLock::Take(KeyboardLockKey(held), &outcome, &detail);
  ASSERT_TRUE(lock) << detail;
  // Held in this process: the program's own walk sees it as another's.
  const int before = keyboards[1]->Stats().framesReceived;
  int code = -1;
  const Json document = RunJson({"status"}, &code);
  // Closed before the checks, because a failing ASSERT returns from the test and would leave the
  // link open.
  CloseHidDevice(&held);
  // The first keyboard answered, yet the whole run ends in "another-copy": one keyboard in use
  // decides the overall exit code, and the entries tell which one it is.
  EXPECT_EQ(code, kExitAnotherCopy);
  EXPECT_EQ(document["result"], "another-copy");
  ASSERT_EQ(document["keyboards"].size(), 2u);
  EXPECT_EQ(document["keyboards"][0]["result"], "found");
  EXPECT_EQ(document["keyboards"][1]["result"], "another-copy");
  EXPECT_EQ(document["keyboards"][1]["problem"]["stage"], "lock");
  EXPECT_EQ(keyboards[1]->Stats().framesReceived, before) << "nothing was sent to it";
}

// The keyboard is named as its system names it: its hidraw node on linux
// (from the interface path's instance part), the interface path on Windows.
TEST_F(CliTest, TheKeyboardIsNamedAsTheSystemNamesIt) {
  SimKeyboardConfig config;
  // The simulator puts this into the interface path as its instance part, from which the node's
  // name is taken on Linux.
  config.instance = "hidraw7";
  AddKeyboard(7, 4, 17, config);
#ifdef _WIN32
  const std::string expected = MakeHidInterfacePath(0x3c51, 0x2020, 2, "hidraw7");
#else
  const std::string expected = "/dev/hidraw7";
#endif
  int code = -1;
  // Status, upgrade and the terminal text must give the same name, since users pass it on to other
  // tools.
  Json document = RunJson({"status"}, &code);
  EXPECT_EQ(document["keyboards"][0]["path"], expected);
  document = RunJson({"upgrade", "--yes"}, &code);
  EXPECT_EQ(document["keyboard"]["path"], expected);
  EXPECT_EQ(Run({"status"}), kExitDone);
  EXPECT_NE(out_.find("Device path:     " + expected + "\n"), std::string::npos) << out_;
}

// With --json there is one document on standard output, whatever ends the
// program, naming its layout.
struct DocumentCase {
  const char* name;
  // What follows --json, which stands first here, before any command, so that it must take effect
  // even if the rest can't be parsed.
  std::vector<std::string> args;
  const char* sim;  // FLASHUPGRADE_SIM, or nullptr
  int exitCode;
  const char* result;
  const char* command;  // nullptr: null
  const char* said;     // a part of the message
};

void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }

class DocumentTest : public CliTest, public ::testing::WithParamInterface<DocumentCase> {};

// Covers ends that do not come from a keyboard: help, the version, wrong command lines and a
// simulation text that can't be read. A caller that parses standard output must get an object in
// these cases too.
TEST_P(DocumentTest, EveryEndIsOneDocument) {
  const DocumentCase& c = GetParam();
  testenv::ScopedEnv sim("FLASHUPGRADE_SIM", c.sim);
  std::vector<std::string> args = {"--json"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  EXPECT_EQ(Run(args), c.exitCode) << err_;
  // With exceptions switched off, text that is not JSON gives a discarded value, and the ASSERT
  // below then shows the text itself.
  const Json document = Json::parse(out_, nullptr, false);
  ASSERT_TRUE(document.is_object()) << "standard output: " << out_;
  EXPECT_EQ(document["schema_version"], kJsonSchemaVersion);
  EXPECT_EQ(document["exit_code"], c.exitCode);
  EXPECT_EQ(document["result"], c.result);
  // Null until a command was recognized: "frobnicate" gives null, while a wrong option after
  // "status" still names status.
  EXPECT_EQ(document["command"], c.command != nullptr ? Json(c.command) : Json(nullptr));
  EXPECT_NE(document["message"].get<std::string>().find(c.said), std::string::npos) << document.dump(2);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DocumentTest,
    ::testing::Values(
        DocumentCase{"Version", {"--version"}, nullptr, kExitDone, "version", nullptr, "flash-upgrade-cli 7.4.18"},
        DocumentCase{"Help", {"--help"}, nullptr, kExitDone, "help", nullptr, "Exit codes:"},
        DocumentCase{"HelpOfACommand", {"upgrade", "--help"}, nullptr, kExitDone, "help", "upgrade",
                     "--assume-yes"},
        DocumentCase{"UnknownCommand", {"frobnicate"}, nullptr, kExitUsage, "usage-error", nullptr,
                     "unknown command 'frobnicate'"},
        DocumentCase{"NoCommand", {}, nullptr, kExitUsage, "usage-error", nullptr, "no command given"},
        DocumentCase{"UnknownOption", {"status", "--yes"}, nullptr, kExitUsage, "usage-error", "status", "--yes"},
        DocumentCase{"BadValue", {"upgrade", "--wait", "0"}, nullptr, kExitUsage, "usage-error", "upgrade",
                     "--wait"},
        DocumentCase{"SimulationThatDoesNotRead", {"status"}, "version=seven", kExitUsage, "bad-simulation",
                     "status", "FLASHUPGRADE_SIM"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, AnUnknownCommandIsNamed) {
  EXPECT_EQ(Run({"frobnicate", "--yes"}), kExitUsage);
  EXPECT_NE(err_.find("unknown command 'frobnicate'"), std::string::npos) << err_;
  // The message must keep to the word that the help uses, "command".
  EXPECT_EQ(err_.find("subcommand"), std::string::npos) << err_;
  EXPECT_EQ(Run({"--version"}), kExitDone);
  EXPECT_EQ(out_, "flash-upgrade-cli 7.4.18\n") << "plain text without --json";
}

// --help lists every exit code with its meaning.
TEST_F(CliTest, HelpListsEveryExitCode) {
  EXPECT_EQ(Run({"--help"}), kExitDone);
  // Codes stand right-aligned in three columns, then two spaces and the meaning: 3 gives "  3
  // ...". The std::min keeps the subtraction from wrapping around for a code longer than three
  // digits.
  for (const ExitCodeMeaning& e : ExitCodeMeanings()) {
    const std::string code = std::to_string(e.code);
    EXPECT_NE(out_.find(std::string(3 - std::min<std::size_t>(3, code.size()), ' ') + code + "  " + e.meaning),
              std::string::npos)
        << e.code << "\n" << out_;
  }
}

// ------------------------------------------------------------------ the machine's history

// Run by the machine's administrator (root, or SYSTEM and an elevated
// administrator: who a fleet tool runs it as), the history goes to the
// machine-wide folder, which only administrators may open, and `history`
// reads it there; anyone else's stays their own.
TEST_F(CliTest, TheAdministratorsHistoryIsTheMachines) {
  const std::filesystem::path machine = state_ / "machine";
  const std::filesystem::path user = state_ / "user";
  // The user's folder exists beforehand and the machine's does not, so the program has to create
  // the latter, and the permissions checked below are the ones it gave.
  std::filesystem::create_directories(user);
  testenv::ScopedEnv machineEnv("FLASHUPGRADE_MACHINE_STATE_DIR", machine.string().c_str());
#ifdef _WIN32
  testenv::ScopedEnv userEnv("LOCALAPPDATA", user.string().c_str());
#else
  testenv::ScopedEnv userEnv("XDG_STATE_HOME", user.string().c_str());
#endif
  // Takes the override back when the test ends, also when an ASSERT returns early; otherwise the
  // tests that follow in this process would run as an administrator.
  struct Forced {
    ~Forced() { SetAdministratorForTesting(std::nullopt); }
  } forced;
  AddKeyboard(7, 4, 17);

  SetAdministratorForTesting(true);
  int code = -1;
  Json document = RunJson({"upgrade", "--yes"}, &code);
  ASSERT_EQ(code, kExitDone) << err_;
  // Compared as paths and not as strings, so a difference in the separators does not count.
  EXPECT_EQ(std::filesystem::path(document["history"]["path"].get<std::string>()), machine / kHistoryFileName);
  EXPECT_TRUE(std::filesystem::exists(machine / kHistoryFileName));
  EXPECT_FALSE(std::filesystem::exists(testenv::StateFolderIn(user))) << "nothing in the user's own folder";
#ifndef _WIN32
  // The mask leaves the permission bits and drops the others, such as setgid, which a folder may
  // inherit. Owner only: 0700.
  EXPECT_EQ(std::filesystem::status(machine).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
#endif
  document = RunJson({"history"}, &code);
  EXPECT_EQ(std::filesystem::path(document["path"].get<std::string>()), machine / kHistoryFileName);
  EXPECT_EQ(document["records"].size(), 1u);

  // The same machine with an ordinary user: `history` now looks in the user's folder. Nothing was
  // written there, and an absent history is an empty list with kExitDone, not an error.
  SetAdministratorForTesting(false);
  document = RunJson({"history"}, &code);
  EXPECT_EQ(code, kExitDone);
  EXPECT_EQ(std::filesystem::path(document["path"].get<std::string>()),
            testenv::StateFolderIn(user) / kHistoryFileName);
  EXPECT_EQ(document["records"].size(), 0u);
}

// ------------------------------------------------------------------ the documents

std::string SourceFile(const std::string& name) {
  // Reads from the source tree the tests were built from. A file that can't be opened gives an
  // empty text, which the callers notice when they don't find their section in it.
  std::ifstream in(std::string(FU_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The codes of the lines that match `pattern` (its first group), in order.
std::vector<int> CodesIn(const std::string& text, const std::string& pattern) {
  // The first group must be made of digits, as std::stoi throws on anything else. The iterator
  // points into `text`, which therefore has to outlive the loop.
  std::vector<int> codes;
  const std::regex line(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    codes.push_back(std::stoi((*it)[1].str()));
  }
  return codes;
}

// --help (above), the README's section on the program and its manual page
// list the same exit codes.
TEST(CliDocuments, TheReadmeAndTheManualPageListEveryExitCode) {
  // The lists are compared in order, so a document with the right codes in another order fails as
  // well.
  std::vector<int> codes;
  for (const ExitCodeMeaning& e : ExitCodeMeanings()) codes.push_back(e.code);
  const std::string readme = SourceFile("README.md");
  const std::size_t section = readme.find("\n## The command-line program");
  ASSERT_NE(section, std::string::npos);
  // Cuts out the one section, so tables elsewhere in the README don't count. The search starts one
  // character on to pass its own heading; "\n## " does not match a "###" heading, so subsections
  // stay in. If this is the last section, find gives npos and substr stops at the end of the text.
  const std::string cli = readme.substr(section, readme.find("\n## ", section + 1) - section);
  EXPECT_EQ(CodesIn(cli, "\n\\| ([0-9]+) \\|"), codes);
  const std::string manual = SourceFile("packaging/flash-upgrade-cli.1");
  const std::size_t status = manual.find(".SH EXIT STATUS");
  ASSERT_NE(status, std::string::npos);
  const std::string exit = manual.substr(status, manual.find("\n.SH ", status + 1) - status);
  // An entry is .TP, then .B with the code, each on its own line. The match takes in the line end
  // after the code, so the description has to stand between one entry and the next.
  EXPECT_EQ(CodesIn(exit, "\n\\.TP\n\\.B ([0-9]+)\n"), codes);
}

// docs/fleet.md: the command lines on the page are those tested here, and
// its SCCM rule names this version's MSI product code (FU_MSI_PRODUCT_CODE,
// top-level CMakeLists.txt), so a new version's code reaches the page.
TEST(FleetDoc, ItsCommandLinesAreTheOnesTested) {
  const std::string text = FleetDocText();
  ASSERT_FALSE(text.empty()) << FU_SOURCE_DIR "/docs/fleet.md";
  // Sets, so neither the order on the page nor a command shown twice matters; a command that is on
  // one side alone does.
  std::set<FleetDocCommand> expected;
  for (const FleetExpectation& e : FleetExpectations()) expected.insert(e.command);
  const std::set<FleetDocCommand> onThePage = FleetDocCommands(text);
  // Built for the failure message: the sets are compared with EXPECT_TRUE, which can't show what
  // they hold.
  std::string shown;
  for (const FleetDocCommand& c : onThePage) shown += c.program + " " + c.args + "\n";
  EXPECT_TRUE(onThePage == expected) << "the page's command lines:\n" << shown;
  EXPECT_EQ(text.find("MSI-PRODUCT-CODE"), std::string::npos);
  // The line break and the two spaces before the code are part of the match, so reflowing that
  // paragraph on the page makes this fail even with the right code.
  EXPECT_NE(text.find("product code\n  `" FU_MSI_PRODUCT_CODE "`"), std::string::npos)
      << "docs/fleet.md's SCCM rule does not name " FU_MSI_PRODUCT_CODE;
}

class FleetDocTest : public CliTest, public ::testing::WithParamInterface<FleetCase> {};

// Each line in each situation it is given, in this process with the fake
// clock: its exit code, and its JSON's result where it asks for JSON.
TEST_P(FleetDocTest, EachCommandLineDoesWhatThePageSays) {
  // The arguments are a single string, as on the page, and are split into words for the run.
  const FleetCase& c = GetParam();
  AddKeyboards(c.run.sim);
  EXPECT_EQ(Run(Words(c.command.args)), c.run.exitCode) << out_ << err_;
  // A null result marks a line that does not ask for JSON; its exit code is then all that is
  // checked.
  if (c.run.result != nullptr) {
    const Json document = Json::parse(out_, nullptr, false);
    ASSERT_TRUE(document.is_object()) << out_;
    EXPECT_EQ(document["result"], c.run.result) << document.dump(2);
  }
}

INSTANTIATE_TEST_SUITE_P(Page, FleetDocTest, ::testing::ValuesIn(FleetCases()),
                         [](const auto& info) { return info.param.name; });

// ------------------------------------------------------------------ whole lines

TEST(CliTerminalText, LinesBreakBetweenWordsUnderTheirIndentation) {
  struct Case {
    std::string text;
    int columns;
    std::string wrapped;
  };
  // A line takes at most one column less than the width: in 30 columns "firmware 7.4.17; this
  // package" fills 29 and "installs" moves down. Lines that continue repeat the leading spaces of
  // the first. A word too long for a line, like the path, starts on a new one and is cut after 23
  // characters at width 24. Text that starts with a carriage return, and a width of 0, pass
  // unchanged.
  const std::vector<Case> cases = {
      {"Keyboard 3c51:2020 runs firmware 7.4.17; this package installs 7.4.18.\n", 30,
       "Keyboard 3c51:2020 runs\nfirmware 7.4.17; this package\ninstalls 7.4.18.\n"},
      {"  - one two three four five\n", 14, "  - one two\n  three four\n  five\n"},
      {"Device path:     \\\\?\\hid#vid_3c51&pid_2020&mi_02#8&2f1c\n", 24,
       "Device path:\n\\\\?\\hid#vid_3c51&pid_20\n20&mi_02#8&2f1c\n"},
      {"short\n", 80, "short\n"},
      {"\r[#####-----]  50%  2/4 blocks", 10, "\r[#####-----]  50%  2/4 blocks"},
      {"no terminal width: left as it is", 0, "no terminal width: left as it is"},
  };
  for (const Case& c : cases) {
    int column = 0;
    EXPECT_EQ(WrapForTerminal(c.text, c.columns, &column), c.wrapped) << c.text;
  }
  // A question left open, then its answer's line: the column carries on.
  int column = 0;
  // The question leaves the column at 15. "and" ends at 18 and still fits in the 19 usable
  // columns; " more" would reach 23, so it goes to a new line, where "more words" ends at 10.
  // Starting from column 0 instead would let the terminal break the line itself.
  EXPECT_EQ(WrapForTerminal("Upgrade? [y/N] ", 20, &column), "Upgrade? [y/N] ");
  EXPECT_EQ(column, 15);
  EXPECT_EQ(WrapForTerminal("and more words", 20, &column), "and\nmore words");
  EXPECT_EQ(column, 10);
}

// The progress bar is drawn without its line end; a line that comes
// meanwhile (from another thread, on either output of the same terminal)
// starts a line of its own, and the bar's next step or its end continue it.
TEST(CliTerminalText, NoLineLandsInsideTheOpenBar) {
  std::string screen;
  CliConsole console;
  // Both outputs write into one string, as they do on one screen, so the order and the line ends
  // between them can be checked.
  console.out = [&](std::string_view text) { screen.append(text); };
  console.err = [&](std::string_view text) { screen.append(text); };
  console.outIsTerminal = console.errIsTerminal = true;
  ConsoleLines lines(console);
  // Leaves the bar open, with no line end. The warning that follows goes to the other output, so
  // ConsoleLines has to remember across both that a line is open and put a line end first.
  lines.Out("\r[###---] 10%");
  lines.Err("flash-upgrade-cli: warning: the upgrade history could not be written\n");
  lines.Out("\r[######] 100%");
  // Ends the bar's line, so the next text starts at once without a second line end; the expected
  // screen has no empty line.
  lines.Out("\n");
  lines.Out("Transfer completed.\n");
  EXPECT_EQ(screen,
            "\r[###---] 10%\nflash-upgrade-cli: warning: the upgrade history could not be written\n"
            "\r[######] 100%\nTransfer completed.\n");
}

// On a narrow terminal a whole upgrade's lines break between words; only
// the bar, which redraws itself, is left as it is.
TEST_F(CliTest, OnANarrowTerminalNoWordIsBroken) {
  AddKeyboard(7, 4, 17);
  // Input is not a terminal, which does not matter since --yes leaves nothing to ask.
  outIsTerminal_ = errIsTerminal_ = true;
  columns_ = 40;
  EXPECT_EQ(Run({"upgrade", "--yes"}), kExitDone) << out_;
  std::istringstream in(out_);
  for (std::string line; std::getline(in, line);) {
    // The bar's redraws have no line end between them, so getline returns them together as one
    // long line, to be passed over.
    if (line.find('\r') != std::string::npos) continue;
    EXPECT_LE(line.size(), 39u) << line;
  }
  std::string flat = out_;
  // Turning the line ends back into spaces restores a wrapped sentence. It would not match if a
  // word had been cut in two.
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  EXPECT_NE(flat.find("Firmware upgrade was successful! The keyboard runs 7.4.18."), std::string::npos) << out_;
}

// ------------------------------------------------------------------ usage

TEST_F(CliTest, WrongCommandLinesAreUsageErrors) {
  // In turn: no command, an unknown one, a value out of range, a value that is no number, an
  // option of another command and a negative count. Each must end in kExitUsage and say something
  // on standard error.
  const std::vector<std::vector<std::string>> lines = {
      {}, {"frobnicate"}, {"upgrade", "--wait", "0"}, {"upgrade", "--wait", "soon"}, {"status", "--yes"},
      {"history", "--last", "-3"}};
  for (const auto& args : lines) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(Run(args), kExitUsage) << shown;
    EXPECT_FALSE(err_.empty()) << shown;
  }
  int code = -1;
  const Json document = RunJson({"upgrade", "--wait", "0"}, &code);
  EXPECT_EQ(code, kExitUsage);
  EXPECT_EQ(document["result"], "usage-error");
  EXPECT_EQ(document["command"], "upgrade");
  EXPECT_EQ(Run({"--help"}), kExitDone);
  EXPECT_NE(out_.find("Exit codes"), std::string::npos);
  EXPECT_EQ(Run({"--version"}), kExitDone);
  // An exact comparison: the help text of the run before must not be in out_ any more, so it
  // relies on Run starting with empty output.
  EXPECT_EQ(out_, "flash-upgrade-cli 7.4.18\n");
}

// ------------------------------------------------------------------ history

TEST_F(CliTest, HistoryListsTheUpgradesOldestFirst) {
  SimKeyboardConfig failing;
  // Block 3 is refused, so the first record is a failure in the middle of a transfer, and its line
  // below reads "block 3 of 504".
  failing.faults = {RefuseBlock(3)};
  failing.serial = "FIRST";
  auto first = AddKeyboard(7, 4, 17, failing);
  int code = -1;
  RunJson({"upgrade", "-y"}, &code);
  ASSERT_EQ(code, kExitFailed);
  // With both connected, the second upgrade would end in "choose-keyboard" and write no record.
  bus_.RemoveKeyboard(first);
  SimKeyboardConfig sound;
  sound.serial = "SECOND";
  AddKeyboard(7, 4, 17, sound);
  RunJson({"upgrade", "-y"}, &code);
  ASSERT_EQ(code, kExitDone);

  const Json document = RunJson({"history"}, &code);
  EXPECT_EQ(code, kExitDone);
  ExpectKeys(document, {"path", "records", "skipped_lines"});
  ASSERT_EQ(document["records"].size(), 2u);
  EXPECT_EQ(document["records"][0]["serial"], "FIRST");
  EXPECT_EQ(document["records"][0]["result"], "failure");
  EXPECT_EQ(document["records"][1]["serial"], "SECOND");
  EXPECT_EQ(document["records"][1]["result"], "success");
  EXPECT_EQ(document["skipped_lines"], 0);

  // --last counts from the newest end, so 1 gives the second upgrade and not the first line of the
  // file.
  const Json lastOne = RunJson({"history", "--last", "1"}, &code);
  ASSERT_EQ(lastOne["records"].size(), 1u);
  EXPECT_EQ(lastOne["records"][0]["serial"], "SECOND");

  EXPECT_EQ(Run({"history"}), kExitDone);
  // A version that is null in the record is shown as "(none)".
  EXPECT_NE(out_.find("failure  3c51:2020 serial FIRST  7.4.17 -> (none)  failed at block 3 of 504"),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("success  3c51:2020 serial SECOND  7.4.17 -> 7.4.18"), std::string::npos) << out_;
}

TEST_F(CliTest, DamagedHistoryLinesAreSkippedAndCounted) {
  // No upgrade has run in this test, so the folder has to be made by hand.
  std::filesystem::create_directories(HistoryFolder());
  {
    // The inner scope closes the stream, so the whole text is in the file before the program reads
    // it.
    std::ofstream out(HistoryFolder() / "history.jsonl", std::ios::binary);
    out << R"({"start":"2024-01-01T00:00:00Z","result":"success"})" << "\n"
        << "not json\n"
        << "[1,2,3]\n"
        << R"({"start":"2024-01-02T00:00:00Z","result":"failure"})" << "\n"
        << R"({"start":"2024-01-03T00:00:00Z","res)";  // cut off
  }
  int code = -1;
  const Json document = RunJson({"history"}, &code);
  EXPECT_EQ(code, kExitDone);
  EXPECT_EQ(document["records"].size(), 2u);
  // The three are the text that is no JSON, the array, which is valid JSON but no record, and the
  // last line, cut off as by a crash during writing. The good records around them are still listed
  // and the exit code stays kExitDone.
  EXPECT_EQ(document["skipped_lines"], 3);
  EXPECT_NE(err_.find("3 line(s)"), std::string::npos) << err_;
}

TEST_F(CliTest, AHistoryThatCannotBeWrittenNeverStopsTheUpgrade) {
  // The state folder's place is taken by a file: no folder can be made there.
  const std::filesystem::path blocked = state_ / "not-a-folder";
  { std::ofstream(blocked) << "x"; }
  testenv::ScopedStateFolder env(blocked);
  auto keyboard = AddKeyboard(7, 4, 17);
  int code = -1;
  const Json document = RunJson({"upgrade", "--yes"}, &code);
  EXPECT_EQ(code, kExitDone);
  EXPECT_EQ(document["result"], "success");
  EXPECT_EQ(document["history"]["written"], false);
  // The loss is told twice, in the document for programs and on standard error for people, while
  // the exit code and the result are those of the upgrade.
  EXPECT_TRUE(document["history"]["warning"].is_string());
  EXPECT_EQ(keyboard->Stats().lastTransfer, SimTransferOutcome::Sound);
  const std::size_t warning = err_.find("flash-upgrade-cli: warning: the upgrade history could not be written");
  ASSERT_NE(warning, std::string::npos) << err_;
  // Searching from 30 characters after the message's start passes its own word "warning", which
  // ends at 26, so a hit would be a second one.
  EXPECT_EQ(err_.find("warning", warning + 30), std::string::npos) << "one warning: " << err_;
}

// ------------------------------------------------------------------ other copies

// A stand-in for the companion tray application's window on this thread:
// the transfer's notice (it comes right before the image is built) runs the
// hook.
class TrayHook {
 public:
  // Registers the class and the window under the names that the transfer looks for. The hook is
  // stored first, so a message that arrives during creation finds it. The result of the
  // registration is not checked, as the class may still be registered from an earlier TrayHook,
  // and the window can be created all the same.
  explicit TrayHook(std::function<void()> hook) {
    hook_ = std::move(hook);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &TrayHook::Proc;
    wc.lpszClassName = u"FlashUpgradeTrayClass";
    RegisterClassExW(&wc);
    window_ = CreateWindowExW(0, u"FlashUpgradeTrayClass", u"FlashUpgradeTrayHwnd", 0, 0, 0, 0, 0, nullptr,
                              nullptr, nullptr, nullptr);
    // Not an ASSERT, because googletest's fatal assertions return from the function, which a
    // constructor does not allow.
    EXPECT_NE(window_, nullptr);
  }
  // The window goes first, so no message can come after the hook is cleared. The hook is cleared
  // because its captures refer to locals of the test that is ending.
  ~TrayHook() {
    if (window_ != nullptr) DestroyWindow(window_);
    hook_ = nullptr;
  }

 private:
  static LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The transfer's notice runs the hook inside the window procedure. Other messages, and this
    // one afterwards, get the default handling.
    if (message == WM_USER + 14 && hook_) hook_();
    return DefWindowProcW(window, message, wParam, lParam);
  }
  // Static because a window procedure is a plain function without an object, so there can be one
  // TrayHook at a time.
  static inline std::function<void()> hook_;
  HWND window_ = nullptr;
};

TEST_F(CliTest, RefusesToRunBesideTheWindowProgram) {
  AddKeyboard(7, 4, 17);
  // The window program waits for a keyboard that does not answer.
  testenv::ChildProcess window;
  ASSERT_TRUE(window.Start(FU_FLASH_UPGRADE, {},
                           {"FLASHUPGRADE_HID=sim", "FLASHUPGRADE_PRESENTER=headless", "FLASHUPGRADE_SIM=refuse=19"},
                           {"FLASHUPGRADE_"}, (state_ / "window-program.txt").string()));
  const auto since = std::chrono::steady_clock::now();
  // Real time and a real sleep, since the child is another process that a fake clock can't move.
  // The wait ends when its window is seen, when it has ended or after 60 seconds, and the ASSERT
  // below tells the first from the others.
  while (!AnotherCopyRuns() && !window.Poll() && std::chrono::steady_clock::now() - since < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(AnotherCopyRuns()) << "the window program did not start";
  int code = -1;
  Json document = RunJson({"upgrade", "--yes"}, &code);
  EXPECT_EQ(code, kExitAnotherCopy);
  EXPECT_EQ(document["result"], "another-copy");
  ExpectKeys(document, kUpgradeKeys);
  // Status is refused too, although it writes nothing: it would have to talk to the keyboard that
  // the window program is using.
  document = RunJson({"status"}, &code);
  EXPECT_EQ(code, kExitAnotherCopy);
  ExpectKeys(document, kStatusKeys);
  EXPECT_EQ(Run({"status"}), kExitAnotherCopy);
  EXPECT_NE(err_.find("Another copy of FlashUpgrade is running"), std::string::npos) << err_;
  window.Kill();
  // The child has a simulated keyboard of its own, so this counter shows what this process sent:
  // the other copy was noticed before anything went to the keyboard.
  EXPECT_EQ(bus_.Keyboards()[0]->Stats().framesReceived, 0) << "it never talked to the keyboard";

  // So does another command line (here: its windows in this process).
  RunningCopyPresence other;
  EXPECT_EQ(Run({"upgrade", "--yes"}), kExitAnotherCopy);
}

#ifndef _WIN32
// Another session's window program (another rendezvous folder: its windows
// are not found from here) holds the keyboard while it retries the unlock:
// the keyboard's lock refuses the command line, which sends nothing.
TEST_F(CliTest, RefusesTheKeyboardAnotherSessionsWindowProgramUses) {
  AddKeyboard(7, 4, 17);
  // With a rendezvous folder of its own the child's windows can't be found from here, which leaves
  // the keyboard's lock as the one thing that can reveal it.
  const std::filesystem::path runtime = testenv::MakeTempDir("fu-other-session-");
  const std::filesystem::path said = state_ / "window-program.err";
  testenv::ChildProcess window;
  ASSERT_TRUE(window.Start(FU_FLASH_UPGRADE, {},
                           {"FLASHUPGRADE_HID=sim", "FLASHUPGRADE_PRESENTER=headless", "FLASHUPGRADE_SIM=refuse=19",
                            "FLASHUPGRADE_DEBUG=1", "XDG_RUNTIME_DIR=" + runtime.string()},
                           {"FLASHUPGRADE_"}, (state_ / "window-program.txt").string(), said.string()));
  const auto since = std::chrono::steady_clock::now();
  // Reads the child's debug output afresh at each call, until it says that the keyboard was
  // opened; the command line may not start before that, or the lock might still be free.
  const auto opened = [&] {
    std::ifstream in(said);
    std::stringstream text;
    text << in.rdbuf();
    return text.str().find("detection: opened") != std::string::npos;
  };
  while (!opened() && !window.Poll() && std::chrono::steady_clock::now() - since < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(opened()) << "the window program did not open its keyboard";
  // Makes sure that the refusal below comes from the lock and not from the check for windows that
  // the test before this one covers.
  ASSERT_FALSE(AnotherCopyRuns()) << "its windows are another session's";
  int code = -1;
  const Json document = RunJson({"upgrade", "--yes"}, &code);
  // Ended before the checks and before its folder is removed, so it neither outlives a failing
  // test nor writes into a folder that is going away.
  window.Kill();
  std::error_code ignored;
  std::filesystem::remove_all(runtime, ignored);
  EXPECT_EQ(code, kExitAnotherCopy);
  EXPECT_EQ(document["result"], "another-copy");
  // The message speaks of a program using the keyboard, not of another copy, though the exit code
  // and the result are the same in both cases.
  EXPECT_NE(document["message"].get<std::string>().find("Another program is using the keyboard"), std::string::npos)
      << document["message"];
  EXPECT_EQ(bus_.Keyboards()[0]->Stats().framesReceived, 0) << "it never talked to the keyboard";
}
#endif

// The window program's first check sees the command-line program, and steps
// aside: it ends at once without showing a screen.
TEST_F(CliTest, TheWindowProgramStepsAsideWhileItRuns) {
  AddKeyboard(7, 4, 17);
  testenv::ChildProcess child;
  // Set in the hook and checked after Run, since a fatal assertion inside the lambda would leave
  // the lambda and not the test.
  bool started = false;
  bool ended = false;
  const std::string output = (state_ / "window-program.txt").string();
  // The tray notice comes while the command line runs its upgrade.
  TrayHook tray([&] {
    started = child.Start(FU_FLASH_UPGRADE, {}, {"FLASHUPGRADE_HID=sim", "FLASHUPGRADE_PRESENTER=headless"},
                          {"FLASHUPGRADE_"}, output);
    const auto since = std::chrono::steady_clock::now();
    while (started && !child.Poll() && std::chrono::steady_clock::now() - since < std::chrono::seconds(60)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ended = child.Exited();
    // A child that did not step aside is killed here, so the upgrade can go on and the test can
    // report it.
    if (!ended) child.Kill();
  });
  EXPECT_EQ(Run({"upgrade", "--yes"}), kExitDone) << err_;
  ASSERT_TRUE(started);
  ASSERT_TRUE(ended) << "the window program had to be killed";
  EXPECT_EQ(child.ExitCode(), 0);
  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
  // Each screen the headless presenter shows is looked for by its "== Screen" heading; an exit
  // code of 0 alone would not tell that none was shown.
  EXPECT_EQ(text.str().find("== Screen"), std::string::npos) << text.str();
}

// ------------------------------------------------------------------ Ctrl+C
#ifndef _WIN32

// Ctrl+C between the confirmation and the header: nothing is written.
TEST_F(CliTest, CtrlCBeforeTheHeaderStopsWithNothingWritten) {
  auto keyboard = AddKeyboard(7, 4, 17);
  // The user presses Ctrl+C when the tray hears of the transfer.
  TrayHook tray([] { ::kill(::getpid(), SIGINT); });
  int code = -1;
  const Json document = RunJson({"upgrade", "--yes"}, &code);
  EXPECT_EQ(code, kExitInterrupted);
  EXPECT_EQ(document["result"], "interrupted");
  // Counts the commands received and not just those accepted: not even a header was sent.
  EXPECT_EQ(keyboard->Stats().commands[CMD_TRANSFER_BEGIN], 0);
  EXPECT_EQ(keyboard->Stats().commands[CMD_TRANSFER_BLOCK], 0);
  // The upgrade had been confirmed and begun, so it leaves a record although nothing was written.
  ASSERT_EQ(HistoryRecords().size(), 1u);
  EXPECT_EQ(HistoryRecords()[0]["result"], "interrupted");
}

// Ctrl+C at block 100 is refused with a message; the transfer goes on to
// its end and the keyboard is upgraded.
TEST_F(CliTest, CtrlCDuringTheTransferIsRefusedUntilItEnds) {
  auto keyboard = AddKeyboard(7, 4, 17);
  // Stands between the program and the simulated bus to see the reports go by, so the signal can
  // be sent at an exact block.
  RecordingBackend recorder(bus_);
  SetHidBackend(&recorder);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // The refusal is written to this descriptor instead of the terminal, so the test can read it
  // from the pipe's other end.
  interruptMessageFd_ = pipeFds[1];
  bool sent = false;
  bool refused = false;
  // Called at each read, when the block just written is not yet acknowledged. It returns false
  // every time, which lets the real read go on: the hook watches and does not change the traffic.
  recorder.interceptRead = [&](int, std::uint8_t*, DWORD*) {
    if (sent) return false;
    const std::vector<Report> writes = recorder.Writes();
    const Report& last = writes.back();
    // Byte 2 is the command and bytes 4 and 5 are the block number, low byte first. The high byte
    // has to be checked as well: with 504 blocks, block 356 also has 100 as its low byte.
    if (last[2] == CMD_TRANSFER_BLOCK && last[4] == 100 && last[5] == 0) {
      sent = true;
      ::kill(::getpid(), SIGINT);
      const auto since = std::chrono::steady_clock::now();
      // The refusal may be counted a moment after kill returns, so it is waited for, at most 10
      // seconds of real time. Going on at once could let the transfer end before the signal was
      // handled.
      while (InterruptGuard::Refused() == 0 && std::chrono::steady_clock::now() - since < std::chrono::seconds(10)) {
        std::this_thread::yield();
      }
      refused = InterruptGuard::Refused() == 1;
    }
    return false;
  };
  int code = -1;
  const Json document = RunJson({"upgrade", "--yes"}, &code);
  // Put back before the recorder goes out of scope. The pipe's write end is closed next, before
  // the read, so that a missing message gives end of file instead of a read that blocks.
  SetHidBackend(&bus_);
  ::close(pipeFds[1]);
  // Zeroed and read with one byte to spare, so the text is terminated whatever its length.
  char message[512] = {};
  const ssize_t n = ::read(pipeFds[0], message, sizeof message - 1);
  ::close(pipeFds[0]);
  // Without this, a run in which the signal was never sent would look like a perfect refusal.
  ASSERT_TRUE(sent);
  EXPECT_TRUE(refused);
  EXPECT_EQ(code, kExitDone);
  EXPECT_EQ(document["result"], "success");
  EXPECT_EQ(keyboard->Stats().blocksAccepted, 504);
  EXPECT_EQ(keyboard->Stats().lastTransfer, SimTransferOutcome::Sound);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(message).find("Ctrl+C is refused until the transfer has ended"), std::string::npos)
      << message;
}

// Ctrl+C at the question: nothing is written, and the program says so.
TEST_F(CliTest, CtrlCAtTheQuestionStops) {
  // Builds its own console and calls RunCli directly, because the signal has to come from inside
  // the reading of the answer.
  inIsTerminal_ = true;
  auto keyboard = AddKeyboard(7, 4, 17);
  int code = -1;
  out_.clear();
  CliConsole console;
  console.out = [this](std::string_view text) { out_.append(text); };
  console.err = [this](std::string_view text) { err_.append(text); };
  console.inIsTerminal = true;
  console.outIsTerminal = true;
  // The user presses Ctrl+C while the program waits for the answer.
  console.readLine = [](std::string*) {
    ::kill(::getpid(), SIGINT);
    // No answer was read, as when a signal breaks off the input. The program must find out that it
    // was Ctrl+C, and end with kExitInterrupted rather than with kExitNotConfirmed.
    return false;
  };
  code = RunCli({"upgrade"}, console);
  EXPECT_EQ(code, kExitInterrupted);
  EXPECT_NE(out_.find("Stopped by Ctrl+C; nothing was written."), std::string::npos) << out_;
  EXPECT_EQ(keyboard->Stats().headersAccepted, 0);
}

#endif

// ------------------------------------------------------------------ the history file

class HistoryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = testenv::MakeTempDir("fu-history-");
    ASSERT_FALSE(base_.empty());
    // Named but not created: making the folder, with the right permissions, is the job of the
    // functions under test.
    folder_ = (base_ / "state").string();
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a failed clean-up can't hide the test's
    // own result.
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  std::filesystem::path base_;
  std::string folder_;
};

TEST_F(HistoryFileTest, RotatesAtItsLimitKeepingOneOlderFile) {
  const std::string record(100, 'x');
  std::string error;
  // A record is 101 bytes with its line end. Nine make 909; a tenth would make 1010 and pass the
  // limit of 1000, so the file is moved to h.jsonl.1 first. The 25 records fall into 9, 9 and 7:
  // the first nine are gone when the second move replaces the older file.
  for (int i = 0; i < 25; ++i) {
    ASSERT_TRUE(AppendUserRecord(folder_, "h.jsonl", record + "\n", 1000, &error)) << error;
  }
  const auto current = std::filesystem::file_size(std::filesystem::path(folder_) / "h.jsonl");
  const auto older = std::filesystem::file_size(std::filesystem::path(folder_) / "h.jsonl.1");
  EXPECT_EQ(older, 909u) << "nine whole records: a record is never split";
  // 2525 bytes in all, less two full files of 909, leaves 707: seven records.
  EXPECT_EQ(current, 25u * 101 % 909);
  EXPECT_LE(current, 1000u);
}

TEST_F(HistoryFileTest, ReadsBackWhatWasAppended) {
  std::string error;
  ASSERT_TRUE(AppendUserRecord(folder_, "h.jsonl", "one\n", 1 << 20, &error)) << error;
  ASSERT_TRUE(AppendUserRecord(folder_, "h.jsonl", "two\n", 1 << 20, &error)) << error;
  std::string text;
  bool exists = false;
  bool truncated = false;
  ASSERT_TRUE(ReadUserFile(folder_, "h.jsonl", 1 << 20, &text, &exists, &truncated, &error)) << error;
  EXPECT_TRUE(exists);
  EXPECT_EQ(text, "one\ntwo\n");
  // A missing file is not an error: the call succeeds and `exists` tells the difference. The
  // command line needs this for a machine that has had no upgrade yet.
  ASSERT_TRUE(ReadUserFile(folder_, "missing.jsonl", 1 << 20, &text, &exists, &truncated, &error));
  EXPECT_FALSE(exists);
  // A name with a folder in it is refused, so a record can't be written outside the state folder.
  EXPECT_FALSE(AppendUserRecord(folder_, "../escape", "x\n", 1 << 20, &error)) << "not a plain file name";
}

#ifndef _WIN32
TEST_F(HistoryFileTest, IsPrivateAndNeverFollowsALink) {
  std::string error;
  ASSERT_TRUE(AppendUserRecord(folder_, "h.jsonl", "one\n", 1 << 20, &error)) << error;
  // Folder 0700 and file 0600, whatever the umask of the caller allows.
  const auto folderPerms = std::filesystem::status(folder_).permissions();
  EXPECT_EQ(folderPerms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  const auto filePerms = std::filesystem::status(std::filesystem::path(folder_) / "h.jsonl").permissions();
  EXPECT_EQ(filePerms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A folder opened to others is closed again.
  std::filesystem::permissions(folder_, std::filesystem::perms::all);
  // The permissions are set again when the folder already exists, not just when it is made.
  ASSERT_TRUE(AppendUserRecord(folder_, "h.jsonl", "two\n", 1 << 20, &error)) << error;
  EXPECT_EQ(std::filesystem::status(folder_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // The file is a link to another file: refused, the other file untouched.
  const std::filesystem::path victim = base_ / "victim";
  { std::ofstream(victim) << "keep"; }
  const std::filesystem::path link = std::filesystem::path(folder_) / "linked.jsonl";
  std::filesystem::create_symlink(victim, link);
  EXPECT_FALSE(AppendUserRecord(folder_, "linked.jsonl", "x\n", 1 << 20, &error));
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  std::string text;
  bool exists = false;
  bool truncated = false;
  // Reading refuses the link too; following it would show another file's text as history.
  EXPECT_FALSE(ReadUserFile(folder_, "linked.jsonl", 1 << 20, &text, &exists, &truncated, &error));
  // Still the four bytes of "keep": neither appended to nor cut.
  EXPECT_EQ(std::filesystem::file_size(victim), 4u);

  // The folder is a link: refused.
  const std::string linkedFolder = (base_ / "linked-state").string();
  std::filesystem::create_directory_symlink(folder_, linkedFolder);
  EXPECT_FALSE(AppendUserRecord(linkedFolder, "h.jsonl", "x\n", 1 << 20, &error));

  // A FIFO in the file's place does not hang the program.
  const std::string fifo = (std::filesystem::path(folder_) / "fifo.jsonl").string();
  // Opening a FIFO for writing normally blocks until someone reads from it, and here nobody does.
  // The append has to come back with a failure instead.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(AppendUserRecord(folder_, "fifo.jsonl", "x\n", 1 << 20, &error));
}

TEST_F(HistoryFileTest, TheFolderComesFromTheEnvironmentOnlyWhenAbsolute) {
  {
    // The program's own folder name is added to the variable's value, and HOME is not used while
    // XDG_STATE_HOME is good.
    testenv::ScopedEnv state("XDG_STATE_HOME", "/srv/state");
    testenv::ScopedEnv home("HOME", "/home/user");
    EXPECT_EQ(UserStateFolder(nullptr), "/srv/state/flashupgrade");
  }
  {
    // A relative path would depend on the folder the program is started from, so the value is
    // passed over and the default under HOME is taken.
    testenv::ScopedEnv state("XDG_STATE_HOME", "relative/state");
    testenv::ScopedEnv home("HOME", "/home/user");
    EXPECT_EQ(UserStateFolder(nullptr), "/home/user/.local/state/flashupgrade");
  }
  {
    // Neither variable gives an absolute path: the result is empty and `why` says the reason. The
    // calls above pass nullptr, so the reason is optional.
    testenv::ScopedEnv state("XDG_STATE_HOME", nullptr);
    testenv::ScopedEnv home("HOME", "");
    std::string why;
    EXPECT_EQ(UserStateFolder(&why), "");
    EXPECT_FALSE(why.empty());
  }
}
#endif

}  // namespace
}  // namespace fu::test
