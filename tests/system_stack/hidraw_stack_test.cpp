// The linux program, as a user runs it (FLASHUPGRADE_HID unset), in a real
// X11 window under Xvfb, through its hidraw backend (libudev, hidraw
// ioctls, the udev monitor) against the simulated keyboard behind a
// umockdev node: the whole upgrade from the offer to the result.
#include <gtest/gtest.h>

#include "system_stack/stack_fixture.h"

namespace fu::test {
namespace {

class HidrawStackTest : public SystemStackTest {
 protected:
  void TearDown() override {
    SystemStackTest::TearDown();
    std::error_code ignored;
    if (!runtime_.empty()) std::filesystem::remove_all(runtime_, ignored);
  }

  void StartProgram() {
    // A rendezvous folder of its own (short: it holds UNIX socket paths).
    runtime_ = testenv::MakeTempDir("fu-stack-xdg-");
    ASSERT_FALSE(runtime_.empty());
    const std::vector<std::string> env = {"FLASHUPGRADE_DEBUG=1", "FLASHUPGRADE_PRESENTER=x11",
                                          "XDG_RUNTIME_DIR=" + runtime_.string()};
    ASSERT_TRUE(program_.Start(FU_FLASH_UPGRADE, {}, env, {"FLASHUPGRADE_"}, folder_));
  }

  std::filesystem::path runtime_;
};

// The keyboard at 7.4.17 (model 5) is offered the upgrade, "UPGRADE NOW"
// is pressed, the 504 blocks go out through hidraw, the keyboard
// reprograms itself, leaves and comes back as 3C51:2020 (a udev monitor's
// removal and arrival), and the result names 7.4.18.
TEST_F(HidrawStackTest, UpgradesFromTheOfferToSuccess) {
  TestbedKeyboard& keyboard = bench_.Add(OfferedKeyboard());
  bench_.Plug(keyboard);

  StartProgram();
  ASSERT_TRUE(StartUpgrade());
  auto window = AwaitSuccess(keyboard, 504, "hidraw-success");
  ASSERT_TRUE(window);
  auto timing = MeasureTransfer(bench_.Reports());
  ASSERT_TRUE(timing) << "the keyboard saw no whole transfer";
  EXPECT_EQ(timing->blocks, 504);

  ExpectExitAfterButton(*window);
  // The same path without the program: bare exchanges with the keyboard,
  // back under its other identity.
  auto exchanges = TimeHidrawExchanges("vid_3c51&pid_2020&mi_02", 200);
  ASSERT_TRUE(exchanges) << "no bare exchanges with the keyboard";
  Report("linux hidraw -> umockdev", *timing, *exchanges);
}

}  // namespace
}  // namespace fu::test
