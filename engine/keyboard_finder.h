// Finding the keyboard, the same way for every program that talks to it:
// its two application-mode identities, the detection walk that opens,
// unlocks and asks it, the walk that finds it again after it restarted
// (only a keyboard it can prove to be the same one), and the rule that keeps
// the version it first reported.
//
// Window-free: the window program (CFlashUpgradeDlg) and the command-line
// program both run these, and turn what they learn into screens or lines.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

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

// How many interfaces of these identities (interface 2) are present now;
// *first (when given) names the first identity, in the list's order, that
// has one (nullptr: none). One keyboard shows one identity at a time, so
// more than one interface means more than one keyboard.
int PresentKeyboardInterfaces(std::span<const KeyboardUsbIdentity> identities,
                              const KeyboardUsbIdentity** first = nullptr);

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
  // The record has just opened, before anything is sent to the keyboard:
  // false when the program may not talk to it (another program writes it);
  // the walk then ends.
  virtual bool Opened(DeviceLink& record) {
    (void)record;
    return true;
  }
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
    Busy,        // opened, but another program is using it: nothing was sent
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

// The interface paths of every keyboard present now: interface 2 of either
// identity, the first identity's first, each in the order its enumeration
// lists them (so the first path is the keyboard DetectKeyboardOn takes when
// it answers). The command line surveys them; the reconnect walk tries them.
std::vector<std::string> KeyboardInterfacePaths();

// DetectKeyboardOn for the one interface at `path` (as KeyboardInterfacePaths
// gave it), whichever identity it has: NotFound when it is no longer
// present, else the same steps and outcomes for that interface alone.
DetectionResult DetectKeyboardAt(DeviceLink* record, CommandScratchSpan scratch, const std::string& path,
                                 DetectionEvents& events);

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

// What finding the keyboard again after its restart found.
struct ReopenResult {
  enum class Match {
    None,        // no interface of either identity opened and unlocked
    BySerial,    // the record holds the keyboard whose serial is the one detection read
    Alone,       // the record holds the only keyboard on the bus; its serial (here
                 // or at detection) could not be read, so only being alone tells it
    OthersOnly,  // only keyboards of other serials answered
    Ambiguous,   // keyboards are there, but none is proven to be the one
  };
  Match match = Match::None;
  // Keyboard interfaces of either identity present during the walk.
  int present = 0;
  // A keyboard answered with a serial other than detection's.
  bool otherSerial = false;
  // The serial the taken keyboard told (empty: it could not be read).
  std::u16string serial;
};

// Asked before anything is sent to a keyboard the walk opened: false passes
// it over without a word (another program is using it).
using MayTalkTo = std::function<bool(DeviceLink& record)>;

// Releases the record and finds the keyboard again under either identity,
// opening, unlocking and asking each interface its serial, and keeps open
// only a keyboard it can tell is the one: the one with detection's serial
// (`serial`), or, when a serial cannot be read on one side, the one
// keyboard on the bus. Another keyboard (another serial) is passed over; a
// keyboard that cannot be told apart from others is not taken. No version
// is asked.
ReopenResult ReopenKeyboard(DeviceLink* record, CommandScratchSpan scratch, const std::u16string& serial,
                            const MayTalkTo& mayTalk = nullptr);

}  // namespace fu
