// Runs the command-line program in the test process against the simulated
// keyboard, with the fake clock driving every pause and timer; what it
// writes is kept, its JSON parsed back, and its history lands in a folder
// of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "engine/history.h"
#include "device/device_transaction.h"
#include "platform/clock.h"
#include "platform/hid_backend.h"
#include "sim/keyboard_at.h"
#include "sim/sim_bus.h"
#include "sim/sim_setting.h"
#include "test_env.h"

namespace fu::test {

class CliTest : public ::testing::Test {
 public:
  void SetUp() override {
    AcceptBadCheckValue.store(true);
    SetHidBackend(&bus_);
    state_ = testenv::MakeTempDir("fu-cli-state-");
    ASSERT_FALSE(state_.empty());
    // This user's and the machine's state folder are one, whoever runs it.
    stateEnv_ = std::make_unique<testenv::ScopedStateFolder>(state_);
  }
  void TearDown() override {
    SetHidBackend(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(state_, ignored);
  }

  std::shared_ptr<SimKeyboard> AddKeyboard(std::uint8_t major, std::uint8_t minor, std::uint8_t patch,
                                           SimKeyboardConfig config = {}) {
    return test::AddKeyboardAt(bus_, major, minor, patch, config);
  }

  // The keyboards a FLASHUPGRADE_SIM setting describes ("": none), plugged
  // in the setting's order.
  std::vector<std::shared_ptr<SimKeyboard>> AddKeyboards(const std::string& setting) {
    std::vector<std::shared_ptr<SimKeyboard>> plugged;
    if (setting.empty()) return plugged;
    std::vector<SimKeyboardConfig> configs;
    std::string error;
    EXPECT_TRUE(ParseSimSetting(setting, &configs, &error)) << setting << ": " << error;
    for (const SimKeyboardConfig& config : configs) plugged.push_back(bus_.AddKeyboard(config));
    return plugged;
  }

  // Runs the program; what it wrote is in out_ and err_.
  int Run(const std::vector<std::string>& args) {
    out_.clear();
    err_.clear();
    CliConsole console;
    console.out = [this](std::string_view text) { out_.append(text); };
    console.err = [this](std::string_view text) { err_.append(text); };
    console.readLine = [this](std::string* line) {
      if (answers_.empty()) return false;
      *line = answers_.front();
      answers_.erase(answers_.begin());
      return true;
    };
    console.inIsTerminal = inIsTerminal_;
    console.outIsTerminal = outIsTerminal_;
    console.errIsTerminal = errIsTerminal_;
    if (columns_ > 0) console.outColumns = console.errColumns = [this] { return columns_; };
    console.interruptMessageFd = interruptMessageFd_;
    return RunCli(args, console);
  }

  // Runs it with --json first; the document it wrote on standard output.
  Json RunJson(std::vector<std::string> args, int* code) {
    args.insert(args.begin(), "--json");
    *code = Run(args);
    Json document = Json::parse(out_, nullptr, false);
    EXPECT_TRUE(document.is_object()) << "standard output: " << out_ << "\nstandard error: " << err_;
    return document;
  }

  std::filesystem::path HistoryFolder() const { return testenv::StateFolderIn(state_); }

  // The history's upgrades, each one record as the reader merges its
  // begin and end lines.
  std::vector<Json> HistoryRecords() const { return ReadHistory().records; }

  FakeClock clock_;
  ScopedClock scopedClock_{clock_};
  SimHidBus bus_;
  std::filesystem::path state_;
  std::unique_ptr<testenv::ScopedStateFolder> stateEnv_;
  std::string out_;
  std::string err_;
  std::vector<std::string> answers_;  // lines the user types
  bool inIsTerminal_ = false;
  bool outIsTerminal_ = false;
  bool errIsTerminal_ = false;
  int columns_ = 0;  // the terminal's width (0: not known)
  int interruptMessageFd_ = 2;
};

}  // namespace fu::test
