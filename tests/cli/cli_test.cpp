// The command-line program against the simulated keyboard: its exit codes,
// its JSON, its terminal lines, its history, its place among the copies of
// the program, and Ctrl+C.
#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/history.h"
#include "engine/interrupt_guard.h"
#include "companion/presence.h"
#include "cli/progress.h"
#include "cli_test_support.h"
#include "companion/instance.h"
#include "device/device_test_support.h"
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
  void SetUp() override {
#ifndef _WIN32
    const std::filesystem::path folder = fu::testenv::MakeTempDir("fu-cli-test-");
    ASSERT_FALSE(folder.empty());
    fu::testenv::SetEnv("XDG_RUNTIME_DIR", folder.string().c_str());
#endif
    ASSERT_TRUE(fu::UseHeadlessPresenter());
  }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new HeadlessEnvironment);
}  // namespace

namespace fu::test {
namespace {

constexpr SimIdentity kPrimary{0x3d18, 0x25e0, 2};

SimFault RefuseBlock(int block) {
  SimFault fault;
  fault.kind = SimFaultKind::Refuse;
  fault.command = CMD_TRANSFER_BLOCK;
  fault.block = block;
  return fault;
}

SimFault Refuse(int command) {
  SimFault fault;
  fault.kind = SimFaultKind::Refuse;
  fault.command = command;
  fault.status = 4;
  return fault;
}

// Every key of a command's document is there, whatever the result.
void ExpectKeys(const Json& document, std::vector<std::string> keys) {
  keys.insert(keys.begin(), {"command", "exit_code", "result", "message"});
  std::vector<std::string> seen;
  for (const auto& item : document.items()) seen.push_back(item.key());
  EXPECT_EQ(seen, keys) << document.dump(2);
}

const std::vector<std::string> kStatusKeys = {"package_version", "keyboard", "upgrade_offered", "problem"};
const std::vector<std::string> kUpgradeKeys = {"package_version", "keyboard",  "version_before",
                                               "version_after",   "failure",   "history"};

// ------------------------------------------------------------------ status

struct StatusCase {
  const char* name;
  int keyboards;                 // 0 or 1
  std::uint8_t patch;            // 7.4.<patch>
  DWORD openError;               // a fault opening the keyboard
  std::vector<SimFault> faults;
  int exitCode;
  const char* result;
  bool offered;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class StatusTest : public CliTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, TellsWhatItFound) {
  const StatusCase& c = GetParam();
  if (c.keyboards > 0) {
    SimKeyboardConfig config;
    config.faults = c.faults;
    auto keyboard = AddKeyboard(7, 4, c.patch, config);
    if (c.openError != 0) bus_.SetOpenFault(keyboard, c.openError);
  }
  int code = -1;
  const Json document = RunJson({"status"}, &code);
  EXPECT_EQ(code, c.exitCode) << out_ << err_;
  EXPECT_EQ(document["command"], "status");
  EXPECT_EQ(document["exit_code"], c.exitCode);
  EXPECT_EQ(document["result"], c.result);
  EXPECT_EQ(document["package_version"], "7.4.18");
  ExpectKeys(document, kStatusKeys);
  if (c.exitCode == kExitDone) {
    const Json& k = document["keyboard"];
    EXPECT_EQ(k["identity"], "3c51:2020");
    EXPECT_EQ(k["interface"], 2);
    EXPECT_NE(k["path"].get<std::string>().find("vid_3c51&pid_2020&mi_02"), std::string::npos);
    EXPECT_EQ(k["model"], 5);
    EXPECT_EQ(k["firmware"], "7.4." + std::to_string(c.patch));
    EXPECT_EQ(k["serial"], "BK20-7F3A91C2-0042-5D8E6B10FA37");
    EXPECT_EQ(document["upgrade_offered"], c.offered);
    EXPECT_TRUE(document["problem"].is_null());
  } else {
    EXPECT_TRUE(document["upgrade_offered"].is_null());
  }
  if (c.exitCode != kExitDone && c.keyboards > 0) {
    std::vector<std::string> keys;
    for (const auto& item : document["problem"].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"stage", "path", "result", "read_status", "write_status",
                                              "system_error", "fix"}));
    EXPECT_TRUE(document["problem"]["fix"].is_string());
  }
  if (c.openError != 0) {
    EXPECT_EQ(document["problem"]["stage"], "open");
    EXPECT_EQ(document["problem"]["system_error"], c.openError);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keyboards, StatusTest,
    ::testing::Values(StatusCase{"Offered", 1, 17, 0, {}, kExitDone, "found", true},
                      StatusCase{"UpToDate", 1, 18, 0, {}, kExitDone, "found", false},
                      StatusCase{"NoKeyboard", 0, 0, 0, {}, kExitNoKeyboard, "not-found", false},
                      StatusCase{"NoPermission", 1, 17, ERROR_ACCESS_DENIED, {}, kExitNoPermission,
                                 "no-permission", false},
                      StatusCase{"HeldByAnotherProgram", 1, 17, ERROR_SHARING_VIOLATION, {}, kExitNoKeyboard,
                                 "cannot-open", false},
                      StatusCase{"RefusesTheUnlock", 1, 17, 0, {Refuse(CMD_UNLOCK)}, kExitFailed, "not-answering",
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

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
  config.serial = "EVIL\x1b]2;pwned\x07";
  AddKeyboard(7, 4, 17, config);
  EXPECT_EQ(Run({"status"}), kExitDone);
  EXPECT_EQ(out_.find('\x1b'), std::string::npos);
  EXPECT_EQ(out_.find('\x07'), std::string::npos);
  EXPECT_NE(out_.find("EVIL?]2;pwned?"), std::string::npos) << out_;
  int code = -1;
  const Json document = RunJson({"status"}, &code);
  EXPECT_EQ(document["keyboard"]["serial"], "EVIL\x1b]2;pwned\x07") << "JSON escapes it";
  EXPECT_EQ(out_.find('\x1b'), std::string::npos);
}

// ------------------------------------------------------------------ upgrade

TEST_F(CliTest, UpgradeSucceedsAndWritesItsHistory) {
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
  EXPECT_EQ(keyboard->Stats().lastTransfer, SimTransferOutcome::Sound);
  EXPECT_EQ(keyboard->Stats().unexpectedFinalAcks, 0);
  EXPECT_EQ(keyboard->Stats().outOfOrderSequences, 0);

  const std::vector<Json> lines = HistoryRecords();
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
  EXPECT_EQ(start.size(), 20u);
  EXPECT_EQ(start.back(), 'Z');
  EXPECT_EQ(start[10], 'T');
}

TEST_F(CliTest, BlockFailureIsExitOneWithItsStageInTheHistory) {
  SimKeyboardConfig config;
  config.faults = {RefuseBlock(100)};
  auto keyboard = AddKeyboard(7, 4, 17, config);
  int code = -1;
  const Json document = RunJson({"upgrade", "--yes"}, &code);
  EXPECT_EQ(code, kExitFailed);
  EXPECT_EQ(document["result"], "failure");
  EXPECT_TRUE(document["version_after"].is_null());
  const Json expected = Json::parse(R"({"stage":"block","block":100,"blocks":504,"result":1,"read_status":4,
                                        "write_status":0,"system_error":null})");
  EXPECT_EQ(document["failure"], expected);
  EXPECT_EQ(keyboard->Stats().blocksAccepted, 100);

  const std::vector<Json> lines = HistoryRecords();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["result"], "failure");
  EXPECT_EQ(lines[0]["failure"], expected);
  EXPECT_TRUE(lines[0]["version_after"].is_null());
  EXPECT_NE(lines[0]["reason"].get<std::string>().find("block 100 of 504"), std::string::npos);
}

struct UpgradeCase {
  const char* name;
  int keyboards;
  std::uint8_t patch;
  std::vector<std::string> args;
  std::vector<SimFault> faults;
  int exitCode;
  const char* result;
  int historyLines;
  const char* stage;  // of the failure, or nullptr
};

void PrintTo(const UpgradeCase& c, std::ostream* os) { *os << c.name; }

class UpgradeExitTest : public CliTest, public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(UpgradeExitTest, EndsWithItsExitCode) {
  const UpgradeCase& c = GetParam();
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

INSTANTIATE_TEST_SUITE_P(
    Outcomes, UpgradeExitTest,
    ::testing::Values(UpgradeCase{"NoKeyboard", 0, 0, {"-y"}, {}, kExitNoKeyboard, "not-found", 0, nullptr},
                      UpgradeCase{"UpToDate", 1, 18, {"-y"}, {}, kExitUpToDate, "up-to-date", 0, nullptr},
                      UpgradeCase{"UpToDateAsAsked", 1, 18, {"-y", "--ok-if-current"}, {}, kExitDone, "up-to-date",
                                  0, nullptr},
                      UpgradeCase{"NewerThanThePackage", 1, 19, {"-y"}, {}, kExitUpToDate, "up-to-date", 0, nullptr},
                      UpgradeCase{"RefusesTheUnlock", 1, 17, {"-y"}, {Refuse(CMD_UNLOCK)}, kExitFailed, "failure", 1,
                                  "unlock"},
                      UpgradeCase{"HeaderRefused", 1, 17, {"-y"}, {Refuse(CMD_TRANSFER_BEGIN)}, kExitFailed,
                                  "failure", 1, "header"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, KeyboardThatNeverComesBackEndsAtTheWaitLimit) {
  SimKeyboardConfig config;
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
  config.leaveDelayMs = 4000;
  AddKeyboard(7, 4, 17, config);
  EXPECT_EQ(Run({"upgrade", "--yes"}), kExitDone) << out_ << err_;
  EXPECT_NE(out_.find("Waiting for Device Initialize."), std::string::npos) << out_;
  EXPECT_NE(out_.find("successful"), std::string::npos) << out_;
}

TEST_F(CliTest, OnATerminalItAsksFirst) {
  inIsTerminal_ = true;
  auto keyboard = AddKeyboard(7, 4, 17);
  answers_ = {"n"};
  EXPECT_EQ(Run({"upgrade"}), kExitFailed);
  EXPECT_NE(out_.find("[y/N]"), std::string::npos) << out_;
  EXPECT_EQ(keyboard->Stats().headersAccepted, 0);
  EXPECT_TRUE(HistoryRecords().empty());

  answers_ = {"yes"};
  EXPECT_EQ(Run({"upgrade"}), kExitDone) << out_;
  EXPECT_EQ(keyboard->Stats().headersAccepted, 1);
}

TEST_F(CliTest, ProgressIsOneLinePerTenPercentOffATerminal) {
  AddKeyboard(7, 4, 17);
  EXPECT_EQ(Run({"upgrade", "--yes"}), kExitDone);
  std::vector<std::string> lines;
  for (std::size_t at = out_.find("Writing the firmware: "); at != std::string::npos;
       at = out_.find("Writing the firmware: ", at + 1)) {
    lines.push_back(out_.substr(at, out_.find('\n', at) - at));
  }
  ASSERT_EQ(lines.size(), 11u) << out_;
  EXPECT_EQ(lines[0], "Writing the firmware: 504 blocks. Do not unplug the keyboard.");
  EXPECT_EQ(lines[1], "Writing the firmware: 10% (51 of 504 blocks)");
  EXPECT_EQ(lines[10], "Writing the firmware: 100% (504 of 504 blocks)");
  EXPECT_EQ(out_.find('\r'), std::string::npos);
}

TEST(CliProgress, OnATerminalABarIsRedrawnInPlaceWithTheTimeLeft) {
  FakeClock clock;
  ScopedClock scoped(clock);
  std::string written;
  ProgressReporter progress([&](std::string_view text) { written.append(text); }, true);
  progress.SetProgressRange(0, 100);
  for (int i = 0; i < 50; ++i) {
    progress.StepProgress();
    clock.Advance(40);
  }
  const std::string last = written.substr(written.rfind('\r') + 1);
  EXPECT_EQ(last.substr(0, 54), "[###############---------------]  50%  50/100 blocks  ") << last;
  EXPECT_NE(last.find("time left: 2 s"), std::string::npos) << last;
  for (int i = 0; i < 50; ++i) progress.StepProgress();
  progress.Finish();
  const std::string end = written.substr(written.rfind('\r') + 1);
  EXPECT_EQ(end.rfind("[##############################] 100%  100/100 blocks", 0), 0u) << end;
  EXPECT_EQ(end.back(), '\n');
  EXPECT_EQ(end.find_first_not_of(' ', 54), end.size() - 1) << "padded over the longer bar before";
  EXPECT_EQ(ProgressReporter::BarText(3, 100, -1),
            "[------------------------------]   3%  3/100 blocks  time left: estimating");
}

// ------------------------------------------------------------------ usage

TEST_F(CliTest, WrongCommandLinesAreUsageErrors) {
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
  EXPECT_EQ(out_, "flash-upgrade-cli 7.4.18\n");
}

// ------------------------------------------------------------------ history

TEST_F(CliTest, HistoryListsTheUpgradesOldestFirst) {
  SimKeyboardConfig failing;
  failing.faults = {RefuseBlock(3)};
  failing.serial = "FIRST";
  auto first = AddKeyboard(7, 4, 17, failing);
  int code = -1;
  RunJson({"upgrade", "-y"}, &code);
  ASSERT_EQ(code, kExitFailed);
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

  const Json lastOne = RunJson({"history", "--last", "1"}, &code);
  ASSERT_EQ(lastOne["records"].size(), 1u);
  EXPECT_EQ(lastOne["records"][0]["serial"], "SECOND");

  EXPECT_EQ(Run({"history"}), kExitDone);
  EXPECT_NE(out_.find("failure  3c51:2020 serial FIRST  7.4.17 -> (none)  failed at block 3 of 504"),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("success  3c51:2020 serial SECOND  7.4.17 -> 7.4.18"), std::string::npos) << out_;
}

TEST_F(CliTest, DamagedHistoryLinesAreSkippedAndCounted) {
  std::filesystem::create_directories(HistoryFolder());
  {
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
  EXPECT_EQ(document["skipped_lines"], 3);
  EXPECT_NE(err_.find("3 line(s)"), std::string::npos) << err_;
}

TEST_F(CliTest, AHistoryThatCannotBeWrittenNeverStopsTheUpgrade) {
  // The state folder's place is taken by a file: no folder can be made there.
  const std::filesystem::path blocked = state_ / "not-a-folder";
  { std::ofstream(blocked) << "x"; }
#ifdef _WIN32
  testenv::ScopedEnv env("LOCALAPPDATA", blocked.string().c_str());
#else
  testenv::ScopedEnv env("XDG_STATE_HOME", blocked.string().c_str());
#endif
  auto keyboard = AddKeyboard(7, 4, 17);
  int code = -1;
  const Json document = RunJson({"upgrade", "--yes"}, &code);
  EXPECT_EQ(code, kExitDone);
  EXPECT_EQ(document["result"], "success");
  EXPECT_EQ(document["history"]["written"], false);
  EXPECT_TRUE(document["history"]["warning"].is_string());
  EXPECT_EQ(keyboard->Stats().lastTransfer, SimTransferOutcome::Sound);
  const std::size_t warning = err_.find("flash-upgrade-cli: warning: the upgrade history could not be written");
  ASSERT_NE(warning, std::string::npos) << err_;
  EXPECT_EQ(err_.find("warning", warning + 30), std::string::npos) << "one warning: " << err_;
}

// ------------------------------------------------------------------ other copies

// A stand-in for the companion tray application's window on this thread:
// the transfer's notice (it comes right before the image is built) runs the
// hook.
class TrayHook {
 public:
  explicit TrayHook(std::function<void()> hook) {
    hook_ = std::move(hook);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &TrayHook::Proc;
    wc.lpszClassName = u"FlashUpgradeTrayClass";
    RegisterClassExW(&wc);
    window_ = CreateWindowExW(0, u"FlashUpgradeTrayClass", u"FlashUpgradeTrayHwnd", 0, 0, 0, 0, 0, nullptr,
                              nullptr, nullptr, nullptr);
    EXPECT_NE(window_, nullptr);
  }
  ~TrayHook() {
    if (window_ != nullptr) DestroyWindow(window_);
    hook_ = nullptr;
  }

 private:
  static LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER + 14 && hook_) hook_();
    return DefWindowProcW(window, message, wParam, lParam);
  }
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
  while (!AnotherCopyRuns() && !window.Poll() && std::chrono::steady_clock::now() - since < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(AnotherCopyRuns()) << "the window program did not start";
  int code = -1;
  Json document = RunJson({"upgrade", "--yes"}, &code);
  EXPECT_EQ(code, kExitAnotherCopy);
  EXPECT_EQ(document["result"], "another-copy");
  ExpectKeys(document, kUpgradeKeys);
  document = RunJson({"status"}, &code);
  EXPECT_EQ(code, kExitAnotherCopy);
  ExpectKeys(document, kStatusKeys);
  EXPECT_EQ(Run({"status"}), kExitAnotherCopy);
  EXPECT_NE(err_.find("Another copy of FlashUpgrade is running"), std::string::npos) << err_;
  window.Kill();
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
  const std::filesystem::path runtime = testenv::MakeTempDir("fu-other-session-");
  const std::filesystem::path said = state_ / "window-program.err";
  testenv::ChildProcess window;
  ASSERT_TRUE(window.Start(FU_FLASH_UPGRADE, {},
                           {"FLASHUPGRADE_HID=sim", "FLASHUPGRADE_PRESENTER=headless", "FLASHUPGRADE_SIM=refuse=19",
                            "FLASHUPGRADE_DEBUG=1", "XDG_RUNTIME_DIR=" + runtime.string()},
                           {"FLASHUPGRADE_"}, (state_ / "window-program.txt").string(), said.string()));
  const auto since = std::chrono::steady_clock::now();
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
  ASSERT_FALSE(AnotherCopyRuns()) << "its windows are another session's";
  int code = -1;
  const Json document = RunJson({"upgrade", "--yes"}, &code);
  window.Kill();
  std::error_code ignored;
  std::filesystem::remove_all(runtime, ignored);
  EXPECT_EQ(code, kExitAnotherCopy);
  EXPECT_EQ(document["result"], "another-copy");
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
    if (!ended) child.Kill();
  });
  EXPECT_EQ(Run({"upgrade", "--yes"}), kExitDone) << err_;
  ASSERT_TRUE(started);
  ASSERT_TRUE(ended) << "the window program had to be killed";
  EXPECT_EQ(child.ExitCode(), 0);
  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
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
  EXPECT_EQ(keyboard->Stats().commands[CMD_TRANSFER_BEGIN], 0);
  EXPECT_EQ(keyboard->Stats().commands[CMD_TRANSFER_BLOCK], 0);
  ASSERT_EQ(HistoryRecords().size(), 1u);
  EXPECT_EQ(HistoryRecords()[0]["result"], "interrupted");
}

// Ctrl+C at block 100 is refused with a message; the transfer goes on to
// its end and the keyboard is upgraded.
TEST_F(CliTest, CtrlCDuringTheTransferIsRefusedUntilItEnds) {
  auto keyboard = AddKeyboard(7, 4, 17);
  RecordingBackend recorder(bus_);
  SetHidBackend(&recorder);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  interruptMessageFd_ = pipeFds[1];
  bool sent = false;
  bool refused = false;
  recorder.interceptRead = [&](int, std::uint8_t*, DWORD*) {
    if (sent) return false;
    const std::vector<Report> writes = recorder.Writes();
    const Report& last = writes.back();
    if (last[2] == CMD_TRANSFER_BLOCK && last[4] == 100 && last[5] == 0) {
      sent = true;
      ::kill(::getpid(), SIGINT);
      const auto since = std::chrono::steady_clock::now();
      while (InterruptGuard::Refused() == 0 && std::chrono::steady_clock::now() - since < std::chrono::seconds(10)) {
        std::this_thread::yield();
      }
      refused = InterruptGuard::Refused() == 1;
    }
    return false;
  };
  int code = -1;
  const Json document = RunJson({"upgrade", "--yes"}, &code);
  SetHidBackend(&bus_);
  ::close(pipeFds[1]);
  char message[512] = {};
  const ssize_t n = ::read(pipeFds[0], message, sizeof message - 1);
  ::close(pipeFds[0]);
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
  inIsTerminal_ = true;
  auto keyboard = AddKeyboard(7, 4, 17);
  int code = -1;
  out_.clear();
  CliConsole console;
  console.out = [this](std::string_view text) { out_.append(text); };
  console.err = [this](std::string_view text) { err_.append(text); };
  console.inIsTerminal = true;
  // The user presses Ctrl+C while the program waits for the answer.
  console.readLine = [](std::string*) {
    ::kill(::getpid(), SIGINT);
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
    folder_ = (base_ / "state").string();
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  std::filesystem::path base_;
  std::string folder_;
};

TEST_F(HistoryFileTest, RotatesAtItsLimitKeepingOneOlderFile) {
  const std::string record(100, 'x');
  std::string error;
  for (int i = 0; i < 25; ++i) {
    ASSERT_TRUE(AppendUserRecord(folder_, "h.jsonl", record + "\n", 1000, &error)) << error;
  }
  const auto current = std::filesystem::file_size(std::filesystem::path(folder_) / "h.jsonl");
  const auto older = std::filesystem::file_size(std::filesystem::path(folder_) / "h.jsonl.1");
  EXPECT_EQ(older, 909u) << "nine whole records: a record is never split";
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
  ASSERT_TRUE(ReadUserFile(folder_, "missing.jsonl", 1 << 20, &text, &exists, &truncated, &error));
  EXPECT_FALSE(exists);
  EXPECT_FALSE(AppendUserRecord(folder_, "../escape", "x\n", 1 << 20, &error)) << "not a plain file name";
}

#ifndef _WIN32
TEST_F(HistoryFileTest, IsPrivateAndNeverFollowsALink) {
  std::string error;
  ASSERT_TRUE(AppendUserRecord(folder_, "h.jsonl", "one\n", 1 << 20, &error)) << error;
  const auto folderPerms = std::filesystem::status(folder_).permissions();
  EXPECT_EQ(folderPerms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  const auto filePerms = std::filesystem::status(std::filesystem::path(folder_) / "h.jsonl").permissions();
  EXPECT_EQ(filePerms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A folder opened to others is closed again.
  std::filesystem::permissions(folder_, std::filesystem::perms::all);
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
  EXPECT_FALSE(ReadUserFile(folder_, "linked.jsonl", 1 << 20, &text, &exists, &truncated, &error));
  EXPECT_EQ(std::filesystem::file_size(victim), 4u);

  // The folder is a link: refused.
  const std::string linkedFolder = (base_ / "linked-state").string();
  std::filesystem::create_directory_symlink(folder_, linkedFolder);
  EXPECT_FALSE(AppendUserRecord(linkedFolder, "h.jsonl", "x\n", 1 << 20, &error));

  // A FIFO in the file's place does not hang the program.
  const std::string fifo = (std::filesystem::path(folder_) / "fifo.jsonl").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(AppendUserRecord(folder_, "fifo.jsonl", "x\n", 1 << 20, &error));
}

TEST_F(HistoryFileTest, TheFolderComesFromTheEnvironmentOnlyWhenAbsolute) {
  {
    testenv::ScopedEnv state("XDG_STATE_HOME", "/srv/state");
    testenv::ScopedEnv home("HOME", "/home/user");
    EXPECT_EQ(UserStateFolder(nullptr), "/srv/state/flashupgrade");
  }
  {
    testenv::ScopedEnv state("XDG_STATE_HOME", "relative/state");
    testenv::ScopedEnv home("HOME", "/home/user");
    EXPECT_EQ(UserStateFolder(nullptr), "/home/user/.local/state/flashupgrade");
  }
  {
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
