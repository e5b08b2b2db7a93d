// The keyboard as a program knows it: its link, what it reported when it
// was detected, and the right to talk to it. The window program's main
// dialog and the command-line program each hold one (the main dialog's
// device state), and the engine's upgrade works on it.
//
// Detection goes through it: the walk of keyboard_finder.h, with the
// keyboard's lock (only one program at a time talks to a keyboard) taken
// when its interface has opened, before anything is sent to it, and held
// until the state is destroyed; the version and model code of the first
// answer kept; the serial read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device/device_commands.h"
#include "device/hid_device.h"
#include "engine/follow_up.h"
#include "engine/keyboard_finder.h"
#include "engine/keyboard_lock.h"
#include "firmware/version.h"

namespace fu {

class KeyboardState : public KeyboardHost {
 public:
  KeyboardState();
  ~KeyboardState() override;
  KeyboardState(const KeyboardState&) = delete;
  KeyboardState& operator=(const KeyboardState&) = delete;

  // Finds the keyboard (DetectKeyboardOn on m_keyboardRecord), telling
  // `events` what it meets. When it answers, the first version is kept
  // (KeepFirstVersion) and PreviousVersion follows it; the serial is read
  // by ReadSerial, which the caller runs when it needs it.
  DetectionResult Detect(DetectionEvents& events);
  // The same for the one keyboard at `path` (KeyboardInterfacePaths), the
  // command line's choice among several; the window program keeps Detect.
  DetectionResult DetectAt(const std::string& path, DetectionEvents& events);
  // Reads the keyboard's serial into m_keyboardSerial (empty when it cannot
  // tell it).
  void ReadSerial();
  // The version in the record's last CMD_GET_INFO reply.
  FirmwareVersion ReportedVersion() const { return ReplyVersion(m_keyboardRecord); }
  // Why the last keyboard this program may not talk to was refused (the
  // lock's words), and whether its lock could not even be made.
  const std::string& LockRefusal() const { return lockRefusal_; }
  bool LockUnavailable() const { return lockUnavailable_; }
  // "3c51:2020" and the interface path of the detected keyboard (empty
  // before a detection found one).
  const std::string& Identity() const { return identity_; }
  const std::string& Path() const { return path_; }

  // ----- FirmwareHost / KeyboardHost
  BYTE ModelCode() const override { return m_modelCode; }
  FirmwareVersion PreviousVersion() const override { return m_previousVersion; }
  FirmwareVersion PackageVersion() const override { return m_packageVersion; }
  CommandScratchSpan CommandScratch() override { return CommandScratchSpan(m_commandScratch); }
  DeviceLink* KeyboardLink() override { return &m_keyboardRecord; }
  void UpdateWindow() override {}
  FirmwareVersion DeviceVersion() const override { return m_deviceVersion; }
  void ReconnectKeyboard(DWORD delayMs) override;
  std::u16string KeyboardSerial() const override { return m_keyboardSerial; }
  ReopenResult LastReopen() const override { return lastReopen_; }

  // ----- the device state
  DeviceLink m_keyboardRecord;
  BYTE m_commandScratch[kCommandScratchSize] = {};
  FirmwareVersion m_packageVersion = kPackageVersion;
  FirmwareVersion m_deviceVersion{};
  BYTE m_modelCode = 0;
  FirmwareVersion m_previousVersion{};
  // The serial number the keyboard gave at the last detection that read
  // one; empty when it could not be read.
  std::u16string m_keyboardSerial;

 protected:
  // Whether this program may talk to the keyboard now open in `record`:
  // its lock is taken (or already held by this program). False: another
  // program holds it, or it could not be made.
  virtual bool MayTalkTo(DeviceLink& record);

 private:
  class LockingEvents;
  // Lets go of the locks of keyboards other than the detected one and the
  // one in the record (those a walk only looked at).
  void KeepOnlyOwnLocks();

  std::vector<std::unique_ptr<KeyboardLock>> locks_;
  std::string detectedKey_;
  std::string lockRefusal_;
  bool lockUnavailable_ = false;
  std::string identity_;
  std::string path_;
  ReopenResult lastReopen_;
};

}  // namespace fu
