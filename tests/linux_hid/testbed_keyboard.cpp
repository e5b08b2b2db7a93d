/*
 * Carries a simulated keyboard's bus changes over to the testbed in two steps. Attach and Detach
 * only queue a move; Pump later takes the queue and adds or removes the node. Feature reports skip
 * the queue and go straight to the keyboard. One mutex guards the queue and the node number, and
 * it is not held during calls into the testbed.
 */
#include "linux_hid/testbed_keyboard.h"

namespace fu::test {

TestbedKeyboard::TestbedKeyboard(HidTestbed& testbed, SimKeyboardConfig config)
    : testbed_(testbed), keyboard_(std::make_unique<SimKeyboard>(std::move(config))) {
  keyboard_->SetHost(this);
}

TestbedKeyboard::~TestbedKeyboard() {
  keyboard_->SetHost(nullptr);
  int node = Node();
  if (node >= 0) testbed_.Remove(node, false);
}

void TestbedKeyboard::Plug() {
  keyboard_->Plug();
  Pump();
}

void TestbedKeyboard::Unplug() {
  keyboard_->Unplug();
  Pump();
}

void TestbedKeyboard::Pump() {
  keyboard_->Update();
  // Moves queued while this batch is worked through stay in pending_ for the next Pump.
  std::vector<Move> moves;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    moves.swap(pending_);
  }
  for (const Move& move : moves) {
    // An attach also removes a node that is still there, so two attaches in a row leave only the
    // later one. A detach without a node does nothing.
    int node = Node();
    if (node >= 0) {
      testbed_.Remove(node);
      std::lock_guard<std::mutex> lock(mutex_);
      node_ = -1;
    }
    if (move.attach) {
      UsbHidIdentity identity;
      identity.vendorId = move.identity.vendorId;
      identity.productId = move.identity.productId;
      identity.interfaceNumber = move.identity.interfaceNumber;
      // Read when the move is carried out, not when Attach queued it.
      identity.bcdDevice = keyboard_->VersionNumber();
      int added = testbed_.Add(identity, this);
      std::lock_guard<std::mutex> lock(mutex_);
      node_ = added;
    }
  }
}

int TestbedKeyboard::Node() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return node_;
}

DWORD TestbedKeyboard::OnSetFeature(const std::uint8_t* data, std::size_t length) {
  const DWORD result = keyboard_->OnSetFeature(data, length);
  if (observer_ && result == 0) observer_(true, data, length);
  return result;
}

DWORD TestbedKeyboard::OnGetFeature(std::uint8_t* data, std::size_t length) {
  const DWORD result = keyboard_->OnGetFeature(data, length);
  if (observer_ && result == 0) observer_(false, data, length);
  return result;
}

std::vector<std::uint8_t> TestbedKeyboard::ReportDescriptor() const {
  return keyboard_->ReportDescriptor();
}

void TestbedKeyboard::Attach(SimKeyboard&, const SimIdentity& identity, const std::string&) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.push_back(Move{true, identity});
}

void TestbedKeyboard::Detach(SimKeyboard&, const std::string&) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.push_back(Move{false, {}});
}

}  // namespace fu::test
