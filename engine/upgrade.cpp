#include "engine/upgrade.h"
#include "engine/upgrade_history.h"

#include <chrono>
#include <optional>
#include <system_error>

#include "engine/interrupt_guard.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/hid.h"
#include "platform/session.h"
#include "platform/user.h"
#include "platform/utf.h"

#ifndef FU_PROGRAM_VERSION
#define FU_PROGRAM_VERSION "0"
#endif

namespace fu {

std::atomic<int> TransferRunning{0};
std::atomic<int> TransferResult{0};

namespace {

std::atomic<bool> g_failNextThreadStart{false};

std::optional<std::string> OrNone(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

HistoryWrite Append(const Json& record) {
  HistoryWrite out;
  out.attempted = true;
  std::string ignored;
  out.path = HistoryPath(&ignored);
  std::string error;
  out.written = AppendHistory(record, &error);
  if (!out.written) out.warning = "the upgrade history could not be written: " + error;
  return out;
}

// The begin record: the keyboard as detection found it. `answered`: it gave
// its version and model code.
Json BeginRecord(const KeyboardState& keyboard, const std::string& program, const std::string& id, bool answered) {
  HistoryBegin begin;
  begin.upgrade = id;
  begin.start = std::chrono::system_clock::now();
  begin.program = program;
  begin.programVersion = FU_PROGRAM_VERSION;
  begin.identity = OrNone(keyboard.Identity());
  begin.path = OrNone(keyboard.Path());
  begin.serial = OrNone(Utf16ToUtf8(keyboard.KeyboardSerial()));
  if (answered) {
    begin.model = keyboard.ModelCode();
    begin.versionBefore = VersionText(keyboard.PreviousVersion());
  }
  begin.packageVersion = VersionText(keyboard.PackageVersion());
  Json record = HistoryBeginRecord(begin);
  // A simulated keyboard's upgrade (the demo, tests) is told apart.
  record["simulated"] = keyboard.m_keyboardRecord.handle != INVALID_HANDLE_VALUE &&
                        !HidHandleReachesSystemDevice(keyboard.m_keyboardRecord.handle);
  return record;
}

HistoryResult ResultOf(UpgradeState state) {
  switch (state) {
    case UpgradeState::Success: return HistoryResult::Success;
    case UpgradeState::Failure: return HistoryResult::Failure;
    case UpgradeState::Interrupted: return HistoryResult::Interrupted;
    default: return HistoryResult::NoVerdict;
  }
}

}  // namespace

// The keyboard as the transfer sees it: the program's own state, with the
// upgrade's word before the header.
class Upgrade::TransferHost final : public FirmwareHost {
 public:
  explicit TransferHost(Upgrade& upgrade) : upgrade_(upgrade), keyboard_(upgrade.keyboard_) {}
  BYTE ModelCode() const override { return keyboard_.ModelCode(); }
  FirmwareVersion PreviousVersion() const override { return keyboard_.PreviousVersion(); }
  FirmwareVersion PackageVersion() const override { return keyboard_.PackageVersion(); }
  CommandScratchSpan CommandScratch() override { return keyboard_.CommandScratch(); }
  DeviceLink* KeyboardLink() override { return keyboard_.KeyboardLink(); }
  void UpdateWindow() override { keyboard_.UpdateWindow(); }
  // From here to the transfer's end the program's signals are held off.
  bool MayBeginWriting() override {
    if (!keyboard_.MayBeginWriting()) return false;
    InterruptGuard* guard = upgrade_.Guard();
    return guard == nullptr || guard->BeginWriting();
  }

 private:
  Upgrade& upgrade_;
  KeyboardState& keyboard_;
};

void Upgrade::FailNextThreadStartForTesting() { g_failNextThreadStart.store(true); }

Upgrade::Upgrade(KeyboardState& keyboard, UpgradeView& view, UpgradeOptions options)
    : keyboard_(keyboard), view_(view), options_(std::move(options)) {
  followUp_.SetHost(&keyboard_);
}

Upgrade::~Upgrade() {
  WaitForWorker();
  if (started_) {
    if (!endWritten_) WriteEnd(State() == UpgradeState::Running ? "the program ended before a verdict" : "");
    SetCriticalWork(nullptr, u"");
  }
}

void Upgrade::SetRecords(DeviceLink* transferRecord, DeviceLink* keyboardRecord) {
  transferRecord_ = transferRecord;
  followUp_.SetRecords(transferRecord, keyboardRecord);
}

bool Upgrade::Start() {
  if (started_) return false;
  started_ = true;
  followUp_.TransferStarting();
  WriteBegin();
  if (options_.guard == nullptr) {
    ownGuard_ = std::make_unique<InterruptGuard>(InterruptGuard::Scope::WritingOnly, options_.program);
  }
  // While the transfer runs, the machine must not sleep or shut down.
  SetCriticalWork([] { return TransferRunning.load(std::memory_order_acquire) != 0; }, options_.criticalReason);

  TransferRunning.store(1, std::memory_order_release);
  bool threadStarted = false;
  if (!g_failNextThreadStart.exchange(false)) {
    workerDone_.store(false, std::memory_order_release);
    try {
      worker_ = std::thread(&Upgrade::Worker, this);
      threadStarted = true;
    } catch (const std::system_error&) {
      workerDone_.store(true, std::memory_order_release);
    }
  }
  if (threadStarted) {
    view_.StartTimer(kTransferWatchTimer, kTransferWatchPeriodMs);
    return true;
  }
  // No thread: nothing was sent; say so instead of waiting forever.
  TransferResult.store(0, std::memory_order_release);
  TransferRunning.store(0, std::memory_order_release);
  transferOver_ = true;
  followUp_.TransferNotStarted();
  return false;
}

void Upgrade::Worker() {
  view_.TransferThreadStarted();
  TransferHost host(*this);
  TransferReport report;
  const bool transferred = TransferFirmware(&host, transferRecord_, &view_, &report);
  if (InterruptGuard* guard = Guard()) guard->EndWriting();
  report_ = report;
  transferred_ = transferred;
  TransferResult.store(transferred ? 1 : 0, std::memory_order_release);
  view_.TransferThreadEnding();
  TransferRunning.store(0, std::memory_order_release);
  workerDone_.store(true, std::memory_order_release);
}

// The window system hands the transfer's window calls to this thread; keep
// answering them until the thread has ended.
void Upgrade::WaitForWorker() {
  if (!worker_.joinable()) return;
  while (!workerDone_.load(std::memory_order_acquire)) {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    Sleep(10);
  }
  worker_.join();
}

void Upgrade::OnTransferWatch() {
  if (transferOver_ || TransferRunning.load(std::memory_order_acquire) != 0) return;
  view_.StopTimer(kTransferWatchTimer);
  WaitForWorker();  // it has nothing left to do
  transferOver_ = true;
  if (report_.stage == TransferReport::Stage::Stopped) {
    DebugLine("upgrade: stopped before the header; nothing was written");
    WriteEnd("stopped before the transfer began; nothing was written");
    return;
  }
  followUp_.TransferEnded(TransferResult.load(std::memory_order_acquire) != 0, report_);
}

void Upgrade::OnReconnectPoll() {
  if (State() == UpgradeState::Success) {
    view_.StopTimer(kReconnectTimer);
    return;
  }
  followUp_.Poll();
}

void Upgrade::OnDeviceNotice(UINT eventType, const WCHAR* interfaceName) {
  followUp_.DeviceNotice(eventType, interfaceName);
}

void Upgrade::ShowResult(const Verdict& verdict) {
  view_.ShowVerdict(verdict);
  if (verdict.final && !endWritten_) WriteEnd(verdict.reason);
}

void Upgrade::End(const std::string& why) {
  if (started_ && !endWritten_) WriteEnd(why);
}

UpgradeState Upgrade::State() const {
  if (!started_) return UpgradeState::Idle;
  if (transferOver_ && report_.stage == TransferReport::Stage::Stopped) return UpgradeState::Interrupted;
  if (followUp_.ResultShown()) return followUp_.Succeeded() ? UpgradeState::Success : UpgradeState::Failure;
  return UpgradeState::Running;
}

bool Upgrade::Settled() const {
  const UpgradeState state = State();
  return state == UpgradeState::Interrupted ||
         ((state == UpgradeState::Success || state == UpgradeState::Failure) && followUp_.ShownVerdict().final);
}

bool Upgrade::WaitIsOver(std::uint64_t waitMs, bool stopAsked) const {
  if (Settled()) return true;
  if (!transferOver_) return false;
  return stopAsked || GetClock().NowMs() - followUp_.TransferEndMs() >= waitMs;
}

// ---------------------------------------------------------------- history

void Upgrade::WriteBegin() {
  upgradeId_ = NewUpgradeId();
  historyBegin_ = Append(BeginRecord(keyboard_, options_.program, upgradeId_, true));
  DebugLine("history: the upgrade's begin record %s",
            historyBegin_.written ? "is written" : historyBegin_.warning.c_str());
}

void Upgrade::WriteEnd(const std::string& why) {
  endWritten_ = true;
  const UpgradeState state = State();
  const UpgradeFollowUp& f = followUp_;
  HistoryEnd end;
  end.upgrade = upgradeId_;
  end.end = std::chrono::system_clock::now();
  end.result = ResultOf(state);
  end.stage = UpgradeStage(*this);
  if (f.VersionReported()) end.versionAfter = VersionText(f.ReportedVersion());
  end.serial = OrNone(Utf16ToUtf8(f.SerialAfter()));
  end.failure = UpgradeFailureJson(*this, *keyboard_.KeyboardLink());
  end.reason = f.ResultShown() ? f.ShownVerdict().reason : why;
  historyEnd_ = Append(HistoryEndRecord(end));
  DebugLine("history: the upgrade's end record (%s) %s", HistoryResultName(end.result),
            historyEnd_.written ? "is written" : historyEnd_.warning.c_str());
}

HistoryWrite RecordFailedAttempt(const KeyboardState& keyboard, const std::string& program, const Json& failure,
                                 HistoryStage stage, const std::string& reason) {
  const std::string id = NewUpgradeId();
  const HistoryWrite begin = Append(BeginRecord(keyboard, program, id, false));
  HistoryEnd end;
  end.upgrade = id;
  end.end = std::chrono::system_clock::now();
  end.result = HistoryResult::Failure;
  end.stage = stage;
  end.failure = failure;
  end.reason = reason;
  const HistoryWrite written = Append(HistoryEndRecord(end));
  return begin.written ? written : begin;
}

HistoryStage UpgradeStage(const Upgrade& upgrade) {
  using Stage = TransferReport::Stage;
  if (upgrade.State() == UpgradeState::Success) return HistoryStage::Done;
  // The program ended while the transfer's thread still ran: it ends with
  // the program, during the blocks.
  if (!upgrade.TransferOver()) return upgrade.State() == UpgradeState::Idle ? HistoryStage::Image : HistoryStage::Block;
  switch (upgrade.Transfer().stage) {
    case Stage::Header: return HistoryStage::Header;
    case Stage::Block: return HistoryStage::Block;
    case Stage::Done: return HistoryStage::Reconnect;
    default: return upgrade.Transferred() ? HistoryStage::Reconnect : HistoryStage::Image;
  }
}

Json UpgradeFailureJson(const Upgrade& upgrade, const DeviceLink& link) {
  using Stage = TransferReport::Stage;
  const UpgradeState state = upgrade.State();
  if (state == UpgradeState::Success || state == UpgradeState::Idle) return nullptr;
  const TransferReport& report = upgrade.Transfer();
  const HistoryStage stage = UpgradeStage(upgrade);
  if (state == UpgradeState::Interrupted && report.stage == Stage::Stopped) return nullptr;
  Json failure;
  failure["stage"] = HistoryStageName(stage);
  failure["block"] = report.stage == Stage::Block ? Json(report.block) : Json(nullptr);
  failure["blocks"] = report.blocks != 0 ? Json(report.blocks) : Json(nullptr);
  const bool exchange = report.stage == Stage::Header || report.stage == Stage::Block;
  if (exchange) {
    failure["result"] = report.result;
    failure["read_status"] = report.readStatus;
    failure["write_status"] = report.writeStatus;
    failure["system_error"] = report.result != 0 && report.result != 1 ? Json(report.result) : Json(nullptr);
  } else if (stage == HistoryStage::Reconnect) {
    failure["result"] = nullptr;
    failure["read_status"] = link.readStatus;
    failure["write_status"] = link.writeStatus;
    failure["system_error"] = nullptr;
  } else {
    failure["result"] = nullptr;
    failure["read_status"] = nullptr;
    failure["write_status"] = nullptr;
    failure["system_error"] = nullptr;
  }
  return failure;
}

}  // namespace fu
