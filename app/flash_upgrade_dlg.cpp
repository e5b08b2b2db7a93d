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
#include "upgrade/screen_texts.h"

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

// The waiting window has drawn its first picture.
constexpr UINT kWaitingShownMessage = WM_USER + 0x233;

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
      {kVersionFontHeight, FW_LIGHT, kScreenFont,
       text(kVersionLine) + text(kNotFoundLine) + text(kNoAccessLine) + digits},
      {kMessageFontHeight, FW_LIGHT, kScreenFont,
       text(kOfferMessage) + text(kUpToDateMessage) + text(kNotFoundMessage) + text(kNotFoundHint) +
           text(kNoAccessMessage)},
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

// What every screen shares: the skin's bitmaps and the fonts, formats and
// colours of its four texts.
void DressScreen(CUpgradeDlg& screen) {
  screen.SetResourceInstance(AfxGetInstanceHandle());
  screen.SetBackgroundBitmap(CFlashUpgradeDlg::kScreenBackground);
  screen.SetButtonImages(kCloseImages[0], kCloseImages[1], kCloseImages[2],  //
                         662, 661, 663, 659, 658, 660, kButtonImages[0], kButtonImages[1], kButtonImages[2], 659, 658,
                         660, 153, 154, 155,  //
                         659, 658, 660, 659, 658, 660, 659, 658, 660);
}

void SetScreenFonts(CUpgradeDlg& screen) {
  screen.SetText1Format(0);
  screen.SetText1Font(kVersionFontHeight, FW_LIGHT, kScreenFont);
  screen.SetText3Font(kStatusFontHeight, FW_LIGHT, kScreenFont);
  screen.SetText4Font(kMessageFontHeight, FW_LIGHT, kScreenFont);
  screen.SetText2Font(kTitleFontHeight, FW_LIGHT, kScreenFont);
  screen.SetText2Format(0);
  screen.SetText3Format(0);
  screen.SetText4Format(0);
}

// The "looking for the keyboard" screen: the screens' skin, title and
// fonts, the status, no button; it cannot be closed (the detection behind
// it ends by itself, within seconds). It answers the instance question and
// carries the title while it shows; not being a CUpgradeDlg, it is none of
// the screens the program walks through.
class CLookingDlg final : public CBitmapMessageBox {
 public:
  explicit CLookingDlg(CWnd* owner) : CBitmapMessageBox(owner) {}

  BOOL OnInitDialog() override {
    const BOOL result = CBitmapMessageBox::OnInitDialog();
    CHoverButtonV2& close = GetCloseButton();
    if (close.m_hWnd != nullptr) {
      close.ShowWindow(SW_HIDE);
      close.EnableWindow(FALSE);
    }
    // It takes the title from the presence's hidden window.
    SetWindowText(kMainWindowTitle);
    if (m_pParentWnd != nullptr && m_pParentWnd->m_hWnd != nullptr) m_pParentWnd->SetWindowText(u"");
    return result;
  }

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == kInstanceQuestion) return kInstanceAnswer;
    return CBitmapMessageBox::WindowProc(message, wParam, lParam);
  }

 protected:
  BOOL OnEraseBkgnd(CDC* dc) override {
    CBitmapMessageBox::OnEraseBkgnd(dc);
    if (dc != nullptr) DrawBackgroundBitmap(dc->m_hDC);
    return TRUE;
  }

  void OnPaint() override {
    CPaintDC dc(this);
    RECT client{};
    GetClientRect(&client);
    DrawBackgroundBitmap(dc.m_hDC);
    SetBkMode(dc.m_hDC, TRANSPARENT);
    DrawScreenTexts(dc.m_hDC, client, m_textSlots);
    ReportShownTexts("looking screen", {{"title", GetTextSlot(1).text.load()},
                                        {"status", GetTextSlot(2).text.load()},
                                        {"message", GetTextSlot(3).text.load()}});
  }
};

// The presence's face at start-up: runs the looking screen on the
// presence's thread.
class LookingFace final : public PresenceFace {
 public:
  explicit LookingFace(std::u16string title) : title_(std::move(title)) {}

  void Run(HWND owner) override {
    CLookingDlg screen(CWnd::FromHandle(owner));
    screen.SetResourceInstance(AfxGetInstanceHandle());
    screen.SetBackgroundBitmap(CFlashUpgradeDlg::kScreenBackground);
    screen.SetButtonImages(kCloseImages[0], kCloseImages[1], kCloseImages[2], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    screen.SetPngImages(0);
    screen.SetText1Format(0);
    screen.SetText2Font(kTitleFontHeight, FW_LIGHT, kScreenFont);
    screen.SetText2Format(0);
    screen.SetText3Font(kStatusFontHeight, FW_LIGHT, kScreenFont);
    screen.SetText3Format(0);
    screen.SetText4Font(kMessageFontHeight, FW_LIGHT, kScreenFont);
    screen.SetText4Format(0);
    screen.SetTexts(u"", title_.c_str(), TranslateText(kLookingStatus), TranslateText(kLookingMessage));
    screen.SetTextColors(kWarningColor, kWarningColor, kWarningColor, kWhite);
    DebugLine("main screen: the keyboard is slow to answer: the looking screen shows");
    screen_ = &screen;
    screen.DoModal();
    screen_ = nullptr;
  }

  void GiveUpTitle() override {
    if (screen_ != nullptr && screen_->m_hWnd != nullptr) screen_->SetWindowText(u"");
  }

 private:
  const std::u16string title_;
  CLookingDlg* screen_ = nullptr;  // the presence's thread's
};

}  // namespace

CFlashUpgradeDlg::CFlashUpgradeDlg(CWnd* parent) : CDialog(IDD, parent) {
  m_lookingFace = std::make_unique<LookingFace>(std::u16string(TranslateText(kTitleLine)) +
                                                FormatVersion(m_packageVersion));
  DetectKeyboard();
}

CFlashUpgradeDlg::~CFlashUpgradeDlg() {
  ClosePresence();
  UnregisterHidNotification(this);
  if (m_hWnd) DestroyWindow();
  for (TextSlot& slot : m_waitingSlots) {
    if (slot.font != nullptr) DeleteObject(slot.font);
  }
}

void CFlashUpgradeDlg::PostQuit() {
  m_quitPosted = true;
  PostMessageW(m_hWnd, WM_QUIT, 0, 0);
}

void CFlashUpgradeDlg::DetectKeyboard() {
  // This copy has stepped aside: nothing more to do with any keyboard.
  if (m_steppedAside) return;
  // The screen is readied while the keyboard answers (joined when the
  // detection, and so the screen, is over).
  std::jthread helper(&ReadyScreen);
  // The UI thread is busy with the keyboard: the question of a starting
  // copy is answered from another thread.
  // At start-up nothing of this copy shows yet: if the detection takes
  // long, that thread shows the looking screen.
  if (!m_presence) {
    if (m_hWnd != nullptr) SetWindowText(u"");
    const bool startUp = m_hWnd == nullptr;
    m_presence = std::make_unique<RunningCopyPresence>(false, startUp ? m_lookingFace.get() : nullptr,
                                                       kLookingScreenDelayMs);
  }
  // A keyboard that refuses the unlock or the version request stays open
  // and silent: no screen, the main window waits for it to be plugged in
  // again.
  struct Events final : DetectionEvents {
    explicit Events(CFlashUpgradeDlg& dialog) : dialog(dialog) {}
    void OpenFailed(const char* path, DWORD error) override {
      // Start-up detects twice; the user needs the line once.
      if (!g_accessHintShown) g_accessHintShown = ReportHidOpenFailure(path, error);
      // A keyboard this user may not open is there: not "not found".
      if (!HidAccessProblem(path, error).empty()) {
        dialog.ShowNoAccessScreen();
      } else {
        dialog.ShowMainScreen(nullptr);
      }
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
    EndStartupFeedback();
    m_steppedAside = true;
    PostQuit();
  }
  // A start-up's silent keyboard keeps the presence (and what it shows)
  // until the waiting window has shown.
  if (m_quitPosted || m_waitingShown) ClosePresence();
}

void CFlashUpgradeDlg::ClosePresence() {
  if (!m_presence) return;
  m_presence.reset();
  if (m_hWnd != nullptr && m_screensRunning == 0) SetWindowText(kMainWindowTitle);
}

void CFlashUpgradeDlg::ShowMainScreen(DeviceLink* record) { ShowScreen(Form::NotFound, record); }

void CFlashUpgradeDlg::ShowNoAccessScreen() { ShowScreen(Form::NoAccess, nullptr); }

void CFlashUpgradeDlg::ShowScreen(Form form, DeviceLink* record) {
  std::u16string versionLine;
  std::u16string message;
  const std::u16string titleLine = std::u16string(TranslateText(kTitleLine)) + FormatVersion(m_packageVersion);
  if (form == Form::NoAccess) {
    DebugLine("main screen: the keyboard is there, but this user may not open it");
    versionLine = TranslateText(kNoAccessLine);
    message = TranslateText(kNoAccessMessage);
  } else if (record == nullptr) {
    DebugLine("main screen: no keyboard found");
    versionLine = TranslateText(kNotFoundLine);
    // Under the message: what to check.
    message = std::u16string(TranslateText(kNotFoundMessage)) + u"\n" + TranslateText(kNotFoundHint);
  } else {
    const FirmwareVersion reported = ReplyVersion(*record);
    ReadSerial();
    form = IsNewer(m_packageVersion, reported) ? Form::Offer : Form::UpToDate;
    DebugLine("main screen: firmware %s, %s", VersionText(reported).c_str(),
              form == Form::Offer ? "the upgrade is offered" : "up to date");
    versionLine = std::u16string(TranslateText(kVersionLine)) + FormatVersion(reported);
  }
  const bool keyboard = form == Form::Offer || form == Form::UpToDate;

  CUpgradeDlg screen(nullptr);
  DressScreen(screen);
  screen.SetMainDialog(this);
  screen.SetButtonCount(1);
  screen.SetPngImages(0);
  screen.SetDeviceRecords(&m_mouseRecord, &m_keyboardRecord);
  screen.SetTransferRecord(keyboard ? &m_keyboardRecord : nullptr);
  SetScreenFonts(screen);
  LPCWSTR caption = TranslateText(kExit);
  LPCWSTR buttonFace = kScreenFont;
  switch (form) {
    case Form::NotFound:
    case Form::NoAccess:
      screen.SetTexts(versionLine.c_str(), titleLine.c_str(), TranslateText(u""), message.c_str());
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
  // while a screen runs, it is the screen. The presence's windows (the
  // looking screen among them) stay until the screen has shown.
  if (m_presence) {
    m_presence->GiveUpTitle();
    screen.SetShownCallback([this] { ClosePresence(); });
  }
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
  // The presence kept from a silent start-up carries the title meanwhile.
  SetWindowText(m_presence ? u"" : kMainWindowTitle);
  EnableWindow(FALSE);
  RegisterHidNotification(this);
  DetectKeyboard();
  if (!m_quitPosted && !m_steppedAside) BecomeWaitingWindow();
  return TRUE;
}

void CFlashUpgradeDlg::BecomeWaitingWindow() {
  if (m_waiting) return;
  m_waiting = true;
  DebugLine("main screen: the keyboard did not answer; waiting for it to be plugged in again");
  // The size of the screens' background, no frame of the window manager's
  // (the window draws its own title and close button), magenta see-through.
  auto* background = static_cast<HBITMAP>(
      LoadImageW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(kScreenBackground), IMAGE_BITMAP, 0, 0, LR_LOADMAP3DCOLORS));
  BITMAP size{};
  if (background != nullptr && GetObjectW(background, sizeof size, &size)) {
    ModifyStyle(WS_CAPTION, 0);
    SetWindowPos(nullptr, 0, 0, size.bmWidth, size.bmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOOWNERZORDER);
    SetWindowLongW(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(GetWindowLongW(m_hWnd, GWL_EXSTYLE) | WS_EX_LAYERED));
    SetLayeredWindowAttributes(m_hWnd, CBitmapMessageBox::kTransparentColor, 0, LWA_COLORKEY);
  }
  if (background != nullptr) DeleteObject(background);

  m_waitingTitle = std::u16string(TranslateText(kTitleLine)) + FormatVersion(m_packageVersion);
  const LPCWSTR texts[4] = {TranslateText(kSilentLine), m_waitingTitle.c_str(), TranslateText(u""),
                            TranslateText(kSilentMessage)};
  const int heights[4] = {kVersionFontHeight, kTitleFontHeight, kStatusFontHeight, kMessageFontHeight};
  for (int i = 0; i < 4; ++i) {
    TextSlot& slot = m_waitingSlots[i];
    slot.text.store(texts[i]);
    slot.format.store(0);
    slot.font = CreateScreenFont(heights[i], FW_LIGHT, kScreenFont);
    slot.color.store(i == 3 ? kWhite : kWarningColor);
  }

  // Its close button ends the program, as the window manager's close does;
  // the window takes input for it (its own input is still consumed).
  RECT client{};
  GetClientRect(&client);
  const RECT closeRect{client.right - 28, client.top + 5, client.right - 2, client.top + 20};
  if (m_waitingClose.Create(u"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, closeRect, this,
                            CBitmapMessageBox::kCloseButtonId)) {
    m_waitingClose.LoadStateBitmaps(kCloseImages[0], kCloseImages[1], kCloseImages[2], AfxGetInstanceHandle());
    m_waitingClose.m_hoverMode = TRUE;
    m_waitingClose.m_down = FALSE;
  }
  EnableWindow(TRUE);
}

BOOL CFlashUpgradeDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == CBitmapMessageBox::kCloseButtonId && HIWORD(wParam) == BN_CLICKED) {
    OnClose();
    return TRUE;
  }
  return CDialog::OnCommand(wParam, lParam);
}

LRESULT CFlashUpgradeDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kInstanceQuestion) return kInstanceAnswer;
  if (message == kWaitingShownMessage) {
    // The waiting window is on the screen: what showed before it goes.
    m_waitingShown = true;
    ClosePresence();
    return 0;
  }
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

// The waiting window: the keyboard opened but did not answer. Drawn as the
// screens are.
void CFlashUpgradeDlg::OnPaint() {
  CPaintDC dc(this);
  if (!m_waiting) return;
  RECT client{};
  GetClientRect(&client);
  PaintScreen(dc.m_hDC, client, AfxGetInstanceHandle(), kScreenBackground, m_waitingSlots);
  ReportShownTexts("waiting window", {{"title", m_waitingSlots[1].text.load()},
                                      {"version", m_waitingSlots[0].text.load()},
                                      {"message", m_waitingSlots[3].text.load()}});
  if (!m_waitingShownPosted) {
    m_waitingShownPosted = true;
    PostMessage(kWaitingShownMessage, 0, 0);
  }
}

}  // namespace fu
