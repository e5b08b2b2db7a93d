// Runs the whole program (start-up, detection, screens, upgrade) in the
// test process against the simulated keyboard, with the fake clock driving
// every timer and pause, on the headless presenter.
//
// A driver ticks every 100 ms of the clock on the UI thread: it records each
// distinct screen (and saves a PNG of it), then hands the screen to the
// test's script, which presses buttons or changes the keyboard.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/flash_upgrade_app.h"
#include "app/headless_guide.h"
#include "companion/instance.h"
#include "device/device_transaction.h"
#include "i18n/settings_store.h"
#include "i18n/translation.h"
#include "platform/clock.h"
#include "platform/hid_backend.h"
#include "sim/keyboard_at.h"
#include "platform/registry.h"
#include "platform/ui_host.h"
#include "sim/sim_bus.h"
#include "test_env.h"
#include "upgrade/upgrade_dlg.h"

namespace fu::test {

// On linux, windows are published for other processes in a rendezvous
// folder of their own, so that parallel test processes do not take each
// other for a running copy of the program. On Windows every window is
// findable on the whole desktop: these tests run one at a time there.
struct HeadlessEnvironment : ::testing::Environment {
  void SetUp() override {
#ifndef _WIN32
    const std::filesystem::path folder = testenv::MakeTempDir("fu-app-test-");
    ASSERT_FALSE(folder.empty());
    testenv::SetEnv("XDG_RUNTIME_DIR", folder.string().c_str());
#endif
    ASSERT_TRUE(UseHeadlessPresenter());
  }
};

// Whether a line of a screen holds an English sentence: three words of
// Latin letters in a row (names such as "NV 3R", "README" or
// "flash-upgrade-cli history" are not).
inline bool HasEnglishSentence(const std::u16string& text) {
  int run = 0;
  std::u16string word;
  const auto endWord = [&] {
    while (!word.empty() && std::u16string_view(u".,:;!?\"").find(word.back()) != std::u16string_view::npos) {
      word.pop_back();
    }
    if (word.empty()) return;
    const bool latin = std::all_of(word.begin(), word.end(), [](char16_t c) {
      return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'\'';
    });
    run = latin ? run + 1 : 0;
    word.clear();
  };
  for (char16_t c : text) {
    if (c == u' ') {
      endWord();
    } else if (c == u'\r' || c == u'\n') {
      endWord();
      run = 0;  // a line of its own
    } else {
      word.push_back(c);
    }
    if (run >= 3) return true;
  }
  endWord();
  return run >= 3;
}

struct SeenScreen {
  ScreenSnapshot snapshot;
  int finished = 0;
  int success = 0;
  int keyboardSteps = 0;
  bool reconnectTimer = false;
  FirmwareVersion reported{};
};

class AppTest : public ::testing::Test {
 public:
  using Script = std::function<void(AppTest&, CUpgradeDlg*)>;

  void SetUp() override {
    SetRegistryBackendForTesting(RegistryBackendKind::Memory);
    ResetMemoryRegistryForTesting();
    ResetLocalisationForTesting();
    ResetSettingsStoreForTesting();
    AcceptBadCheckValue.store(true);
    TransferRunning.store(0);
    TransferResult.store(0);
    SetHidBackend(&bus_);
    self_ = this;
  }
  void TearDown() override {
    self_ = nullptr;
    SetHidBackend(nullptr);
    ResetLocalisationForTesting();
  }

  std::shared_ptr<SimKeyboard> AddKeyboard(std::uint8_t major, std::uint8_t minor, std::uint8_t patch,
                                           SimKeyboardConfig config = {}) {
    return test::AddKeyboardAt(bus_, major, minor, patch, config);
  }

  // Runs start-up to its end with the script acting on each tick. Returns
  // InitInstance's result; the quit message it leaves behind is consumed.
  BOOL RunProgram(Script script) {
    script_ = std::move(script);
    const UINT_PTR timer = SetTimer(nullptr, 0, 100, &Tick);
    BOOL result = TRUE;
    {
      CFlashUpgradeApp app;
      result = app.InitInstance();
    }
    KillTimer(nullptr, timer);
    quitPending_ = false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) quitPending_ = true;
    }
    script_ = nullptr;
    return result;
  }

  // The distinct screens seen, in order.
  const std::vector<SeenScreen>& Screens() const { return seen_; }
  const SeenScreen& LastScreen() const { return seen_.back(); }
  bool AnyScreen(const std::function<bool(const SeenScreen&)>& pred) const {
    for (const SeenScreen& s : seen_) {
      if (pred(s)) return true;
    }
    return false;
  }
  std::string Describe() const {
    std::string out;
    for (const SeenScreen& s : seen_) out += "--\n" + DescribeSnapshot(s.snapshot);
    return out;
  }
  // Ticks the current screen stayed unchanged.
  int StableTicks() const { return stableTicks_; }

  static std::u16string T(const char16_t* english) { return TranslateText(english); }

  FakeClock clock_;
  ScopedClock scopedClock_{clock_};
  SimHidBus bus_;
  bool quitPending_ = false;
  int ticks_ = 0;

 private:
  static void Tick(HWND, UINT, UINT_PTR, DWORD) {
    AppTest* self = self_;
    if (self == nullptr) return;
    ++self->ticks_;
    CUpgradeDlg* screen = FindVisibleScreen();
    // A screen is seen once it shows (its loop may take a timer's tick
    // before its first idle moment).
    if (screen != nullptr && !screen->IsWindowVisible()) screen = nullptr;
    if (screen != nullptr) self->Record(*screen);
    if (self->script_) self->script_(*self, screen);
  }

  void Record(CUpgradeDlg& screen) {
    SeenScreen s;
    s.snapshot = TakeSnapshot(screen);
    s.finished = screen.IsFinished();
    s.success = screen.IsSuccess();
    s.keyboardSteps = screen.KeyboardSteps();
    s.reconnectTimer = screen.IsTimerRunning(CUpgradeDlg::ReconnectTimer);
    s.reported = screen.ReportedVersion();
    if (!seen_.empty() && seen_.back().snapshot.SameScreen(s.snapshot) && screen.m_hWnd == lastWindow_) {
      seen_.back() = s;
      ++stableTicks_;
      return;
    }
    lastWindow_ = screen.m_hWnd;
    stableTicks_ = 0;
    seen_.push_back(s);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    const std::filesystem::path folder = FU_SCREENS_DIR;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%02zu.png", seen_.size());
    SaveWindowPng(screen.m_hWnd, (folder / (name + suffix)).string());
  }

  static inline AppTest* self_ = nullptr;
  Script script_;
  std::vector<SeenScreen> seen_;
  HWND lastWindow_ = nullptr;
  int stableTicks_ = 0;
};

}  // namespace fu::test
