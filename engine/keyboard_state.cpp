#include "engine/keyboard_state.h"

#include <cstdio>

#include "device/keyboard_identities.h"
#include "platform/clock.h"

namespace fu {

// The caller's events, with the lock taken before anything is sent.
class KeyboardState::LockingEvents final : public DetectionEvents {
 public:
  LockingEvents(KeyboardState& state, DetectionEvents& events) : state_(state), events_(events) {}
  void OpenFailed(const char* path, DWORD error) override { events_.OpenFailed(path, error); }
  bool Opened(DeviceLink& record) override {
    if (!state_.MayTalkTo(record) || !events_.Opened(record)) return false;
    char identity[16];
    std::snprintf(identity, sizeof identity, "%04x:%04x", static_cast<unsigned>(record.attributes.VendorID),
                  static_cast<unsigned>(record.attributes.ProductID));
    state_.identity_ = identity;
    state_.path_ = record.devicePath ? record.devicePath.get() : "";
    state_.detectedKey_ = KeyboardLockKey(record);
    return true;
  }
  void Answered() override {
    KeepFirstVersion(state_.m_keyboardRecord, &state_.m_deviceVersion, &state_.m_modelCode);
    state_.m_previousVersion = state_.m_deviceVersion;
    events_.Answered();
  }

 private:
  KeyboardState& state_;
  DetectionEvents& events_;
};

KeyboardState::KeyboardState() = default;

// The locks go after the link: nothing more is sent once they are released.
KeyboardState::~KeyboardState() {
  ReleaseKeyboard(&m_keyboardRecord);
  locks_.clear();
}

DetectionResult KeyboardState::Detect(DetectionEvents& events) {
  LockingEvents locking(*this, events);
  return DetectKeyboardOn(&m_keyboardRecord, CommandScratchSpan(m_commandScratch), locking);
}

DetectionResult KeyboardState::DetectAt(const std::string& path, DetectionEvents& events) {
  LockingEvents locking(*this, events);
  return DetectKeyboardAt(&m_keyboardRecord, CommandScratchSpan(m_commandScratch), path, locking);
}

void KeyboardState::ReadSerial() {
  m_keyboardSerial = ReadKeyboardSerial(&m_keyboardRecord, CommandScratchSpan(m_commandScratch));
}

void KeyboardState::ReconnectKeyboard(DWORD delayMs) {
  Sleep(delayMs);
  lastReopen_ = ReopenKeyboard(&m_keyboardRecord, CommandScratchSpan(m_commandScratch), m_keyboardSerial,
                               [this](DeviceLink& record) { return MayTalkTo(record); });
  KeepOnlyOwnLocks();
}

bool KeyboardState::MayTalkTo(DeviceLink& record) {
  const std::string key = KeyboardLockKey(record);
  for (const auto& lock : locks_) {
    if (lock->Key() == key) return true;
  }
  KeyboardLock::Outcome outcome = KeyboardLock::Outcome::Unavailable;
  std::string detail;
  std::unique_ptr<KeyboardLock> lock = KeyboardLock::Take(key, &outcome, &detail);
  if (!lock) {
    lockRefusal_ = detail;
    lockUnavailable_ = outcome == KeyboardLock::Outcome::Unavailable;
    return false;
  }
  locks_.push_back(std::move(lock));
  return true;
}

void KeyboardState::KeepOnlyOwnLocks() {
  const std::string current = m_keyboardRecord.isOpen != 0 ? KeyboardLockKey(m_keyboardRecord) : std::string();
  std::erase_if(locks_, [&](const std::unique_ptr<KeyboardLock>& lock) {
    return lock->Key() != detectedKey_ && lock->Key() != current;
  });
}

}  // namespace fu
