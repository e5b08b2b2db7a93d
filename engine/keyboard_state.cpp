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

KeyboardState::~KeyboardState() { ReleaseKeyboard(&m_keyboardRecord); }

DetectionResult KeyboardState::Detect(DetectionEvents& events) {
  keyboardsAtDetection_ = PresentKeyboardInterfaces(kKeyboardUsbIdentities);
  LockingEvents locking(*this, events);
  return DetectKeyboardOn(&m_keyboardRecord, CommandScratchSpan(m_commandScratch), locking);
}

void KeyboardState::ReadSerial() {
  m_keyboardSerial = ReadKeyboardSerial(&m_keyboardRecord, CommandScratchSpan(m_commandScratch));
}

void KeyboardState::ReconnectKeyboard(DWORD delayMs) {
  Sleep(delayMs);
  lastReopen_ = ReopenKeyboard(&m_keyboardRecord, CommandScratchSpan(m_commandScratch), m_keyboardSerial,
                               [this](DeviceLink& record) { return MayTalkTo(record); });
}

bool KeyboardState::MayTalkTo(DeviceLink&) { return true; }

}  // namespace fu
