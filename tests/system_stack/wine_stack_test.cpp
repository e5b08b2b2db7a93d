// FlashUpgrade.exe, as a user runs it (FLASHUPGRADE_HID unset), under Wine
// inside Xvfb, through Wine's own HID stack (hid.dll -> winebus.sys ->
// hidraw ioctls) against the simulated keyboard behind a umockdev node.
// Screens are read from the program's debug channel and through the X
// server; buttons are pressed with xdotool.
//
// Needs FU_WIN_BUILD (the Windows build with FlashUpgrade.exe and
// fu-hid-probe.exe); FU_WINE_HID_TEMPLATE may name a prefix made by
// tools/wine-hid-prefix.sh to copy instead of making one per test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "system_stack/stack_fixture.h"

namespace fu::test {
namespace {
namespace fs = std::filesystem;

class WineStackTest : public SystemStackTest {
 protected:
  void SetUp() override {
    SystemStackTest::SetUp();
    if (HasFatalFailure()) return;
    const char* build = std::getenv("FU_WIN_BUILD");
    ASSERT_NE(build, nullptr) << "FU_WIN_BUILD names the Windows build (tools/windows-test.sh sets it)";
    exe_ = fs::path(build) / "app" / "FlashUpgrade.exe";
    probe_ = fs::path(build) / "tests" / "system_stack" / "fu-hid-probe.exe";
    ASSERT_TRUE(fs::exists(exe_)) << exe_;
    ASSERT_TRUE(fs::exists(probe_)) << probe_;
    // The services are up before any keyboard is plugged in: Wine's plug
    // and play service sends the device broadcasts.
    const std::string failure = wine_.Start(folder_);
    ASSERT_EQ(failure, "");
  }

  void TearDown() override {
    program_.Kill();
    wine_.Stop();
    SystemStackTest::TearDown();
  }

  // What Wine lists of the HID interfaces now.
  std::vector<ProbedInterface> Probe() {
    const CommandResult run = wine_.Run(probe_.string(), {}, Millis(60000));
    EXPECT_TRUE(run.ended && run.exitCode == 0) << "fu-hid-probe.exe: exit " << run.exitCode << " " << run.err;
    return ParseProbe(run.out);
  }

  static const ProbedInterface* Find(const std::vector<ProbedInterface>& list, const char* identity) {
    for (const ProbedInterface& entry : list) {
      if (Has(entry.path, identity)) return &entry;
    }
    return nullptr;
  }

  // Waits until Wine lists (or no longer lists) an interface of the
  // identity ("vid_3d18&pid_25e0&mi_02"); its entry.
  std::optional<ProbedInterface> AwaitInterface(const char* identity, bool present) {
    const auto end = Clock::now() + Millis(30000);
    std::vector<ProbedInterface> list;
    for (;;) {
      list = Probe();
      const ProbedInterface* entry = Find(list, identity);
      if ((entry != nullptr) == present) return entry != nullptr ? *entry : ProbedInterface{};
      if (Clock::now() >= end) break;
      std::this_thread::sleep_for(Millis(200));
    }
    std::string seen;
    for (const ProbedInterface& entry : list) seen += "\n  " + entry.path;
    ADD_FAILURE() << "Wine " << (present ? "did not list " : "still lists ") << identity << " after 30 s; it lists:"
                  << (seen.empty() ? " nothing" : seen);
    return std::nullopt;
  }

  void StartProgram() {
    std::vector<std::string> env = wine_.Environment();
    env.push_back("FLASHUPGRADE_DEBUG=1");
    ASSERT_TRUE(program_.Start(FindProgram("wine"), {exe_.string()}, env, {"WINE", "FLASHUPGRADE_"}, folder_));
  }

  WineSession wine_;
  fs::path exe_, probe_;
};

// 1. No keyboard: the not-found screen, and its EXIT ends the program.
TEST_F(WineStackTest, NoKeyboardShowsTheNotFoundScreen) {
  StartProgram();
  Await("not-found screen", IsNotFound, Millis(60000));
  ASSERT_FALSE(HasFailure());
  auto window = AwaitWindow();
  ASSERT_TRUE(window);
  Picture(*window, "wine-not-found");
  ExpectExitAfterButton(*window);
}

// 2. The whole upgrade: the keyboard at 7.4.17 (model 5) is offered the
// upgrade, "UPGRADE NOW" is pressed, the 504 blocks go out as feature
// reports through Wine, the keyboard reprograms itself, leaves the bus and
// comes back as 3C51:2020, and the result names 7.4.18.
TEST_F(WineStackTest, UpgradesFromTheOfferToSuccess) {
  TestbedKeyboard& keyboard = bench_.Add(OfferedKeyboard());
  bench_.Plug(keyboard);
  auto listed = AwaitInterface("vid_3d18&pid_25e0&mi_02", true);
  ASSERT_TRUE(listed);
  // What Wine makes of the emulated keyboard.
  EXPECT_EQ(listed->fields["vid"], "3D18");
  EXPECT_EQ(listed->fields["pid"], "25E0");
  EXPECT_EQ(listed->fields["ver"], "0100");
  EXPECT_EQ(listed->fields["feature"], "65");
  EXPECT_EQ(listed->fields["product"], kEmulatedProduct) << "HidD_GetProductString";
  std::printf("Wine lists the keyboard as %s: manufacturer \"%s\", product \"%s\", serial \"%s\"\n",
              listed->path.c_str(), listed->fields["manufacturer"].c_str(), listed->fields["product"].c_str(),
              listed->fields["serial"].c_str());

  StartProgram();
  ASSERT_TRUE(StartUpgrade());
  auto window = AwaitSuccess(keyboard, 504, "wine-success");
  ASSERT_TRUE(window);
  auto timing = MeasureTransfer(bench_.Reports());
  ASSERT_TRUE(timing) << "the keyboard saw no whole transfer";
  EXPECT_EQ(timing->blocks, 504);

  ExpectExitAfterButton(*window);
  // The same path without the program: bare exchanges with the keyboard,
  // back under its other identity.
  const CommandResult bare = wine_.Run(probe_.string(), {"--exchanges", "200", "vid_3c51&pid_2020&mi_02"},
                                       Millis(120000));
  auto exchanges = ParseExchangeTiming(bare.out);
  ASSERT_TRUE(exchanges) << bare.out << bare.err;
  Report("Wine -> umockdev", *timing, *exchanges);
}

// 3. A keyboard that refuses block 40 every time it is sent: the failure
// result, with the version the keyboard still runs. Model 12: the 256-block
// image.
TEST_F(WineStackTest, ARefusedBlockShowsTheFailure) {
  SimKeyboardConfig config = OfferedKeyboard();
  config.modelCode = 12;
  // Exchanges 1-3 are the detection, 4 the header, 5 + k block k.
  config.faults.push_back(
      SimFault{SimFaultKind::Refuse, CMD_TRANSFER_BLOCK, 5 + 40, SimPhase::Any, kSimForever, kSimStatusBadBlock});
  TestbedKeyboard& keyboard = bench_.Add(config);
  bench_.Plug(keyboard);
  ASSERT_TRUE(AwaitInterface("vid_3d18&pid_25e0&mi_02", true));

  StartProgram();
  ASSERT_TRUE(StartUpgrade());
  const ShownTexts result = Await("failure", IsFailure, Millis(180000));
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(EndsWith(Text(result, "version"), " 7.4.17")) << result.line;

  auto window = AwaitWindow();
  ASSERT_TRUE(window);
  Picture(*window, "wine-failure");
  EXPECT_GT(MessagePixels(*window, "E50040"), 50) << "the failure message is drawn in red";
  EXPECT_LT(MessagePixels(*window, "FFFFFF"), 10);

  const SimKeyboardStats stats = keyboard.Keyboard().Stats();
  EXPECT_EQ(stats.headersAccepted, 1);
  EXPECT_EQ(stats.blocksAccepted, 40);
  EXPECT_EQ(stats.reprograms, 0);
  std::uint8_t firmware[3] = {};
  keyboard.Keyboard().Firmware(firmware);
  EXPECT_EQ(firmware[2], 17);

  ExpectExitAfterButton(*window);
}

// 4. Device broadcasts: a keyboard that does not take the unlock (its
// reports fail to be written: the quickest way to refuse it) leaves the main
// window waiting for it to be plugged in again. Its removal and the
// arrival of an answering keyboard reach the window through Wine's
// WM_DEVICECHANGE broadcasts (RegisterDeviceNotificationW): the removal
// closes the silent keyboard's link, without which the arrival would be
// ignored, and the arrival runs the detection, which offers the upgrade.
// That keyboard (model 12: the 256-block image) comes back after
// reprogramming under its own identity.
TEST_F(WineStackTest, RemovalAndArrivalNoticesReachTheWaitingWindow) {
  SimKeyboardConfig silentConfig = OfferedKeyboard({0x3c51, 0x2020, 2});
  silentConfig.faults.push_back(SimFault{SimFaultKind::WriteFailure, CMD_UNLOCK, 0, SimPhase::Any, kSimForever});
  TestbedKeyboard& silent = bench_.Add(silentConfig);
  bench_.Plug(silent);
  ASSERT_TRUE(AwaitInterface("vid_3c51&pid_2020&mi_02", true));

  StartProgram();
  Await("waiting window", IsWaiting, Millis(60000));
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(silent.Keyboard().Stats().acceptedCommands, 0);

  bench_.Unplug(silent);
  ASSERT_TRUE(AwaitInterface("vid_3c51&pid_2020&mi_02", false));
  // Wine broadcasts the removal as it drops the device; the window handles
  // it within milliseconds. The answering keyboard comes two seconds later,
  // so that the removal's check finds no keyboard present.
  std::this_thread::sleep_for(Millis(2000));
  SimKeyboardConfig answeringConfig = OfferedKeyboard({0x3c51, 0x2020, 2});
  answeringConfig.modelCode = 12;
  answeringConfig.comeback.clear();  // its own identity, 3 s after it left
  TestbedKeyboard& answering = bench_.Add(answeringConfig);
  bench_.Plug(answering);
  ASSERT_TRUE(StartUpgrade("offer after the arrival"));
  auto window = AwaitSuccess(answering, 256, "wine-success-after-arrival");
  ASSERT_TRUE(window);
  ExpectExitAfterButton(*window);
}

}  // namespace
}  // namespace fu::test
