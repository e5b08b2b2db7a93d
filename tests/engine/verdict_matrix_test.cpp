// The upgrade's verdict, with no window: only the keyboard that took the
// image gives it, a slow restart is waited for, and the two faces, the
// window (which stays until the user leaves) and the command line (which
// ends when the outcome is settled or its wait is over), give the same
// answer. The engine runs against the simulated bus with the fake clock;
// the test is the faces' UI thread, firing the timers the upgrade asks for.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "device/device_transaction.h"
#include "engine/keyboard_state.h"
#include "engine/upgrade.h"
#include "platform/clock.h"
#include "platform/dbt.h"
#include "platform/hid_backend.h"
#include "platform/utf.h"
#include "sim/keyboard_at.h"
#include "sim/sim_bus.h"

namespace fu::test {
namespace {

constexpr SimIdentity kPrimary{0x3d18, 0x25e0, 2};
constexpr SimIdentity kSecond{0x3c51, 0x2020, 2};
constexpr const char* kUpgradedSerial = "UPGRADED-KEYBOARD-0001";
constexpr const char* kOtherSerial = "OTHER-KEYBOARD-0002";

// How long the window stays after the transfer, and the command line's
// default wait.
constexpr std::uint64_t kWindowHorizonMs = 180000;
constexpr std::uint64_t kCliWaitMs = 120000;

enum class Serial { Both, DetectionOnly, AfterOnly, Neither };
enum class Return { Back, Never, Late35, Late50, OldVersion };
enum class Answer { Success, Failure, None };

const char* Name(Serial s) {
  switch (s) {
    case Serial::Both: return "SerialBoth";
    case Serial::DetectionOnly: return "SerialAtDetection";
    case Serial::AfterOnly: return "SerialAfter";
    case Serial::Neither: return "SerialNeither";
  }
  return "";
}
const char* Name(Return r) {
  switch (r) {
    case Return::Back: return "Returns";
    case Return::Never: return "NeverReturns";
    case Return::Late35: return "RestartsAfter35s";
    case Return::Late50: return "RestartsAfter50s";
    case Return::OldVersion: return "ReturnsOnItsOldVersion";
  }
  return "";
}

SimFault RefuseSerial() { return SimFault{.kind = SimFaultKind::Refuse, .command = CMD_READ_SERIAL}; }

// A face's view: the timers it runs, what it was told.
class FaceView final : public UpgradeView {
 public:
  void SetProgressRange(WORD, WORD) override {}
  void StepProgress() override {}
  void StartTimer(UINT id, UINT periodMs) override {
    std::lock_guard<std::mutex> lock(mutex_);
    timers_[id] = Timer{periodMs, GetClock().NowMs() + periodMs};
  }
  void StopTimer(UINT id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    timers_.erase(id);
  }
  void ShowStatus(FollowUpStatus status) override { lastStatus = status; }
  void ShowVerdict(const Verdict& verdict) override {
    ++verdicts;
    if (verdict.success) successShown = true;
  }
  void OfferLeave() override { leaveOffered = true; }
  void BeforeArrivalWait() override {}

  // The first timer due by `now`, if any (it is moved on by its period).
  std::optional<UINT> Due(std::uint64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, timer] : timers_) {
      if (timer.due <= now) {
        timer.due = now + timer.period;
        return id;
      }
    }
    return std::nullopt;
  }
  std::optional<std::uint64_t> NextDue() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<std::uint64_t> next;
    for (const auto& [id, timer] : timers_) {
      if (!next || timer.due < *next) next = timer.due;
    }
    return next;
  }

  std::optional<FollowUpStatus> lastStatus;
  int verdicts = 0;
  bool successShown = false;
  bool leaveOffered = false;

 private:
  struct Timer {
    UINT period;
    std::uint64_t due;
  };
  std::mutex mutex_;
  std::map<UINT, Timer> timers_;
};

struct Case {
  int keyboards;
  Serial serial;
  Return comeback;
};

std::string CaseName(const Case& c) {
  return std::string(c.keyboards == 1 ? "OneKeyboard" : "TwoKeyboards") + "_" + Name(c.serial) + "_" +
         Name(c.comeback);
}

void PrintTo(const Case& c, std::ostream* os) { *os << CaseName(c); }

// What the rules must give.
Answer Expected(const Case& c) {
  const bool proven = c.keyboards == 1 || c.serial == Serial::Both;
  if (!proven || c.comeback == Return::Never) return Answer::None;
  return c.comeback == Return::OldVersion ? Answer::Failure : Answer::Success;
}

class EngineVerdict : public ::testing::TestWithParam<Case> {
 protected:
  enum class Face { Window, CommandLine };

  void SetUp() override {
    AcceptBadCheckValue.store(true);
    SetHidBackend(&bus_);
    token_ = bus_.Subscribe([this](const HidNotice& notice) {
      std::lock_guard<std::mutex> lock(noticeMutex_);
      notices_.push_back(notice);
    });
  }
  void TearDown() override {
    bus_.Unsubscribe(token_);
    SetHidBackend(nullptr);
  }

  // Plugs the keyboards of the case in: the upgraded one (3d18:25e0, found
  // first), and beside it another one already on the package's version.
  void Plug(const Case& c) {
    {
      std::lock_guard<std::mutex> lock(noticeMutex_);
      notices_.clear();
    }
    SimKeyboardConfig upgraded;
    upgraded.identity = kPrimary;
    upgraded.serial = kUpgradedSerial;
    if (c.serial == Serial::AfterOnly || c.serial == Serial::Neither) upgraded.faults = {RefuseSerial()};
    upgraded.neverComesBack = c.comeback == Return::Never;
    upgraded.comesBackWithOldVersion = c.comeback == Return::OldVersion;
    if (c.comeback == Return::Late35) upgraded.leaveDelayMs = 35000;
    if (c.comeback == Return::Late50) upgraded.leaveDelayMs = 50000;
    upgraded_ = AddKeyboardAt(bus_, 7, 4, 17, upgraded);
    if (c.keyboards == 2) {
      SimKeyboardConfig other;
      other.identity = kSecond;
      other.instance = "8&2f1c3a7b&0&0003";
      other.serial = kOtherSerial;
      AddKeyboardAt(bus_, 7, 4, 18, other);
    }
  }

  // Runs the upgrade with one face to its end; what that face answers.
  Answer Run(const Case& c, Face face) {
    struct Quiet final : DetectionEvents {
      void OpenFailed(const char*, DWORD) override {}
      void Answered() override {}
    } events;
    KeyboardState keyboard;
    EXPECT_EQ(keyboard.Detect(events).outcome, DetectionResult::Outcome::Answered);
    keyboard.ReadSerial();
    view_ = std::make_unique<FaceView>();
    Upgrade upgrade(keyboard, *view_, UpgradeOptions{.program = "flash-upgrade-test"});
    upgrade.SetRecords(&keyboard.m_keyboardRecord, &keyboard.m_keyboardRecord);
    EXPECT_TRUE(upgrade.Start());

    bool faultsChanged = false;
    for (;;) {
      bus_.Update();
      Deliver(upgrade);
      const std::uint64_t now = clock_.NowMs();
      if (const std::optional<UINT> id = view_->Due(now)) {
        if (*id == kTransferWatchTimer) upgrade.OnTransferWatch();
        if (*id == kReconnectTimer) upgrade.OnReconnectPoll();
        continue;
      }
      if (TransferRunning.load() != 0) {
        // The transfer's pauses move the clock; the UI thread only watches.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      if (upgrade.TransferOver() && !faultsChanged) {
        faultsChanged = true;
        // What the keyboard can tell of itself after its restart.
        if (c.serial == Serial::DetectionOnly) upgraded_->SetFaults({RefuseSerial()});
        if (c.serial == Serial::AfterOnly) upgraded_->SetFaults({});
      }
      if (face == Face::CommandLine && upgrade.WaitIsOver(kCliWaitMs, false)) break;
      if (upgrade.TransferOver() && now - upgrade.FollowUp().TransferEndMs() >= kWindowHorizonMs) break;
      const std::optional<std::uint64_t> next = view_->NextDue();
      clock_.Advance(next && *next > now ? *next - now : 100);
    }
    successWithoutTheImage_ = view_->successShown && upgraded_->Stats().lastTransfer != SimTransferOutcome::Sound;
    switch (upgrade.State()) {
      case UpgradeState::Success: return Answer::Success;
      case UpgradeState::Failure: return Answer::Failure;
      default: return Answer::None;
    }
  }

  void Deliver(Upgrade& upgrade) {
    std::deque<HidNotice> notices;
    {
      std::lock_guard<std::mutex> lock(noticeMutex_);
      notices.swap(notices_);
    }
    for (const HidNotice& n : notices) {
      const std::u16string name = Utf8ToUtf16(n.path);
      upgrade.OnDeviceNotice(n.kind == HidNoticeKind::Arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                             name.c_str());
    }
  }

  FakeClock clock_;
  ScopedClock scopedClock_{clock_};
  SimHidBus bus_;
  int token_ = 0;
  std::mutex noticeMutex_;
  std::deque<HidNotice> notices_;
  std::shared_ptr<SimKeyboard> upgraded_;
  std::unique_ptr<FaceView> view_;
  bool successWithoutTheImage_ = false;
};

// The window's run and the command line's run of the same situation, each
// against keyboards of its own: the same verdict, and the one the rules ask.
TEST_P(EngineVerdict, BothFacesGiveTheVerdictOfTheKeyboardThatTookTheImage) {
  const Case& c = GetParam();
  Plug(c);
  const Answer window = Run(c, Face::Window);
  EXPECT_FALSE(successWithoutTheImage_);
  const bool windowSaidAnotherKeyboard = view_->lastStatus == FollowUpStatus::AnotherKeyboard;
  // No early word that a later one takes back: one verdict, or none.
  EXPECT_EQ(view_->verdicts, Expected(c) == Answer::None ? 0 : 1);

  for (const auto& k : bus_.Keyboards()) bus_.RemoveKeyboard(k);
  Plug(c);
  const Answer cli = Run(c, Face::CommandLine);
  EXPECT_FALSE(successWithoutTheImage_);

  EXPECT_EQ(window, Expected(c));
  EXPECT_EQ(cli, window) << "the command line ended on another verdict than the window shows";
  if (Expected(c) == Answer::None && c.keyboards == 2 && c.comeback != Return::Never) {
    EXPECT_TRUE(windowSaidAnotherKeyboard) << "the user is told why there is no verdict";
  }
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (int keyboards : {1, 2}) {
    for (Serial serial : {Serial::Both, Serial::DetectionOnly, Serial::AfterOnly, Serial::Neither}) {
      for (Return comeback : {Return::Back, Return::Never, Return::Late35, Return::Late50, Return::OldVersion}) {
        cases.push_back({keyboards, serial, comeback});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Matrix, EngineVerdict, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace
}  // namespace fu::test
