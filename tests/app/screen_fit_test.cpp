// Every screen of the upgrade dialog, in English and in Chinese, drawn as
// the program draws it (the screen's fonts, the skin's face or the face the
// program carries for it): each line of each text must lie inside the
// window, clear of the other texts, the buttons and the progress bar, and
// each caption inside its button; at 1x and at 2x. A picture of every
// screen at both scales is saved under screens/fit-1x and screens/fit-2x in
// the build folder. In Chinese no line holds an English sentence.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "firmware/version.h"
#include "app_test_support.h"
#include "i18n/settings_store.h"
#include "i18n/translation.h"
#include "main_screen_skin.h"
#include "platform/hid_backend.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/ui_host.h"
#include "platform/utf.h"
#include "sim/sim_bus.h"
#include "skin/skin_face.h"
#include "test_env.h"
#include "engine/sentences.h"
#include "upgrade/screen_texts.h"
#include "upgrade/upgrade_dlg.h"

namespace {
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new fu::test::HeadlessEnvironment);
}  // namespace

namespace fu::test {
namespace {

constexpr COLORREF kRed = CUpgradeDlg::kWarningColor;
constexpr COLORREF kWhite = CUpgradeDlg::kWhite;
constexpr int kTextLeft = 25;
constexpr int kSlotTop[4] = {144, 21, 132, 240};

constexpr const char16_t* kOfferMessage =
    u"With this upgrade package your product\ncan be updated to the latest firmware. \nOnce the upgrade is started, "
    u"it cannot be cancelled or reversed.\r\nUse at your own Risk.";
constexpr const char16_t* kTransferWarning =
    u"Do not disconnect your device until the transfer is complete.\nDisconnecting your device while the transfer is "
    u"in progress may damage your device.";
constexpr const char16_t* kRestartNotice =
    u"Do Not Disconnect your Device !\nAfter Reprogramming your Device is complete,\nyour Device will restart "
    u"automatically";

// What the screen shows besides its texts: the button and the close
// button, the progress bar, the close button alone (the waiting window),
// nothing (the looking screen).
enum class Controls { Buttons, Bar, Close, None };

constexpr const char16_t* kFailed =
    u"\n\nFirmware upgrade was NOT successful!\nPlease restart the application and try again.";

// One screen as the dialog shows it. Texts are English sources, translated
// when the screen is built (the offer's warning stays as written).
struct Screen {
  const char* name;
  WORD background;
  const char16_t* version;  // slot 1: the version line's source (a version is appended), or a plain source
  bool appendVersion;
  const char16_t* status;   // slot 3, nullptr: unset
  const char16_t* message;  // slot 4
  bool translateMessage;
  COLORREF messageColor;
  Controls controls;
  const char16_t* caption;  // the first button's caption
  // Lines below the message, each a source of its own (translated).
  std::vector<const char16_t*> below = {};
};

const Screen kScreens[] = {
    {"offer", 648, u"Your TX PANEL 6.0\r\nis currently on\r\nVersion ", true, nullptr, kOfferMessage, true, kWhite,
     Controls::Buttons, u"UPGRADE NOW"},
    {"information", 648, u"Your TX PANEL 6.0\r\nis currently on\r\nVersion ", true, nullptr,
     u"Your Product can not be Upgraded.\nYou already have the latest Firmware or newer than\nincluded in this "
     u"Upgrade Package.\nPress Exit button to Exit",
     true, kWhite, Controls::Buttons, u"EXIT"},
    {"not-found", 648, u"TX PANEL 6.0\r\n\r\nNot Found !", false, u"",
     u"Your Product can not be Upgraded to the\nlatest Firmware included in this Upgrade\npackage. There is no "
     u"supported product\nconnected to your system\nPress Exit button to exit.",
     true, kWhite, Controls::Buttons, u"EXIT", {kNotFoundHint}},
    {"no-permission", 648, kNoAccessLine, false, u"", kNoAccessMessage, true, kWhite, Controls::Buttons, u"EXIT"},
    {"looking", 648, u"", false, kLookingStatus, kLookingMessage, true, kWhite, Controls::None, nullptr},
    {"waiting", 648, kSilentLine, false, u"", kSilentMessage, true, kWhite, Controls::Close, nullptr},
    {"transfer", 667, u"", false, u"Transfer in progress ...", kTransferWarning, true, kRed, Controls::Bar, nullptr},
    {"transfer-end", 667, u"", false, u"Transfer in progress ...", kRestartNotice, true, kRed, Controls::Bar, nullptr},
    {"reprogramming", 667, u"", false, u"Transfer completed. Reprogramming the device now.\r\n", kRestartNotice, true,
     kRed, Controls::Bar, nullptr},
    {"unplug", 667, u"", false, u"Transfer completed. Please unplug the device now.\r\n", kRestartNotice, true, kRed,
     Controls::Bar, nullptr},
    {"waiting-connect", 667, u"", false, u"Please connect the Device now.\r\n", kRestartNotice, true, kRed,
     Controls::Bar, nullptr},
    {"waiting-initialize", 667, u"", false, u"Waiting for Device Initialize.\r\n", kRestartNotice, true, kRed,
     Controls::Bar, nullptr},
    {"restarting", 667, u"", false, u"Please wait for your Keyboard to restart", kRestartNotice, true, kRed,
     Controls::Bar, nullptr},
    {"another-keyboard", 667, u"", false, u"Another keyboard is in the way: unplug it.", kRestartNotice, true, kRed,
     Controls::Bar, nullptr},
    {"success", 648, u"Your TX PANEL 6.0\r\nis currently on\r\nVersion ", true, u" ",
     u"\n\nFirmware upgrade was successful!", true, kWhite, Controls::Buttons, u"EXIT"},
    {"failure", 648, u"Your TX PANEL 6.0\r\nis currently on\r\nVersion ", true, u" ", kFailed, true, kRed,
     Controls::Buttons, u"EXIT", {kCauseOldFirmware, kDetailsCommand}},
    // The longest causes, each with both platforms' details line.
    {"failure-block", 648, u"Your TX PANEL 6.0\r\nis currently on\r\nVersion ", true, u" ", kFailed, true, kRed,
     Controls::Buttons, u"EXIT", {kCauseBlockRefused, kDetailsFile}},
    {"failure-image", 648, u"Your TX PANEL 6.0\r\nis currently on\r\nVersion ", true, u" ", kFailed, true, kRed,
     Controls::Buttons, u"EXIT", {kCauseNoImage, kDetailsCommand}},
    {"failure-answer", 648, u"Your TX PANEL 6.0\r\nis currently on\r\nVersion ", true, u" ", kFailed, true, kRed,
     Controls::Buttons, u"EXIT", {kCauseFaultyAnswer, kDetailsFile}},
    {"failure-disconnected", 648, u"Your TX PANEL 6.0\r\nis currently on\r\nVersion ", true, u" ", kFailed, true,
     kRed, Controls::Buttons, u"EXIT", {kCauseDisconnected, kDetailsFile}},
    // A minute without the keyboard: leaving is offered.
    {"not-back-yet", 667, u"", false, u"Transfer completed. Reprogramming the device now.\r\n", kRestartNotice, true,
     kRed, Controls::Bar, nullptr, {kNotBackYet, kDetailsFile}},
};

struct Language {
  const char* name;
  DWORD langId;  // the user's language (on Windows the system's is not the environment's)
};
const Language kLanguages[] = {{"english", 1033}, {"chinese", 2052}};

// Drawn at 1x and at 2x (a HiDPI screen; the pictures are twice as large).
const int kScales[] = {1, 2};

// The lines of a text as DrawTextW breaks it without DT_WORDBREAK: at CR LF,
// LF and a lone CR.
std::vector<std::u16string> Lines(const std::u16string& text) {
  std::vector<std::u16string> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      lines.emplace_back();
    } else {
      lines.back().push_back(c);
    }
  }
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();  // a break at the very end adds no line
  return lines;
}

bool Blank(const std::u16string& line) { return line.find_first_not_of(u' ') == std::u16string::npos; }

bool Overlap(const RECT& a, const RECT& b) {
  RECT out;
  return IntersectRect(&out, &a, &b) != FALSE;
}

std::string Describe(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

// A drawn line: where it lies and what it says.
struct DrawnLine {
  int slot;
  std::u16string text;
  RECT rect;
};

// One language at one scale per test: every screen in turn.
class ScreenFitTest : public ::testing::TestWithParam<std::tuple<Language, int>> {
 protected:
  void SetUp() override {
    const std::string scale = std::to_string(std::get<1>(GetParam()));
    scale_ = std::make_unique<testenv::ScopedEnv>("FLASHUPGRADE_SCALE", scale.c_str());
    SetRegistryBackendForTesting(RegistryBackendKind::Memory);
    ResetMemoryRegistryForTesting();
    ResetSettingsStoreForTesting();
    ResetLocalisationForTesting();
    SetHidBackend(&bus_);
    ASSERT_TRUE(InitLanguageTable(12));
    ASSERT_TRUE(SetLanguageSlot(0, 2052, 4008));
    ASSERT_TRUE(SetLanguageSlot(2, 1033, 4000));
    CurrentLanguage = std::get<0>(GetParam()).langId;
    SelectLanguage();
    ASSERT_EQ(SelectedLanguageSlot(), std::get<0>(GetParam()).langId == 2052 ? 0 : 2);
  }
  void TearDown() override {
    SetHidBackend(nullptr);
    ResetLocalisationForTesting();
  }

  // The screen configured as the main screen configures it, then brought
  // into the state `s` as the upgrade dialog does.
  void Build(CUpgradeDlg& dlg, const Screen& s) {
    const std::u16string title = std::u16string(TranslateText(u"\n\nFIRMWARE UPGRADE ")) + FormatVersion({7, 4, 18});
    version_ = s.appendVersion ? std::u16string(TranslateText(s.version)) + FormatVersion({7, 4, 17})
                               : std::u16string(TranslateText(s.version));
    title_ = title;
    DressAsMainScreen(dlg);
    message_ = s.translateMessage ? TranslateText(s.message) : s.message;
    for (const char16_t* line : s.below) {
      std::u16string below = TranslateText(line);
      // The block numbers at their widest.
      for (const auto& [mark, number] : {std::pair{u"%1", u"503"}, std::pair{u"%2", u"504"}}) {
        if (const std::size_t at = below.find(mark); at != std::u16string::npos) below.replace(at, 2, number);
      }
      message_ += u"\n" + below;
    }
    dlg.SetTexts(version_.c_str(), title_.c_str(), s.status ? TranslateText(s.status) : nullptr, message_.c_str());
    const COLORREF slot1 = kRed;
    dlg.SetTextColors(slot1, kRed, kRed, s.messageColor);
    dlg.AddButton(307, 3, TranslateText(s.caption != nullptr ? s.caption : u"UPGRADE NOW"), 59);
    dlg.SetFinished(1);
    ASSERT_TRUE(dlg.Create(CBitmapMessageBox::IDD, nullptr));
    if (s.controls == Controls::Close || s.controls == Controls::None) dlg.GetRecord(0)->button.ShowWindow(SW_HIDE);
    if (s.controls == Controls::None) dlg.GetCloseButton().ShowWindow(SW_HIDE);
    if (s.controls == Controls::Bar) {
      dlg.GetCloseButton().ShowWindow(SW_HIDE);
      dlg.GetRecord(0)->button.ShowWindow(SW_HIDE);
      RECT bar{6, 168, 7, 226};
      ASSERT_TRUE(dlg.ProgressBar().Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, bar, &dlg,
                                           CUpgradeDlg::kProgressBarId));
      dlg.ProgressBar().LoadBarBitmaps(CUpgradeDlg::kBarBackgroundBitmap, CUpgradeDlg::kBarFillBitmap);
      dlg.ProgressBar().SetRangeMode(1);
      dlg.ProgressBar().SetRange(0, 575);
      for (int i = 0; i < 288; ++i) dlg.ProgressBar().Step(1);
    }
    if (s.background != 648) {
      dlg.SetBackgroundBitmap(s.background);
      dlg.ReloadBackground();
    }
    dlg.ShowWindow(SW_SHOW);
    dlg.UpdateWindow();
  }

  // Each non-blank line of each shown slot, placed as the painter places it
  // and measured as drawn (at the window's scale, in dialog pixels).
  std::vector<DrawnLine> DrawnLines(CUpgradeDlg& dlg) {
    std::vector<DrawnLine> out;
    HDC window = GetDC(dlg.m_hWnd);
    HDC dc = CreateCompatibleDC(window);
    for (int slot = 0; slot < 4; ++slot) {
      TextSlot& t = dlg.GetTextSlot(slot);
      const LPCWSTR text = t.text.load();
      if (text == nullptr || text[0] == 0) continue;
      HGDIOBJ old = SelectObject(dc, t.font);
      TEXTMETRICW tm{};
      GetTextMetricsW(dc, &tm);
      const std::vector<std::u16string> lines = Lines(text);
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (Blank(lines[i])) continue;
        SIZE size{};
        GetTextExtentPoint32W(dc, lines[i].c_str(), static_cast<int>(lines[i].size()), &size);
        const int top = kSlotTop[slot] + static_cast<int>(i) * tm.tmHeight;
        out.push_back(DrawnLine{slot + 1, lines[i], RECT{kTextLeft, top, kTextLeft + size.cx, top + tm.tmHeight}});
      }
      SelectObject(dc, old);
    }
    DeleteDC(dc);
    ReleaseDC(dlg.m_hWnd, window);
    return out;
  }

  void CheckScreen(const Screen& s);

  SimHidBus bus_;
  std::unique_ptr<testenv::ScopedEnv> scale_;
  std::u16string version_;
  std::u16string title_;
  std::u16string message_;
};

RECT ChildRect(CUpgradeDlg& dlg, CWnd& child) {
  RECT r{};
  child.GetWindowRect(&r);
  dlg.ScreenToClient(&r);
  return r;
}

TEST_P(ScreenFitTest, EveryLineLiesInsideTheWindowClearOfTheControlsAndTheOtherTexts) {
  for (const Screen& s : kScreens) {
    SCOPED_TRACE(s.name);
    CheckScreen(s);
    if (HasFatalFailure()) return;
  }
}

void ScreenFitTest::CheckScreen(const Screen& s) {
  const Language& language = std::get<0>(GetParam());
  const int scale = std::get<1>(GetParam());
  CUpgradeDlg dlg(nullptr);
  Build(dlg, s);
  if (HasFatalFailure()) return;

  RECT client{};
  dlg.GetClientRect(&client);
  ASSERT_EQ(client.right, 500);
  ASSERT_EQ(client.bottom, 353);
  // The text area keeps the left inset on the right as well.
  const RECT area{kTextLeft, 0, client.right - kTextLeft, client.bottom};

  std::vector<std::pair<const char*, RECT>> controls;
  if (s.controls == Controls::Buttons || s.controls == Controls::Close) {
    controls.emplace_back("the close button", ChildRect(dlg, dlg.GetCloseButton()));
  }
  if (s.controls == Controls::Buttons) controls.emplace_back("the button", ChildRect(dlg, dlg.GetRecord(0)->button));
  if (s.controls == Controls::Bar) controls.emplace_back("the progress bar", ChildRect(dlg, dlg.ProgressBar()));

  const std::vector<DrawnLine> lines = DrawnLines(dlg);
  ASSERT_FALSE(lines.empty());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const DrawnLine& line = lines[i];
    SCOPED_TRACE("slot " + std::to_string(line.slot) + " \"" + Utf16ToUtf8(line.text) + "\" at " +
                 Describe(line.rect));
    if (language.langId == 2052) EXPECT_FALSE(HasEnglishSentence(line.text)) << "an English sentence";
    EXPECT_LE(line.rect.right, area.right) << "runs out of the window";
    EXPECT_LE(line.rect.bottom, area.bottom) << "runs out of the window";
    for (const auto& [name, rect] : controls) {
      EXPECT_FALSE(Overlap(line.rect, rect)) << "runs under " << name << " " << Describe(rect);
    }
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      if (lines[j].slot == line.slot) continue;
      EXPECT_FALSE(Overlap(line.rect, lines[j].rect))
          << "overlaps slot " << lines[j].slot << " \"" << Utf16ToUtf8(lines[j].text) << "\"";
    }
  }

  // The caption fits its button.
  if (s.controls == Controls::Buttons) {
    CHoverButtonV2& button = dlg.GetRecord(0)->button;
    HDC window = GetDC(dlg.m_hWnd);
    HDC dc = CreateCompatibleDC(window);
    ReleaseDC(dlg.m_hWnd, window);
    HGDIOBJ old = SelectObject(dc, button.GetCaptionFont());
    SIZE size{};
    GetTextExtentPoint32W(dc, button.GetCaption().c_str(), static_cast<int>(button.GetCaption().size()), &size);
    SelectObject(dc, old);
    DeleteDC(dc);
    const RECT r = ChildRect(dlg, button);
    if (language.langId == 2052) EXPECT_FALSE(HasEnglishSentence(button.GetCaption()));
    EXPECT_LE(size.cx, r.right - r.left) << Utf16ToUtf8(button.GetCaption());
    EXPECT_LE(size.cy, r.bottom - r.top);
  }

  // The picture: the screen at its scale.
  Surface picture;
  ASSERT_TRUE(CopyWindowPixels(dlg.m_hWnd, &picture));
  EXPECT_EQ(picture.width(), 500 * scale);
  EXPECT_EQ(picture.height(), 353 * scale);
  const std::filesystem::path folder = std::filesystem::path(FU_SCREENS_DIR) / ("fit-" + std::to_string(scale) + "x");
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  EXPECT_TRUE(SaveSurfaceAsPng(picture, (folder / (std::string(language.name) + "-" + s.name + ".png")).string()));
  dlg.DestroyWindow();
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenFitTest,
                         ::testing::Combine(::testing::ValuesIn(kLanguages), ::testing::ValuesIn(kScales)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::to_string(std::get<1>(info.param)) + "x";
                         });

// Every text the window program shows beyond the built-in tables, and the
// built-in texts the tables leave without a pair, has its pair in both
// languages: in the translator's mode none is marked untranslated, and the
// Chinese holds no English sentence.
TEST(SupplementaryTable, HoldsEveryAddedTextInBothLanguages) {
  std::vector<const char16_t*> texts(AddedScreenTexts().begin(), AddedScreenTexts().end());
  for (const char16_t* status : {kReprogrammingText, kConnectNowText, kWaitingForInitializeText,
                                 kKeyboardRestartingText, kAnotherKeyboardText}) {
    texts.push_back(status);
  }
  for (const Language& language : kLanguages) {
    SCOPED_TRACE(language.name);
    ResetLocalisationForTesting();
    ASSERT_TRUE(InitLanguageTable(12));
    ASSERT_TRUE(SetLanguageSlot(0, 2052, 4008));
    ASSERT_TRUE(SetLanguageSlot(2, 1033, 4000));
    CurrentLanguage = language.langId;
    SelectLanguage();
    TranslationMode = 1;
    for (const char16_t* text : texts) {
      SCOPED_TRACE(Utf16ToUtf8(text));
      const std::u16string shown = TranslateText(text);
      EXPECT_EQ(shown.find(u"NOT TRANSLATED YET"), std::u16string::npos);
      if (language.langId == 2052) {
        EXPECT_NE(shown, text);
        EXPECT_FALSE(HasEnglishSentence(shown)) << Utf16ToUtf8(shown);
      }
    }
    TranslationMode = 0;
  }
  ResetLocalisationForTesting();
}

// The skin's face is missing here as on most machines: the face the program
// carries draws its Latin text, never a thinner weight than regular, and
// Chinese comes from the system's faces.
TEST(SkinFace, TheCarriedFaceStandsInForTheMissingSkinFace) {
  ASSERT_TRUE(InstallSkinStandInFace());
  HFONT font = CreateFontW(24, 0, 0, 0, FW_LIGHT, 0, 0, 0, DEFAULT_CHARSET, OUT_CHARACTER_PRECIS,
                           CLIP_CHARACTER_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, kSkinFaceName);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(GetFontFamilyName(font), "OSP-DIN");
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(dc, &tm));
  EXPECT_GE(tm.tmWeight, FW_NORMAL);
  SIZE latin{}, chinese{};
  ASSERT_TRUE(GetTextExtentPoint32W(dc, u"EXIT", 4, &latin));
  ASSERT_TRUE(GetTextExtentPoint32W(dc, u"退出", 2, &chinese));
  EXPECT_GT(latin.cx, 20);
  EXPECT_GT(chinese.cx, 30) << "Chinese characters come from the system's faces, not as empty boxes";
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(font);

  // A face that is missing with no stand-in: the system's sans face, at
  // regular weight rather than a faint light one.
  HFONT other = CreateFontW(24, 0, 0, 0, FW_EXTRALIGHT, 0, 0, 0, DEFAULT_CHARSET, OUT_CHARACTER_PRECIS,
                            CLIP_CHARACTER_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                            u"No Such Face 12345");
  dc = CreateCompatibleDC(nullptr);
  old = SelectObject(dc, other);
  ASSERT_TRUE(GetTextMetricsW(dc, &tm));
  EXPECT_GE(tm.tmWeight, FW_NORMAL);
  EXPECT_NE(GetFontFamilyName(other), "OSP-DIN");
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(other);
}

}  // namespace
}  // namespace fu::test
