#include "upgrade/upgrade_dlg.h"

#include "companion/instance.h"
#include "device/hid_notification.h"
#include "engine/sentences.h"
#include "i18n/translation.h"
#include "upgrade/screen_texts.h"
#include "platform/clock.h"
#include "platform/dbt.h"
#include "platform/debug.h"
#include "platform/hid.h"

namespace fu {

IMPLEMENT_DYNAMIC(CUpgradeDlg, CBitmapMessageBox)

namespace {

// The screen's own texts in their English source form (the upgrade's
// sentences are engine/sentences.h).
constexpr const WCHAR* kVersionLine = u"Your TX PANEL 6.0\r\nis currently on\r\nVersion ";
constexpr const WCHAR* kExit = u"EXIT";

// Posted after the first paint: the picture has gone to the screen.
constexpr UINT kShownMessage = WM_USER + 0x231;

constexpr UINT kTitleFormat = DT_CENTER | DT_SINGLELINE | DT_WORD_ELLIPSIS;                // 0x40021
constexpr UINT kTextFormat = DT_CENTER | DT_VCENTER | DT_WORDBREAK | DT_WORD_ELLIPSIS;    // 0x40015

}  // namespace

void DrawScreenTexts(HDC dc, const RECT& client, TextSlot (&slots)[4]) {
  HGDIOBJ oldFont = GetCurrentObject(dc, OBJ_FONT);
  constexpr int kDrawOrder[4] = {1, 0, 2, 3};  // slots 2, 1, 3, 4
  for (int index : kDrawOrder) {
    TextSlot& slot = slots[index];
    LPCWSTR text = slot.text.load();
    if (text == nullptr || text[0] == 0) continue;
    RECT rect = client;
    rect.left += kScreenTextLeft;
    rect.top += kScreenTextTop[index];
    const int format = slot.format.load();
    const UINT drawFormat =
        format != -1 ? static_cast<UINT>(format) : (index == 1 ? kTitleFormat : kTextFormat);
    if (slot.font != nullptr) SelectObject(dc, slot.font);
    SetTextColor(dc, slot.color.load());
    DrawTextW(dc, text, -1, &rect, drawFormat);
  }
  if (oldFont != nullptr) SelectObject(dc, oldFont);
}

void PaintScreen(HDC dc, const RECT& client, HINSTANCE module, WORD background, TextSlot (&slots)[4]) {
  HDC memory = CreateCompatibleDC(dc);
  if (memory == nullptr) return;
  auto* bitmap = static_cast<HBITMAP>(
      LoadImageW(module, MAKEINTRESOURCEW(background), IMAGE_BITMAP, 0, 0, LR_LOADMAP3DCOLORS));
  HGDIOBJ oldBitmap = bitmap != nullptr ? SelectObject(memory, bitmap) : nullptr;
  SetBkMode(memory, TRANSPARENT);
  DrawScreenTexts(memory, client, slots);
  BitBlt(dc, 0, 0, client.right - client.left, client.bottom - client.top, memory, 0, 0, SRCCOPY);
  if (oldBitmap != nullptr) SelectObject(memory, oldBitmap);
  DeleteDC(memory);
  if (bitmap != nullptr) DeleteObject(bitmap);
}

CUpgradeDlg::CUpgradeDlg(CWnd* parent) : CBitmapMessageBox(parent) {}

CUpgradeDlg::~CUpgradeDlg() {
  m_upgrade.reset();  // waits for the transfer's thread
  if (m_hHidNotify != nullptr) {
    UnregisterDeviceNotification(m_hHidNotify);
    m_hHidNotify = nullptr;
  }
}

// ---------------------------------------------------------------- progress

void CUpgradeDlg::SetProgressRange(WORD lower, WORD upper) { m_progressBar.SetRange(lower, upper); }

// TransferFirmware gets the dialog as its progress target, so this can run on the worker thread.
// UpdateWindow then waits for the UI thread to paint, which is why that thread must keep handling
// messages while a transfer runs. Without a bar window only the position moves.
void CUpgradeDlg::StepProgress() {
  m_progressBar.Step(1);
  if (m_progressBar.m_hWnd != nullptr) {
    m_progressBar.Invalidate(TRUE);
    m_progressBar.UpdateWindow();
  }
}

// ---------------------------------------------------------------- set-up

void CUpgradeDlg::SetMainDialog(UpgradeOwner* owner) {
  m_owner = owner;
  m_upgrade.reset();
  if (owner == nullptr) return;
  UpgradeOptions options;
  options.program = "flash-upgrade";
  UpgradeView& view = *this;
  m_upgrade = std::make_unique<Upgrade>(*owner, view, std::move(options));
  m_upgrade->SetRecords(m_transferRecord, m_keyboardRecord);
}

BOOL CUpgradeDlg::OnInitDialog() {
  const BOOL result = CBitmapMessageBox::OnInitDialog();
  // The title a starting copy looks for.
  SetWindowText(kMainWindowTitle);

  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  // The size of the structure with its one-character name: three DWORDs (12), a GUID (16) and a
  // WCHAR (2) make 30, rounded up to 32 by the 4-byte alignment.
  filter.dbcc_size = 32;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  // Limits the notices to the HID class, not to the keyboard. OnDeviceChange passes the interface
  // name on so that the follow-up can tell devices apart.
  HidD_GetHidGuid(&filter.dbcc_classguid);
  m_hHidNotify = RegisterDeviceNotificationW(m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);

  ResetButtons();
  return result;
}

LRESULT CUpgradeDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kInstanceQuestion) return kInstanceAnswer;
  if (message == kShownMessage) {
    if (std::function<void()> callback = std::move(m_shownCallback)) callback();
    m_shownCallback = nullptr;
    return 0;
  }
  return CBitmapMessageBox::WindowProc(message, wParam, lParam);
}

BOOL CUpgradeDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  // The low word is the control and the high word the notification, so only a click on the first
  // button counts. Returning TRUE keeps the base class from handling the same click.
  if (LOWORD(wParam) == kFirstButtonId && HIWORD(wParam) == BN_CLICKED) {
    OnUpgradeButton();
    return TRUE;
  }
  return CBitmapMessageBox::OnCommand(wParam, lParam);
}

// ---------------------------------------------------------------- the upgrade

void CUpgradeDlg::OnUpgradeButton() {
  if (m_success != 0 || m_owner == nullptr || m_transferRecord == nullptr || m_finished != 0 || !m_upgrade) {
    ButtonRecord* first = GetRecord(0);
    EndDialog(first != nullptr ? first->type : 0);
    return;
  }

  CHoverButtonV2& close = GetCloseButton();
  close.ShowWindow(SW_HIDE);
  close.EnableWindow(FALSE);
  if (ButtonRecord* first = GetRecord(0); first != nullptr && first->button.m_hWnd != nullptr) {
    first->button.ShowWindow(SW_HIDE);
    first->button.EnableWindow(FALSE);
  }

  RECT client{};
  GetClientRect(&client);
  RECT bar{client.left + 6, client.top + 168, client.left + 6 + 1, client.top + 168 + 58};
  if (m_progressBar.m_hWnd == nullptr &&
      m_progressBar.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, bar, this, kProgressBarId)) {
    m_progressBar.LoadBarBitmaps(kBarBackgroundBitmap, kBarFillBitmap);
    m_progressBar.SetRangeMode(1);
    m_progressBar.GetWindowRect(&bar);
    ScreenToClient(&bar);
  }
  m_progressRect = bar;

  SetTexts(TranslateText(u""), nullptr, nullptr, nullptr);
  SetRedraw(TRUE);
  Invalidate(TRUE);
  UpdateWindow();

  UnregisterHidNotification(m_owner->NoticeWindow());

  // The transfer's thread, then the transfer watch; without a thread the
  // failure is shown at once.
  m_upgrade->Start();
}

void CUpgradeDlg::TransferThreadStarted() {
  SetBackgroundBitmap(kTransferBackground);
  ReloadBackground();
  SetTexts(nullptr, nullptr, TranslateText(kTransferInProgressText), TranslateText(kDoNotDisconnectText));
  SetTextColors(kWarningColor, kWarningColor, kWarningColor, kWarningColor);
  // The UI thread repaints with the new texts (invalidation may come from
  // any thread).
  Invalidate(FALSE);
}

void CUpgradeDlg::TransferThreadEnding() {
  SetTexts(nullptr, nullptr, nullptr, TranslateText(kRestartsAutomaticallyText));
  Invalidate(FALSE);
}

void CUpgradeDlg::OnTimer(UINT_PTR idEvent) {
  if (!m_upgrade) return;
  if (idEvent == TransferWatchTimer) {
    m_upgrade->OnTransferWatch();
  } else if (idEvent == ReconnectTimer) {
    m_upgrade->OnReconnectPoll();
  }
}

BOOL CUpgradeDlg::OnDeviceChange(UINT eventType, DWORD_PTR data) {
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  if (m_upgrade && m_owner != nullptr && m_mouseRecord != nullptr && m_keyboardRecord != nullptr &&
      header != nullptr && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
      (eventType == DBT_DEVICEARRIVAL || eventType == DBT_DEVICEREMOVECOMPLETE)) {
    m_upgrade->OnDeviceNotice(eventType,
                              reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data)->dbcc_name);
  }
  return CBitmapMessageBox::OnDeviceChange(eventType, data);
}

// ---------------------------------------------------------------- what the rules say

void CUpgradeDlg::ShowStatus(FollowUpStatus status) {
  SetStatus(TranslateText(StatusSentence(status)));
  Invalidate(TRUE);
}

void CUpgradeDlg::StartTimer(UINT id, UINT periodMs) {
  UINT_PTR& slot = id == ReconnectTimer ? m_reconnectTimerId : m_watchTimerId;
  slot = SetTimer(id, periodMs);
}

void CUpgradeDlg::StopTimer(UINT id) { KillTimerId(id == ReconnectTimer ? m_reconnectTimerId : m_watchTimerId); }

// Leaving now cannot harm the keyboard: it is reprogramming itself or gone.
// It also says so, and where the upgrade's details are.
void CUpgradeDlg::OfferLeave() {
  CHoverButtonV2& close = GetCloseButton();
  if (close.m_hWnd == nullptr) return;
  if (!ResultShown()) {
    const LPCWSTR message = GetTextSlot(3).text.load();
    SetTexts(nullptr, nullptr, nullptr,
             KeepText(std::u16string(message != nullptr ? message : u"") + u"\n" + TranslateText(kNotBackYet) +
                      u"\n" + DetailsLine()));
    Invalidate(TRUE);
  }
  close.EnableWindow(TRUE);
  close.ShowWindow(SW_SHOW);
  close.Invalidate(TRUE);
}

// The screen shows what it waits for while it waits.
void CUpgradeDlg::BeforeArrivalWait() { UpdateWindow(); }

void CUpgradeDlg::ShowVerdict(const Verdict& verdict) {
  LPCWSTR versionLine = KeepText(std::u16string(TranslateText(kVersionLine)) + FormatVersion(verdict.version));

  SetTexts(nullptr, nullptr, u" ", nullptr);
  SetBackgroundBitmap(kResultBackground);
  ReloadBackground();
  if (verdict.success) {
    SetTextColors(kWarningColor, kWarningColor, kWarningColor, kWhite);
    SetTexts(versionLine, nullptr, nullptr, TranslateText(kSucceededText));
    m_success = 1;
  } else {
    // Under the failure: why, and where the details are.
    SetTexts(versionLine, nullptr, nullptr,
             KeepText(std::u16string(TranslateText(kFailedText)) + u"\n" + VerdictCauseLine(verdict) + u"\n" +
                      DetailsLine()));
  }
  m_finished = 1;

  if (m_progressBar.m_hWnd != nullptr) {
    m_progressBar.ShowWindow(SW_HIDE);
    m_progressBar.EnableWindow(FALSE);
  }
  if (ButtonRecord* first = GetRecord(0); first != nullptr && first->button.m_hWnd != nullptr) {
    first->button.SetCaption(TranslateText(kExit));
    first->button.EnableWindow(TRUE);
    first->button.ShowWindow(SW_SHOW);
  }
  CHoverButtonV2& close = GetCloseButton();
  if (close.m_hWnd != nullptr) {
    close.EnableWindow(TRUE);
    close.ShowWindow(SW_SHOW);
  }
  ResetButtons();  // UPGRADE NOW's press is over
  Redraw();
}

// ---------------------------------------------------------------- drawing

BOOL CUpgradeDlg::OnEraseBkgnd(CDC* dc) {
  CBitmapMessageBox::OnEraseBkgnd(dc);
  if (dc != nullptr) DrawBackgroundBitmap(dc->m_hDC);
  // TRUE tells Windows that the background is done, so it does not erase it again.
  return TRUE;
}

void CUpgradeDlg::OnPaint() {
  CPaintDC dc(this);
  RECT client{};
  GetClientRect(&client);

  PaintScreen(dc.m_hDC, client, GetResourceInstance(), GetBackgroundId(), m_textSlots);
  ReportShownTexts("screen", {{"title", GetTextSlot(1).text.load()},
                              {"version", GetTextSlot(0).text.load()},
                              {"status", GetTextSlot(2).text.load()},
                              {"message", GetTextSlot(3).text.load()}});
  if (m_shownCallback && !m_shownPosted) {
    m_shownPosted = true;
    PostMessage(kShownMessage, 0, 0);
  }
}

// ---------------------------------------------------------------- helpers

void CUpgradeDlg::KillTimerId(UINT_PTR& id) {
  // Taking the id by reference lets it be zeroed here, so a second call does nothing and
  // IsTimerRunning reports the timer as stopped.
  if (id != 0) KillTimer(id);
  id = 0;
}

// Once a result is shown, only another result changes the screen.
void CUpgradeDlg::SetStatus(LPCWSTR text) {
  if (!ResultShown()) SetTexts(nullptr, nullptr, text, nullptr);
}

void CUpgradeDlg::Redraw() {
  SetRedraw(TRUE);
  Invalidate(TRUE);
  UpdateWindow();
}

LPCWSTR CUpgradeDlg::KeepText(std::u16string text) {
  // A std::list never moves its elements when it grows, so pointers returned earlier stay valid.
  // In a vector, short strings stored inside the element would move and leave the slots pointing
  // at freed memory.
  m_texts.push_back(std::move(text));
  return m_texts.back().c_str();
}

}  // namespace fu
