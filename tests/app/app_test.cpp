// The program end to end against the simulated keyboard: start-up, the
// three screens, the upgrade with its worker, reprogramming and the result.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/flash_upgrade_dlg.h"
#include "engine/history.h"
#include "upgrade/screen_texts.h"
#include "firmware/version.h"
#include "app_test_support.h"
#include "platform/debug.h"
#include "platform/utf.h"
#include "test_env.h"

namespace {
// The initialiser runs before main, so the environment is registered before a test starts. The
// constant exists only to make that call happen. googletest takes ownership of the object, so
// nothing here may delete it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new fu::test::HeadlessEnvironment);
}  // namespace

namespace fu::test {
namespace {

// The untranslated wording, which the tests pass through T before they compare it. The comparison
// is exact, so the space before the second line break and the one carriage return are part of the
// expected text.
constexpr const char16_t* kOfferMessage =
    u"With this upgrade package your product\ncan be updated to the latest firmware. \nOnce the upgrade is started, "
    u"it cannot be cancelled or reversed.\r\nUse at your own Risk.";
constexpr const char16_t* kFailedMessage =
    u"\n\nFirmware upgrade was NOT successful!\nPlease restart the application and try again.";
constexpr const char16_t* kSucceededMessage = u"\n\nFirmware upgrade was successful!";

// Translates when called, not when the program loads, so the expected text follows the language in
// force at that moment. The version is appended directly because the translated text already ends
// with the gap: 7.4.17 gives the last line "Version 7.4.17" in English.
std::u16string VersionLine(const FirmwareVersion& v) {
  return std::u16string(TranslateText(u"Your TX PANEL 6.0\r\nis currently on\r\nVersion ")) + FormatVersion(v);
}
// Takes the number from the package constant, so these expectations move with the package version.
// The Chinese test and the command-line test spell out 7.4.18 and have to be edited by hand.
std::u16string TitleLine() {
  return std::u16string(TranslateText(u"\n\nFIRMWARE UPGRADE ")) + FormatVersion(kPackageVersion);
}

// The user: presses the first button of a settled screen once it is enabled.
void PressButtons(AppTest& t, CUpgradeDlg* screen) {
  // The null check comes first because a tick can arrive without a screen. The count is compared
  // for equality, so ticks at 3 and above press nothing; a button that is still disabled when the
  // count is 2 is not pressed in that stretch.
  if (screen != nullptr && t.StableTicks() == 2 && t.LastScreen().snapshot.buttonEnabled) ClickFirstButton(*screen);
}

// A user who gives up after a minute on a screen without an enabled button.
void PressButtonsOrQuit(AppTest& t, CUpgradeDlg* screen) {
  PressButtons(t, screen);
  // Ends the message loop where no button will ever become usable, as with a keyboard that never
  // returns; without it such a run would not finish. Counts 2 and 600 cannot meet in one tick, so
  // a tick either presses or quits.
  if (screen != nullptr && t.StableTicks() == 600 && !t.LastScreen().snapshot.buttonEnabled) PostQuitMessage(0);
}

// ------------------------------------------------------------ the three screens

struct FormCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, as googletest demands.
  const char* name;
  // False runs with no keyboard on the bus; the version of such a case is then not used.
  bool keyboard;
  FirmwareVersion version;
  // True when the upgrade offer is expected. It also picks the way out: the offer is left with the
  // close button, the other forms with their first button.
  bool offer;
  bool accessDenied = false;  // the keyboard is there, this user may not open it
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// FormCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

// The parameter comes in through WithParamInterface because AppTest already brings the googletest
// base class; TestWithParam would add that base a second time.
class ScreenFormTest : public AppTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(ScreenFormTest, ShowsTheFormForTheKeyboardAndEndsWithItsButton) {
  const FormCase& c = GetParam();
  // Stays null for the case without a keyboard. The checks below dereference it only in branches
  // reached after c.keyboard was found true.
  std::shared_ptr<SimKeyboard> keyboard;
  SimKeyboardConfig config;
  config.accessDenied = c.accessDenied;
  if (c.keyboard) keyboard = AddKeyboard(c.version.major, c.version.minor, c.version.patch, config);
  // The condition below holds on every tick from the second stable one onward, so this flag is
  // what limits the run to a single click.
  bool pressed = false;
  EXPECT_FALSE(RunProgram([&](AppTest& t, CUpgradeDlg* screen) {
    // The offer is left with the close button: no upgrade starts.
    if (screen == nullptr || pressed || t.StableTicks() < 2) return;
    pressed = true;
    if (c.offer) {
      ClickCloseButton(*screen);
    } else {
      ClickFirstButton(*screen);
    }
  }));
  EXPECT_TRUE(quitPending_) << "the program ends";
  // Stops the test when the count is wrong, because the next line indexes the list and an empty
  // one would be read out of bounds.
  ASSERT_EQ(Screens().size(), 1u);
  const ScreenSnapshot& s = Screens()[0].snapshot;
  EXPECT_EQ(s.title, TitleLine());
  EXPECT_TRUE(s.buttonEnabled);
  EXPECT_TRUE(s.closeEnabled);
  EXPECT_FALSE(s.progressShown);
  EXPECT_EQ(s.background, 648);
  // The order of these branches matters. The NoPermission case has a keyboard and an older version
  // but offer is false, so without the accessDenied branch ahead of the others it would be
  // compared with the up-to-date form.
  if (!c.keyboard) {
    EXPECT_EQ(s.version, T(u"TX PANEL 6.0\r\n\r\nNot Found !"));
    EXPECT_EQ(s.status, T(u""));
    EXPECT_EQ(s.message, T(u"Your Product can not be Upgraded to the\nlatest Firmware included in this Upgrade\n"
                           u"package. There is no supported product\nconnected to your system\nPress Exit button "
                           u"to exit.") +
                             u"\n" + T(kNotFoundHint))
        << "what to check, under the message";
    EXPECT_EQ(s.button, T(u"EXIT"));
    EXPECT_EQ(s.progressMaximum, 575);
  } else if (c.accessDenied) {
    EXPECT_EQ(s.version, T(kNoAccessLine)) << "not \"not found\": the keyboard is there";
    EXPECT_EQ(s.status, T(u""));
    EXPECT_EQ(s.message, T(kNoAccessMessage));
    EXPECT_EQ(s.button, T(u"EXIT"));
    EXPECT_EQ(keyboard->Stats().framesReceived, 0) << "nothing reached the keyboard";
  } else if (c.offer) {
    EXPECT_EQ(s.version, VersionLine(c.version));
    EXPECT_EQ(s.message, T(kOfferMessage));
    EXPECT_EQ(s.button, T(u"UPGRADE NOW"));
    EXPECT_EQ(s.progressMaximum, 575);
    EXPECT_EQ(keyboard->Stats().headersAccepted, 0) << "closing the offer starts nothing";
  } else {
    EXPECT_EQ(s.version, VersionLine(c.version));
    EXPECT_EQ(s.button, T(u"EXIT"));
    EXPECT_EQ(s.progressMaximum, 0) << "no progress range on the up-to-date form";
    EXPECT_EQ(s.message, T(u"Your Product can not be Upgraded.\nYou already have the latest Firmware or newer than\n"
                           u"included in this Upgrade Package.\nPress Exit button to Exit"));
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, ScreenFormTest,
                         ::testing::Values(FormCase{"NoKeyboard", false, {}, false},
                                           FormCase{"Current", true, {7, 4, 18}, false},
                                           FormCase{"Newer", true, {7, 5, 0}, false},
                                           FormCase{"Older", true, {7, 4, 17}, true},
                                           FormCase{"MuchOlder", true, {6, 255, 255}, true},
                                           FormCase{"NoPermission", true, {7, 4, 17}, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The keyboard is up to date, so no upgrade adds commands of its own and the counts come from the
// two detections alone. Reading them with at() makes a command that was never sent throw, which
// also fails the test.
TEST_F(AppTest, BothStartUpDetectionsSendUnlockVersionAndSerial) {
  auto keyboard = AddKeyboard(7, 4, 18);
  RunProgram(PressButtons);
  const SimKeyboardStats stats = keyboard->Stats();
  EXPECT_EQ(stats.commands.at(CMD_UNLOCK), 2);
  EXPECT_EQ(stats.commands.at(CMD_GET_INFO), 2);
  EXPECT_EQ(stats.commands.at(CMD_READ_SERIAL), 2);
  EXPECT_EQ(Screens().size(), 1u) << "the second detection's screen ends before it shows" << Describe();
}

TEST_F(AppTest, ChineseLocaleShowsEveryTextInChinese) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows the user's language is the system's, not the locale environment's";
#endif
  // LC_ALL and LC_MESSAGES take precedence over LANG, so both are overridden as well; otherwise a
  // value in the environment of whoever runs the tests could choose the language.
  testenv::ScopedEnv lang("LANG", "zh_CN.UTF-8");
  testenv::ScopedEnv all("LC_ALL", nullptr);
  testenv::ScopedEnv messages("LC_MESSAGES", nullptr);
  AddKeyboard(7, 4, 17);
  bool closed = false;
  RunProgram([&](AppTest& t, CUpgradeDlg* screen) {
    if (screen != nullptr && !closed && t.StableTicks() >= 2) {
      closed = true;
      ClickCloseButton(*screen);
    }
  });
  ASSERT_EQ(CurrentLanguage, 4u);
  ASSERT_FALSE(Screens().empty());
  const ScreenSnapshot& s = Screens()[0].snapshot;
  // These three expectations are written out instead of going through T. With T on both sides the
  // comparison would still pass if the translation were absent and both came back in English.
  EXPECT_EQ(s.button, u"点击升级");
  EXPECT_EQ(s.title, u"\n\n固件升级 7.4.18");
  EXPECT_EQ(s.version, u"您的 NV 3R\r\n正在使用\r\n版本 7.4.17");
  EXPECT_EQ(s.message, T(kOfferMessage));
  // Closes the gap left by the line above, where both sides could be the same English text.
  EXPECT_NE(s.message, kOfferMessage) << "the warning is translated too";
}

// Under a Chinese language every screen the program walks through is in
// Chinese: no line holds an English sentence (names such as "NV 3R" or
// "flash-upgrade-cli history" stay).
struct ChineseCase {
  const char* name;
  bool keyboard;
  // Adjusts the simulated keyboard before it is added. It may be null only where keyboard is
  // false, because calling an empty std::function throws.
  std::function<void(SimKeyboardConfig&)> setUp;
};

void PrintTo(const ChineseCase& c, std::ostream* os) { *os << c.name; }

class ChineseScreenTest : public AppTest, public ::testing::WithParamInterface<ChineseCase> {};

TEST_P(ChineseScreenTest, NoScreenHoldsAnEnglishSentence) {
  const ChineseCase& c = GetParam();
  if (c.keyboard) {
    SimKeyboardConfig config;
    c.setUp(config);
    AddKeyboard(7, 4, 17, config);
  }
  // Set before the run, which is expected to reduce it to the primary language: 2052 is 2 * 1024 +
  // 4, and the low ten bits of a Windows language identifier hold the primary language, here 4.
  CurrentLanguage = 2052;
  // The variant that can quit is needed because the NeverComesBack case ends on a screen whose
  // button stays disabled.
  RunProgram(PressButtonsOrQuit);
  ASSERT_EQ(CurrentLanguage, 4u);
  ASSERT_FALSE(Screens().empty());
  // Goes through every recorded screen, not just the last, so an English sentence that showed only
  // briefly is caught too.
  for (const SeenScreen& seen : Screens()) {
    const ScreenSnapshot& s = seen.snapshot;
    for (const std::u16string* text : {&s.title, &s.version, &s.status, &s.message, &s.button}) {
      EXPECT_FALSE(HasEnglishSentence(*text)) << DescribeSnapshot(s);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ChineseScreenTest,
    ::testing::Values(ChineseCase{"UpgradeToSuccess", true, [](SimKeyboardConfig&) {}},
                      ChineseCase{"RestartsLate", true, [](SimKeyboardConfig& c) { c.leaveDelayMs = 4000; }},
                      ChineseCase{"BlockRefused",
                                  true,
                                  [](SimKeyboardConfig& c) {
                                    // The third value is an exchange number, not a block number:
                                    // block k travels in exchange 5 + k, so block 40 is exchange
                                    // 45. The refusal repeats without end, so sending the block
                                    // again does not get past it.
                                    c.faults.push_back(SimFault{SimFaultKind::Refuse, CMD_TRANSFER_BLOCK, 5 + 40,
                                                                SimPhase::Any, kSimForever, kSimStatusBadBlock});
                                  }},
                      ChineseCase{"NeverComesBack", true, [](SimKeyboardConfig& c) { c.neverComesBack = true; }},
                      ChineseCase{"NoPermission", true, [](SimKeyboardConfig& c) { c.accessDenied = true; }},
                      ChineseCase{"NoKeyboard", false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ the upgrade

TEST_F(AppTest, UpgradeRunsFromTheOfferToSuccess) {
  auto keyboard = AddKeyboard(7, 4, 17);
  RunProgram(PressButtons);
  // Four is the least the walk can give: offer, transfer, reprogramming and result. More are
  // allowed, since a stage may be recorded more than once.
  ASSERT_GE(Screens().size(), 4u);
  EXPECT_EQ(Screens()[0].snapshot.button, T(u"UPGRADE NOW"));
  // Searches the whole list because the position of this stage in it is not fixed. All conditions
  // must hold on the same screen: a match spread over several would not prove that both ways out
  // were disabled while the bar was shown.
  EXPECT_TRUE(AnyScreen([](const SeenScreen& s) {
    return s.snapshot.background == 667 && s.snapshot.status == T(u"Transfer in progress ...") &&
           s.snapshot.progressShown && !s.snapshot.buttonEnabled && !s.snapshot.closeEnabled &&
           s.snapshot.version.empty();
  })) << "transferring";
  EXPECT_TRUE(AnyScreen([](const SeenScreen& s) {
    return s.snapshot.status == T(u"Transfer completed. Reprogramming the device now.\r\n") && !s.snapshot.closeEnabled;
  })) << "reprogramming";
  const SeenScreen& result = LastScreen();
  EXPECT_EQ(result.success, 1) << Describe();
  EXPECT_EQ(result.snapshot.background, 648);
  EXPECT_EQ(result.snapshot.version, VersionLine({7, 4, 18}));
  EXPECT_EQ(result.snapshot.message, T(kSucceededMessage));
  // The result carries a single space here, not the empty text of the forms without an upgrade.
  EXPECT_EQ(result.snapshot.status, u" ");
  EXPECT_EQ(result.snapshot.button, T(u"EXIT"));
  EXPECT_TRUE(result.snapshot.buttonEnabled);
  EXPECT_FALSE(result.snapshot.progressShown);
  EXPECT_EQ(result.snapshot.progress, result.snapshot.progressMaximum) << "every block stepped the bar";

  const SimKeyboardStats stats = keyboard->Stats();
  EXPECT_EQ(stats.reprograms, 1) << "headers " << stats.headersAccepted << " blocks " << stats.blocksAccepted
                                 << " detaches " << stats.detaches << " attaches " << stats.attaches
                                 << " outcome " << static_cast<int>(stats.lastTransfer);
  // Receives major, minor and patch in that order, so index 2 is the patch number, which was 17
  // before the run.
  std::uint8_t firmware[3];
  keyboard->Firmware(firmware);
  EXPECT_EQ(firmware[2], 18);
  EXPECT_EQ(keyboard->Stats().lastTransfer, SimTransferOutcome::Sound);
  // Back at zero, so no transfer worker is still counted as running once the program has ended.
  EXPECT_EQ(TransferRunning.load(), 0);
  EXPECT_TRUE(quitPending_);
}

// The window program keeps the history of its upgrades like the command
// line: what it began, and how it ended.
TEST_F(AppTest, EveryUpgradeOfTheWindowGoesIntoTheHistory) {
  // The two keyboards differ in serial so that each history record can be matched to its run. Here
  // the fault is given by block number with named members, and the members left out keep their
  // defaults.
  SimKeyboardConfig refusing;
  refusing.serial = "REFUSES-BLOCK-3";
  refusing.faults = {{.kind = SimFaultKind::Refuse, .command = CMD_TRANSFER_BLOCK, .block = 3}};
  auto first = AddKeyboard(7, 4, 17, refusing);
  RunProgram(PressButtons);
  // Taken off the bus before the second run, so that run can only find the sound keyboard.
  bus_.RemoveKeyboard(first);
  SimKeyboardConfig sound;
  sound.serial = "UPGRADES";
  AddKeyboard(7, 4, 17, sound);
  RunProgram(PressButtons);

  const HistoryContents history = ReadHistory();
  // Must stop the test on a wrong count, since both records are indexed below. They are expected
  // in the order of the runs, the failure first.
  ASSERT_EQ(history.records.size(), 2u);
  const Json& failed = history.records[0];
  EXPECT_EQ(failed["program"], "flash-upgrade");
  EXPECT_EQ(failed["serial"], "REFUSES-BLOCK-3");
  EXPECT_EQ(failed["result"], "failure");
  EXPECT_EQ(failed["stage"], "block");
  EXPECT_EQ(failed["failure"]["block"], 3);
  const Json& upgraded = history.records[1];
  EXPECT_EQ(upgraded["result"], "success");
  EXPECT_EQ(upgraded["version_before"], "7.4.17");
  EXPECT_EQ(upgraded["version_after"], "7.4.18");
  EXPECT_EQ(upgraded["simulated"], true);
}

// The debug channel names what each screen has drawn, once per change (the
// tests that run the real program through a system's HID stack read its
// screens there).
TEST_F(AppTest, TheDebugChannelNamesEachScreenAsItIsDrawn) {
  std::vector<std::string> reports;
  // The sink keeps a reference to the local list, so it has to be taken out again before the test
  // returns. Each text is copied into a string because a view need not outlive the call.
  SetDebugSink([&](std::string_view text) {
    // The screens' (the looking screen of a slow start-up names itself apart).
    if (text.rfind("FlashUpgrade shows screen: ", 0) == 0) reports.emplace_back(text);
  });
  AddKeyboard(7, 4, 17);
  RunProgram(PressButtons);
  SetDebugSink(nullptr);

  // Rebuilds the channel's escaping, which keeps a report on one line: a carriage return and line
  // feed become the four characters \r\n. Working byte by byte on UTF-8 is sound because these
  // characters are ASCII and never occur inside a multi-byte sequence.
  const auto escaped = [](const std::u16string& text) {
    std::string out;
    for (char c : Utf16ToUtf8(text)) {
      if (c == '\r') out += "\\r";
      else if (c == '\n') out += "\\n";
      else if (c == '"' || c == '\\') out += std::string("\\") + c;
      else out += c;
    }
    return out;
  };
  // The button text is not part of a report, so two screens that differ only there give the same
  // line.
  const auto line = [&](const ScreenSnapshot& s) {
    return "FlashUpgrade shows screen: title=\"" + escaped(s.title) + "\" version=\"" + escaped(s.version) +
           "\" status=\"" + escaped(s.status) + "\" message=\"" + escaped(s.message) + "\"\n";
  };
  ASSERT_GE(reports.size(), 4u) << Describe();
  EXPECT_EQ(reports.front(), line(Screens().front().snapshot));
  EXPECT_EQ(reports.back(), line(LastScreen().snapshot));
  const std::string transfer = "status=\"" + escaped(T(u"Transfer in progress ...")) + "\"";
  EXPECT_TRUE(std::any_of(reports.begin(), reports.end(),
                          [&](const std::string& r) { return r.find(transfer) != std::string::npos; }));
  // Compares neighbours only: a text may come back later, but the same report twice in a row would
  // mean it was sent without a change.
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_NE(reports[i], reports[i - 1]) << i;
}

// The failure text, then the line that names the cause, then where the
// details are.
std::u16string FailureMessage(const std::u16string& cause) {
  // Each part is joined with one line break, so the cause stands directly under the failure text
  // and the pointer to the details comes last.
  return AppTest::T(kFailedMessage) + u"\n" + cause + u"\n" + DetailsLine();
}

// Fills the two placeholders, giving for example block "40" of "504". Each is searched for
// separately, so a translation may put them in either order. If one is absent, find returns npos
// and replace throws, so the test fails instead of comparing a wrong line.
std::u16string BlockRefused(const char* block, const char* blocks) {
  std::u16string line = AppTest::T(kCauseBlockRefused);
  line.replace(line.find(u"%1"), 2, Utf8ToUtf16(block));
  line.replace(line.find(u"%2"), 2, Utf8ToUtf16(blocks));
  return line;
}

struct FailureCase {
  const char* name;
  // Runs on the configuration before the keyboard is added, so the fault is in place from the
  // first exchange.
  std::function<void(SimKeyboardConfig&)> setUp;
  // The cause line under the failure; empty: no result, the keyboard never
  // returns.
  std::function<std::u16string()> cause;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class UpgradeFailureTest : public AppTest, public ::testing::WithParamInterface<FailureCase> {};

// One body serves two endings. A case with a cause must finish with a result, while the case
// without one must still be waiting for the keyboard when the simulated user gives up.
TEST_P(UpgradeFailureTest, ShowsTheFailureWithItsCauseAndTheKeyboardsVersion) {
  const FailureCase& c = GetParam();
  SimKeyboardConfig config;
  c.setUp(config);
  auto keyboard = AddKeyboard(7, 4, 17, config);
  RunProgram(PressButtonsOrQuit);
  const SeenScreen& last = LastScreen();
  // Called after the run, not stored as text in the table, because the table is built before the
  // tests start and the wording has to be translated in the language the program used.
  const std::u16string cause = c.cause();
  if (cause.empty()) {
    EXPECT_EQ(last.finished, 0);
    EXPECT_TRUE(last.reconnectTimer) << "still polling";
    EXPECT_FALSE(last.snapshot.buttonEnabled);
    // Only the close button opens up here; the main button stays disabled, which is why the run
    // has to be ended by the quit message.
    EXPECT_TRUE(last.snapshot.closeEnabled) << "after a minute the user may leave";
    EXPECT_EQ(last.snapshot.status, T(u"Transfer completed. Reprogramming the device now.\r\n"));
    // ... and is told so, and where the details are.
    EXPECT_EQ(last.snapshot.message, T(u"Do Not Disconnect your Device !\nAfter Reprogramming your Device is "
                                       u"complete,\nyour Device will restart automatically") +
                                         u"\n" + T(kNotBackYet) + u"\n" + DetailsLine());
    return;
  }
  EXPECT_EQ(last.finished, 1);
  EXPECT_EQ(last.success, 0);
  EXPECT_EQ(last.snapshot.message, FailureMessage(cause)) << Describe();
  // The transfer screen shows no version, so the failure screen has to put it back. This holds
  // even for the keyboard that was unplugged and can no longer be asked.
  EXPECT_EQ(last.snapshot.version, VersionLine({7, 4, 17})) << "the version the keyboard still runs";
  EXPECT_EQ(last.snapshot.button, T(u"EXIT"));
  EXPECT_TRUE(last.snapshot.buttonEnabled);
  EXPECT_TRUE(last.snapshot.closeEnabled);
}

// Exchanges 1-3 are the detection, 4 the header, 5 + k block k. The
// stand-in image of model 5 goes in 504 blocks.
INSTANTIATE_TEST_SUITE_P(
    Failures, UpgradeFailureTest,
    ::testing::Values(
        FailureCase{"HeaderRefused",
                    [](SimKeyboardConfig& c) {
                      c.faults.push_back(SimFault{SimFaultKind::Refuse, CMD_TRANSFER_BEGIN, 0, SimPhase::Any,
                                                  kSimForever, kSimStatusBadHeader});
                    },
                    [] { return AppTest::T(kCauseHeaderRefused); }},
        FailureCase{"BlockFails",
                    [](SimKeyboardConfig& c) {
                      // Block 40 is refused every time it is sent.
                      c.faults.push_back(SimFault{SimFaultKind::Refuse, CMD_TRANSFER_BLOCK, 5 + 40, SimPhase::Any,
                                                  kSimForever, kSimStatusBadBlock});
                    },
                    [] { return BlockRefused("40", "504"); }},
        FailureCase{"UnpluggedDuringTheTransfer", [](SimKeyboardConfig& c) { c.vanishAtBlock = 100; },
                    [] { return AppTest::T(kCauseDisconnected); }},
        FailureCase{"NoImageForItsModel", [](SimKeyboardConfig& c) { c.modelCode = 99; },
                    [] { return AppTest::T(kCauseNoImage); }},
        FailureCase{"ComesBackWithOldVersion", [](SimKeyboardConfig& c) { c.comesBackWithOldVersion = true; },
                    [] { return AppTest::T(kCauseOldFirmware); }},
        FailureCase{"NeverComesBack", [](SimKeyboardConfig& c) { c.neverComesBack = true; },
                    [] { return std::u16string(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppTest, WorkerThatCannotStartShowsTheFailure) {
  auto keyboard = AddKeyboard(7, 4, 17);
  // Has to come before the run, as it arms the failure for the next start of a worker.
  CUpgradeDlg::FailNextWorkerStartForTesting();
  RunProgram(PressButtons);
  const SeenScreen& last = LastScreen();
  EXPECT_EQ(last.finished, 1);
  EXPECT_EQ(last.snapshot.message, FailureMessage(T(kCauseNotStarted)));
  EXPECT_EQ(last.snapshot.version, VersionLine({7, 4, 17}));
  // A worker that never started must not stay counted as running.
  EXPECT_EQ(TransferRunning.load(), 0);
  // Uses count() because the command is expected to be missing from the map, where at() would
  // throw.
  EXPECT_EQ(keyboard->Stats().commands.count(CMD_TRANSFER_BEGIN), 0u) << "nothing was sent";
  EXPECT_TRUE(quitPending_) << "EXIT ended the program";
}

// The callback plays the user's hands. It removes the old keyboard when the screen asks for that,
// and connects one with 7.4.18 some time after the second prompt. The old keyboard refuses every
// transfer header, and the run is still expected to reach both prompts and succeed.
TEST_F(AppTest, ManualReplugAsksToUnplugThenToConnectThenSucceeds) {
  SimKeyboardConfig config;
  config.faults.push_back(
      SimFault{SimFaultKind::Refuse, CMD_TRANSFER_BEGIN, 0, SimPhase::Any, kSimForever, kSimStatusBadHeader});
  auto old = AddKeyboard(1, 3, 7, config);
  // Counts only ticks that show the connect prompt, since the increment is evaluated after the
  // text has matched. The new keyboard arrives on the 50th, so the program first polls for a while
  // with nothing connected, and the equality adds it just once.
  int connectTicks = 0;
  RunProgram([&](AppTest& t, CUpgradeDlg* screen) {
    PressButtons(t, screen);
    if (screen == nullptr || t.Screens().empty()) return;
    const std::u16string& status = t.LastScreen().snapshot.status;
    if (status == T(u"Transfer completed. Please unplug the device now.\r\n") && old) {
      t.bus_.RemoveKeyboard(old);
      // Clearing the pointer makes the removal happen once, although the unplug prompt can stay on
      // screen for further ticks.
      old.reset();
    } else if (status == T(u"Please connect the Device now.\r\n") && ++connectTicks == 50) {
      t.AddKeyboard(7, 4, 18);
    }
  });
  EXPECT_TRUE(AnyScreen([](const SeenScreen& s) {
    return s.snapshot.status == T(u"Transfer completed. Please unplug the device now.\r\n");
  }));
  EXPECT_TRUE(AnyScreen([](const SeenScreen& s) {
    return s.snapshot.status == T(u"Please connect the Device now.\r\n") && s.reconnectTimer;
  }));
  EXPECT_EQ(LastScreen().success, 1);
  EXPECT_EQ(LastScreen().snapshot.version, VersionLine({7, 4, 18}));
  EXPECT_FALSE(AcceptBadCheckValue.load()) << "1.3.7 switches the strict check on";
}

TEST_F(AppTest, ArrivalOfTheReprogrammedInterfaceWaitsTwentySecondsOnTheClock) {
  SimKeyboardConfig config;
  // Used for two arrivals in a row, so the program sees the same interface appear again before the
  // keyboard returns in application mode.
  const SimIdentity loader{0x0F2B, 0x0076, 2};
  // Comes up as 0F2B:0076, restarts under it, then returns in application mode.
  config.comeback = {{100, loader}, {200, loader}, {5000, SimIdentity{}}};
  AddKeyboard(7, 4, 17, config);
  // Keeps the step count of the first tick on which success is visible; the zero test stops later
  // ticks from replacing it with a higher number.
  int stepsAtResult = 0;
  RunProgram([&](AppTest& t, CUpgradeDlg* screen) {
    t.bus_.Update();  // the keyboard's changes come at their time
    PressButtons(t, screen);
    if (screen != nullptr && screen->IsFinished() && screen->IsSuccess() && stepsAtResult == 0) {
      stepsAtResult = screen->KeyboardSteps();
    }
  });
  const std::vector<std::uint32_t> pauses = clock_.Pauses();
  // The wait is looked up among the pauses recorded by the test's clock, in milliseconds, so 20000
  // is the twenty seconds. Other pauses may surround it, hence the search instead of a fixed
  // position.
  EXPECT_NE(std::find(pauses.begin(), pauses.end(), 20000u), pauses.end()) << "the arrival wait is on the clock";
  // Start, restart notice, verified arrival; the loader interface's later
  // removal may count once more before the tick sees the result.
  EXPECT_GE(stepsAtResult, 3);
  EXPECT_EQ(LastScreen().success, 1);
  EXPECT_EQ(LastScreen().snapshot.version, VersionLine({7, 4, 18}));
  // The loader interface's later removal does not write over the result.
  EXPECT_EQ(LastScreen().snapshot.status, u" ");
  // Looks at all finished screens because a later status could overwrite the result and be gone
  // again by the last one.
  EXPECT_FALSE(AnyScreen([](const SeenScreen& s) {
    return s.finished == 1 && s.snapshot.status != u" ";
  })) << Describe();
}

// ------------------------------------------------------------ the command line

std::string RunForOutput(const std::vector<std::string>& args, const std::string& sim, int* exitCode) {
  // Every call uses this one path, so calls must follow each other and never overlap.
  const std::string output = std::string(FU_SCREENS_DIR) + "/command-line.txt";
  std::filesystem::create_directories(FU_SCREENS_DIR);
  testenv::ChildProcess child;
  if (!child.Start(FU_FLASH_UPGRADE, args,
                   {"FLASHUPGRADE_HID=sim", "FLASHUPGRADE_PRESENTER=headless", "FLASHUPGRADE_SIM=" + sim},
                   {"FLASHUPGRADE_"}, output)) {
    // The exit code is left untouched here. Callers set it to -1 beforehand, so a program that did
    // not start fails their check for 0.
    return "(not started)";
  }
  // The output is read only after the program has ended; reading earlier could miss its last
  // lines.
  child.Wait();
  *exitCode = child.Exited() ? child.ExitCode() : -1;
  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// --version and --help answer and end without a window or a word to the
// keyboard; any other argument is ignored as it always was.
TEST(CommandLine, VersionAndHelpAnswerAndEndOtherArgumentsAreIgnored) {
  int code = -1;
  // An older keyboard is simulated on purpose: if the argument were ignored, the program would go
  // on to an upgrade offer and the exact comparison below would fail.
  const std::string version = RunForOutput({"--version"}, "version=7.4.17", &code);
  EXPECT_EQ(code, 0);
#ifdef _WIN32
  EXPECT_EQ(version, "FlashUpgrade.exe 7.4.18\n");
#else
  EXPECT_EQ(version, "flash-upgrade 7.4.18\n");
#endif
  code = -1;
  const std::string help = RunForOutput({"--help"}, "version=7.4.17", &code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(help.find("Usage: "), std::string::npos) << help;
  EXPECT_NE(help.find("firmware of the TX PANEL / NV 3R USB keyboard"), std::string::npos) << help;
#ifdef _WIN32
  EXPECT_NE(help.find("FlashUpgradeCli.exe"), std::string::npos) << help;
#else
  EXPECT_NE(help.find("flash-upgrade-cli"), std::string::npos) << help;
#endif
  EXPECT_EQ(help.find("== Screen"), std::string::npos) << "no screen";
  // An up-to-date keyboard: the screen shows and the guide closes it.
  code = -1;
  // The counterpart to the help check: it proves that the marker does appear when a screen is
  // shown, so its absence above means something.
  const std::string other = RunForOutput({"--no-such-option"}, "version=7.4.18", &code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(other.find("== Screen"), std::string::npos) << other;
}

// ------------------------------------------------------------ a second copy

TEST_F(AppTest, SecondCopyBringsTheFirstForwardAndEnds) {
  AddKeyboard(7, 4, 17);
  testenv::ChildProcess child;
  bool tried = false;
  bool childEnded = false;
  HWND screenWindow = nullptr;
  // Read once the second copy has ended. Another window is put in front before that copy starts,
  // because otherwise the first screen could already be foremost and the comparison would prove
  // nothing.
  HWND foregroundAfter = nullptr;
  const std::string output = std::string(FU_SCREENS_DIR) + "/second-copy.txt";
  // Real time, because the second copy is a real process and does not follow the test's own clock.
  std::chrono::steady_clock::time_point started;
  RunProgram([&](AppTest& t, CUpgradeDlg* screen) {
    if (screen == nullptr) return;
    if (!tried && t.StableTicks() >= 2) {
      tried = true;
      // The handle is kept for the comparison after the run, when the screen itself no longer
      // exists.
      screenWindow = screen->m_hWnd;
      // Something else is in front before the second copy starts.
      SetForegroundWindow(FindWindowW(kMarkerClassName, kMarkerWindowTitle));
      std::filesystem::create_directories(FU_SCREENS_DIR);
      if (!child.Start(FU_FLASH_UPGRADE, {}, {"FLASHUPGRADE_HID=sim", "FLASHUPGRADE_PRESENTER=headless"},
                       {"FLASHUPGRADE_"}, output)) {
        // Closes the first copy so that the run can end; the assertion after it then reports that
        // the start failed.
        ClickCloseButton(*screen);
        return;
      }
      started = std::chrono::steady_clock::now();
      return;
    }
    if (child.Started() && !childEnded) {
      // Polls instead of waiting: this callback runs inside the first copy, which must go on
      // handling messages to answer the second copy and come forward.
      if (child.Poll()) {
        childEnded = true;
        // Has to be read before the click, since closing the screen changes which window is in
        // front.
        foregroundAfter = GetForegroundWindow();
        ClickCloseButton(*screen);
      } else if (std::chrono::steady_clock::now() - started > std::chrono::seconds(60)) {
        child.Kill();  // a copy that did not step aside; fail below
        // Set here too, so later ticks neither poll the killed process nor click again.
        childEnded = true;
        ClickCloseButton(*screen);
      }
    }
  });
  ASSERT_TRUE(child.Started()) << "cannot start " << FU_FLASH_UPGRADE;
  ASSERT_TRUE(child.Exited()) << "the second copy had to be killed";
  EXPECT_EQ(child.ExitCode(), 0);
  EXPECT_EQ(foregroundAfter, screenWindow) << "the first copy's screen was brought to the front";
  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().find("== Screen"), std::string::npos) << "the second copy showed no screen:\n" << text.str();
}

TEST_F(AppTest, ScreensAnswerTheInstanceQuestionAndCarryTheTitle) {
  AddKeyboard(7, 4, 18);
  LRESULT answer = 0;
  bool closed = false;
  RunProgram([&](AppTest& t, CUpgradeDlg* screen) {
    if (screen == nullptr || closed || t.StableTicks() < 2) return;
    // Asked while the screen is still open, before the click that closes it. SendMessageW returns
    // only when the window has handled the message, so the answer is complete at once, and finding
    // the window by its title checks the title as well.
    answer = SendMessageW(FindWindowW(nullptr, u"ZP Flash Upgrade"), 1125, 0, 0);
    closed = true;
    ClickFirstButton(*screen);
  });
  EXPECT_EQ(answer, kInstanceAnswer);
}

}  // namespace
}  // namespace fu::test
