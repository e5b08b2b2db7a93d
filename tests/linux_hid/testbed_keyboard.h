// The simulated keyboard plugged into a umockdev testbed: its feature
// reports answer the hidraw node's ioctls, and when it leaves or joins its
// bus (reprogramming) the node goes or comes with the matching uevents.
//
// The keyboard may leave or join from inside a report (umockdev's worker
// thread); those moves are queued and carried out on the test's thread by
// Pump(), which also applies the keyboard's time-driven changes.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "linux_hid/hid_testbed.h"
#include "sim/sim_keyboard.h"

namespace fu::test {

class TestbedKeyboard final : public SimKeyboardHost, public FeatureResponder {
 public:
  TestbedKeyboard(HidTestbed& testbed, SimKeyboardConfig config);
  ~TestbedKeyboard() override;

  // Plugs the keyboard in: its node appears (with an "add" uevent).
  void Plug();
  // Pulls it out: its node goes (with "remove" uevents).
  void Unplug();
  // Applies due changes (SimKeyboard::Update) and carries out queued moves.
  void Pump();

  SimKeyboard& Keyboard() { return *keyboard_; }

  // Called on umockdev's thread after each report the keyboard answered:
  // set or get, the report (as written, or as read back), its length.
  using ReportObserver = std::function<void(bool set, const std::uint8_t* data, std::size_t length)>;
  // Set before the keyboard is plugged.
  void SetReportObserver(ReportObserver observer) { observer_ = std::move(observer); }
  // The node the keyboard is on now, or -1.
  int Node() const;

  // FeatureResponder
  DWORD OnSetFeature(const std::uint8_t* data, std::size_t length) override;
  DWORD OnGetFeature(std::uint8_t* data, std::size_t length) override;
  std::vector<std::uint8_t> ReportDescriptor() const override;

  // SimKeyboardHost
  void Attach(SimKeyboard& keyboard, const SimIdentity& identity, const std::string& path) override;
  void Detach(SimKeyboard& keyboard, const std::string& path) override;

 private:
  struct Move {
    bool attach;
    SimIdentity identity;
  };

  HidTestbed& testbed_;
  std::unique_ptr<SimKeyboard> keyboard_;
  ReportObserver observer_;
  mutable std::mutex mutex_;  // pending_ and node_
  std::vector<Move> pending_;
  int node_ = -1;
};

}  // namespace fu::test
