// The keys of FLASHUPGRADE_SIM that set up a user's situation, through the
// real programs: flash-upgrade-cli (FlashUpgradeCli.exe under Wine) on the
// keyboard each key describes, on the real clock, and (linux) the window
// program's line for a node this user may not open.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_env.h"

namespace fu::test {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char kPath[] =
    "\\\\?\\hid#vid_3c51&pid_2020&mi_02#8&2f1c3a7b&0&0002#{4d1e55b2-f16f-11cf-88cb-001111000030}";

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of `text` that start with `program` (a sanitizer's report may
// follow the program's own output).
std::vector<std::string> LinesOf(const std::string& text, const std::string& program) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(program + ":", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// Runs a program on the simulated keyboards `sim` describes, in a folder of
// its own (state, runtime folder), as cli_program_test.cpp does.
class SimProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testenv::MakeTempDir("fu-sim-program-");
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The program's exit code (-1 when it could not be started or had to be
  // killed after two minutes).
  int Run(const std::string& program, const std::vector<std::string>& args, const std::string& sim,
          bool account = false) {
    std::vector<std::string> env = {"FLASHUPGRADE_HID=sim", "FLASHUPGRADE_PRESENTER=headless",
                                    "FLASHUPGRADE_SIM=" + sim};
    // The program's account of each step, on standard error.
    if (account) env.push_back("FLASHUPGRADE_DEBUG=1");
    std::filesystem::create_directories(folder_ / "state");
    for (const std::string& e : testenv::StateFolderEnvironment(folder_ / "state")) env.push_back(e);
#ifndef _WIN32
    const std::filesystem::path runtime = folder_ / "runtime";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
#endif
    testenv::ChildProcess child;
    if (!child.Start(program, args, env, {"FLASHUPGRADE_"}, Out(), Err())) {
      ADD_FAILURE() << "cannot start " << program;
      return -1;
    }
    const auto since = std::chrono::steady_clock::now();
    while (!child.Poll()) {
      if (std::chrono::steady_clock::now() - since > std::chrono::minutes(2)) {
        child.Kill();
        ADD_FAILURE() << "the program had to be killed\n" << ReadFile(Out()) << ReadFile(Err());
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return child.Exited() ? child.ExitCode() : -1;
  }

  std::string Out() const { return (folder_ / "out.txt").string(); }
  std::string Err() const { return (folder_ / "err.txt").string(); }

  std::filesystem::path folder_;
};

// One key, the command it is tried with, and what the program tells.
struct KeyCase {
  const char* name;
  const char* sim;
  std::vector<std::string> args;
  int exitCode;
  const char* result;
  std::function<void(const Json& document)> check;
  // A line of the program's account that shows the key at work (none: the
  // account is not asked for).
  const char* account = nullptr;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class SimSettingProgram : public SimProgram, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(SimSettingProgram, TheProgramMeetsTheSituationTheKeyDescribes) {
  const KeyCase& c = GetParam();
  std::vector<std::string> args = {"--json"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  EXPECT_EQ(Run(FU_FLASH_UPGRADE_CLI, args, c.sim, c.account != nullptr), c.exitCode)
      << ReadFile(Out()) << ReadFile(Err());
  if (c.account != nullptr) {
    const std::string err = ReadFile(Err());
    EXPECT_NE(err.find(c.account), std::string::npos) << err;
    // Each line of the account is whole: an image's HEX line is alone on
    // its line, and no line of the account starts inside another.
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind(':', 0) == 0) {
        EXPECT_EQ(line.find_first_not_of("0123456789ABCDEFabcdef", 1), std::string::npos) << line;
      }
      EXPECT_EQ(line.find("FlashUpgrade: ", 1), std::string::npos) << line;
    }
  }
  const Json document = Json::parse(ReadFile(Out()), nullptr, false);
  ASSERT_TRUE(document.is_object()) << ReadFile(Out()) << ReadFile(Err());
  EXPECT_EQ(document["exit_code"], c.exitCode);
  EXPECT_EQ(document["result"], c.result) << document.dump(2);
  c.check(document);
}

// What `status` tells of a keyboard that was found but did not answer.
std::function<void(const Json&)> NotAnswering(const char* stage, int readStatus, int writeStatus) {
  return [=](const Json& d) {
    const Json& k = d["keyboards"][0];
    EXPECT_EQ(k["result"], "not-answering") << d.dump(2);
    EXPECT_EQ(k["problem"]["stage"], stage) << d.dump(2);
    EXPECT_EQ(k["problem"]["read_status"], readStatus) << d.dump(2);
    EXPECT_EQ(k["problem"]["write_status"], writeStatus) << d.dump(2);
    EXPECT_EQ(k["path"], kPath);
  };
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SimSettingProgram,
    ::testing::Values(
        // A node this user may not open: the no-permission path, with the
        // node named as simulated and the udev rule as the fix.
        KeyCase{"AccessDenied", "access=denied", {"status"}, 77, "no-permission",
                [](const Json& d) {
                  const Json& p = d["keyboards"][0]["problem"];
                  EXPECT_EQ(p["stage"], "open");
                  EXPECT_EQ(p["path"], kPath);
                  EXPECT_EQ(p["system_error"], 5) << "ERROR_ACCESS_DENIED";
                  const std::string fix = p["fix"];
                  EXPECT_EQ(fix.rfind(std::string("The keyboard is connected but this user may not open it "
                                                  "(simulated node ") +
                                          kPath + ": permission denied",
                                      0),
                            0u)
                      << fix;
                  EXPECT_NE(fix.find("install the udev rule 70-flash-upgrade.rules"), std::string::npos) << fix;
                  EXPECT_EQ(d["message"], fix);
                }},
        KeyCase{"AccessGranted", "access=granted", {"status"}, 0, "found",
                [](const Json& d) { EXPECT_EQ(d["keyboards"][0]["path"], kPath); }},
        // Another interface than 2 is not the keyboard's.
        KeyCase{"InterfaceOne", "interface=1", {"status"}, 3, "not-found",
                [](const Json& d) { EXPECT_TRUE(d["keyboards"].empty()) << d.dump(2); }},
        // Reply faults: read_status 2 is an unexpected report, 3 a sequence
        // mismatch; write_status 7 a final acknowledgement not written.
        KeyCase{"WrongTypeOfTheVersion", "wrong-type=17", {"status"}, 1, "not-answering",
                NotAnswering("version", 2, 0)},
        KeyCase{"WrongSequenceOfTheUnlock", "wrong-sequence=19", {"status"}, 1, "not-answering",
                NotAnswering("unlock", 3, 0)},
        KeyCase{"FinalAcknowledgementNotWritten", "fail-write=20", {"status"}, 1, "not-answering",
                NotAnswering("version", 0, 7)},
        // Back with another serial: not the keyboard it upgraded, so no
        // verdict, though a keyboard answers at once under its identity.
        KeyCase{"ReturnsWithAnotherSerial", "model=10 return=3c51:2020@0 return-serial=OTHER",
                {"upgrade", "--yes", "--wait", "6"}, 1, "no-verdict",
                [](const Json& d) {
                  EXPECT_TRUE(d["version_after"].is_null()) << d.dump(2);
                  EXPECT_NE(d["message"].get<std::string>().find("did not come back within 6 s"), std::string::npos);
                },
                "is another keyboard (serial OTHER); passed over"},
        // Back without a serial to read: taken as the one it upgraded.
        KeyCase{"ReturnsWithoutASerial", "model=10 return=3c51:2020@0 return-serial=none",
                {"upgrade", "--yes", "--wait", "30"}, 0, "success",
                [](const Json& d) { EXPECT_EQ(d["version_after"], "7.4.18"); },
                "serial number: the keyboard did not report it"}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing is looked at: one line on standard error, and with --json the
// one document, of its own result.
TEST_F(SimProgram, ANewKeyWithABadValueStopsTheProgramWithOneLine) {
  EXPECT_EQ(Run(FU_FLASH_UPGRADE_CLI, {"--json", "status"}, "access=denied interface=16"), 64);
  const std::string err = ReadFile(Err());
  const std::string line = "FLASHUPGRADE_SIM: keyboard 1: interface must be a number from 0 to 15";
  EXPECT_EQ(LinesOf(err, "flash-upgrade-cli"), std::vector<std::string>{"flash-upgrade-cli: " + line}) << err;
  const Json document = Json::parse(ReadFile(Out()), nullptr, false);
  ASSERT_TRUE(document.is_object()) << ReadFile(Out());
  EXPECT_EQ(document["result"], "bad-simulation");
  EXPECT_EQ(document["exit_code"], 64);
  EXPECT_EQ(document["message"], line);
}

#if defined(FU_FLASH_UPGRADE) && !defined(_WIN32)
// The window program shows that it may not open the keyboard (not "not
// found") and says on standard error why, in one line (FlashUpgrade.exe is
// a window program without one).
TEST_F(SimProgram, TheWindowProgramSaysWhyItMayNotOpenTheKeyboard) {
  EXPECT_EQ(Run(FU_FLASH_UPGRADE, {}, "access=denied"), 0) << ReadFile(Err());
  const std::string err = ReadFile(Err());
  const std::vector<std::string> lines = LinesOf(err, "flash-upgrade");
  ASSERT_EQ(lines.size(), 1u) << err;
  EXPECT_EQ(lines[0].rfind(std::string("flash-upgrade: the keyboard is connected but this user may not open it "
                                       "(simulated node ") +
                               kPath + ": permission denied",
                           0),
            0u)
      << err;
  EXPECT_NE(lines[0].find("install the udev rule 70-flash-upgrade.rules"), std::string::npos) << err;
  EXPECT_TRUE(lines[0].ends_with("then unplug and re-plug the keyboard.")) << err;
  EXPECT_EQ(err.rfind("flash-upgrade", 0), 0u) << "the program's line comes first\n" << err;
  EXPECT_NE(ReadFile(Out()).find("No permission !"), std::string::npos) << ReadFile(Out());
  EXPECT_EQ(ReadFile(Out()).find("Not found !"), std::string::npos) << ReadFile(Out());
}
#endif

}  // namespace
}  // namespace fu::test
