// The result screen tells the truth about the keyboard in front of the
// user: whichever identity it comes back under, whatever other keyboard is
// plugged in, however long it stays before it restarts; and the user is
// never trapped on a screen nor shown a story out of order.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/flash_upgrade_dlg.h"
#include "firmware/version.h"
#include "app_test_support.h"
#include "device/device_test_support.h"
#include "platform/ui_host.h"
#include "platform/utf.h"
#include "test_env.h"
#include "upgrade/screen_texts.h"

namespace fu::test {
namespace {

// Snapshots are compared with these by equality after TranslateText, so each constant must match
// the dialog's English source exactly, down to line breaks and trailing spaces.
constexpr const char16_t* kReprogramming = u"Transfer completed. Reprogramming the device now.\r\n";
constexpr const char16_t* kWaitingForInit = u"Waiting for Device Initialize.\r\n";
constexpr const char16_t* kSucceeded = u"\n\nFirmware upgrade was successful!";
constexpr const char16_t* kFailed =
    u"\n\nFirmware upgrade was NOT successful!\nPlease restart the application and try again.";

// The three identities one keyboard can show. The comeback lists in these tests pass through
// kLoader and then end on kPrimary or kSecond, because the result is expected only once the
// keyboard is back under one of those two.
constexpr SimIdentity kPrimary{0x3d18, 0x25e0, 2};
constexpr SimIdentity kSecond{0x3c51, 0x2020, 2};
constexpr SimIdentity kLoader{0x0f2b, 0x0076, 2};

// Only the leading text is looked up for translation. The number is appended afterwards, so one
// translated source serves both the old and the new version.
std::u16string VersionLine(const FirmwareVersion& v) {
  return std::u16string(TranslateText(u"Your TX PANEL 6.0\r\nis currently on\r\nVersion ")) + FormatVersion(v);
}

// The user: presses the first button of a settled screen once it is enabled.
void PressButtons(AppTest& t, CUpgradeDlg* screen) {
  // The test for exactly 2 stable ticks, rather than at least 2, gives one click per settled
  // screen. With >= the button would be clicked again on each tick the screen stays up.
  if (screen != nullptr && t.StableTicks() == 2 && t.LastScreen().snapshot.buttonEnabled) ClickFirstButton(*screen);
}

// The same user, who also leaves through the close button once it is offered
// on a screen without an enabled first button (after 2 minutes there).
void PressButtonsOrClose(AppTest& t, CUpgradeDlg* screen) {
  PressButtons(t, screen);
  // Screens() can still be empty while the program is detecting, so LastScreen() is read only
  // after that check.
  const ScreenSnapshot* last = t.Screens().empty() ? nullptr : &t.LastScreen().snapshot;
  // A tick stands for 100 ms, so 1200 ticks are the 2 minutes. The equality again gives a single
  // click per settled screen, and an enabled first button takes precedence over leaving.
  if (screen != nullptr && last != nullptr && t.StableTicks() == 1200 && !last->buttonEnabled &&
      last->closeEnabled) {
    ClickCloseButton(*screen);
  }
}

bool IsResult(const SeenScreen& s) { return s.finished == 1 && s.snapshot.background == 648 && s.snapshot.status == u" "; }
// The failure text, with the cause and where the details are below it.
bool IsFailure(const SeenScreen& s) {
  return IsResult(s) && s.snapshot.message.rfind(TranslateText(kFailed), 0) == 0;
}

class VerdictTest : public AppTest {
 protected:
  // Pulls the keyboard's time-driven changes every tick, as a real bus would
  // announce them.
  BOOL Run(Script script) {
    // Update() runs before the script, so the script sees the bus as it stands at this tick.
    // Without it the timed steps, such as a comeback after 3000 ms, would not be announced during
    // the run.
    return RunProgram([script = std::move(script)](AppTest& t, CUpgradeDlg* screen) {
      t.bus_.Update();
      script(t, screen);
    });
  }
};

// ------------------------------------------------------------ identities

struct ReturnCase {
  const char* name;
  SimIdentity identity;
  // Steps of a time in milliseconds and the identity taken on then, in rising order. An empty list
  // leaves the simulator's default return.
  std::vector<SimComebackStep> comeback;
};

// GoogleTest finds this by argument lookup and prints the case's name in its messages; without it
// the struct would be shown as raw bytes.
void PrintTo(const ReturnCase& c, std::ostream* os) { *os << c.name; }

class ReturnTest : public VerdictTest, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(ReturnTest, TheKeyboardIsFoundUnderEveryIdentityItComesBackAs) {
  const ReturnCase& c = GetParam();
  SimKeyboardConfig config;
  config.identity = c.identity;
  config.comeback = c.comeback;
  // Starts one step below the package: 7.4.17 is offered 7.4.18, which is the version the result
  // has to show at the end.
  auto keyboard = AddKeyboard(7, 4, 17, config);
  Run(PressButtons);
  const SeenScreen& last = LastScreen();
  EXPECT_EQ(last.success, 1) << Describe();
  EXPECT_EQ(last.snapshot.version, VersionLine({7, 4, 18}));
  // Searches the whole history and not just the last screen, so a failure shown briefly before the
  // success also fails the test.
  EXPECT_FALSE(AnyScreen(IsFailure)) << Describe();
  EXPECT_TRUE(quitPending_);
}

// In the third case the keyboard appears as the loader at 1000 ms and as kSecond at 6000 ms, so
// the program has to sit through an identity that is not yet the finished keyboard.
INSTANTIATE_TEST_SUITE_P(
    Identities, ReturnTest,
    ::testing::Values(ReturnCase{"SecondToPrimary", kSecond, {{3000, kPrimary}}},
                      ReturnCase{"PrimaryToItself", kPrimary, {}},
                      ReturnCase{"PrimaryThroughTheLoaderToSecond", kPrimary, {{1000, kLoader}, {6000, kSecond}}},
                      ReturnCase{"SecondThroughTheLoaderToPrimary", kSecond, {{1000, kLoader}, {6000, kPrimary}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ the same keyboard

struct TwoKeyboardsCase {
  const char* name;
  bool comesBack;       // the upgraded keyboard returns beside the other one
  bool oldVersion;      // ... still on its old version
  // False when the upgraded keyboard stays away: no result screen may appear then, whatever the
  // other keyboard reports.
  bool expectResult;
  bool expectSuccess;
};

void PrintTo(const TwoKeyboardsCase& c, std::ostream* os) { *os << c.name; }

class TwoKeyboardsTest : public VerdictTest, public ::testing::WithParamInterface<TwoKeyboardsCase> {};

// The upgraded keyboard A is a 3d18:25e0 one and comes back as 3c51:2020;
// beside it stands B, a 3c51:2020 keyboard already at 7.4.18, found first.
TEST_P(TwoKeyboardsTest, OnlyTheUpgradedKeyboardGivesTheVerdict) {
  const TwoKeyboardsCase& c = GetParam();
  SimKeyboardConfig other;
  other.identity = kSecond;
  // The two keyboards differ in instance and serial, which is what lets them be told apart once
  // both carry the identity kSecond.
  other.instance = "8&2f1c3a7b&0&0003";
  other.serial = "OTHER-KEYBOARD-0001";
  // B already has the version the upgrade would produce, so a program that took B for the returned
  // keyboard would wrongly announce success.
  auto b = AddKeyboard(7, 4, 18, other);
  SimKeyboardConfig upgraded;
  upgraded.identity = kPrimary;
  upgraded.serial = "UPGRADED-KEYBOARD-0002";
  upgraded.comeback = {{3000, kSecond}};
  upgraded.neverComesBack = !c.comesBack;
  upgraded.comesBackWithOldVersion = c.oldVersion;
  auto a = AddKeyboard(7, 4, 17, upgraded);

  // The closing user is needed for the case in which A never returns: no button is enabled there,
  // and only the close button ends the run.
  Run(PressButtonsOrClose);
  EXPECT_EQ(a->Stats().headersAccepted, 1) << "the transfer went to the detected keyboard";
  EXPECT_EQ(b->Stats().headersAccepted, 0);
  // Has effect only in the cases that expect no success; there, a single successful screen
  // anywhere in the history is an error.
  EXPECT_FALSE(AnyScreen([](const SeenScreen& s) { return s.success == 1; }) && !c.expectSuccess) << Describe();
  if (!c.expectResult) {
    EXPECT_FALSE(AnyScreen(IsResult)) << Describe();
    // A screen with close enabled while finished is still 0 shows that the way out was offered
    // during the wait, before any verdict.
    EXPECT_TRUE(AnyScreen([](const SeenScreen& s) { return s.snapshot.closeEnabled && s.finished == 0; }))
        << "the user could leave";
    return;
  }
  const SeenScreen& last = LastScreen();
  EXPECT_EQ(last.success, c.expectSuccess ? 1 : 0) << Describe();
  // The version shown must be the one A reports: 7.4.17 if it came back unchanged, even though B
  // beside it is at 7.4.18.
  EXPECT_EQ(last.snapshot.version, VersionLine(c.oldVersion ? FirmwareVersion{7, 4, 17} : FirmwareVersion{7, 4, 18}));
}

// The second row is the sharpest: A returns at 7.4.17 next to B at 7.4.18, and the result must be
// a failure with A's version.
INSTANTIATE_TEST_SUITE_P(
    Keyboards, TwoKeyboardsTest,
    ::testing::Values(TwoKeyboardsCase{"UpgradedNeverBack", false, false, false, false},
                      TwoKeyboardsCase{"UpgradedBackOnItsOldVersion", true, true, true, false},
                      TwoKeyboardsCase{"UpgradedBackUpgraded", true, false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ restart timing

TEST_F(VerdictTest, KeyboardStayingOnItsBusBeforeItRestartsGetsNoEarlyVerdict) {
  SimKeyboardConfig config;
  // For 4 seconds after the transfer the keyboard still answers as 7.4.17. That answer must lead
  // to more waiting, not to a failure.
  config.leaveDelayMs = 4000;
  AddKeyboard(7, 4, 17, config);
  Run(PressButtons);
  EXPECT_FALSE(AnyScreen(IsFailure)) << Describe();
  EXPECT_TRUE(AnyScreen([](const SeenScreen& s) { return s.snapshot.status == TranslateText(kWaitingForInit); }))
      << "it answered with its old version first: " << Describe();
  EXPECT_EQ(LastScreen().success, 1) << Describe();
  EXPECT_EQ(LastScreen().snapshot.version, VersionLine({7, 4, 18}));
}

TEST_F(VerdictTest, KeyboardThatNeverRestartsIsAFailureAfterTheWindow) {
  SimKeyboardConfig config;
  config.leaveDelayMs = 3600 * 1000;  // answers on its old version for an hour
  AddKeyboard(7, 4, 17, config);
  std::uint64_t transferEnd = 0;
  std::uint64_t resultAt = 0;
  Run([&](AppTest& t, CUpgradeDlg* screen) {
    PressButtons(t, screen);
    if (screen == nullptr) return;
    // The first tick with the transfer over and the reconnect timer running marks the start of the
    // window. Asking for the timer too keeps the time before the transfer, when nothing is running
    // either, from counting.
    if (transferEnd == 0 && TransferRunning.load() == 0 && screen->IsTimerRunning(CUpgradeDlg::ReconnectTimer)) {
      transferEnd = t.clock_.NowMs();
    }
    if (resultAt == 0 && screen->ResultShown()) resultAt = t.clock_.NowMs();
  });
  EXPECT_TRUE(AnyScreen(IsFailure)) << Describe();
  EXPECT_EQ(LastScreen().snapshot.version, VersionLine({7, 4, 17}));
  ASSERT_NE(transferEnd, 0u);
  // The margins allow for both moments being sampled by tick. If no result was ever shown,
  // resultAt stays 0, the unsigned difference wraps to a huge number and the upper bound fails.
  EXPECT_GE(resultAt - transferEnd, CUpgradeDlg::kRestartWindowMs - 1000);
  EXPECT_LE(resultAt - transferEnd, CUpgradeDlg::kRestartWindowMs + 3000);
}

// The failure names its cause; when the keyboard then comes back with the
// new firmware, the success stands alone (no failure line left under it).
TEST_F(VerdictTest, ALaterReturnWithTheNewFirmwareReplacesTheFailureAndItsCause) {
  SimKeyboardConfig config;
  config.serial = "COMES-BACK-LATE";
  config.leaveDelayMs = 3600 * 1000;  // answers on its old version for an hour
  auto keyboard = AddKeyboard(7, 4, 17, config);
  bool swapped = false;
  Run([&](AppTest& t, CUpgradeDlg* screen) {
    if (screen == nullptr || t.Screens().empty() || t.StableTicks() != 2) return;
    const SeenScreen& last = t.LastScreen();
    if (IsFailure(last) && !swapped) {
      // It restarts after all, with the new firmware.
      swapped = true;
      t.bus_.RemoveKeyboard(keyboard);
      SimKeyboardConfig upgraded;
      upgraded.serial = "COMES-BACK-LATE";
      t.AddKeyboard(7, 4, 18, upgraded);
    } else if (last.snapshot.buttonEnabled && (!IsFailure(last) || swapped) && last.finished == 0) {
      ClickFirstButton(*screen);  // UPGRADE NOW
    } else if (last.success == 1) {
      ClickFirstButton(*screen);  // EXIT
    }
  });
  ASSERT_TRUE(swapped) << Describe();
  EXPECT_TRUE(AnyScreen([](const SeenScreen& s) {
    return IsFailure(s) && s.snapshot.message == TranslateText(kFailed) + std::u16string(u"\n") +
                                                      TranslateText(kCauseOldFirmware) + u"\n" + DetailsLine();
  })) << Describe();
  EXPECT_EQ(LastScreen().success, 1) << Describe();
  EXPECT_EQ(LastScreen().snapshot.message, TranslateText(kSucceeded));
  EXPECT_EQ(LastScreen().snapshot.version, VersionLine({7, 4, 18}));
  EXPECT_TRUE(quitPending_);
}

TEST_F(VerdictTest, FaultyExchangeAfterTheReturnIsAskedAgain) {
  auto keyboard = AddKeyboard(7, 4, 17);
  bool armed = false;
  Run([&](AppTest& t, CUpgradeDlg* screen) {
    PressButtons(t, screen);
    if (!armed && !t.Screens().empty() && t.LastScreen().snapshot.status == TranslateText(kReprogramming)) {
      // After it comes back: the unlock (1), the serial (2), then the final
      // acknowledgement of command 17 (3) fails once.
      armed = true;
      // With times = 1 only the first attempt fails, so asking again succeeds; a program that
      // judged by the first answer would show the failure.
      keyboard->SetFaults({{.kind = SimFaultKind::WriteFailure, .command = 20, .exchange = 3, .times = 1}});
    }
  });
  // Shows that the fault was really set; otherwise the checks below would pass on an undisturbed
  // upgrade.
  ASSERT_TRUE(armed);
  EXPECT_FALSE(AnyScreen(IsFailure)) << Describe();
  EXPECT_EQ(LastScreen().success, 1) << Describe();
}

// ------------------------------------------------------------ one story

TEST_F(VerdictTest, ResultIsShownOnceAndNothingWritesOverIt) {
  SimKeyboardConfig config;
  // Up in its loader at once, so that its notices come while the transfer
  // watch has not yet seen the end of the transfer.
  config.comeback = {{10, kLoader}, {20, kLoader}, {5000, kSecond}};
  AddKeyboard(7, 4, 17, config);
  Run(PressButtons);
  EXPECT_EQ(LastScreen().success, 1) << Describe();
  // Everything from the first result to the end of the history must still be a result, so a late
  // notice that redraws a waiting text is caught.
  const auto first = std::find_if(Screens().begin(), Screens().end(), IsResult);
  ASSERT_NE(first, Screens().end());
  for (auto s = first; s != Screens().end(); ++s) {
    EXPECT_TRUE(IsResult(*s)) << "after the result: " << DescribeSnapshot(s->snapshot);
  }
  EXPECT_FALSE(AnyScreen([](const SeenScreen& s) {
    return s.snapshot.message == TranslateText(kSucceeded) && s.snapshot.status == TranslateText(kReprogramming);
  }));
}

// A keyboard that keeps re-enumerating its loader interface: arrivals queued
// during a 20 s wait do not each wait again.
TEST_F(VerdictTest, FlappingKeyboardWaitsAtMostOnceEveryTwentySeconds) {
  SimKeyboardConfig config;
  // Gives 240 loader arrivals, at 100, 350 and so on up to 59850 ms, before the real return at
  // 61000 ms.
  for (std::uint32_t at = 100; at <= 60000; at += 250) config.comeback.push_back({at, kLoader});
  config.comeback.push_back({61000, kSecond});
  AddKeyboard(7, 4, 17, config);
  Run(PressButtons);
  const std::vector<std::uint32_t> pauses = clock_.Pauses();
  // Counts only pauses of exactly 20000 ms, the long wait after an arrival. Shorter pauses do not
  // matter here.
  const auto waits = std::count(pauses.begin(), pauses.end(), 20000u);
  EXPECT_GE(waits, 1);
  EXPECT_LE(waits, 2) << "one wait per 20 s at most";
  EXPECT_TRUE(quitPending_) << "the program ended with EXIT";
}

// ------------------------------------------------------------ no trap

TEST_F(VerdictTest, CloseIsOfferedAfterAMinuteAndALateReturnStillShowsTheResult) {
  SimKeyboardConfig config;
  // The return at 90 s falls after close has been offered. PressButtons never uses that offer, so
  // the program is still there to show the result.
  config.comeback = {{90000, kSecond}};
  AddKeyboard(7, 4, 17, config);
  Run(PressButtons);
  EXPECT_TRUE(AnyScreen([](const SeenScreen& s) {
    return s.finished == 0 && s.snapshot.closeEnabled && !s.snapshot.buttonEnabled &&
           s.snapshot.status == TranslateText(kReprogramming);
  })) << Describe();
  EXPECT_EQ(LastScreen().success, 1) << Describe();
}

struct CloseCase {
  const char* name;
  bool duringTransfer;
  bool expectTransfer;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class WindowManagerCloseTest : public VerdictTest, public ::testing::WithParamInterface<CloseCase> {};

// Alt+F4 or the taskbar's Close: what the corner button does while it is
// offered, nothing while the transfer runs.
TEST_P(WindowManagerCloseTest, DoesWhatTheCloseButtonDoes) {
  const CloseCase& c = GetParam();
  auto keyboard = AddKeyboard(7, 4, 17);
  bool closeSent = false;
  Run([&](AppTest& t, CUpgradeDlg* screen) {
    // Once the close is sent, the ordinary user takes over, so that the result after a transfer is
    // left through EXIT and the run can end.
    if (closeSent) {
      PressButtons(t, screen);
      return;
    }
    if (screen == nullptr || t.StableTicks() < 2) return;
    if (c.duringTransfer) {
      // The close is queued behind the press, so it arrives once the
      // transfer has started and the close button is hidden.
      ClickFirstButton(*screen);
    }
    closeSent = true;
    PostMessageW(screen->m_hWnd, WM_CLOSE, 0, 0);
  });
  EXPECT_TRUE(closeSent);
  EXPECT_EQ(keyboard->Stats().headersAccepted, c.expectTransfer ? 1 : 0);
  if (c.expectTransfer) {
    EXPECT_EQ(LastScreen().success, 1) << Describe();
  }
  EXPECT_TRUE(quitPending_);
}

INSTANTIATE_TEST_SUITE_P(Close, WindowManagerCloseTest,
                         ::testing::Values(CloseCase{"OnTheOffer", false, false},
                                           CloseCase{"DuringTheTransfer", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VerdictTest, ExitIsNotDrawnPressedOnTheResult) {
  AddKeyboard(7, 4, 17);
  // Starts as TRUE so that the test fails if no result is ever seen. The button is read before
  // PressButtons clicks it in the same tick, so the test's own click is not what is measured.
  BOOL down = TRUE;
  Run([&](AppTest& t, CUpgradeDlg* screen) {
    if (screen != nullptr && screen->ResultShown() && screen->GetRecord(0) != nullptr) {
      down = screen->GetRecord(0)->button.m_down;
    }
    PressButtons(t, screen);
  });
  EXPECT_EQ(LastScreen().success, 1);
  EXPECT_FALSE(down);
}

// ------------------------------------------------------------ the waiting window

// A keyboard that opens but refuses the unlock: the main window waits for it.
SimKeyboardConfig SilentKeyboard() {
  SimKeyboardConfig config;
  // kSimForever keeps the refusal in place for the whole run, so repeated attempts do not get
  // through either.
  config.faults.push_back(SimFault{SimFaultKind::Refuse, CMD_UNLOCK, 0, SimPhase::Any, kSimForever, 4});
  return config;
}

HWND WaitingWindow() {
  CWnd* main = AfxGetMainWnd();
  // The main window may not exist yet, may have no handle, or may be hidden behind a dialog's
  // turn; only a visible one counts as waiting.
  if (main == nullptr || main->m_hWnd == nullptr || !IsWindowVisible(main->m_hWnd)) return nullptr;
  return main->m_hWnd;
}

// The waiting window is drawn as the screens are: the skin's 500 x 353
// background, its title and close button (the top of the not-found screen,
// pixel for pixel), then what happened and what to do, in the user's
// language; its close button ends the program.
class WaitingWindowTest : public VerdictTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(WaitingWindowTest, IsDrawnLikeTheScreensAndItsCloseButtonEndsTheProgram) {
  CurrentLanguage = GetParam();
  Surface notFound;
  Run([&](AppTest& t, CUpgradeDlg* screen) {
    if (screen == nullptr || t.StableTicks() != 2) return;
    EXPECT_TRUE(CopyWindowPixels(screen->m_hWnd, &notFound));
    ClickFirstButton(*screen);
  });
  ASSERT_EQ(notFound.width(), 500);

  AddKeyboard(7, 4, 17, SilentKeyboard());
  Surface waiting;
  bool clicked = false;
  std::u16string texts[4];
  Run([&](AppTest&, CUpgradeDlg*) {
    HWND window = WaitingWindow();
    if (window == nullptr || clicked) return;
    ASSERT_TRUE(CopyWindowPixels(window, &waiting));
    auto* main = dynamic_cast<CFlashUpgradeDlg*>(AfxGetMainWnd());
    ASSERT_NE(main, nullptr);
    for (int i = 0; i < 4; ++i) texts[i] = main->WaitingText(i) != nullptr ? main->WaitingText(i) : u"";
    const std::string name = std::string(FU_SCREENS_DIR) + "/waiting-window-" + std::to_string(GetParam()) + ".png";
    EXPECT_TRUE(SaveWindowPng(window, name));
    // The corner button, as a user presses it.
    clicked = SimulatePointer(window, PointerAction::Move, 485, 12) &&
              SimulatePointer(window, PointerAction::LeftDown, 485, 12) &&
              SimulatePointer(window, PointerAction::LeftUp, 485, 12);
  });
  ASSERT_TRUE(clicked);
  EXPECT_TRUE(quitPending_) << "the close button ended the program";
  EXPECT_TRUE(Screens().size() == 1) << "no screen of its own:\n" << Describe();

  ASSERT_EQ(waiting.width(), 500);
  ASSERT_EQ(waiting.height(), 353);
  int differing = 0;
  for (int y = 0; y < 130; ++y) {
    for (int x = 0; x < 500; ++x) differing += waiting.data()[y * 500 + x] != notFound.data()[y * 500 + x];
  }
  EXPECT_EQ(differing, 0) << "the background, title and close button are the screens'";
  EXPECT_EQ(texts[0], TranslateText(kSilentLine));
  EXPECT_EQ(texts[1], TranslateText(u"\n\nFIRMWARE UPGRADE ") + FormatVersion(kPackageVersion));
  EXPECT_EQ(texts[3], TranslateText(kSilentMessage));
  if (GetParam() == 2052) {
    for (const std::u16string& text : texts) EXPECT_FALSE(HasEnglishSentence(text)) << Utf16ToUtf8(text);
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, WaitingWindowTest, ::testing::Values(1033u, 2052u),
                         [](const auto& info) { return info.param == 2052 ? "Chinese" : "English"; });

// A start-up whose keyboard takes more than a second to answer shows the
// looking screen (from the presence's thread: the UI thread waits on the
// keyboard), which answers for the running copy, until the screen shows.
TEST_F(VerdictTest, ASlowDetectionShowsTheLookingScreenUntilTheScreenShows) {
  AddKeyboard(7, 4, 17);
  RecordingBackend recorder(bus_);
  HWND looking = nullptr;
  LRESULT answer = 0;
  std::u16string status;
  Surface picture;
  recorder.interceptRead = [&](int, std::uint8_t*, DWORD*) {
    if (AfxGetMainWnd() != nullptr || looking != nullptr) return false;
    clock_.Advance(1500);  // the keyboard takes its time
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (looking == nullptr && std::chrono::steady_clock::now() < until) {
      HWND titled = FindWindowW(nullptr, kMainWindowTitle);
      if (titled != nullptr && IsWindowVisible(titled) &&
          dynamic_cast<CUpgradeDlg*>(CWnd::FromHandlePermanent(titled)) == nullptr) {
        looking = titled;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    if (looking == nullptr) return false;
    answer = SendMessageW(looking, kInstanceQuestion, 0, 0);
    if (auto* box = dynamic_cast<CBitmapMessageBox*>(CWnd::FromHandlePermanent(looking))) {
      status = box->GetTextSlot(2).text.load();
    }
    EXPECT_TRUE(CopyWindowPixels(looking, &picture));
    EXPECT_TRUE(SaveWindowPng(looking, std::string(FU_SCREENS_DIR) + "/looking-screen.png"));
    return false;
  };
  SetHidBackend(&recorder);
  bool goneWhenSettled = false;
  Run([&](AppTest& t, CUpgradeDlg* screen) {
    if (screen != nullptr && t.StableTicks() == 2 && !t.LastScreen().snapshot.buttonEnabled) return;
    if (screen != nullptr && t.StableTicks() == 2) {
      goneWhenSettled = looking != nullptr && !IsWindow(looking);
      ClickCloseButton(*screen);
    }
  });
  SetHidBackend(&bus_);
  ASSERT_NE(looking, nullptr) << "the looking screen did not show";
  EXPECT_EQ(answer, kInstanceAnswer);
  EXPECT_EQ(status, TranslateText(kLookingStatus));
  ASSERT_EQ(picture.width(), 500);
  ASSERT_EQ(picture.height(), 353);
  // Its status is drawn in the screens' red where they draw it.
  int red = 0;
  for (int y = 132; y < 160; ++y) {
    for (int x = 25; x < 300; ++x) red += picture.data()[y * 500 + x] == 0xE50040u;
  }
  EXPECT_GT(red, 50) << "the status line is drawn";
  EXPECT_TRUE(goneWhenSettled) << "the screen replaced it";
  ASSERT_FALSE(Screens().empty());
  EXPECT_EQ(Screens()[0].snapshot.version, VersionLine({7, 4, 17})) << "the offer is the first screen";
}

TEST_F(VerdictTest, WaitingWindowAnswersAsARunningCopyAndReactsToEitherIdentity) {
  auto silent = AddKeyboard(7, 4, 17, SilentKeyboard());
  LRESULT answer = 0;
  int step = 0;
  Run([&](AppTest& t, CUpgradeDlg* screen) {
    if (step == 0 && WaitingWindow() != nullptr) {
      step = 1;
      HWND titled = FindWindowW(nullptr, kMainWindowTitle);
      // SendMessageW returns the window's own reply, so the question is settled before the
      // keyboard is swapped below.
      answer = titled != nullptr ? SendMessageW(titled, kInstanceQuestion, 0, 0) : 0;
      // The user plugs the keyboard in again, now as 3d18:25e0.
      t.bus_.RemoveKeyboard(silent);
      SimKeyboardConfig primary;
      primary.identity = kPrimary;
      t.AddKeyboard(7, 4, 18, primary);
    }
    if (screen != nullptr && step == 1) PressButtons(t, screen);
  });
  EXPECT_EQ(answer, kInstanceAnswer);
  // Stops the test here, because the next line indexes the first screen.
  ASSERT_FALSE(Screens().empty()) << "the arrival of 3d18:25e0 ran the detection";
  EXPECT_EQ(Screens()[0].snapshot.version, VersionLine({7, 4, 18}));
  EXPECT_TRUE(quitPending_);
}

TEST_F(VerdictTest, WindowManagerCloseEndsTheWaitingWindow) {
  AddKeyboard(7, 4, 17, SilentKeyboard());
  bool closed = false;
  Run([&](AppTest&, CUpgradeDlg*) {
    if (!closed && WaitingWindow() != nullptr) {
      closed = true;
      PostMessageW(WaitingWindow(), WM_CLOSE, 0, 0);
    }
  });
  EXPECT_TRUE(closed);
  // The refused unlock must not have led to any upgrade screen before the close.
  EXPECT_TRUE(Screens().empty());
}

TEST_F(VerdictTest, FirstDetectionCarriesTheTitleForStartingCopies) {
  AddKeyboard(7, 4, 18);
  RecordingBackend recorder(bus_);
  std::vector<LRESULT> answers;
  // Asks the question from within a device read, the one point where the test gets control while
  // detection is still running. Three answers are enough, and false is returned each time.
  recorder.interceptRead = [&](int, std::uint8_t*, DWORD*) {
    if (AfxGetMainWnd() == nullptr && answers.size() < 3) {  // still inside the first detection
      HWND titled = FindWindowW(nullptr, kMainWindowTitle);
      answers.push_back(titled != nullptr ? SendMessageW(titled, kInstanceQuestion, 0, 0) : 0);
    }
    return false;
  };
  SetHidBackend(&recorder);
  Run(PressButtons);
  // The recorder is a local object, so the bus is put back before it goes out of scope.
  SetHidBackend(&bus_);
  // Without an answer the loop below would check nothing and pass.
  ASSERT_FALSE(answers.empty());
  for (LRESULT a : answers) EXPECT_EQ(a, kInstanceAnswer);
  EXPECT_EQ(FindWindowW(nullptr, kMainWindowTitle), nullptr) << "nothing left behind";
}

TEST_F(VerdictTest, SecondCopyStepsAsideWhileTheFirstWaitsForASilentKeyboard) {
  AddKeyboard(7, 4, 17, SilentKeyboard());
  testenv::ChildProcess child;
  bool started = false;
  bool ended = false;
  const std::string output = std::string(FU_SCREENS_DIR) + "/second-copy-waiting.txt";
  std::chrono::steady_clock::time_point since;
  Run([&](AppTest&, CUpgradeDlg*) {
    HWND waiting = WaitingWindow();
    // The child is polled once per tick instead of waited for, so this copy's message loop keeps
    // running and its window can respond.
    if (waiting == nullptr || ended) return;
    if (!started) {
      started = true;
      std::filesystem::create_directories(FU_SCREENS_DIR);
      if (!child.Start(FU_FLASH_UPGRADE, {}, {"FLASHUPGRADE_HID=sim", "FLASHUPGRADE_PRESENTER=headless"},
                       {"FLASHUPGRADE_"}, output)) {
        ended = true;
        // If the child cannot be started, the waiting window still has to be closed, or Run would
        // not come back to report it.
        PostMessageW(waiting, WM_CLOSE, 0, 0);
        return;
      }
      // Real time, since the child is a separate process that the test's own clock does not drive.
      since = std::chrono::steady_clock::now();
      return;
    }
    if (child.Poll() || std::chrono::steady_clock::now() - since > std::chrono::seconds(60)) {
      // After 60 seconds the child is killed so that the test ends; the check on Exited() below
      // then reports it.
      if (!child.Exited()) child.Kill();
      ended = true;
      PostMessageW(waiting, WM_CLOSE, 0, 0);
    }
  });
  ASSERT_TRUE(child.Started());
  ASSERT_TRUE(child.Exited()) << "the second copy had to be killed";
  EXPECT_EQ(child.ExitCode(), 0);
  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
  // The child's output must contain no screen heading, which shows that it left without opening a
  // dialog of its own.
  EXPECT_EQ(text.str().find("== Screen"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace fu::test
