#include "engine/keyboard_finder.h"

#include <algorithm>
#include <vector>

#include "device/device_transaction.h"
#include "platform/ascii.h"
#include "platform/debug.h"
#include "platform/utf.h"

namespace fu {
namespace {

using Identity = KeyboardUsbIdentity;
constexpr const Identity (&kIdentities)[2] = kApplicationIdentities;

void ReleaseList(HidDeviceInfo** list, DWORD* count) {
  CloseHidDeviceList(*list, *count);
  FreeHidDeviceList(*list);
  *list = nullptr;
  *count = 0;
}

// Enumerates the identities in order until one is present; *found names it.
bool EnumerateFirstPresent(HidDeviceInfo** list, DWORD* count, const Identity** found) {
  for (const Identity& identity : kIdentities) {
    if (EnumerateHidDevices(list, count, identity.vendorId, identity.productId, kKeyboardInterface)) {
      *found = &identity;
      return true;
    }
    ReleaseList(list, count);
  }
  return false;
}

unsigned long Ul(DWORD value) { return static_cast<unsigned long>(value); }

}  // namespace

bool ProbePresent(const KeyboardUsbIdentity& identity) {
  HidDeviceInfo* list = nullptr;
  DWORD count = 0;
  const bool found = EnumerateHidDevices(&list, &count, identity.vendorId, identity.productId, kKeyboardInterface);
  CloseHidDeviceList(list, count);
  FreeHidDeviceList(list);
  return found;
}

int PresentKeyboardInterfaces(std::span<const KeyboardUsbIdentity> identities, const KeyboardUsbIdentity** first) {
  if (first != nullptr) *first = nullptr;
  int present = 0;
  for (const Identity& identity : identities) {
    HidDeviceInfo* list = nullptr;
    DWORD count = 0;
    EnumerateHidDevices(&list, &count, identity.vendorId, identity.productId, kKeyboardInterface);
    int opened = 0;  // the matching entries (the others stay empty)
    for (DWORD i = 0; i < count; ++i) {
      if (list[i].devicePath) ++opened;
    }
    CloseHidDeviceList(list, count);
    FreeHidDeviceList(list);
    if (opened > 0 && first != nullptr && *first == nullptr) *first = &identity;
    present += opened;
  }
  return present;
}

bool KeyboardPresent() {
  return ProbePresent(kApplicationIdentities[1]) || ProbePresent(kApplicationIdentities[0]);
}

bool IsKeyboardPath(const char* path) {
  // The second identity first, as the detection has always tested them.
  return PathContainsNoCase(path, InterfacePathText(kApplicationIdentities[1]).c_str()) != nullptr ||
         PathContainsNoCase(path, InterfacePathText(kApplicationIdentities[0]).c_str()) != nullptr;
}

void ReleaseKeyboard(DeviceLink* record) {
  CloseHidDevice(record);
  ResetLinkState(record);
}

namespace {

// One matching interface of a detection: opened into the record, the
// program's word asked (its lock), unlocked and asked for its version.
// False when the walk goes on (it did not open); true when it ends there,
// with the record open (it answered or stayed silent) or released (another
// program uses it).
bool DetectOneInterface(const char* path, DeviceLink* record, CommandScratchSpan scratch, DetectionEvents& events,
                        DetectionResult* r) {
  record->isOpen = OpenHidDevice(path, true, true, true, false, record) ? 1 : 0;
  if (record->isOpen == 0) {
    const DWORD error = GetLastError();
    DebugLine("detection: %s does not open: system error %lu", path, Ul(error));
    r->outcome = DetectionResult::Outcome::OpenFailed;
    r->failedPath = path;
    r->openError = error;
    events.OpenFailed(path, error);
    return false;
  }
  DebugLine("detection: opened %s (%04x:%04x)", path, static_cast<unsigned>(record->attributes.VendorID),
            static_cast<unsigned>(record->attributes.ProductID));
  if (!events.Opened(*record)) {
    DebugLine("detection: another program is using %s; nothing was sent to it", path);
    r->outcome = DetectionResult::Outcome::Busy;
    r->failedPath = path;
    ReleaseKeyboard(record);
    return true;
  }
  // A command the keyboard did not answer ends the detection there, silent.
  const auto silent = [&](std::int32_t command, DWORD result, const char* what) {
    DebugLine("detection: the keyboard did not %s: result %lu, readStatus %lu, writeStatus %lu", what, Ul(result),
              Ul(record->readStatus), Ul(record->writeStatus));
    r->outcome = DetectionResult::Outcome::Silent;
    r->unansweredCommand = command;
    r->result = result;
    return true;
  };
  if (const DWORD result = DeviceTransaction(record, CMD_UNLOCK, reinterpret_cast<const BYTE*>(UnlockCode),
                                             kUnlockCodeLength);
      result != 0) {
    return silent(CMD_UNLOCK, result, "accept the unlock");
  }
  DebugLine("detection: the keyboard accepted the unlock");
  std::fill(scratch.begin(), scratch.end(), BYTE{0});
  if (const DWORD result = DeviceTransaction(record, CMD_GET_INFO, scratch.data(), kCommandScratchSize);
      result != 0) {
    return silent(CMD_GET_INFO, result, "report its version");
  }
  DebugLine("detection: the keyboard reports firmware %s, model code %u", VersionText(ReplyVersion(*record)).c_str(),
            static_cast<unsigned>(record->replyReport[kInfoModelCodeOffset]));
  r->outcome = DetectionResult::Outcome::Answered;
  events.Answered();
  return true;
}

}  // namespace

DetectionResult DetectKeyboardOn(DeviceLink* record, CommandScratchSpan scratch, DetectionEvents& events) {
  DetectionResult r;
  ReleaseKeyboard(record);
  HidDeviceInfo* list = nullptr;
  DWORD count = 0;
  const Identity* identity = nullptr;
  if (!EnumerateFirstPresent(&list, &count, &identity)) {
    DebugLine("detection: no interface 2 of 3d18:25e0 or 3c51:2020 is present");
    return r;
  }
  DebugLine("detection: %04x:%04x interface 2 is present; %lu interface(s) listed",
            static_cast<unsigned>(identity->vendorId), static_cast<unsigned>(identity->productId), Ul(count));
  r.outcome = DetectionResult::Outcome::NoMatch;
  for (DWORD i = 0; i < count; ++i) {
    const char* path = list[i].devicePath.get();
    if (path == nullptr || !IsKeyboardPath(path)) continue;
    if (DetectOneInterface(path, record, scratch, events, &r)) break;
  }
  CloseHidDeviceList(list, count);
  FreeHidDeviceList(list);
  return r;
}

std::vector<std::string> KeyboardInterfacePaths() {
  std::vector<std::string> paths;
  for (const Identity& identity : kIdentities) {
    HidDeviceInfo* list = nullptr;
    DWORD count = 0;
    EnumerateHidDevices(&list, &count, identity.vendorId, identity.productId, kKeyboardInterface);
    for (DWORD i = 0; i < count; ++i) {
      const char* path = list[i].devicePath.get();
      if (path != nullptr && IsKeyboardPath(path)) paths.emplace_back(path);
    }
    CloseHidDeviceList(list, count);
    FreeHidDeviceList(list);
  }
  return paths;
}

DetectionResult DetectKeyboardAt(DeviceLink* record, CommandScratchSpan scratch, const std::string& path,
                                 DetectionEvents& events) {
  DetectionResult r;
  ReleaseKeyboard(record);
  bool present = false;
  for (const std::string& listed : KeyboardInterfacePaths()) present = present || EqualsNoCaseAscii(listed, path);
  if (!present) {
    DebugLine("detection: %s is not present", path.c_str());
    return r;
  }
  DetectOneInterface(path.c_str(), record, scratch, events, &r);
  return r;
}

FirmwareVersion ReplyVersion(const DeviceLink& record) {
  return FirmwareVersion{record.replyReport[kInfoMajorOffset], record.replyReport[kInfoMinorOffset],
                         record.replyReport[kInfoBuildOffset]};
}

void KeepFirstVersion(const DeviceLink& record, FirmwareVersion* deviceVersion, BYTE* modelCode) {
  if (!(*deviceVersion == FirmwareVersion{})) return;
  *deviceVersion = ReplyVersion(record);
  *modelCode = record.replyReport[kInfoModelCodeOffset];
  if (deviceVersion->major <= 1 && deviceVersion->minor <= 3 && deviceVersion->patch <= 7) {
    AcceptBadCheckValue.store(false);
  }
}

std::u16string ReadKeyboardSerial(DeviceLink* record, CommandScratchSpan scratch) {
  WCHAR text[kSerialLength + 1] = {};
  if (!ReadDeviceSerial(record, scratch, text)) {
    DebugLine("serial number: the keyboard did not report it");
    return std::u16string();
  }
  DebugLine("serial number: %s", Utf16ToUtf8(text).c_str());
  return std::u16string(text);
}

ReopenResult ReopenKeyboard(DeviceLink* record, CommandScratchSpan scratch, const std::u16string& serial,
                            const MayTalkTo& mayTalk) {
  ReleaseKeyboard(record);
  ReopenResult r;
  // Every interface of either identity: the keyboard may come back under
  // the other one, beside another keyboard.
  const std::vector<std::string> paths = KeyboardInterfacePaths();
  r.present = static_cast<int>(paths.size());
  if (paths.empty()) {
    DebugLine("reconnect: no interface of 3d18:25e0 or 3c51:2020 is present");
    return r;
  }
  bool unproven = false;  // a keyboard answered that nothing tells apart
  for (const std::string& path : paths) {
    record->isOpen = OpenHidDevice(path.c_str(), true, true, true, false, record) ? 1 : 0;
    if (record->isOpen == 0) {
      DebugLine("reconnect: %s does not open: system error %lu", path.c_str(), Ul(GetLastError()));
      continue;
    }
    if (mayTalk && !mayTalk(*record)) {
      DebugLine("reconnect: %s is in use by another program; passed over", path.c_str());
      ReleaseKeyboard(record);
      unproven = true;
      continue;
    }
    const bool unlocked = DeviceTransaction(record, CMD_UNLOCK, reinterpret_cast<const BYTE*>(UnlockCode),
                                            kUnlockCodeLength) == 0;
    DebugLine("reconnect: opened %s, %s", path.c_str(), unlocked ? "unlocked" : "the unlock failed");
    const std::u16string found = unlocked ? ReadKeyboardSerial(record, scratch) : std::u16string();
    if (!serial.empty() && !found.empty()) {
      if (found == serial) {
        r.match = ReopenResult::Match::BySerial;
        r.serial = found;
        return r;
      }
      DebugLine("reconnect: %s is another keyboard (serial %s); passed over", path.c_str(),
                Utf16ToUtf8(found).c_str());
      r.otherSerial = true;
      ReleaseKeyboard(record);
      continue;
    }
    // A serial cannot be read on one side: only being alone tells it.
    if (paths.size() == 1) {
      r.match = ReopenResult::Match::Alone;
      r.serial = found;
      return r;
    }
    DebugLine("reconnect: %s cannot be told apart from the other keyboard(s); passed over", path.c_str());
    unproven = true;
    ReleaseKeyboard(record);
  }
  r.match = unproven ? ReopenResult::Match::Ambiguous
                     : r.otherSerial ? ReopenResult::Match::OthersOnly : ReopenResult::Match::None;
  return r;
}

}  // namespace fu
