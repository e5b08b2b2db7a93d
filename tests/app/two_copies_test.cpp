// Two real copies of the window program, each with its simulated keyboard
// of the same serial (the same keyboard, as far as the programs can tell):
// whatever the first one is doing, the second one never talks to the
// keyboard beside it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "test_env.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace fu::test {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits (in real time, at most a minute) until the file holds `text`.
bool WaitForText(const std::filesystem::path& path, const std::string& text, testenv::ChildProcess& writer) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    if (writer.Poll()) return ReadFile(path).find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class TwoCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testenv::MakeTempDir("fu-two-copies-");
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override {
    first_.Kill();
    second_.Kill();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Starts a copy with its own simulated keyboard; `runtime` names its
  // rendezvous folder (another session's copy has another one).
  bool Start(testenv::ChildProcess& child, const std::string& name, const std::string& sim,
             const std::filesystem::path& runtime) {
    std::filesystem::create_directories(runtime);
    return child.Start(FU_FLASH_UPGRADE, {},
                       {"FLASHUPGRADE_HID=sim", "FLASHUPGRADE_PRESENTER=headless", "FLASHUPGRADE_DEBUG=1",
                        "FLASHUPGRADE_SIM=" + sim, "XDG_RUNTIME_DIR=" + runtime.string()},
                       {"FLASHUPGRADE_HID", "FLASHUPGRADE_PRESENTER", "FLASHUPGRADE_DEBUG", "FLASHUPGRADE_SIM",
                        "FLASHUPGRADE_SCREENSHOTS", "XDG_RUNTIME_DIR"},
                       (folder_ / (name + ".out")).string(), (folder_ / (name + ".err")).string());
  }

  std::filesystem::path folder_;
  testenv::ChildProcess first_;
  testenv::ChildProcess second_;
};

// The first copy keeps retrying the unlock of a keyboard that does not
// answer (its UI thread busy for seconds): a second one still finds it and
// steps aside without a word to its keyboard.
TEST_F(TwoCopies, ASecondCopyStepsAsideWhileTheFirstWaitsForTheUnlock) {
  ASSERT_TRUE(Start(first_, "first", "refuse=19", folder_ / "runtime"));
  ASSERT_TRUE(WaitForText(folder_ / "first.err", "detection: opened", first_)) << ReadFile(folder_ / "first.err");
  ASSERT_FALSE(first_.Poll()) << "the first copy is still busy with the unlock";
  ASSERT_TRUE(Start(second_, "second", "", folder_ / "runtime"));
  second_.Wait();
  EXPECT_TRUE(second_.Exited());
  EXPECT_EQ(second_.ExitCode(), 0);
  const std::string said = ReadFile(folder_ / "second.err");
  EXPECT_EQ(said.find("detection:"), std::string::npos) << "the second copy looked for the keyboard:\n" << said;
  EXPECT_EQ(ReadFile(folder_ / "second.out").find("== Screen"), std::string::npos);
}

#ifndef _WIN32
// Closing the terminal that started it (SIGHUP) or a polite kill (SIGTERM)
// during the transfer is held off with a word: the transfer runs to its
// end and the keyboard is upgraded.
TEST_F(TwoCopies, SignalsDuringTheTransferAreHeldOffUntilItsEnd) {
  ASSERT_TRUE(Start(first_, "first", "model=10", folder_ / "runtime"));
  ASSERT_TRUE(WaitForText(folder_ / "first.err", "transfer: header taken", first_)) << ReadFile(folder_ / "first.err");
  ASSERT_TRUE(first_.SendSignal(SIGHUP));
  ASSERT_TRUE(first_.SendSignal(SIGTERM));
  first_.Wait();
  EXPECT_TRUE(first_.Exited()) << "ended by a signal";
  EXPECT_EQ(first_.ExitCode(), 0);
  const std::string said = ReadFile(folder_ / "first.err");
  EXPECT_NE(said.find("flash-upgrade: the firmware is being written"), std::string::npos) << said;
  EXPECT_NE(said.find("transfer: all 256 blocks acknowledged"), std::string::npos) << said;
  EXPECT_NE(ReadFile(folder_ / "first.out").find("Firmware upgrade was successful!"), std::string::npos)
      << ReadFile(folder_ / "first.out");
}

// Another session's copy (its windows in another rendezvous folder, so it
// does not find the first) opens the same keyboard: its lock makes it step
// aside before it sends anything.
TEST_F(TwoCopies, ACopyOfAnotherSessionStepsAsideFromTheKeyboardInUse) {
  ASSERT_TRUE(Start(first_, "first", "refuse=19", folder_ / "runtime"));
  ASSERT_TRUE(WaitForText(folder_ / "first.err", "detection: opened", first_)) << ReadFile(folder_ / "first.err");
  ASSERT_TRUE(Start(second_, "second", "", folder_ / "other-session"));
  second_.Wait();
  EXPECT_TRUE(second_.Exited());
  EXPECT_EQ(second_.ExitCode(), 0);
  const std::string said = ReadFile(folder_ / "second.err");
  const std::size_t line = said.find("another program is using the keyboard");
  EXPECT_NE(line, std::string::npos) << said;
  EXPECT_EQ(said.find("another program is using the keyboard", line + 1), std::string::npos) << "once:\n" << said;
  EXPECT_EQ(said.find("the keyboard accepted the unlock"), std::string::npos) << said;
  EXPECT_EQ(ReadFile(folder_ / "second.out").find("== Screen"), std::string::npos);
}
#endif

}  // namespace
}  // namespace fu::test
