// What the Wine and the hidraw cases share: the keyboard bench, the
// program's run, its screens as it reports them and as the X server shows
// them, and the keyboards they plug in.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "device/device_commands.h"
#include "system_stack/stack_host.h"

namespace fu::test {

// The keyboard the package offers the upgrade to: firmware 7.4.17, model 5
// (the 504-block image; its first 4 KB, which are not sent, hold the
// package's image), back after reprogramming as 3C51:2020.
inline SimKeyboardConfig OfferedKeyboard(SimIdentity identity = {0x3d18, 0x25e0, 2}) {
  SimKeyboardConfig config;
  config.identity = identity;
  config.factoryImage = 3037;
  config.firmware[0] = 7;
  config.firmware[1] = 4;
  config.firmware[2] = 17;
  config.modelCode = 5;
  config.comeback = {{3000, SimIdentity{0x3c51, 0x2020, 2}}};
  return config;
}

inline bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A text of a screen's report, empty when it has none of that name.
inline std::string Text(const ShownTexts& s, const std::string& name) {
  const auto it = s.texts.find(name);
  return s.window == "screen" && it != s.texts.end() ? it->second : std::string();
}

// The screens, by the texts the program reports (English).
inline bool IsNotFound(const ShownTexts& s) {
  return Has(Text(s, "version"), "Not found !") && Has(Text(s, "message"), "There is no supported product");
}
inline bool IsOffer(const ShownTexts& s) {
  return EndsWith(Text(s, "version"), " 7.4.17") && Has(Text(s, "message"), "With this upgrade package your product");
}
inline bool IsTransfer(const ShownTexts& s) { return Text(s, "status") == "Transfer in progress ..."; }
inline bool IsSuccess(const ShownTexts& s) {
  return EndsWith(Text(s, "version"), " 7.4.18") && Text(s, "message") == "\n\nFirmware upgrade was successful!";
}
inline bool IsFailure(const ShownTexts& s) { return Has(Text(s, "message"), "Firmware upgrade was NOT successful!"); }
inline bool IsWaiting(const ShownTexts& s) { return s.window == "waiting window"; }

class SystemStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HidTestbed::InMockEnvironment()) << "run under umockdev-wrapper";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside xvfb-run";
    folder_ = MakeWorkFolder();
    ASSERT_FALSE(folder_.empty()) << "cannot make a folder in " << WorkRoot();
    ASSERT_TRUE(x_.Screens().empty()) << "a window titled \"ZP Flash Upgrade\" is already on the display";
  }

  void TearDown() override {
    program_.Kill();
    if (HasFailure()) {
      std::printf("the program's output and the pictures are kept in %s\n", folder_.c_str());
    } else {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  // Where the tests keep their folders and pictures: $FU_SYSTEM_STACK_DIR,
  // else the working folder.
  static std::filesystem::path WorkRoot() {
    const char* root = std::getenv("FU_SYSTEM_STACK_DIR");
    return root != nullptr && *root != 0 ? std::filesystem::path(root) : std::filesystem::current_path();
  }
  static std::filesystem::path MakeWorkFolder() {
    std::string pattern = (WorkRoot() / "run-XXXXXX").string();
    return ::mkdtemp(pattern.data()) != nullptr ? std::filesystem::path(pattern) : std::filesystem::path();
  }

  // Waits for the program to report a screen; fails the test when it does
  // not, with every screen it did report.
  ShownTexts Await(const char* what, bool (*accept)(const ShownTexts&), Millis timeout) {
    std::string why;
    auto shown = program_.WaitForShown(accept, timeout, &why);
    if (shown) return *shown;
    std::string seen;
    for (const ShownTexts& s : program_.Shown()) seen += "\n  " + s.line;
    ADD_FAILURE() << "no " << what << ": " << why << "; the program reported:" << (seen.empty() ? " nothing" : seen);
    return {};
  }

  // The screen's window once the X server shows its first button, the
  // pointer away from it.
  std::optional<XWindow> AwaitWindow() {
    EXPECT_TRUE(x_.PointerAway()) << "cannot move the pointer";
    std::string why;
    auto window = x_.WaitForScreen(kButtonFaceX, kButtonFaceY, {kButtonFace, kButtonPressed}, Millis(30000), &why);
    if (!window) ADD_FAILURE() << "the screen's button is not on the display: " << why;
    return window;
  }

  // Presses the screen's first button with the pointer.
  void PressButton(const XWindow& window) {
    ASSERT_TRUE(x_.Click(window.x + kButtonX, window.y + kButtonY)) << "xdotool failed";
  }

  // Keeps a picture of the screen in the test's folder and in screens/ of
  // the work root.
  void Picture(const XWindow& window, const std::string& name) {
    const std::filesystem::path shots = WorkRoot() / "screens";
    std::error_code ignored;
    std::filesystem::create_directories(shots, ignored);
    EXPECT_TRUE(x_.SavePng(window, shots / (name + ".png"))) << "cannot save " << name;
    x_.SavePng(window, folder_ / (name + ".png"));
  }

  // Pixels of the message (slot 4) left of the button, in a colour.
  int MessagePixels(const XWindow& window, const char* colour) {
    return x_.Count(window.x + 25, window.y + 240, 275, 90, colour, 90);
  }

  // Presses "UPGRADE NOW" once the offer is on the screen; false when it
  // did not come.
  bool StartUpgrade(const char* what = "offer") {
    Await(what, IsOffer, Millis(60000));
    if (HasFailure()) return false;
    auto window = AwaitWindow();
    if (!window) return false;
    PressButton(*window);
    return !HasFailure();
  }

  // After "UPGRADE NOW": the transfer, the result naming 7.4.18 with its
  // message in white (a picture of it kept), and the keyboard reprogrammed
  // from every block, back as 3C51:2020. The screen's window; nullopt when
  // it did not come.
  std::optional<XWindow> AwaitSuccess(TestbedKeyboard& keyboard, int blocks, const std::string& picture) {
    Await("transfer screen", IsTransfer, Millis(30000));
    Await("success", IsSuccess, Millis(180000));
    if (HasFailure()) return std::nullopt;
    auto window = AwaitWindow();
    if (!window) return std::nullopt;
    Picture(*window, picture);
    EXPECT_GT(MessagePixels(*window, "FFFFFF"), 50) << "the success message is drawn in white";
    const SimKeyboardStats stats = keyboard.Keyboard().Stats();
    EXPECT_EQ(stats.headersAccepted, 1);
    EXPECT_EQ(stats.blocksAccepted, blocks);
    EXPECT_EQ(stats.lastTransfer, SimTransferOutcome::Sound);
    EXPECT_EQ(stats.reprograms, 1);
    std::uint8_t firmware[3] = {};
    keyboard.Keyboard().Firmware(firmware);
    EXPECT_EQ(firmware[2], 18);
    EXPECT_EQ(keyboard.Keyboard().Identity(), (SimIdentity{0x3c51, 0x2020, 2}));
    return window;
  }

  void ExpectExitAfterButton(const XWindow& window) {
    PressButton(window);
    const std::optional<int> code = program_.WaitForExit(Millis(30000));
    ASSERT_TRUE(code.has_value()) << "the program did not end after its button";
    EXPECT_EQ(*code, 0);
  }

  // Prints what the transfer and the bare exchanges took on a path.
  void Report(const std::string& path, const TransferTiming& transfer, const ExchangeTiming& bare) {
    std::printf("%s: %s\n%s: %s\n", path.c_str(), Describe(transfer).c_str(), path.c_str(), Describe(bare).c_str());
    RecordProperty("transfer", Describe(transfer));
    RecordProperty("exchanges", Describe(bare));
  }

  KeyboardBench bench_;  // first: its testbed is in the environment of every program started
  std::filesystem::path folder_;
  XScreen x_{FU_XSHOT};
  ProgramRun program_;
};

}  // namespace fu::test
