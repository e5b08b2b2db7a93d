#include "app/flash_upgrade_dlg.h"

#include <cstring>
#include <thread>

#include "app/instance.h"
#include "app/version_check.h"
#include "device/device_transaction.h"
#include "device/hid_access_hint.h"
#include "device/hid_notification.h"
#include "i18n/translation.h"
#include "platform/clock.h"
#include "platform/dbt.h"
#include "platform/debug.h"
#include "platform/ui_host.h"
#include "skin/skin_face.h"

namespace fu {
namespace {

constexpr const char* kSecondIdentityPath = "vid_3c51&pid_2020&mi_02";
constexpr const char* kPrimaryIdentityPath = "vid_3d18&pid_25e0&mi_02";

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

// True when an interface of the identity opens (the array is released).
bool ProbePresent(WORD vendor, WORD product) {
  HidDeviceInfo* list = nullptr;
  DWORD count = 0;
  const bool found = EnumerateHidDevices(&list, &count, vendor, product, kKeyboardInterface);
  CloseHidDeviceList(list, count);
  FreeHidDeviceList(list);
  return found;
}

// Enumerates the first identity, else the second. False (and nothing to
// release) when neither is present.
bool EnumerateKeyboards(HidDeviceInfo** list, DWORD* count) {
  if (EnumerateHidDevices(list, count, kPrimaryVendorId, kPrimaryProductId, kKeyboardInterface)) return true;
  CloseHidDeviceList(*list, *count);
  FreeHidDeviceList(*list);
  *list = nullptr;
  *count = 0;
  if (EnumerateHidDevices(list, count, kSecondVendorId, kSecondProductId, kKeyboardInterface)) return true;
  CloseHidDeviceList(*list, *count);
  FreeHidDeviceList(*list);
  *list = nullptr;
  *count = 0;
  return false;
}

bool IsKeyboardPath(const char* path) {
  return PathContainsNoCase(path, kSecondIdentityPath) != nullptr ||
         PathContainsNoCase(path, kPrimaryIdentityPath) != nullptr;
}

// While the first detection runs no window of this copy exists yet; this
// hidden one carries the title the starting copies look for and answers
// their question.
constexpr const WCHAR* kStandInClass = u"ZP_Flash_Upgrade_Detecting";

LRESULT StandInProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kInstanceQuestion) return kInstanceAnswer;
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateStandIn() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &StandInProc;
  wc.hInstance = AfxGetInstanceHandle();
  wc.lpszClassName = kStandInClass;
  RegisterClassExW(&wc);  // fails harmlessly when the class exists
  return CreateWindowExW(0, kStandInClass, kMainWindowTitle, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                         AfxGetInstanceHandle(), nullptr);
}

bool g_accessHintShown = false;  // UI thread only

bool KeyboardPresent() {
  return ProbePresent(kSecondVendorId, kSecondProductId) || ProbePresent(kPrimaryVendorId, kPrimaryProductId);
}

HFONT CreateScreenFont(int height, int weight, LPCWSTR face) {
  return CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, OUT_CHARACTER_PRECIS, CLIP_CHARACTER_PRECIS,
                     ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

// What the first screen draws, readied on a helper thread while the first
// detection waits on the keyboard (each exchange pauses 7 ms): the font
// engine's set-up and the face the program carries, the screen's fonts at
// the scale of its window with the glyphs of the texts any of its forms
// shows, and the decoded skin. The screen then finds them made; what the
// helper has not finished yet, the screen does itself (fonts and bitmaps
// are cached for the whole process, under their locks).
void ReadyFirstScreen() {
  // In the order the screen needs them: its bitmaps, then its fonts.
  const HINSTANCE module = AfxGetInstanceHandle();
  const UINT bitmaps[] = {CFlashUpgradeDlg::kScreenBackground, kButtonImages[0], kButtonImages[1], kButtonImages[2],
                          kCloseImages[0], kCloseImages[1], kCloseImages[2]};
  for (UINT id : bitmaps) {
    HANDLE bitmap = LoadImageW(module, MAKEINTRESOURCEW(static_cast<WORD>(id)), IMAGE_BITMAP, 0, 0, LR_LOADMAP3DCOLORS);
    if (bitmap != nullptr) DeleteObject(bitmap);
  }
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

CFlashUpgradeDlg::CFlashUpgradeDlg(CWnd* parent) : CDialog(IDD, parent), m_packageVersion(kPackageVersion) {
  DetectKeyboard();
}

CFlashUpgradeDlg::~CFlashUpgradeDlg() {
  CloseStandIn();
  UnregisterHidNotification(this);
  if (m_hWnd) DestroyWindow();
}

void CFlashUpgradeDlg::ReleaseKeyboard() {
  CloseHidDevice(&m_keyboardRecord);
  ResetLinkState(&m_keyboardRecord);
}

void CFlashUpgradeDlg::PostQuit() { PostMessageW(m_hWnd, WM_QUIT, 0, 0); }

void CFlashUpgradeDlg::DetectKeyboard() {
  // The first screen is readied while the keyboard answers (joined when the
  // detection, and so the screen, is over).
  std::jthread helper;
  if (!m_screenReadied) {
    m_screenReadied = true;
    helper = std::jthread(&ReadyFirstScreen);
  }
  if (m_hWnd == nullptr && m_standIn == nullptr) m_standIn = CreateStandIn();
  ReleaseKeyboard();
  HidDeviceInfo* list = nullptr;
  DWORD count = 0;
  if (!EnumerateKeyboards(&list, &count)) {
    ShowMainScreen(nullptr);
    PostQuit();
    CloseStandIn();
    return;
  }
  for (DWORD i = 0; i < count && m_keyboardRecord.isOpen == 0; ++i) {
    const char* path = list[i].devicePath.get();
    if (path == nullptr || !IsKeyboardPath(path)) continue;
    m_keyboardRecord.isOpen = OpenHidDevice(path, true, true, true, false, &m_keyboardRecord) ? 1 : 0;
    if (m_keyboardRecord.isOpen == 0) {
      // Start-up detects twice; the user needs the hint once.
      const DWORD error = GetLastError();
      if (!g_accessHintShown) g_accessHintShown = ReportHidOpenFailure(path, error);
      ShowMainScreen(nullptr);
      PostQuit();
      continue;
    }
    // A keyboard that refuses the unlock or the version request stays open
    // and silent: no screen, the main window waits for it to be plugged in
    // again.
    if (DeviceTransaction(&m_keyboardRecord, CMD_UNLOCK, reinterpret_cast<const BYTE*>(UnlockCode),
                          kUnlockCodeLength) != 0) {
      continue;
    }
    std::memset(m_commandScratch, 0, sizeof m_commandScratch);
    if (DeviceTransaction(&m_keyboardRecord, CMD_GET_INFO, m_commandScratch, kCommandScratchSize) != 0) continue;

    if (m_deviceVersion == FirmwareVersion{}) {
      m_deviceVersion = FirmwareVersion{m_keyboardRecord.replyReport[kInfoMajorOffset],
                                        m_keyboardRecord.replyReport[kInfoMinorOffset],
                                        m_keyboardRecord.replyReport[kInfoBuildOffset]};
      m_modelCode = m_keyboardRecord.replyReport[kInfoModelCodeOffset];
      if (m_deviceVersion.major <= 1 && m_deviceVersion.minor <= 3 && m_deviceVersion.patch <= 7) {
        AcceptBadCheckValue.store(false);
      }
    }
    m_previousVersion = m_deviceVersion;
    ShowMainScreen(&m_keyboardRecord);
    PostQuit();
  }
  CloseHidDeviceList(list, count);
  FreeHidDeviceList(list);
  CloseStandIn();
}

void CFlashUpgradeDlg::CloseStandIn() {
  if (m_standIn != nullptr) ::fu::DestroyWindow(m_standIn);
  m_standIn = nullptr;
}

bool CFlashUpgradeDlg::OpenAndUnlock(const char* path, std::u16string* serial) {
  m_keyboardRecord.isOpen = OpenHidDevice(path, true, true, true, false, &m_keyboardRecord) ? 1 : 0;
  if (m_keyboardRecord.isOpen == 0) return false;
  const bool unlocked = DeviceTransaction(&m_keyboardRecord, CMD_UNLOCK, reinterpret_cast<const BYTE*>(UnlockCode),
                                          kUnlockCodeLength) == 0;
  if (serial != nullptr) {
    WCHAR text[kSerialLength + 1] = {};
    const bool read = unlocked && ReadDeviceSerial(&m_keyboardRecord, CommandScratchSpan(m_commandScratch), text);
    *serial = read ? std::u16string(text) : std::u16string();
  }
  return true;
}

void CFlashUpgradeDlg::ReconnectKeyboard(DWORD delayMs) {
  Sleep(delayMs);
  ReleaseKeyboard();
  if (m_keyboardSerial.empty()) {
    // Without a serial to go by: the first interface that opens.
    HidDeviceInfo* list = nullptr;
    DWORD count = 0;
    if (!EnumerateKeyboards(&list, &count)) return;
    for (DWORD i = 0; i < count && m_keyboardRecord.isOpen == 0; ++i) {
      const char* path = list[i].devicePath.get();
      if (path != nullptr && IsKeyboardPath(path)) OpenAndUnlock(path, nullptr);
    }
    CloseHidDeviceList(list, count);
    FreeHidDeviceList(list);
    return;
  }
  // The upgraded keyboard, whichever identity it came back under: another
  // keyboard (another serial) is passed over, one that cannot tell its
  // serial is taken.
  const WORD identities[2][2] = {{kPrimaryVendorId, kPrimaryProductId}, {kSecondVendorId, kSecondProductId}};
  for (const auto& identity : identities) {
    HidDeviceInfo* list = nullptr;
    DWORD count = 0;
    EnumerateHidDevices(&list, &count, identity[0], identity[1], kKeyboardInterface);
    for (DWORD i = 0; i < count && m_keyboardRecord.isOpen == 0; ++i) {
      const char* path = list[i].devicePath.get();
      if (path == nullptr || !IsKeyboardPath(path)) continue;
      std::u16string serial;
      if (!OpenAndUnlock(path, &serial)) continue;
      if (!serial.empty() && serial != m_keyboardSerial) ReleaseKeyboard();
    }
    CloseHidDeviceList(list, count);
    FreeHidDeviceList(list);
    if (m_keyboardRecord.isOpen != 0) return;
  }
}

void CFlashUpgradeDlg::ShowMainScreen(DeviceLink* record) {
  enum class Form { NotFound, Offer, UpToDate };
  Form form = Form::NotFound;
  std::u16string versionLine;
  const std::u16string titleLine = std::u16string(TranslateText(kTitleLine)) + FormatVersion(m_packageVersion);
  if (record == nullptr) {
    versionLine = TranslateText(kNotFoundLine);
  } else {
    const FirmwareVersion reported{record->replyReport[kInfoMajorOffset], record->replyReport[kInfoMinorOffset],
                                   record->replyReport[kInfoBuildOffset]};
    WCHAR serial[kSerialLength + 1] = {};
    m_keyboardSerial = ReadDeviceSerial(record, CommandScratchSpan(m_commandScratch), serial) ? serial : u"";
    form = IsNewer(m_packageVersion, reported) ? Form::Offer : Form::UpToDate;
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
  CloseStandIn();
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
