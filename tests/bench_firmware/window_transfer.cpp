/*
 * Runs the upgrade dialog modally against a simulated keyboard and times the transfer inside it.
 * The owner object stamps the start when it is first asked for the model, and the screen stamps
 * the end at the last progress step. The screen needs no user: it posts its own button click and
 * later a private message that closes it. TransferInTheUpgradeWindow therefore wires keyboard,
 * owner and screen together first, and reads both stamps only after DoModal has returned. The
 * simulated keyboard becomes the process-wide HID backend, so two must not be alive at once.
 */
#include "window_transfer.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "device/device_commands.h"
#include "device/device_transaction.h"
#include "firmware/transfer.h"
#include "main_screen_skin.h"
#include "platform/hid_backend.h"
#include "platform/ui_host.h"
#include "test_env.h"
#include "upgrade/upgrade_dlg.h"

namespace fu::bench {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The main dialog as the upgrade sees it: the keyboard's record and what
// detection read.
class BenchOwner final : public UpgradeOwner {
 public:
  BYTE ModelCode() const override {
    // exchange returns the old value, so the first call alone sets the start; later calls leave it
    // untouched.
    if (!started.exchange(true)) start = SteadyClock::now();  // the transfer's first question
    return model;
  }
  FirmwareVersion PreviousVersion() const override { return {4, 0, 197}; }
  FirmwareVersion PackageVersion() const override { return {7, 4, 18}; }
  CommandScratchSpan CommandScratch() override { return CommandScratchSpan(scratch); }
  DeviceLink* KeyboardLink() override { return link; }
  void UpdateWindow() override {}  // the main dialog has no window during the first screen
  FirmwareVersion DeviceVersion() const override { return PreviousVersion(); }
  void ReconnectKeyboard(DWORD) override {}
  CWnd* NoticeWindow() override { return nullptr; }
  std::u16string KeyboardSerial() const override { return u""; }

  BYTE model = 5;
  DeviceLink* link = nullptr;
  std::array<BYTE, kCommandScratchSize> scratch{};
  // Mutable because ModelCode is const. It also proves that start holds a real time, which the
  // completed verdict relies on.
  mutable std::atomic<bool> started{false};
  mutable SteadyClock::time_point start{};
};

// The offer screen; it presses its own "UPGRADE NOW" and ends after the
// transfer's last step.
class BenchScreen final : public CUpgradeDlg {
 public:
  // WindowProc swallows this number, so it must differ from any private message CUpgradeDlg
  // handles itself.
  static constexpr UINT kTransferDone = WM_USER + 0x119;
  void StepProgress() override {
    // The base class moves the bar first, so the end stamp includes the cost of the last step. The
    // test is for equality: with 575 blocks only the 575th call posts the closing message.
    CUpgradeDlg::StepProgress();
    if (++steps == blocks) {
      end = SteadyClock::now();
      PostMessageW(m_hWnd, kTransferDone, 0, 0);
    }
  }
  BOOL OnInitDialog() override {
    const BOOL result = CUpgradeDlg::OnInitDialog();
    // Posted rather than sent, so the click is handled by the dialog's message loop after
    // initialisation has finished.
    PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(kFirstButtonId, BN_CLICKED), 0);
    return result;
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == kTransferDone) {
      EndDialog(IDOK);
      return 0;
    }
    return CUpgradeDlg::WindowProc(message, wParam, lParam);
  }
  int blocks = 0;
  std::atomic<int> steps{0};
  SteadyClock::time_point end{};
};

void BuildOfferScreen(BenchScreen& screen) {
  DressAsMainScreen(screen);
  screen.SetTexts(u"Your NV 3R\r\nis currently on\r\nversion 4.0.197", u"\n\nFIRMWARE UPGRADE 7.4.18", nullptr,
                  u"With this upgrade package your product\ncan be updated to the latest firmware. \nOnce the upgrade "
                  u"is started, it cannot be cancelled or reversed.\r\nUse at your own risk.");
  screen.SetTextColors(CUpgradeDlg::kWarningColor, CUpgradeDlg::kWarningColor, CUpgradeDlg::kWarningColor,
                       CUpgradeDlg::kWhite);
  screen.AddButton(307, 3, u"UPGRADE NOW", 59);
  screen.SetFinished(0);
  screen.SetProgressRange(0, 575);
}

}  // namespace

double FloorSeconds(int blocks) { return (blocks * 7 + 2000) / 1000.0; }

double ProcessCpuSeconds() {
  timespec ts{};
  // This clock adds up all threads of the process, so the dialog's worker counts too, while time
  // spent sleeping does not.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string PresenterLabel() {
  const PresenterKind kind = ActivePresenterKind();
  const char* scale = std::getenv("FLASHUPGRADE_SCALE");
  return std::string(kind == PresenterKind::X11 ? "x11" : kind == PresenterKind::Headless ? "headless" : "windows") +
         " " + (scale != nullptr ? scale : "1") + "x";
}

UnlockedSimKeyboard::UnlockedSimKeyboard(BYTE model) {
  SimKeyboardConfig config;
  config.modelCode = model;
  config.firmware[0] = 4;
  config.firmware[1] = 0;
  config.firmware[2] = 197;
  keyboard_ = bus_.AddKeyboard(config);
  // The backend has to be in place before the open, which looks the path up through it, and the
  // unlock exchange needs the opened link.
  SetHidBackend(&bus_);
  OpenHidDevice(keyboard_->Path().c_str(), true, true, false, false, &link_);
  link_.isOpen = 1;
  DeviceTransaction(&link_, CMD_UNLOCK, reinterpret_cast<const BYTE*>(UnlockCode), kUnlockCodeLength);
}

UnlockedSimKeyboard::~UnlockedSimKeyboard() {
  // The link is closed while its backend is still installed. The backend pointer is then cleared
  // because bus_ is destroyed right after this body.
  CloseHidDevice(&link_);
  SetHidBackend(nullptr);
}

WindowTransfer TransferInTheUpgradeWindow(int blocks) {
  WindowTransfer run;
  // Windows are published for other processes in a folder of this run.
  const auto rendezvous = testenv::MakeTempDir("fu-transfer-bench-");
  testenv::SetEnv("XDG_RUNTIME_DIR", rendezvous.string().c_str());
  {
    const BYTE model = blocks == 1150 ? 16 : 5;  // 64 KB from 0, or 32 KB from 0
    // Declared before the owner and screen that point to its link, so it is destroyed after them.
    // The enclosing scope ends before the rendezvous folder is removed.
    UnlockedSimKeyboard keyboard(model);
    DeviceLink mouse;
    BenchOwner owner;
    owner.model = model;
    owner.link = &keyboard.Link();
    BenchScreen screen;
    screen.blocks = blocks;
    BuildOfferScreen(screen);
    screen.SetMainDialog(&owner);
    screen.SetDeviceRecords(&mouse, &keyboard.Link());
    screen.SetTransferRecord(&keyboard.Link());
    const double cpuStart = ProcessCpuSeconds();
    screen.DoModal();
    run.cpuSeconds = ProcessCpuSeconds() - cpuStart;
    // One step too few or too many makes the run incomplete. Without the last step, end keeps its
    // default value and wallSeconds means nothing, so check completed first.
    run.completed = screen.steps.load() == blocks && owner.started.load();
    run.wallSeconds = std::chrono::duration<double>(screen.end - owner.start).count();
  }
  std::error_code error;
  std::filesystem::remove_all(rendezvous, error);
  return run;
}

}  // namespace fu::bench
