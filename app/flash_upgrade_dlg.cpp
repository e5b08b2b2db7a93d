#include "app/flash_upgrade_dlg.h"

#include <cstdio>
#include <thread>

#include "companion/instance.h"
#include "device/hid_access_hint.h"
#include "device/hid_notification.h"
#include "i18n/translation.h"
#include "engine/keyboard_finder.h"
#include "platform/clock.h"
#include "platform/dbt.h"
#include "platform/debug.h"
#include "platform/ui_host.h"
#include "skin/skin_face.h"

namespace fu {
namespace {

// Screen texts in their English source form.
constexpr const WCHAR* kNotFoundLine = u"TX PANEL 6.0\r\n\r\nNot Found !";
constexpr const WCHAR* kTitleLine = u"\n\nFIRMWARE UPGRADE ";
constexpr const WCHAR* kVersionLine = u"Your TX PANEL 6.0\r\nis currently on\r\nVersion ";
constexpr const WCHAR* kNotFoundMessage =
    u"Your Product can not be Upgraded to the\nlatest Firmware included in this Upgrade\npackage. There is no "
    u"supported product\nconnected to your system\nPress Exit button to exit.";
constexpr const WCHAR* kOfferMessage =
    u"With this upgrade package your product\ncan be updated to the latest firmware. \nOnce the upgrade is started, "
    u"it cannot be cancelled or reversed.\r\nUse at your own Risk.";
constexpr const WCHAR* kUpToDateMessage =
    u"Your Product can not be Upgraded.\nYou already have the latest Firmware or newer than\nincluded in this Upgrade "
    u"Package.\nPress Exit button to Exit";
constexpr const WCHAR* kExit = u"EXIT";
constexpr const WCHAR* kUpgradeNow = u"UPGRADE NOW";
constexpr const WCHAR* kScreenFont = u"BRINDLE DIN Pro-Light";

// The screen's fonts (slots 1 to 4, the button's caption): the skin's face
// at these heights.
constexpr int kVersionFontHeight = 20;
constexpr int kStatusFontHeight = 24;
constexpr int kMessageFontHeight = 16;
constexpr int kTitleFontHeight = 30;
constexpr int kCaptionFontHeight = 20;
// Its button images (normal, pressed, hover): the close button's, and those
// of "EXIT" and "UPGRADE NOW" (type 3).
constexpr UINT kCloseImages[3] = {209, 121, 656};
constexpr UINT kButtonImages[3] = {662, 661, 663};

constexpr COLORREF kWarningColor = 0x4000E5;
constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kGrey = 0x808080;

bool g_accessHintShown = false;  // UI thread only

HFONT CreateScreenFont(int height, int weight, LPCWSTR face) {
  return CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, OUT_CHARACTER_PRECIS, CLIP_CHARACTER_PRECIS,
                     ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

// What the main screen draws, readied on a helper thread while a detection
// waits on the keyboard (each exchange pauses 7 ms): the font engine's
// set-up and the face the program carries, the screen's fonts at the scale
// of its window with the glyphs of the texts any of its forms shows, and
// the skin decoded and copied for the screen's loads. The screen then
// finds them made; what the helper has not finished yet, the screen does
// itself (fonts and bitmaps are cached for the whole process, under their
// locks).
void ReadyScreen() {
  // In the order the screen needs them: its bitmaps, then its fonts.
  const HINSTANCE module = AfxGetInstanceHandle();
  const UINT bitmaps[] = {CFlashUpgradeDlg::kScreenBackground, kButtonImages[0], kButtonImages[1], kButtonImages[2],
                          kCloseImages[0], kCloseImages[1], kCloseImages[2]};
  for (UINT id : bitmaps) PrepareImageW(module, MAKEINTRESOURCEW(static_cast<WORD>(id)));
  InstallSkinStandInFace();
  // In the translator's mode every lookup counts and logs: the texts are
  // left to the screen.
  const bool translate = TranslationMode == 0;
  auto text = [translate](LPCWSTR source) { return std::u16string(translate ? TranslateText(source) : source); };
  const std::u16string digits = u"0123456789. ";
  const std::u16string captionFace = text(kScreenFont);
  struct Prepared {
    int height;
    int weight;
    std::u16string face;
    std::u16string texts;
  };
  const Prepared fonts[] = {
      {kTitleFontHeight, FW_LIGHT, kScreenFont, text(kTitleLine) + digits},
      {kVersionFontHeight, FW_LIGHT, kScreenFont, text(kVersionLine) + text(kNotFoundLine) + digits},
      {kMessageFontHeight, FW_LIGHT, kScreenFont,
       text(kOfferMessage) + text(kUpToDateMessage) + text(kNotFoundMessage)},
      {kCaptionFontHeight, FW_DONTCARE, kScreenFont, text(kExit)},
      {kCaptionFontHeight, FW_DONTCARE, captionFace, text(kUpgradeNow)},
  };
  const int scale = ScaleOfNewWindows();
  for (const Prepared& f : fonts) {
    HFONT font = CreateScreenFont(f.height, f.weight, f.face.c_str());
    PrepareFontW(font, scale, f.texts.c_str());
    DeleteObject(font);
  }
}

bool IsInputMessage(UINT message) {
  return (message >= WM_KEYDOWN && message <= WM_SYSKEYUP) ||
         (message >= WM_MOUSEMOVE && message <= 0x020D) || message == WM_MOUSEHOVER || message == WM_MOUSELEAVE;
}

}  // namespace

CFlashUpgradeDlg::CFlashUpgradeDlg(CWnd* parent) : CDialog(IDD, parent) {
  DetectKeyboard();
}

CFlashUpgradeDlg::~CFlashUpgradeDlg() {
  ClosePresence();
  UnregisterHidNotification(this);
  if (m_hWnd) DestroyWindow();
}

void CFlashUpgradeDlg::PostQuit() { PostMessageW(m_hWnd, WM_QUIT, 0, 0); }

void CFlashUpgradeDlg::DetectKeyboard() {
  // This copy has stepped aside: nothing more to do with any keyboard.
  if (m_steppedAside) return;
  // The screen is readied while the keyboard answers (joined when the
  // detection, and so the screen, is over).
  std::jthread helper(&ReadyScreen);
  // The UI thread is busy with the keyboard: the question of a starting
  // copy is answered from another thread.
  if (!m_presence) {
    if (m_hWnd != nullptr) SetWindowText(u"");
    m_presence = std::make_unique<RunningCopyPresence>(false);
  }
  // A keyboard that refuses the unlock or the version request stays open
  // and silent: no screen, the main window waits for it to be plugged in
  // again.
  struct Events final : DetectionEvents {
    explicit Events(CFlashUpgradeDlg& dialog) : dialog(dialog) {}
    void OpenFailed(const char* path, DWORD error) override {
      // Start-up detects twice; the user needs the hint once.
      if (!g_accessHintShown) g_accessHintShown = ReportHidOpenFailure(path, error);
      dialog.ShowMainScreen(nullptr);
      dialog.PostQuit();
    }
    void Answered() override {
      dialog.ShowMainScreen(&dialog.m_keyboardRecord);
      dialog.PostQuit();
    }
    CFlashUpgradeDlg& dialog;
  } events(*this);
  const DetectionResult result = Detect(events);
  if (result.outcome == DetectionResult::Outcome::NotFound) {
    ShowMainScreen(nullptr);
    PostQuit();
  } else if (result.outcome == DetectionResult::Outcome::Busy) {
    // Another program talks to this keyboard: step aside as for a second
    // copy (its window, when it is this user's, comes to the front).
    ClosePresence();
    std::fprintf(stderr, "flash-upgrade: %s; %s\n",
                 LockUnavailable() ? "the keyboard's lock could not be made, so nothing was sent to it"
                                   : "another program is using the keyboard (maybe flash-upgrade-cli, or another "
                                     "user's copy); try again when it has finished",
                 LockRefusal().c_str());
    BringRunningCopyForward();
    m_steppedAside = true;
    PostQuit();
  }
  ClosePresence();
}

void CFlashUpgradeDlg::ClosePresence() {
  if (!m_presence) return;
  m_presence.reset();
  if (m_hWnd != nullptr && m_screensRunning == 0) SetWindowText(kMainWindowTitle);
}

void CFlashUpgradeDlg::ShowMainScreen(DeviceLink* record) {
  enum class Form { NotFound, Offer, UpToDate };
  Form form = Form::NotFound;
  std::u16string versionLine;
  const std::u16string titleLine = std::u16string(TranslateText(kTitleLine)) + FormatVersion(m_packageVersion);
  if (record == nullptr) {
    DebugLine("main screen: no keyboard found");
    versionLine = TranslateText(kNotFoundLine);
  } else {
    const FirmwareVersion reported = ReplyVersion(*record);
    ReadSerial();
    form = IsNewer(m_packageVersion, reported) ? Form::Offer : Form::UpToDate;
    DebugLine("main screen: firmware %s, %s", VersionText(reported).c_str(),
              form == Form::Offer ? "the upgrade is offered" : "up to date");
    versionLine = std::u16string(TranslateText(kVersionLine)) + FormatVersion(reported);
  }

  CUpgradeDlg screen(nullptr);
  screen.SetResourceInstance(AfxGetInstanceHandle());
  screen.SetBackgroundBitmap(kScreenBackground);
  screen.SetMainDialog(this);
  screen.SetButtonImages(kCloseImages[0], kCloseImages[1], kCloseImages[2],  //
                         662, 661, 663, 659, 658, 660, kButtonImages[0], kButtonImages[1], kButtonImages[2], 659, 658,
                         660, 153, 154, 155,  //
                         659, 658, 660, 659, 658, 660, 659, 658, 660);
  screen.SetButtonCount(1);
  screen.SetPngImages(0);
  screen.SetDeviceRecords(&m_mouseRecord, &m_keyboardRecord);
  screen.SetTransferRecord(form == Form::NotFound ? nullptr : &m_keyboardRecord);
  screen.SetText1Format(0);
  screen.SetText1Font(kVersionFontHeight, FW_LIGHT, kScreenFont);
  screen.SetText3Font(kStatusFontHeight, FW_LIGHT, kScreenFont);
  screen.SetText4Font(kMessageFontHeight, FW_LIGHT, kScreenFont);
  screen.SetText2Font(kTitleFontHeight, FW_LIGHT, kScreenFont);
  screen.SetText2Format(0);
  screen.SetText3Format(0);
  screen.SetText4Format(0);
  LPCWSTR caption = TranslateText(kExit);
  LPCWSTR buttonFace = kScreenFont;
  switch (form) {
    case Form::NotFound:
      screen.SetTexts(versionLine.c_str(), titleLine.c_str(), TranslateText(u""), TranslateText(kNotFoundMessage));
      break;
    case Form::Offer:
      screen.SetTexts(versionLine.c_str(), titleLine.c_str(), nullptr, TranslateText(kOfferMessage));
      caption = TranslateText(kUpgradeNow);
      buttonFace = TranslateText(kScreenFont);
      break;
    case Form::UpToDate:
      screen.SetTexts(versionLine.c_str(), titleLine.c_str(), nullptr, TranslateText(kUpToDateMessage));
      break;
  }
  screen.SetTextColors(kWarningColor, kWarningColor, kWarningColor, kWhite);
  screen.SetButtonStyle(kCaptionFontHeight, buttonFace, kWhite, kWhite, kWhite, kGrey, FALSE);
  screen.AddButton(307, 3, caption, 59);
  screen.SetFinished(form == Form::Offer ? 0 : 1);
  if (form != Form::UpToDate) screen.SetProgressRange(0, 575);

  // One window at a time carries the title a starting copy looks for:
  // while a screen runs, it is the screen.
  m_presence.reset();
  if (m_hWnd != nullptr) SetWindowText(u"");
  ++m_screensRunning;
  screen.DoModal();
  --m_screensRunning;
  if (m_hWnd != nullptr) SetWindowText(kMainWindowTitle);
  if (form == Form::Offer) PostQuit();
}

void CFlashUpgradeDlg::UpdateWindow() {
  if (m_hWnd != nullptr) ::fu::UpdateWindow(m_hWnd);
}

BOOL CFlashUpgradeDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(kMainWindowTitle);
  EnableWindow(FALSE);
  RegisterHidNotification(this);
  DetectKeyboard();
  return TRUE;
}

LRESULT CFlashUpgradeDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kInstanceQuestion) return kInstanceAnswer;
  return CDialog::WindowProc(message, wParam, lParam);
}

BOOL CFlashUpgradeDlg::PreTranslateMessage(MSG* msg) {
  if (msg != nullptr && msg->hwnd == m_hWnd && m_hWnd != nullptr && IsInputMessage(msg->message)) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

void CFlashUpgradeDlg::OnClose() {
  if (m_screensRunning == 0) PostQuit();  // nothing is in progress: the waiting window
}

// Either identity counts: the keyboard may be plugged in under both. A
// removal releases the record when it names the record's own interface, or
// when no keyboard is left.
BOOL CFlashUpgradeDlg::OnDeviceChange(UINT eventType, DWORD_PTR data) {
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  const WCHAR* name = header != nullptr && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE
                          ? reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data)->dbcc_name
                          : nullptr;
  if (eventType == DBT_DEVICEARRIVAL) {
    if (m_keyboardRecord.isOpen == 0 && KeyboardPresent()) DetectKeyboard();
  } else if (eventType == DBT_DEVICEREMOVECOMPLETE) {
    if (m_keyboardRecord.isOpen != 0 &&
        (SameInterfacePath(name, m_keyboardRecord.devicePath.get()) || !KeyboardPresent())) {
      CloseHidDevice(&m_keyboardRecord);
      m_keyboardRecord.isOpen = 0;
    }
  }
  return CDialog::OnDeviceChange(eventType, data);
}

BOOL CFlashUpgradeDlg::OnEraseBkgnd(CDC* dc) {
  const BOOL result = CDialog::OnEraseBkgnd(dc);
  if (dc == nullptr) return result;
  RECT client{};
  GetClientRect(&client);
  CDC memory;
  if (memory.CreateCompatibleDC(dc)) {
    CBitmap* old = memory.SelectObject(&m_background);
    dc->BitBlt(0, 0, client.right - client.left, client.bottom - client.top, &memory, 0, 0, SRCCOPY);
    if (old != nullptr) memory.SelectObject(old);
    memory.DeleteDC();
  }
  return result;
}

// The waiting window: the keyboard opened but did not answer.
void CFlashUpgradeDlg::OnPaint() {
  CPaintDC dc(this);
  RECT client{};
  GetClientRect(&client);
  HBRUSH white = CreateSolidBrush(kWhite);
  FillRect(dc.m_hDC, &client, white);
  DeleteObject(white);
  RECT text = client;
  InflateRect(&text, -8, -8);
  SetBkMode(dc.m_hDC, TRANSPARENT);
  SetTextColor(dc.m_hDC, RGB(0, 0, 0));
  HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
  HGDIOBJ old = font != nullptr ? SelectObject(dc.m_hDC, font) : nullptr;
  LPCWSTR line = TranslateText(kReplugLine);
  DrawTextW(dc.m_hDC, line, -1, &text, DT_CENTER | DT_VCENTER | DT_WORDBREAK);
  if (old != nullptr) SelectObject(dc.m_hDC, old);
  ReportShownTexts("waiting window", {{"text", line}});
}

}  // namespace fu
