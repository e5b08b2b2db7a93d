// Finding the keyboard, the same way for every program that talks to it:
// its two application-mode identities, the detection walk that opens,
// unlocks and asks it, the walk that finds it again after it restarted (by
// its serial number), and the rule that keeps the version it first reported.
//
// Window-free: the window program (CFlashUpgradeDlg) and the command-line
// program both run these, and turn what they learn into screens or lines.
#pragma once

#include <cstdint>
#include <string>

#include "device/device_commands.h"
#include "device/keyboard_identities.h"
#include "device/hid_device.h"
#include "firmware/version.h"
#include "platform/win32types.h"

namespace fu {

// True when an interface of the identity (interface 2) is present and opens;
// the enumeration is released.
bool ProbePresent(const KeyboardUsbIdentity& identity);
// True when an interface of either application identity is present.
bool KeyboardPresent();

// Enumerates the first identity, else the second. False (and nothing to
// release) when neither is present.
bool EnumerateKeyboards(HidDeviceInfo** list, DWORD* count);
// Whether an interface path names interface 2 of either identity.
bool IsKeyboardPath(const char* path);

// Closes the record and clears its link state.
void ReleaseKeyboard(DeviceLink* record);

// What a detection walk meets, as it meets it. The walk goes on after each.
class DetectionEvents {
 public:
  virtual ~DetectionEvents() = default;
  // A matching interface did not open; `error` is the system's.
  virtual void OpenFailed(const char* path, DWORD error) = 0;
  // The record is open and unlocked, and its replyReport holds the answer
  // to CMD_GET_INFO.
  virtual void Answered() = 0;
};

// How a detection walk ended.
struct DetectionResult {
  enum class Outcome {
    NotFound,    // neither identity is present
    NoMatch,     // interfaces were listed, none with a keyboard's path
    OpenFailed,  // no matching interface opened (the last error below)
    Silent,      // opened, but the unlock or the version request failed
    Answered,    // it gave its version
  };
  Outcome outcome = Outcome::NotFound;
  // OpenFailed: the last path that did not open and the system's error.
  std::string failedPath;
  DWORD openError = 0;
  // Silent: the command that went unanswered (CMD_UNLOCK or CMD_GET_INFO)
  // and DeviceTransaction's result; the record's status fields tell more.
  std::int32_t unansweredCommand = 0;
  DWORD result = 0;
};

// Releases the record, enumerates the first identity, else the second, and
// walks the interfaces in order: each matching one is opened (for reading
// and writing, overlapped, shared) into the record until one opens; that
// one is unlocked and asked for its version (CMD_GET_INFO, payload built in
// `scratch`). A keyboard that refuses either stays open and silent.
DetectionResult DetectKeyboardOn(DeviceLink* record, CommandScratchSpan scratch, DetectionEvents& events);

// The firmware version in a CMD_GET_INFO reply left in the record.
FirmwareVersion ReplyVersion(const DeviceLink& record);

// Keeps the version and model code of the keyboard's first answer: when
// *deviceVersion is still 0.0.0 they are taken from the reply in the record,
// and for firmware up to 1.3.7 (each byte by itself) the exchange's lenient
// check-value rule is turned off for the rest of the run. Later answers
// change neither.
void KeepFirstVersion(const DeviceLink& record, FirmwareVersion* deviceVersion, BYTE* modelCode);

// The keyboard's serial number (CMD_READ_SERIAL); empty when it cannot be read.
std::u16string ReadKeyboardSerial(DeviceLink* record, CommandScratchSpan scratch);

// Releases the record and finds the keyboard again, opening and unlocking
// it (no version is asked). With `serial` empty: the first matching
// interface that opens. Otherwise the keyboard with that serial, under
// either identity; another keyboard (another serial) is passed over, one
// that cannot tell its serial is taken. The record's isOpen tells the
// outcome.
void ReopenKeyboard(DeviceLink* record, CommandScratchSpan scratch, const std::u16string& serial);

}  // namespace fu
