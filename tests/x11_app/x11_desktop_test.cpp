// The real program as a desktop window under a window manager (openbox in
// Xvfb), driven with xdotool: it opens centred, says whose it is, keeps its
// size, moves when its background is dragged, and a second start restores a
// minimised first copy. Skipped where openbox is not installed.
#include <gtest/gtest.h>

#include "test_env.h"
#include "xdotool_search.h"
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

std::string Shell(const std::string& command) { return fu::testenv::CommandOutput(command); }

bool WaitUntil(const std::function<bool()>& done, int seconds = 20) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < limit) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

pid_t Start(const std::string& folder, const char* program, const char* argument = nullptr,
            const char* gdkScale = nullptr, const std::string& log = "/dev/null") {
  const pid_t child = fork();
  if (child == 0) {
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    setenv("FLASHUPGRADE_HID", "sim", 1);
    setenv("FLASHUPGRADE_PRESENTER", "x11", 1);
    setenv("FLASHUPGRADE_DEBUG", "1", 1);  // the image's lines show a transfer ran
    if (gdkScale != nullptr) setenv("GDK_SCALE", gdkScale, 1);
    freopen("/dev/null", "w", stdout);
    freopen(log.c_str(), "w", stderr);
    execlp(program, program, argument, static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

void Stop(pid_t child) {
  if (child <= 0) return;
  kill(child, SIGTERM);
  int status = 0;
  if (!WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 5)) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
}

// "X,Y" of a window's top-left corner on the screen.
std::pair<int, int> Position(const std::string& id) {
  const std::string out = Shell("xdotool getwindowgeometry --shell " + id);
  int x = -1, y = -1;
  const auto xAt = out.find("X="), yAt = out.find("Y=");
  if (xAt != std::string::npos) x = std::atoi(out.c_str() + xAt + 2);
  if (yAt != std::string::npos) y = std::atoi(out.c_str() + yAt + 2);
  return {x, y};
}

// "WIDTH=W HEIGHT=H" of a window.
std::string Size(const std::string& id) {
  return Shell("xdotool getwindowgeometry --shell " + id + " | grep -E 'WIDTH|HEIGHT' | tr '\\n' ' '");
}

bool Viewable(const std::string& id) {
  return Shell("xwininfo -id " + id + " | grep 'Map State'").find("IsViewable") != std::string::npos;
}

class X11Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under xvfb-run";
    if (Shell("command -v openbox").empty()) GTEST_SKIP() << "openbox is not installed";
    char folder[] = "/tmp/fu-x11-desktop-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    wm_ = Start(folder_, "openbox", "--sm-disable");
    ASSERT_TRUE(WaitUntil([] { return Shell("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; }))
        << "openbox did not start";
    // openbox names itself on the root window a while before it manages
    // windows, and a window mapped in between is never managed: it stays
    // unmapped. So it counts as started once it manages a window it was
    // given (it has put its state on it).
    ASSERT_TRUE(WaitUntil([] { return ProbeWindowIsManaged(); })) << "openbox manages no window";
    Shell("xdotool mousemove 600 450");  // the pointer somewhere on the screen
  }
  void TearDown() override {
    Stop(second_);
    Stop(program_);
    Stop(wm_);
    if (!folder_.empty()) Shell("rm -rf " + folder_);
  }

  static bool ProbeWindowIsManaged() {
    const std::string pid = Shell("xmessage -title fu-wm-probe probe >/dev/null 2>&1 & echo $!");
    const std::string id = Shell("timeout 2 xdotool search --sync --name '^fu-wm-probe$' | head -1");
    const bool managed =
        !id.empty() &&
        WaitUntil([&] { return Shell("xprop -id " + id + " WM_STATE").find("window state") != std::string::npos; }, 2);
    Shell("kill " + pid);
    return managed;
  }

  std::string OpenProgram(const char* gdkScale = nullptr) {
    program_ = Start(folder_, FU_FLASH_UPGRADE, nullptr, gdkScale, Log());
    const std::string id = fu::test::FindVisibleWindow("^ZP Flash Upgrade$");
    if (id.empty()) ADD_FAILURE() << Whereabouts();
    return id;
  }
  // What a test whose screen did not show says about the program.
  std::string Whereabouts() {
    int status = 0;
    std::string said = "the program runs";
    if (waitpid(program_, &status, WNOHANG) == program_) {
      said = "the program ended (status " + std::to_string(status) + ")";
      program_ = -1;
    }
    said += "; its windows:" +
            Shell("for w in $(xdotool search --name 'ZP Flash Upgrade'); do echo \" $w\"; xwininfo -id $w | "
                  "grep -E 'Map State|geometry'; xwininfo -tree -id $w | grep -i parent; done | tr -s '\\n ' ' '");
    said += "; its log:\n" + Shell("tail -c 3000 " + Log());
    return said;
  }
  std::string Log() const { return folder_ + "/stderr.txt"; }
  bool TransferStarted() const { return Shell("cat " + Log()).find(":00000001FF") != std::string::npos; }

  std::string folder_;
  pid_t wm_ = -1, program_ = -1, second_ = -1;
};

TEST_F(X11Desktop, OpensCentredSaysWhoseItIsAndKeepsItsSize) {
  const std::string id = OpenProgram();
  ASSERT_FALSE(id.empty()) << "the screen did not appear";
  // The 1280 x 1024 screen less nothing: (1280 - 500) / 2, (1024 - 353) / 2.
  ASSERT_TRUE(WaitUntil([&] { return Position(id) == std::make_pair(390, 335); }, 5))
      << "at " << Position(id).first << "," << Position(id).second;

  const std::string props = Shell("xprop -id " + id + " WM_CLASS _NET_WM_PID WM_NORMAL_HINTS");
  EXPECT_NE(props.find("WM_CLASS(STRING) = \"flash-upgrade\", \"FlashUpgrade\""), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_PID(CARDINAL) = " + std::to_string(program_)), std::string::npos) << props;
  EXPECT_NE(props.find("minimum size: 500 by 353"), std::string::npos) << props;
  EXPECT_NE(props.find("maximum size: 500 by 353"), std::string::npos) << props;
  EXPECT_EQ(Size(id), "WIDTH=500 HEIGHT=353");
}

TEST_F(X11Desktop, DraggingTheBackgroundMovesTheWindow) {
  const std::string id = OpenProgram();
  ASSERT_FALSE(id.empty()) << "the screen did not appear";
  ASSERT_TRUE(WaitUntil([&] { return Position(id) == std::make_pair(390, 335); }, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The skin's top strip, away from the close button.
  Shell("xdotool mousemove 590 352 mousedown 1");
  for (int step = 1; step <= 10; ++step) {
    Shell("xdotool mousemove " + std::to_string(590 + step * 10) + " " + std::to_string(352 + step * 8));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  Shell("xdotool mouseup 1");
  EXPECT_TRUE(WaitUntil([&] { return Position(id) == std::make_pair(490, 415); }, 5))
      << "at " << Position(id).first << "," << Position(id).second;

  // A press on the button is still a click, not a drag: "UPGRADE NOW" starts
  // the transfer, and the window stays where it is.
  Shell("xdotool mousemove " + std::to_string(490 + 307 + 60) + " " + std::to_string(415 + 294 + 20) + " click 1");
  EXPECT_TRUE(WaitUntil([&] { return TransferStarted(); }, 60)) << "the click started no transfer";
  EXPECT_EQ(Position(id), std::make_pair(490, 415));
}

TEST_F(X11Desktop, OnAHiDpiDesktopTheWindowIsDrawnAtTwiceItsSize) {
  const std::string id = OpenProgram("2");
  ASSERT_FALSE(id.empty()) << "the screen did not appear";
  // 1000 x 706 screen pixels, centred in dialog pixels on the 640 x 512 of
  // the screen: (640 - 500) / 2 = 70, (512 - 353) / 2 = 79, times 2.
  ASSERT_TRUE(WaitUntil([&] { return Position(id) == std::make_pair(140, 158); }, 5))
      << "at " << Position(id).first << "," << Position(id).second;
  EXPECT_EQ(Size(id), "WIDTH=1000 HEIGHT=706");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The button where it is drawn at 2x.
  Shell("xdotool mousemove --window " + id + " " + std::to_string(2 * (307 + 60)) + " " +
        std::to_string(2 * (294 + 20)) + " click 1");
  EXPECT_TRUE(WaitUntil([&] { return TransferStarted(); }, 60)) << "the click started no transfer";
}

// A desktop that says its density only in the X resources (Xft.dpi, which
// xrdb puts on the root window) gets the same 2x window.
TEST_F(X11Desktop, AnXftDpiOf192DrawsTheWindowAtTwiceItsSize) {
  Shell("xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER 'Xft.dpi:\t192'");
  const std::string id = OpenProgram();
  Shell("xprop -root -remove RESOURCE_MANAGER");
  ASSERT_FALSE(id.empty()) << "the screen did not appear";
  EXPECT_EQ(Size(id), "WIDTH=1000 HEIGHT=706");
}

TEST_F(X11Desktop, ASecondStartRestoresTheMinimisedFirstCopy) {
  const std::string id = OpenProgram();
  ASSERT_FALSE(id.empty()) << "the screen did not appear";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Shell("xdotool windowminimize " + id);
  ASSERT_TRUE(WaitUntil([&] { return !Viewable(id); })) << "not minimised";

  second_ = Start(folder_, FU_FLASH_UPGRADE);
  int status = 0;
  ASSERT_TRUE(WaitUntil([&] { return waitpid(second_, &status, WNOHANG) == second_; }, 30))
      << "the second copy stays; windows: " << Shell("xdotool search --name 'ZP Flash Upgrade' | tr '\\n' ' '")
      << "first: " << id << " viewable " << Viewable(id);
  second_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(WaitUntil([&] { return Viewable(id); })) << "the first copy stayed minimised";
}

}  // namespace
