#include "cli/upgrade_session.h"

#include "engine/keyboard_finder.h"
#include "platform/clock.h"
#include "platform/dbt.h"
#include "platform/hid.h"
#include "platform/session.h"
#include "platform/user.h"

namespace fu {
namespace {

constexpr const WCHAR* kSessionClass = u"ZP_Flash_Upgrade_Cli_Upgrade";
// The window program's timers: the transfer watch and the reconnect poll.
constexpr UINT_PTR kTransferWatchTimer = 1137;
constexpr UINT kTransferWatchPeriodMs = 500;
constexpr UINT_PTR kReconnectTimer = 1136;
// Ctrl+C after the transfer and the wait limit are looked at this often.
constexpr UINT_PTR kCheckTimer = 1;
constexpr UINT kCheckPeriodMs = 250;

UpgradeSession* g_session = nullptr;  // the UI thread's one session

// The status lines: the window's own words.
const char* StatusText(FollowUpStatus status) {
  switch (status) {
    case FollowUpStatus::Reprogramming: return "Transfer completed. Reprogramming the device now.";
    case FollowUpStatus::UnplugNow: return "Transfer completed. Please unplug the device now.";
    case FollowUpStatus::ConnectNow: return "Please connect the Device now.";
    case FollowUpStatus::WaitingForInitialize: return "Waiting for Device Initialize.";
    case FollowUpStatus::KeyboardRestarting: return "Please wait for your Keyboard to restart";
  }
  return "";
}

}  // namespace

void CliKeyboard::ReconnectKeyboard(DWORD delayMs) {
  Sleep(delayMs);
  ReopenKeyboard(&link, CommandScratchSpan(scratch), serial);
}

UpgradeSession::~UpgradeSession() {
  if (worker_.joinable()) worker_.join();
}

UpgradeOutcome UpgradeSession::Run() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &UpgradeSession::WindowProc;
  wc.lpszClassName = kSessionClass;
  RegisterClassExW(&wc);  // fails harmlessly when the class exists
  g_session = this;
  window_ = CreateWindowExW(0, kSessionClass, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);

  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = 32;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  HidD_GetHidGuid(&filter.dbcc_classguid);
  if (window_ != nullptr) notices_ = RegisterDeviceNotificationW(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);

  followUp_.SetHost(&keyboard_);
  followUp_.SetRecords(&keyboard_.link, &keyboard_.link);
  followUp_.TransferStarting();
  // While the transfer runs, the machine must not sleep or shut down.
  SetCriticalWork([this] { return !workerDone_.load(std::memory_order_acquire); },
                  u"A keyboard firmware update is in progress. Shutting down now can damage the keyboard.");
  worker_ = std::thread([this] {
    outcome_.transferred = TransferFirmware(&keyboard_, &keyboard_.link, &progress_, &outcome_.transfer);
    workerDone_.store(true, std::memory_order_release);
  });

  if (window_ == nullptr) {
    // No timers without a window: wait for the transfer, then stop.
    worker_.join();
    guard_.EndWriting();
    progress_.Finish();
    outcome_.kind = outcome_.transfer.stage == TransferReport::Stage::Stopped ? UpgradeOutcome::Kind::Interrupted
                                                                               : UpgradeOutcome::Kind::NoVerdict;
  } else {
    SetTimer(window_, kTransferWatchTimer, kTransferWatchPeriodMs, nullptr);
    SetTimer(window_, kCheckTimer, kCheckPeriodMs, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    KillTimer(window_, kTransferWatchTimer);
    KillTimer(window_, kCheckTimer);
    KillTimer(window_, kReconnectTimer);
  }
  SetCriticalWork(nullptr, u"");
  if (notices_ != nullptr) UnregisterDeviceNotification(notices_);
  notices_ = nullptr;
  if (window_ != nullptr) DestroyWindow(window_);
  window_ = nullptr;
  g_session = nullptr;
  if (worker_.joinable()) worker_.join();
  return outcome_;
}

LRESULT UpgradeSession::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  UpgradeSession* session = g_session;
  if (session != nullptr && window == session->window_) {
    if (message == WM_TIMER) {
      session->OnTimer(static_cast<UINT_PTR>(wParam));
      return 0;
    }
    if (message == WM_DEVICECHANGE && !session->ended_) {
      const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
      if (header != nullptr && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
        session->followUp_.DeviceNotice(static_cast<UINT>(wParam),
                                        reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam)->dbcc_name);
      }
      return TRUE;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void UpgradeSession::OnTimer(UINT_PTR id) {
  if (ended_) return;
  if (id == kTransferWatchTimer) {
    OnTransferWatch();
  } else if (id == kReconnectTimer) {
    followUp_.Poll();
  } else if (id == kCheckTimer) {
    OnCheck();
  }
}

void UpgradeSession::OnTransferWatch() {
  if (!workerDone_.load(std::memory_order_acquire)) return;
  KillTimer(window_, kTransferWatchTimer);
  worker_.join();
  guard_.EndWriting();
  progress_.Finish();
  transferOver_ = true;
  if (outcome_.transfer.stage == TransferReport::Stage::Stopped) {
    End(UpgradeOutcome::Kind::Interrupted);
    return;
  }
  followUp_.TransferEnded(outcome_.transferred);
}

// Ctrl+C once the transfer is over, and the wait limit.
void UpgradeSession::OnCheck() {
  if (!transferOver_) return;
  if (guard_.Interrupted()) {
    End(UpgradeOutcome::Kind::Interrupted);
  } else if (GetClock().NowMs() - followUp_.TransferEndMs() >= waitMs_) {
    End(UpgradeOutcome::Kind::NoVerdict);
  }
}

void UpgradeSession::End(UpgradeOutcome::Kind kind) {
  if (ended_) return;
  ended_ = true;
  outcome_.kind = kind;
  PostQuitMessage(0);
}

void UpgradeSession::ShowStatus(FollowUpStatus status) {
  const std::string text = StatusText(status);
  if (text == lastStatus_) return;
  lastStatus_ = text;
  say_(text + "\n");
}

void UpgradeSession::StartPolling() {
  if (window_ != nullptr) SetTimer(window_, kReconnectTimer, UpgradeFollowUp::kPollPeriodMs, nullptr);
}

void UpgradeSession::StopPolling() {
  if (window_ != nullptr) KillTimer(window_, kReconnectTimer);
}

void UpgradeSession::ShowResult(const Verdict& verdict) {
  if (ended_) return;
  outcome_.haveVerdict = true;
  outcome_.verdict = verdict;
  End(verdict.success ? UpgradeOutcome::Kind::Success : UpgradeOutcome::Kind::Failure);
}

void UpgradeSession::OfferLeave() {
  say_("The keyboard has not come back for a minute. It is reprogramming itself or has gone; "
       "Ctrl+C now stops waiting and cannot harm it.\n");
}

void UpgradeSession::BeforeArrivalWait() {
  say_("The keyboard's loader appeared; giving the keyboard " +
       std::to_string(UpgradeFollowUp::kArrivalDelayMs / 1000) + " s to start.\n");
}

}  // namespace fu
