#include "upgrade/upgrade_dlg.h"

#include <cstring>
#include <system_error>

#include "app/instance.h"
#include "app/version_check.h"
#include "device/device_commands.h"
#include "device/device_transaction.h"
#include "device/hid_notification.h"
#include "i18n/translation.h"
#include "platform/clock.h"
#include "platform/dbt.h"
#include "platform/debug.h"
#include "platform/hid.h"

namespace fu {

IMPLEMENT_DYNAMIC(CUpgradeDlg, CBitmapMessageBox)

std::atomic<int> TransferRunning{0};
std::atomic<int> TransferResult{0};

namespace {

// The screen's texts in their English source form.
constexpr const WCHAR* kTransferInProgress = u"Transfer in progress ...";
constexpr const WCHAR* kDoNotDisconnect =
    u"Do not disconnect your device until the transfer is complete.\nDisconnecting your device while the transfer "
    u"is in progress may damage your device.";
constexpr const WCHAR* kRestartsAutomatically =
    u"Do Not Disconnect your Device !\nAfter Reprogramming your Device is complete,\nyour Device will restart "
    u"automatically";
constexpr const WCHAR* kReprogramming = u"Transfer completed. Reprogramming the device now.\r\n";
constexpr const WCHAR* kUnplugNow = u"Transfer completed. Please unplug the device now.\r\n";
constexpr const WCHAR* kConnectNow = u"Please connect the Device now.\r\n";
constexpr const WCHAR* kWaitingForInit = u"Waiting for Device Initialize.\r\n";
constexpr const WCHAR* kKeyboardRestarting = u"Please wait for your Keyboard to restart";
constexpr const WCHAR* kVersionLine = u"Your TX PANEL 6.0\r\nis currently on\r\nVersion ";
constexpr const WCHAR* kSucceeded = u"\n\nFirmware upgrade was successful!";
constexpr const WCHAR* kFailed =
    u"\n\nFirmware upgrade was NOT successful!\nPlease restart the application and try again.";
constexpr const WCHAR* kExit = u"EXIT";

// The interface the keyboard's notices come from while it reprograms.
constexpr const char* kReprogramInterface = "vid_0F2B&pid_0076&mi_02";

// Where the keyboard may show up after reprogramming, in probing order.
struct Identity {
  WORD vendor;
  WORD product;
};
// The keyboard may come back under either application identity.
constexpr Identity kProbeOrder[] = {
    {0x0F2B, 0x0074}, {0x0F2B, 0x0075}, {0x0F2B, 0x0076}, {0x0F2B, 0x0077}, {0x0F2B, 0x0078}, {0x0F2B, 0x007A},
    {0x0F2B, 0x00B2}, {0x0F2B, 0x00B3}, {0x0F2B, 0x00B4}, {0x0F2B, 0x00B5}, {0x3C51, 0x2020}, {0x3D18, 0x25E0},
};
constexpr WORD kLoaderVendor = 0x0F2B;

constexpr int kTextRectLeft = 25;
constexpr int kSlotTop[4] = {144, 21, 132, 240};  // slots 1 to 4
constexpr UINT kTitleFormat = DT_CENTER | DT_SINGLELINE | DT_WORD_ELLIPSIS;                // 0x40021
constexpr UINT kTextFormat = DT_CENTER | DT_VCENTER | DT_WORDBREAK | DT_WORD_ELLIPSIS;    // 0x40015

std::atomic<bool> g_failNextWorkerStart{false};

// True when an interface of this identity (interface 2) is present and opens.
bool ProbePresent(WORD vendor, WORD product) {
  HidDeviceInfo* list = nullptr;
  DWORD count = 0;
  const bool found = EnumerateHidDevices(&list, &count, vendor, product, 2);
  CloseHidDeviceList(list, count);
  FreeHidDeviceList(list);
  return found;
}

enum class Probe { None, Loader, Keyboard };

Probe ProbeReprogrammedKeyboard() {
  for (const Identity& id : kProbeOrder) {
    if (ProbePresent(id.vendor, id.product)) return id.vendor == kLoaderVendor ? Probe::Loader : Probe::Keyboard;
  }
  return Probe::None;
}

std::uint64_t Now() { return GetClock().NowMs(); }

// Whether a wide interface name contains the ASCII pattern, folding A-Z.
bool NameContainsNoCase(const WCHAR* name, const char* pattern) {
  if (name == nullptr) return false;
  auto fold = [](char16_t c) -> char16_t { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
  const std::size_t patternLength = std::strlen(pattern);
  for (const WCHAR* start = name; *start != 0; ++start) {
    std::size_t i = 0;
    while (i < patternLength && start[i] != 0 &&
           fold(start[i]) == fold(static_cast<char16_t>(static_cast<unsigned char>(pattern[i])))) {
      ++i;
    }
    if (i == patternLength) return true;
  }
  return false;
}

FirmwareVersion ReplyVersion(const DeviceLink& link) {
  return FirmwareVersion{link.replyReport[kInfoMajorOffset], link.replyReport[kInfoMinorOffset],
                         link.replyReport[kInfoBuildOffset]};
}

}  // namespace

bool NeedsManualReplug(const FirmwareVersion& v) {
  return v.major == 1 && (v.minor == 3 || v.minor == 4) && v.patch >= 7;
}

void CUpgradeDlg::FailNextWorkerStartForTesting() { g_failNextWorkerStart.store(true); }

CUpgradeDlg::CUpgradeDlg(CWnd* parent) : CBitmapMessageBox(parent) {}

CUpgradeDlg::~CUpgradeDlg() {
  WaitForWorker();
  if (m_hHidNotify != nullptr) {
    UnregisterDeviceNotification(m_hHidNotify);
    m_hHidNotify = nullptr;
  }
}

// ---------------------------------------------------------------- progress

void CUpgradeDlg::SetProgressRange(WORD lower, WORD upper) { m_progressBar.SetRange(lower, upper); }

void CUpgradeDlg::StepProgress() {
  m_progressBar.Step(1);
  if (m_progressBar.m_hWnd != nullptr) {
    m_progressBar.Invalidate(TRUE);
    m_progressBar.UpdateWindow();
  }
}

// ---------------------------------------------------------------- set-up

BOOL CUpgradeDlg::OnInitDialog() {
  const BOOL result = CBitmapMessageBox::OnInitDialog();
  // The title a starting copy looks for.
  SetWindowText(kMainWindowTitle);

  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = 32;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  HidD_GetHidGuid(&filter.dbcc_classguid);
  m_hHidNotify = RegisterDeviceNotificationW(m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);

  ResetButtons();
  return result;
}

LRESULT CUpgradeDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kInstanceQuestion) return kInstanceAnswer;
  return CBitmapMessageBox::WindowProc(message, wParam, lParam);
}

BOOL CUpgradeDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == kFirstButtonId && HIWORD(wParam) == BN_CLICKED) {
    OnUpgradeButton();
    return TRUE;
  }
  return CBitmapMessageBox::OnCommand(wParam, lParam);
}

// ---------------------------------------------------------------- the upgrade

void CUpgradeDlg::OnUpgradeButton() {
  if (m_success != 0 || m_owner == nullptr || m_transferRecord == nullptr || m_finished != 0) {
    ButtonRecord* first = GetRecord(0);
    EndDialog(first != nullptr ? first->type : 0);
    return;
  }
  if (m_transferRecord == m_keyboardRecord) ++m_keyboardSteps;
  if (m_transferRecord->devicePath) m_transferPath = m_transferRecord->devicePath.get();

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

  TransferRunning.store(1, std::memory_order_release);
  if (StartWorker()) {
    m_watchTimerId = SetTimer(TransferWatchTimer, kTransferWatchPeriodMs);
    return;
  }
  // No worker: nothing was sent; say so instead of waiting forever.
  TransferResult.store(0, std::memory_order_release);
  TransferRunning.store(0, std::memory_order_release);
  ShowResult(false);
}

bool CUpgradeDlg::StartWorker() {
  if (g_failNextWorkerStart.exchange(false)) return false;
  m_workerDone.store(false, std::memory_order_release);
  try {
    m_worker = std::thread(&CUpgradeDlg::UpgradeWorker, this);
  } catch (const std::system_error&) {
    m_workerDone.store(true, std::memory_order_release);
    return false;
  }
  return true;
}

void CUpgradeDlg::UpgradeWorker(CUpgradeDlg* dialog) {
  dialog->SetBackgroundBitmap(kTransferBackground);
  dialog->ReloadBackground();
  dialog->SetTexts(nullptr, nullptr, TranslateText(kTransferInProgress), TranslateText(kDoNotDisconnect));
  dialog->SetTextColors(kWarningColor, kWarningColor, kWarningColor, kWarningColor);
  // The UI thread repaints with the new texts (invalidation may come from
  // any thread).
  dialog->Invalidate(FALSE);

  const bool transferred = TransferFirmware(dialog->m_owner, dialog->m_transferRecord, dialog);
  TransferResult.store(transferred ? 1 : 0, std::memory_order_release);

  dialog->SetTexts(nullptr, nullptr, nullptr, TranslateText(kRestartsAutomatically));
  dialog->Invalidate(FALSE);
  TransferRunning.store(0, std::memory_order_release);
  dialog->m_workerDone.store(true, std::memory_order_release);
}

// The window system hands the worker's window calls to this thread; keep
// answering them until the worker has ended.
void CUpgradeDlg::WaitForWorker() {
  if (!m_worker.joinable()) return;
  while (!m_workerDone.load(std::memory_order_acquire)) {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    Sleep(10);
  }
  m_worker.join();
}

void CUpgradeDlg::OnTimer(UINT_PTR idEvent) {
  if (idEvent == TransferWatchTimer) {
    OnTransferWatch();
  } else if (idEvent == ReconnectTimer) {
    OnReconnectPoll();
  }
}

void CUpgradeDlg::OnTransferWatch() {
  if (TransferRunning.load(std::memory_order_acquire) != 0) return;
  KillTimerId(m_watchTimerId);
  if (m_worker.joinable()) m_worker.join();  // it has nothing left to do
  m_transferEndMs = Now();

  const bool manual = m_owner != nullptr && NeedsManualReplug(m_owner->DeviceVersion());
  if (TransferResult.load(std::memory_order_acquire) != 0) {
    SetStatus(TranslateText(kReprogramming));
    Invalidate(TRUE);
    StartReconnectTimer();
  } else if (manual) {
    SetStatus(TranslateText(kUnplugNow));
    Invalidate(TRUE);
    StartReconnectTimer();
  } else {
    ShowResult(false);
  }

  // Notices that came while the transfer ran, in their order.
  std::vector<UINT> held;
  held.swap(m_heldNotices);
  for (UINT eventType : held) HandleKeyboardNotice(eventType);
}

void CUpgradeDlg::OnReconnectPoll() {
  const bool manual = m_owner != nullptr && NeedsManualReplug(m_owner->DeviceVersion());
  const Probe found = ProbeReprogrammedKeyboard();
  if (found == Probe::None) {
    m_seenLeaving = true;
    if (manual) {
      SetStatus(TranslateText(kConnectNow));
      Invalidate(TRUE);
    }
    OfferCloseAfterLongWait();
    return;
  }
  if (found == Probe::Loader) m_seenLeaving = true;
  KillTimerId(m_reconnectTimerId);
  if (m_owner == nullptr) return;
  m_owner->ReconnectKeyboard(0);
  NoteReturnedPath();
  if (!RequestVersion()) {
    SetStatus(TranslateText(manual ? kConnectNow : kWaitingForInit));
    Invalidate(TRUE);
    StartReconnectTimer();
    OfferCloseAfterLongWait();
    return;
  }
  m_reportedVersion = ReplyVersion(*m_transferRecord);
  m_versionReported = true;
  const bool faulty = m_transferRecord->writeStatus != 0 || m_transferRecord->readStatus != 0;
  if (!faulty && (IsNewer(m_reportedVersion, m_owner->PreviousVersion()) || m_reportedVersion == kPackageVersion)) {
    ++m_acceptedChecks;
    ShowResult(true);
  } else if (MayStillRestart(faulty)) {
    WaitForInitialize();
  } else {
    ShowResult(false);
  }
}

bool CUpgradeDlg::MayStillRestart(bool faultyExchange) const {
  return Now() - m_transferEndMs < kRestartWindowMs && (faultyExchange || !m_seenLeaving);
}

void CUpgradeDlg::NoteReturnedPath() {
  const char* path = m_transferRecord != nullptr ? m_transferRecord->devicePath.get() : nullptr;
  if (path == nullptr || m_transferPath.empty()) return;
  if (std::strlen(path) != m_transferPath.size() || PathContainsNoCase(path, m_transferPath.c_str()) != path) {
    m_seenLeaving = true;
  }
}

void CUpgradeDlg::WaitForInitialize() {
  SetStatus(TranslateText(kWaitingForInit));
  Invalidate(TRUE);
  if (m_reconnectTimerId == 0) StartReconnectTimer();
  OfferCloseAfterLongWait();
}

// Leaving now cannot harm the keyboard: it is reprogramming itself or gone.
void CUpgradeDlg::OfferCloseAfterLongWait() {
  if (m_resultShown || m_closeOffered || !m_polling || Now() - m_pollStartMs < kCloseOfferMs) return;
  m_closeOffered = true;
  CHoverButtonV2& close = GetCloseButton();
  if (close.m_hWnd == nullptr) return;
  close.EnableWindow(TRUE);
  close.ShowWindow(SW_SHOW);
  close.Invalidate(TRUE);
}

BOOL CUpgradeDlg::OnDeviceChange(UINT eventType, DWORD_PTR data) {
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  if (m_owner != nullptr && m_mouseRecord != nullptr && m_keyboardRecord != nullptr && header != nullptr &&
      header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
      (eventType == DBT_DEVICEARRIVAL || eventType == DBT_DEVICEREMOVECOMPLETE)) {
    const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
    if (eventType == DBT_DEVICEREMOVECOMPLETE && SameInterfacePath(broadcast->dbcc_name, m_transferPath.c_str())) {
      m_seenLeaving = true;
    }
    if (NameContainsNoCase(broadcast->dbcc_name, kReprogramInterface)) {
      // Held until the transfer watch has seen the end of the transfer, so
      // that the screen tells what happened in order.
      if (TransferRunning.load(std::memory_order_acquire) != 0 || m_watchTimerId != 0) {
        m_heldNotices.push_back(eventType);
      } else {
        HandleKeyboardNotice(eventType);
      }
    }
  }
  return CBitmapMessageBox::OnDeviceChange(eventType, data);
}

void CUpgradeDlg::HandleKeyboardNotice(UINT eventType) {
  if (eventType == DBT_DEVICEREMOVECOMPLETE) {
    if (m_keyboardRecord->isOpen == 0) return;
    m_keyboardRecord->isOpen = 0;
    m_seenLeaving = true;
    if (m_acceptedChecks == 0) {
      ++m_keyboardSteps;
      SetStatus(TranslateText(kKeyboardRestarting));
      Invalidate(TRUE);
    }
    return;
  }
  if (eventType != DBT_DEVICEARRIVAL || m_keyboardRecord->isOpen != 0 || m_acceptedChecks != 0) return;
  // An arrival that waited in the queue during the last wait tells of the
  // past (a keyboard that keeps coming and going): one wait per 20 s.
  if (m_arrivalWaited && Now() - m_arrivalWaitEndMs < kArrivalDelayMs) return;
  m_seenLeaving = true;  // its loader interface came
  UpdateWindow();        // the screen shows what it waits for while it waits
  m_owner->ReconnectKeyboard(kArrivalDelayMs);
  m_arrivalWaited = true;
  m_arrivalWaitEndMs = Now();
  NoteReturnedPath();
  if (!RequestVersion()) {
    ShowResult(false);
    return;
  }
  m_reportedVersion = ReplyVersion(*m_transferRecord);
  m_versionReported = true;
  const bool faulty = m_transferRecord->writeStatus != 0 || m_transferRecord->readStatus != 0;
  if (faulty || !IsNewer(m_reportedVersion, m_owner->PreviousVersion())) {
    if (MayStillRestart(faulty)) {
      WaitForInitialize();
    } else {
      ShowResult(false);
    }
    return;
  }
  ++m_keyboardSteps;
  if (m_keyboardSteps > 2) ShowResult(true);
}

bool CUpgradeDlg::RequestVersion() {
  if (m_transferRecord == nullptr) return false;
  std::memset(m_commandPayload, 0, sizeof m_commandPayload);
  return DeviceTransaction(m_transferRecord, CMD_GET_INFO, m_commandPayload, sizeof m_commandPayload) == 0;
}

void CUpgradeDlg::ShowResult(bool success) {
  // Without a version from this dialog, the keyboard's version before the
  // upgrade is what it still runs.
  FirmwareVersion shown{};
  if (m_versionReported) {
    shown = m_reportedVersion;
  } else if (m_owner != nullptr) {
    shown = m_owner->PreviousVersion();
  }
  LPCWSTR versionLine = KeepText(std::u16string(TranslateText(kVersionLine)) + FormatVersion(shown));

  m_resultShown = true;
  SetTexts(nullptr, nullptr, u" ", nullptr);
  SetBackgroundBitmap(kResultBackground);
  ReloadBackground();
  if (success) {
    SetTextColors(kWarningColor, kWarningColor, kWarningColor, kWhite);
    SetTexts(versionLine, nullptr, nullptr, TranslateText(kSucceeded));
    m_success = 1;
  } else {
    SetTexts(versionLine, nullptr, nullptr, TranslateText(kFailed));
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
  return TRUE;
}

void CUpgradeDlg::OnPaint() {
  CPaintDC dc(this);
  RECT client{};
  GetClientRect(&client);

  HDC memory = CreateCompatibleDC(dc.m_hDC);
  if (memory == nullptr) return;
  auto* background = static_cast<HBITMAP>(LoadImageW(GetResourceInstance(), MAKEINTRESOURCEW(GetBackgroundId()),
                                                     IMAGE_BITMAP, 0, 0, LR_LOADMAP3DCOLORS));
  HGDIOBJ oldBitmap = background != nullptr ? SelectObject(memory, background) : nullptr;
  SetBkMode(memory, TRANSPARENT);
  HGDIOBJ oldFont = GetCurrentObject(memory, OBJ_FONT);

  constexpr int kDrawOrder[4] = {1, 0, 2, 3};  // slots 2, 1, 3, 4
  for (int index : kDrawOrder) {
    TextSlot& slot = GetTextSlot(index);
    LPCWSTR text = slot.text.load();
    if (text == nullptr || text[0] == 0) continue;
    RECT rect = client;
    rect.left += kTextRectLeft;
    rect.top += kSlotTop[index];
    const int format = slot.format.load();
    const UINT drawFormat =
        format != -1 ? static_cast<UINT>(format) : (index == 1 ? kTitleFormat : kTextFormat);
    if (slot.font != nullptr) SelectObject(memory, slot.font);
    SetTextColor(memory, slot.color.load());
    DrawTextW(memory, text, -1, &rect, drawFormat);
  }

  BitBlt(dc.m_hDC, 0, 0, client.right - client.left, client.bottom - client.top, memory, 0, 0, SRCCOPY);
  if (oldFont != nullptr) SelectObject(memory, oldFont);
  if (oldBitmap != nullptr) SelectObject(memory, oldBitmap);
  DeleteDC(memory);
  if (background != nullptr) DeleteObject(background);
  ReportShownTexts("screen", {{"title", GetTextSlot(1).text.load()},
                              {"version", GetTextSlot(0).text.load()},
                              {"status", GetTextSlot(2).text.load()},
                              {"message", GetTextSlot(3).text.load()}});
}

// ---------------------------------------------------------------- helpers

void CUpgradeDlg::StartReconnectTimer() {
  if (!m_polling) {
    m_polling = true;
    m_pollStartMs = Now();
  }
  m_reconnectTimerId = SetTimer(ReconnectTimer, kReconnectPeriodMs);
}

void CUpgradeDlg::KillTimerId(UINT_PTR& id) {
  if (id != 0) KillTimer(id);
  id = 0;
}

// Once a result is shown, only another result changes the screen.
void CUpgradeDlg::SetStatus(LPCWSTR text) {
  if (!m_resultShown) SetTexts(nullptr, nullptr, text, nullptr);
}

void CUpgradeDlg::Redraw() {
  SetRedraw(TRUE);
  Invalidate(TRUE);
  UpdateWindow();
}

LPCWSTR CUpgradeDlg::KeepText(std::u16string text) {
  m_texts.push_back(std::move(text));
  return m_texts.back().c_str();
}

}  // namespace fu
