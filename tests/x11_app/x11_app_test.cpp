// The real program in a real X11 window (Xvfb), on the simulated keyboard:
// xdotool presses "UPGRADE NOW", waits for the result and presses "EXIT".
#include <gtest/gtest.h>

#include "test_env.h"
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string Shell(const std::string& command) { return fu::testenv::CommandOutput(command); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The button's centre in the 500 x 353 screen: left 307, top 353 - 59.
constexpr int kButtonX = 307 + 60;
constexpr int kButtonY = 353 - 59 + 20;

TEST(X11Program, XdotoolUpgradesTheSimulatedKeyboardInTheRealWindow) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under xvfb-run";
  char folder[] = "/tmp/fu-x11-app-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string log = std::string(folder) + "/stderr.txt";

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("XDG_RUNTIME_DIR", folder, 1);
    setenv("FLASHUPGRADE_HID", "sim", 1);
    setenv("FLASHUPGRADE_PRESENTER", "x11", 1);
    setenv("FLASHUPGRADE_DEBUG", "1", 1);  // the image's lines show the transfer ran
    freopen(log.c_str(), "w", stderr);
    execl(FU_FLASH_UPGRADE, FU_FLASH_UPGRADE, static_cast<char*>(nullptr));
    _exit(127);
  }

  const std::string id = Shell("timeout 30 xdotool search --sync --onlyvisible --name '^ZP Flash Upgrade$' | head -1");
  ASSERT_FALSE(id.empty()) << "the screen did not appear";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let it settle before the click
  Shell("xdotool mousemove --window " + id + " " + std::to_string(kButtonX) + " " + std::to_string(kButtonY) +
        " click 1");

  // The button is hidden while the keyboard is upgraded; once "EXIT" shows,
  // the next click ends the program.
  int status = -1;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (waitpid(child, &status, WNOHANG) == child) break;
    if (ReadFile(log).find(":00000001FF") == std::string::npos) continue;  // the image is not read yet
    Shell("xdotool mousemove --window " + id + " " + std::to_string(kButtonX) + " " + std::to_string(kButtonY) +
          " click 1");
  }
  if (status == -1) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the program did not end";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(ReadFile(log).find(":00000001FF"), std::string::npos) << "the firmware image was read and sent";
}

}  // namespace
