// The real command-line program (flash-upgrade-cli; FlashUpgradeCli.exe
// under Wine) against the built-in simulated keyboard that
// FLASHUPGRADE_HID=sim and FLASHUPGRADE_SIM describe, on the real clock:
// its exit codes and JSON, and (linux) Ctrl+C sent to it during a transfer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fleet_doc.h"
#include "test_env.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "windows_version_info.h"
#else
#include <signal.h>
#endif

namespace fu::test {
namespace {

using Json = nlohmann::ordered_json;

// Binary mode keeps the bytes as written. A file that cannot be opened yields an empty string, so
// callers may poll before any output exists.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CliProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testenv::MakeTempDir("fu-cli-program-");
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override {
    // With an error code the removal does not throw, so leftovers cannot fail a test.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Starts the program on the simulated keyboard `sim` (FLASHUPGRADE_SIM).
  bool Start(const std::vector<std::string>& args, const std::string& sim) {
    std::vector<std::string> env = {"FLASHUPGRADE_HID=sim", "FLASHUPGRADE_PRESENTER=headless"};
    if (!sim.empty()) env.push_back("FLASHUPGRADE_SIM=" + sim);
    std::filesystem::create_directories(folder_ / "state");
    for (const std::string& e : testenv::StateFolderEnvironment(folder_ / "state")) env.push_back(e);
#ifndef _WIN32
    // Its windows are published in a rendezvous folder of its own, so that
    // copies in parallel tests do not take each other for a running copy.
    const std::filesystem::path runtime = folder_ / "runtime";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
#endif
    // A new child each time: a test may run the program again.
    child_ = std::make_unique<testenv::ChildProcess>();
    return child_->Start(FU_FLASH_UPGRADE_CLI, args, env, {"FLASHUPGRADE_"}, Out(), Err());
  }

  // Waits for the program's end (at most two minutes); its exit code.
  int Finish() {
    const auto since = std::chrono::steady_clock::now();
    while (!child_->Poll()) {
      if (std::chrono::steady_clock::now() - since > std::chrono::minutes(2)) {
        child_->Kill();
        ADD_FAILURE() << "the program had to be killed\n" << ReadFile(Out()) << ReadFile(Err());
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return child_->Exited() ? child_->ExitCode() : -1;
  }

  int Run(const std::vector<std::string>& args, const std::string& sim) {
    if (!Start(args, sim)) {
      ADD_FAILURE() << "cannot start " << FU_FLASH_UPGRADE_CLI;
      return -1;
    }
    return Finish();
  }

  std::string Out() const { return (folder_ / "out.txt").string(); }
  std::string Err() const { return (folder_ / "err.txt").string(); }
  Json Document() const {
    const std::string text = ReadFile(Out());
    // The last argument turns exceptions off: malformed text gives a discarded value, which is no
    // object, so the check below reports it along with both outputs. The whole of standard output
    // must be one JSON document; stray text around it fails too.
    Json document = Json::parse(text, nullptr, false);
    EXPECT_TRUE(document.is_object()) << text << ReadFile(Err());
    return document;
  }

  std::filesystem::path folder_;
  std::unique_ptr<testenv::ChildProcess> child_;
};

TEST_F(CliProgram, StatusFindsTheSimulatedKeyboard) {
  EXPECT_EQ(Run({"--json", "status"}, "identity=3d18:25e0 version=7.4.17 serial=PROGRAM-TEST"), 0);
  const Json document = Document();
  EXPECT_EQ(document["result"], "found");
  ASSERT_EQ(document["keyboards"].size(), 1u) << document.dump(2);
  EXPECT_EQ(document["keyboards"][0]["identity"], "3d18:25e0");
  EXPECT_EQ(document["keyboards"][0]["firmware"], "7.4.17");
  EXPECT_EQ(document["keyboards"][0]["serial"], "PROGRAM-TEST");
  EXPECT_EQ(document["upgrade_offered"], true);
}

TEST_F(CliProgram, UpgradesTheSimulatedKeyboard) {
  // Model 10 takes 256 blocks, as the progress line checked below shows, which keeps a transfer on
  // the real clock short.
  EXPECT_EQ(Run({"--json", "upgrade", "--yes"}, "model=10"), 0) << ReadFile(Err());
  const Json document = Document();
  EXPECT_EQ(document["result"], "success");
  EXPECT_EQ(document["version_after"], "7.4.18");
  EXPECT_EQ(document["history"]["written"], true) << document["history"].dump();
  EXPECT_NE(ReadFile(Err()).find("Writing the firmware: 100% (256 of 256 blocks)"), std::string::npos)
      << "the progress goes to standard error beside the JSON";
}

// Killed during the transfer (a power loss would do the same): the history
// keeps the upgrade as begun and never finished.
TEST_F(CliProgram, AKillDuringTheTransferLeavesTheUpgradeBegunInTheHistory) {
  ASSERT_TRUE(Start({"upgrade", "--yes"}, "model=10 serial=KILLED-HERE"));
  const auto since = std::chrono::steady_clock::now();
  while (ReadFile(Out()).find("Writing the firmware: 20%") == std::string::npos && !child_->Poll() &&
         std::chrono::steady_clock::now() - since < std::chrono::minutes(1)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(child_->Poll()) << ReadFile(Out()) << ReadFile(Err());
  child_->Kill();
  EXPECT_EQ(Run({"--json", "history"}, ""), 0) << ReadFile(Err());
  const Json document = Document();
  ASSERT_EQ(document["records"].size(), 1u) << document.dump();
  const Json& record = document["records"][0];
  EXPECT_EQ(record["result"], "unfinished");
  EXPECT_EQ(record["serial"], "KILLED-HERE");
  EXPECT_EQ(record["program"], "flash-upgrade-cli");
  EXPECT_TRUE(record["end"].is_null());
}

struct ExitCase {
  const char* name;
  std::vector<std::string> args;
  const char* sim;
  int exitCode;
  const char* result = nullptr;  // with --json: the document's
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in ExitCase's namespace;
// failures then show the name instead of raw bytes.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class CliProgramExit : public CliProgram, public ::testing::WithParamInterface<ExitCase> {};

// The real program's ends (linux, and FlashUpgradeCli.exe under Wine): its
// exit codes, and with --json its one document. Its standard input is no
// terminal: an upgrade without --yes writes nothing.
TEST_P(CliProgramExit, EndsWithItsExitCode) {
  const ExitCase& c = GetParam();
  EXPECT_EQ(Run(c.args, c.sim), c.exitCode) << ReadFile(Out()) << ReadFile(Err());
  if (c.result != nullptr) {
    const Json document = Document();
    EXPECT_EQ(document["result"], c.result) << document.dump(2);
    EXPECT_EQ(document["exit_code"], c.exitCode);
    EXPECT_EQ(document["schema_version"], 2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, CliProgramExit,
    ::testing::Values(
        ExitCase{"UpToDate", {"upgrade", "--yes"}, "version=7.4.18", 2},
        ExitCase{"RefusedBlock", {"upgrade", "--yes"}, "model=10 refuse=block:3", 1},
        ExitCase{"NotAnswering", {"status"}, "refuse=19", 1},
        ExitCase{"UsageError", {"upgrade", "--wait", "0"}, "", 64},
        ExitCase{"BadSimulation", {"--json", "status"}, "version=seven", 64, "bad-simulation"},
        ExitCase{"UnknownCommand", {"--json", "frobnicate"}, "", 64, "usage-error"},
        ExitCase{"Version", {"--json", "--version"}, "", 0, "version"},
        ExitCase{"TwoKeyboards", {"--json", "status"}, "version=7.4.17; version=7.4.18", 0, "found"},
        ExitCase{"TwoKeyboardsNoneChosen", {"--json", "upgrade", "--yes"}, "version=7.4.17; version=7.4.18", 64,
                 "choose-keyboard"},
        ExitCase{"CheckCurrent", {"status", "--check"}, "version=7.4.18", 0},
        ExitCase{"CheckOutdated", {"status", "--check"}, "", 1},
        ExitCase{"CheckNoneFound", {"status", "--check"}, "interface=1", 3},
        ExitCase{"NoTerminalToAskOn", {"--json", "upgrade"}, "", 4, "not-confirmed"}),
    [](const auto& info) { return std::string(info.param.name); });

#ifdef _WIN32
// docs/fleet.md's Windows command lines, run by FlashUpgradeCli.exe under
// Wine (the page's PowerShell and the tools around them are not run here).
class FleetDocProgram : public CliProgram, public ::testing::WithParamInterface<FleetCase> {};

TEST_P(FleetDocProgram, EachWindowsCommandLineDoesWhatThePageSays) {
  const FleetCase& c = GetParam();
  EXPECT_EQ(Run(Words(c.command.args), c.run.sim), c.run.exitCode) << ReadFile(Out()) << ReadFile(Err());
  if (c.run.result != nullptr) {
    EXPECT_EQ(Document()["result"], c.run.result);
  }
}

INSTANTIATE_TEST_SUITE_P(Page, FleetDocProgram, ::testing::ValuesIn(FleetCases("FlashUpgradeCli.exe")),
                         [](const auto& info) { return info.param.name; });

// SCCM's file rule: the version FlashUpgradeCli.exe carries, as Windows
// reads it, is the one the page names.
TEST(FleetDocVersion, TheProgramCarriesTheFileVersionThePageNames) {
  const auto info = fu::test::ReadProgramVersionInfo(FU_FLASH_UPGRADE_CLI);
  ASSERT_TRUE(info.has_value()) << "no VERSIONINFO";
  const std::string version = info->FileVersion();
  EXPECT_EQ(version, "7.4.18.0");
  EXPECT_NE(FleetDocText().find("greater than or equal to `" + version + "`"), std::string::npos);
}
#endif

#ifndef _WIN32
// Ctrl+C in the program's terminal during the transfer: refused, the
// transfer goes on, the keyboard is upgraded.
TEST_F(CliProgram, CtrlCDuringTheTransferIsRefused) {
  ASSERT_TRUE(Start({"upgrade", "--yes"}, "model=10"));
  const auto since = std::chrono::steady_clock::now();
  while (ReadFile(Out()).find("Writing the firmware: 20%") == std::string::npos && !child_->Poll() &&
         std::chrono::steady_clock::now() - since < std::chrono::minutes(1)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(child_->SendSignal(SIGINT)) << ReadFile(Out());
  EXPECT_EQ(Finish(), 0) << ReadFile(Out()) << ReadFile(Err());
  EXPECT_NE(ReadFile(Err()).find("Ctrl+C is refused until the transfer has ended"), std::string::npos)
      << ReadFile(Err());
  EXPECT_NE(ReadFile(Out()).find("Firmware upgrade was successful!"), std::string::npos) << ReadFile(Out());
}
#else
// The session ends during the transfer. The program shows no window, yet
// its hidden ones (those other copies ask) answer the end-of-session
// question "not now", and when the session ends even so, their answer
// waits for the transfer's end.
TEST_F(CliProgram, AnEndingSessionWaitsForTheTransfer) {
  ASSERT_TRUE(Start({"upgrade", "--yes"}, "model=10"));
  const auto since = std::chrono::steady_clock::now();
  while (ReadFile(Out()).find("Writing the firmware: 20%") == std::string::npos && !child_->Poll() &&
         std::chrono::steady_clock::now() - since < std::chrono::minutes(1)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const HWND session = ::FindWindowW(L"ZP_Flash_Upgrade_Presence", nullptr);
  ASSERT_NE(session, nullptr) << ReadFile(Out());
  DWORD owner = 0;
  ::GetWindowThreadProcessId(session, &owner);
  EXPECT_NE(owner, ::GetCurrentProcessId());
  EXPECT_FALSE(::IsWindowVisible(session));
  DWORD_PTR answer = TRUE;
  ASSERT_NE(::SendMessageTimeoutW(session, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 10000, &answer), 0);
  EXPECT_EQ(answer, static_cast<DWORD_PTR>(FALSE));
  ASSERT_NE(::SendMessageTimeoutW(session, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 120000, &answer), 0);
  EXPECT_NE(ReadFile(Out()).find("Writing the firmware: 100%"), std::string::npos) << ReadFile(Out());
  EXPECT_EQ(Finish(), 0) << ReadFile(Out()) << ReadFile(Err());
  EXPECT_NE(ReadFile(Out()).find("Firmware upgrade was successful!"), std::string::npos) << ReadFile(Out());
}
#endif

}  // namespace
}  // namespace fu::test
