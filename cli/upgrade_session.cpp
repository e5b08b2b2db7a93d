#include "cli/upgrade_session.h"

#include "engine/sentences.h"
#include "platform/clock.h"
#include "platform/dbt.h"
#include "platform/hid.h"
#include "platform/user.h"

namespace fu {
namespace {

constexpr const WCHAR* kSessionClass = u"ZP_Flash_Upgrade_Cli_Upgrade";
// Ctrl+C after the transfer and the wait limit are looked at this often.
constexpr UINT_PTR kCheckTimer = 1;
constexpr UINT kCheckPeriodMs = 250;

UpgradeSession* g_session = nullptr;  // the UI thread's one session

}  // namespace

UpgradeOutcome UpgradeSession::Run() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &UpgradeSession::WindowProc;
  wc.lpszClassName = kSessionClass;
  RegisterClassExW(&wc);  // fails harmlessly when the class exists
  g_session = this;
  window_ = CreateWindowExW(0, kSessionClass, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);

  HDEVNOTIFY notices = nullptr;
  if (window_ != nullptr) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = 32;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    HidD_GetHidGuid(&filter.dbcc_classguid);
    notices = RegisterDeviceNotificationW(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }

  {
    UpgradeOptions options;
    options.program = "flash-upgrade-cli";
    options.guard = &guard_;
    Upgrade upgrade(keyboard_, *this, std::move(options));
    upgrade_ = &upgrade;
    upgrade.SetRecords(&keyboard_.m_keyboardRecord, &keyboard_.m_keyboardRecord);
    if (window_ == nullptr) {
      // No timers without a window: nothing is started.
      outcome_.kind = UpgradeOutcome::Kind::NoVerdict;
    } else if (upgrade.Start()) {
      SetTimer(window_, kCheckTimer, kCheckPeriodMs, nullptr);
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      KillTimer(window_, kCheckTimer);
      KillTimer(window_, kTransferWatchTimer);
      KillTimer(window_, kReconnectTimer);
    } else {
      End(UpgradeOutcome::Kind::Failure);
    }
    if (!progressFinished_) progress_.Finish();
    outcome_.transferred = upgrade.Transferred();
    outcome_.transfer = upgrade.Transfer();
    outcome_.stage = UpgradeStage(upgrade);
    outcome_.failure = UpgradeFailureJson(upgrade, keyboard_.m_keyboardRecord);
    upgrade.End(outcome_.kind == UpgradeOutcome::Kind::Interrupted ? "stopped by Ctrl+C while waiting for the keyboard"
                                                                   : "no verdict within the wait limit");
    outcome_.historyBegin = upgrade.BeginRecordWritten();
    outcome_.historyEnd = upgrade.EndRecordWritten();
    upgrade_ = nullptr;
  }
  if (notices != nullptr) UnregisterDeviceNotification(notices);
  if (window_ != nullptr) DestroyWindow(window_);
  window_ = nullptr;
  g_session = nullptr;
  return outcome_;
}

LRESULT UpgradeSession::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  UpgradeSession* session = g_session;
  if (session != nullptr && window == session->window_) {
    if (message == WM_TIMER) {
      session->OnTimer(static_cast<UINT_PTR>(wParam));
      return 0;
    }
    if (message == WM_DEVICECHANGE && !session->ended_ && session->upgrade_ != nullptr) {
      const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
      if (header != nullptr && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
        session->upgrade_->OnDeviceNotice(static_cast<UINT>(wParam),
                                          reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam)->dbcc_name);
      }
      return TRUE;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void UpgradeSession::OnTimer(UINT_PTR id) {
  if (ended_ || upgrade_ == nullptr) return;
  if (id == kTransferWatchTimer) {
    upgrade_->OnTransferWatch();
    if (upgrade_->TransferOver() && !progressFinished_) {
      progressFinished_ = true;
      progress_.Finish();
    }
  } else if (id == kReconnectTimer) {
    upgrade_->OnReconnectPoll();
  }
  // Every timer (kCheckTimer among them) looks whether the session ends:
  // what stands then is the outcome. Ctrl+C counts once the transfer is over.
  const bool stop = upgrade_->TransferOver() && guard_.Interrupted();
  if (!upgrade_->WaitIsOver(waitMs_, stop)) return;
  switch (upgrade_->State()) {
    case UpgradeState::Success: End(UpgradeOutcome::Kind::Success); break;
    case UpgradeState::Failure: End(UpgradeOutcome::Kind::Failure); break;
    case UpgradeState::Interrupted: End(UpgradeOutcome::Kind::Interrupted); break;
    default: End(stop ? UpgradeOutcome::Kind::Interrupted : UpgradeOutcome::Kind::NoVerdict); break;
  }
}

void UpgradeSession::End(UpgradeOutcome::Kind kind) {
  if (ended_) return;
  ended_ = true;
  outcome_.kind = kind;
  if (upgrade_ != nullptr && upgrade_->FollowUp().ResultShown()) {
    outcome_.haveVerdict = true;
    outcome_.verdict = upgrade_->FollowUp().ShownVerdict();
  }
  PostQuitMessage(0);
}

void UpgradeSession::StartTimer(UINT id, UINT periodMs) {
  if (window_ != nullptr) SetTimer(window_, id, periodMs, nullptr);
}

void UpgradeSession::StopTimer(UINT id) {
  if (window_ != nullptr) KillTimer(window_, id);
}

void UpgradeSession::ShowStatus(FollowUpStatus status) {
  outcome_.lastStatus = status;
  const std::string text = PlainSentence(StatusSentence(status));
  if (text == lastStatus_) return;
  lastStatus_ = text;
  say_(text + "\n");
}

void UpgradeSession::ShowVerdict(const Verdict& verdict) {
  if (!verdict.success && !verdict.final) {
    say_("The keyboard reports " + VersionText(verdict.version) +
         "; still watching in case it restarts with the new firmware.\n");
  }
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
