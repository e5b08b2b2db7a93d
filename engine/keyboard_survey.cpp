#include "engine/keyboard_survey.h"

#include <algorithm>

#include "device/device_transaction.h"
#include "platform/ascii.h"
#include "platform/debug.h"

namespace fu {
namespace {

class QuietEvents final : public DetectionEvents {
 public:
  void OpenFailed(const char*, DWORD) override {}
  void Answered() override {}
};

}  // namespace

std::string IdentityOfPath(const std::string& path) {
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(), AsciiLower<char>);
  const std::size_t vid = lower.find("vid_");
  const std::size_t pid = lower.find("pid_");
  if (vid == std::string::npos || pid == std::string::npos || vid + 8 > lower.size() || pid + 8 > lower.size()) {
    return {};
  }
  return lower.substr(vid + 4, 4) + ":" + lower.substr(pid + 4, 4);
}

SurveyedKeyboard DescribeDetection(const KeyboardState& keyboard, const DetectionResult& detection) {
  SurveyedKeyboard k;
  k.detection = detection;
  if (keyboard.m_keyboardRecord.isOpen != 0) {
    k.path = keyboard.Path();
    k.identity = keyboard.Identity();
  } else {
    k.path = detection.failedPath;
    k.identity = IdentityOfPath(detection.failedPath);
  }
  k.lockRefusal = keyboard.LockRefusal();
  k.lockUnavailable = keyboard.LockUnavailable();
  if (k.Answered()) {
    // The first answer's (the reply in the record may be a later one's).
    k.version = keyboard.m_deviceVersion;
    k.model = keyboard.m_modelCode;
    k.serial = keyboard.m_keyboardSerial;
  }
  k.readStatus = keyboard.m_keyboardRecord.readStatus;
  k.writeStatus = keyboard.m_keyboardRecord.writeStatus;
  return k;
}

std::vector<SurveyedKeyboard> SurveyKeyboards() {
  std::vector<SurveyedKeyboard> found;
  const std::vector<std::string> paths = KeyboardInterfacePaths();
  DebugLine("survey: %u keyboard interface(s) present", static_cast<unsigned>(paths.size()));
  const bool lenient = AcceptBadCheckValue.load();
  for (const std::string& path : paths) {
    AcceptBadCheckValue.store(lenient);
    // Its own state: its lock goes with it, before the next one is asked.
    KeyboardState keyboard;
    QuietEvents events;
    const DetectionResult detection = keyboard.DetectAt(path, events);
    if (detection.outcome == DetectionResult::Outcome::NotFound) continue;  // gone meanwhile
    if (detection.outcome == DetectionResult::Outcome::Answered) keyboard.ReadSerial();
    found.push_back(DescribeDetection(keyboard, detection));
  }
  AcceptBadCheckValue.store(lenient);
  return found;
}

}  // namespace fu
