#include "sim/sim_setting.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>

#include "platform/backend_world.h"

namespace fu {
namespace {

// The package image a keyboard of this model holds when it leaves the
// factory: its memory below a transfer's start offset is that image's.
std::uint16_t FactoryImageForModel(std::uint8_t model) {
  switch (model) {
    case 10: case 14: return 3032;
    case 11: case 15: return 3033;
    case 12: return 3038;
    case 13: return 3039;
    case 4: return 3040;
    case 5: return 3037;
    case 6: return 3041;
    case 7: return 3042;
    case 16: return 3044;
    case 17: return 3045;
    case 18: return 3046;
    case 19: return 3047;
    // Models without an entry get 0, which is also the default of factoryImage.
    default: return 0;
  }
}

// Index 0 ends in instance 0002 and serial ...FA37, index 1 in 0003 and ...FA38. The appended
// number stays a single digit because ParseSimSetting accepts at most two keyboards.
SimKeyboardConfig BuiltInKeyboard(std::size_t index) {
  SimKeyboardConfig config;
  config.identity = {0x3c51, 0x2020, 2};
  config.firmware[0] = 7;
  config.firmware[1] = 4;
  config.firmware[2] = 17;
  config.modelCode = 5;
  // A second keyboard is another device: another instance and serial.
  config.instance = "8&2f1c3a7b&0&000" + std::to_string(2 + index);
  config.serial = "BK20-7F3A91C2-0042-5D8E6B10FA3" + std::to_string(7 + index);
  return config;
}

// The type wrong-type gives a reply: neither an acknowledgement (20) nor a
// response (21), nor the 0 of a keyboard with no reply ready.
constexpr std::uint8_t kForeignReportType = 0x7E;

// Accepts the text only if all of it is a number that fits T: "256" fails for a uint8_t, and
// "12ms" fails because the conversion stops before the end. from_chars skips no blanks and takes
// no "+" or "0x".
template <typename T>
std::optional<T> Number(std::string_view text, int base = 10) {
  T value{};
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Takes exactly four hex digits on each side of the colon, as in 3c51:2020, so leading zeros must
// be written. The interface number cannot be chosen and is set to 2.
std::optional<SimIdentity> Identity(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon != 4 || text.size() != 9) return std::nullopt;
  const auto vendor = Number<std::uint16_t>(text.substr(0, 4), 16);
  const auto product = Number<std::uint16_t>(text.substr(5), 16);
  if (!vendor || !product) return std::nullopt;
  return SimIdentity{*vendor, *product, 2};
}

// Keeps empty parts: "" gives one empty part and "a;" gives two, so callers decide what an empty
// part means. The parts are views into text and must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

class Parser {
 public:
  Parser(SimKeyboardConfig* config, std::string* error) : config_(config), error_(error) {}

  bool Word(std::string_view word) {
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos || equals == 0) return Fail("\"" + std::string(word) + "\" is not key=value");
    const std::string key(word.substr(0, equals));
    const std::string_view value = word.substr(equals + 1);
    const bool repeatable = key == "refuse" || key == "garble" || key == "fail" || key == "wrong-type" ||
                            key == "wrong-sequence" || key == "fail-write";
    if (!repeatable && !seen_.insert(key).second) return Fail(key + " is given twice");
    if (key == "identity") return SetIdentity(value);
    if (key == "version") return SetVersion(value);
    if (key == "model") return SetModel(value);
    if (key == "serial") return SetSerial(key, value, &config_->serial);
    if (key == "return-serial") return SetReturnSerial(value);
    if (key == "interface") return SetInterface(value);
    if (key == "access") return SetAccess(value);
    if (key == "latency") return SetMilliseconds(key, value, &config_->latencyMs);
    if (key == "leave-delay") return SetMilliseconds(key, value, &config_->leaveDelayMs);
    if (key == "return") return SetReturn(value);
    if (key == "old-version") return SetYesNo(key, value, &config_->comesBackWithOldVersion);
    if (key == "vanish") return SetVanish(value);
    if (repeatable) return AddFault(key, value);
    return Fail("unknown key \"" + key + "\"");
  }

  // After the last word: the interface number holds for every identity the
  // keyboard has, whichever key came first.
  void Finish() {
    if (!interface_) return;
    config_->identity.interfaceNumber = *interface_;
    for (SimComebackStep& step : config_->comeback) step.identity.interfaceNumber = *interface_;
  }

 private:
  // Returns false so that a setter can store the message and leave in one statement.
  bool Fail(std::string reason) {
    *error_ = std::move(reason);
    return false;
  }

  bool SetIdentity(std::string_view value) {
    const auto identity = Identity(value);
    if (!identity) return Fail("identity must be vendor:product in hexadecimal, like 3d18:25e0");
    config_->identity = *identity;
    return true;
  }

  bool SetVersion(std::string_view value) {
    const std::vector<std::string_view> parts = Split(value, '.');
    if (parts.size() != 3) return Fail("version must be major.minor.patch, each 0 to 255");
    for (int i = 0; i < 3; ++i) {
      const auto byte = Number<std::uint8_t>(parts[i]);
      if (!byte) return Fail("version must be major.minor.patch, each 0 to 255");
      config_->firmware[i] = *byte;
    }
    return true;
  }

  bool SetModel(std::string_view value) {
    const auto model = Number<std::uint8_t>(value);
    if (!model) return Fail("model must be a number from 0 to 255");
    config_->modelCode = *model;
    return true;
  }

  bool SetSerial(const std::string& key, std::string_view value, std::string* out) {
    if (value.empty() || value.size() > 32) return Fail(key + " must be 1 to 32 characters");
    for (char c : value) {
      if (c <= ' ' || c > '~') return Fail(key + " must be printable ASCII without blanks");
    }
    *out = std::string(value);
    return true;
  }

  bool SetReturnSerial(std::string_view value) {
    if (value == "none") {
      config_->serialUnreadableAfterReprogram = true;
      return true;
    }
    std::string serial;
    if (!SetSerial("return-serial", value, &serial)) return Fail(*error_ + ", or none");
    config_->serialAfterReprogram = std::move(serial);
    return true;
  }

  bool SetInterface(std::string_view value) {
    const auto number = Number<int>(value);
    if (!number || *number < 0 || *number > 15) return Fail("interface must be a number from 0 to 15");
    interface_ = *number;
    return true;
  }

  bool SetAccess(std::string_view value) {
    if (value != "denied" && value != "granted") return Fail("access must be denied or granted");
    config_->accessDenied = value == "denied";
    return true;
  }

  bool SetMilliseconds(const std::string& key, std::string_view value, std::uint32_t* out) {
    const auto ms = Number<std::uint32_t>(value);
    if (!ms || *ms > 3600000) return Fail(key + " must be milliseconds from 0 to 3600000");
    *out = *ms;
    return true;
  }

  bool SetYesNo(const std::string& key, std::string_view value, bool* out) {
    if (value != "yes" && value != "no") return Fail(key + " must be yes or no");
    *out = value == "yes";
    return true;
  }

  // Each time counts from the moment of leaving, not from the previous step. A step without '@'
  // gets 3000 ms, so "3c51:2020@5000,3c51:2021" is refused, since 3000 is less than 5000, while
  // equal times pass.
  bool SetReturn(std::string_view value) {
    if (value == "never") {
      config_->neverComesBack = true;
      return true;
    }
    std::vector<SimComebackStep> steps;
    std::uint32_t last = 0;
    for (std::string_view step : Split(value, ',')) {
      const std::size_t at = step.find('@');
      // Without an '@', at is npos and substr yields the whole step.
      const auto identity = Identity(step.substr(0, at));
      std::optional<std::uint32_t> after = 3000u;
      if (at != std::string_view::npos) after = Number<std::uint32_t>(step.substr(at + 1));
      if (!identity || !after || *after > 3600000) {
        return Fail("return must be never, or identities like 3c51:2020@3000 separated by ','");
      }
      if (*after < last) return Fail("return: the times after leaving must not go backwards");
      last = *after;
      steps.push_back({*after, *identity});
    }
    config_->comeback = std::move(steps);
    return true;
  }

  bool SetVanish(std::string_view value) {
    const auto block = Number<std::uint16_t>(value);
    if (!block) return Fail("vanish must be a block number from 0 to 65535");
    // Parsing as 16 bits unsigned keeps out negative numbers; -1 is the field's default, under
    // which no block triggers the leaving.
    config_->vanishAtBlock = *block;
    return true;
  }

  bool AddFault(const std::string& key, std::string_view value) {
    SimFault fault;
    // Only a write reaches the final acknowledgement (20), which the host
    // sends after a response.
    const bool write = key == "fail-write";
    if (value.substr(0, 6) == "block:") {
      const auto block = Number<std::uint16_t>(value.substr(6));
      if (!block) return Fail(key + "=block:K needs a block number from 0 to 65535");
      fault.command = 9;
      fault.block = *block;
    } else {
      const auto command = Number<int>(value);
      if (!command || (*command != 8 && *command != 9 && *command != 17 && *command != 19 && *command != 30 &&
                       !(write && *command == 20))) {
        return Fail(key + (write ? " needs a command (8, 9, 17, 19, 30), 20 (the final acknowledgement) or block:K"
                                 : " needs a command (8, 9, 17, 19, 30) or block:K"));
      }
      fault.command = *command;
    }
    if (key == "refuse") {
      fault.kind = SimFaultKind::Refuse;
      fault.status = fault.command == 8 ? kSimStatusBadHeader : fault.command == 9 ? kSimStatusBadBlock : 1;
    } else if (key == "garble") {
      fault.kind = SimFaultKind::BadCheckValue;
    } else if (key == "fail") {
      fault.kind = SimFaultKind::ReadFailure;
    } else if (key == "wrong-sequence") {
      fault.kind = SimFaultKind::WrongSequence;
    } else if (write) {
      fault.kind = SimFaultKind::WriteFailure;
    } else {
      fault.kind = SimFaultKind::WrongReportType;
      fault.reportType = kForeignReportType;
    }
    config_->faults.push_back(fault);
    return true;
  }

  SimKeyboardConfig* config_;
  std::string* error_;
  std::set<std::string> seen_;
  std::optional<int> interface_;
};

}  // namespace

bool ParseSimSetting(std::string_view text, std::vector<SimKeyboardConfig>* keyboards, std::string* error) {
  std::vector<SimKeyboardConfig> parsed;
  const std::vector<std::string_view> descriptions = Split(text, ';');
  if (descriptions.size() > 2) {
    *error = "at most two keyboards (one ';')";
    return false;
  }
  for (std::string_view description : descriptions) {
    SimKeyboardConfig config = BuiltInKeyboard(parsed.size());
    Parser parser(&config, error);
    std::size_t words = 0;
    for (std::string_view word : Split(Trim(description), ' ')) {
      if (word.empty()) continue;
      ++words;
      if (!parser.Word(word)) {
        *error = "keyboard " + std::to_string(parsed.size() + 1) + ": " + *error;
        return false;
      }
    }
    parser.Finish();
    if (words == 0 && descriptions.size() > 1) {
      *error = "keyboard " + std::to_string(parsed.size() + 1) + " is described by nothing";
      return false;
    }
    config.factoryImage = FactoryImageForModel(config.modelCode);
    parsed.push_back(std::move(config));
  }
  *keyboards = std::move(parsed);
  return true;
}

// An unset variable gives one built-in keyboard without parsing; a set one, even if empty, goes
// through ParseSimSetting.
bool SimKeyboardsFromEnvironment(std::vector<SimKeyboardConfig>* keyboards, std::string* error) {
  const char* text = std::getenv("FLASHUPGRADE_SIM");
  if (text == nullptr) {
    SimKeyboardConfig config = BuiltInKeyboard(0);
    config.factoryImage = FactoryImageForModel(config.modelCode);
    *keyboards = {config};
    return true;
  }
  return ParseSimSetting(text, keyboards, error);
}

bool SimSettingUsable(std::string* error) {
  if (std::getenv("FLASHUPGRADE_SIM") == nullptr) return true;
  if (ChosenBackendWorld() != BackendWorld::Simulated) {
    *error = "FLASHUPGRADE_SIM describes the simulated keyboard; set FLASHUPGRADE_HID=sim too";
    return false;
  }
  std::vector<SimKeyboardConfig> keyboards;
  std::string why;
  if (!SimKeyboardsFromEnvironment(&keyboards, &why)) {
    *error = "FLASHUPGRADE_SIM: " + why;
    return false;
  }
  return true;
}

int CheckSimSetting(const char* program) {
  std::string error;
  if (SimSettingUsable(&error)) return 0;
  std::fprintf(stderr, "%s: %s\n", program, error.c_str());
  return 2;
}

}  // namespace fu
