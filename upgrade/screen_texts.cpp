#include "upgrade/screen_texts.h"

#include "i18n/translation.h"

namespace fu {
namespace {

// The source of the cause line (nullptr for a success).
const char16_t* CauseSource(const Verdict& verdict) {
  using Stage = TransferReport::Stage;
  switch (verdict.cause) {
    case VerdictCause::Upgraded:
      return nullptr;
    case VerdictCause::NotStarted:
      return kCauseNotStarted;
    case VerdictCause::ImageNotPrepared:
      // Every way a transfer ends before its header.
      switch (verdict.transfer.stage) {
        case Stage::NotStarted: return kCauseNotStarted;
        case Stage::StandInRefused: return kCauseStandIn;
        case Stage::Stopped: return kCauseStopped;
        default: return kCauseNoImage;
      }
    case VerdictCause::TransferRefused:
      return verdict.transfer.stage == Stage::Block ? kCauseBlockRefused : kCauseHeaderRefused;
    case VerdictCause::Disconnected:
      return kCauseDisconnected;
    case VerdictCause::OldFirmware:
      return kCauseOldFirmware;
    case VerdictCause::FaultyAnswer:
      return kCauseFaultyAnswer;
    case VerdictCause::NoAnswer:
      return kCauseNoAnswer;
  }
  return nullptr;
}

void ReplaceAll(std::u16string& text, const std::u16string& from, const std::u16string& to) {
  for (std::size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::u16string Number(unsigned long value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

constexpr const char16_t* kAll[] = {
    kLookingStatus,      kLookingMessage,    kSilentLine,        kSilentMessage,     kNoAccessLine,
    kNoAccessMessage,    kNotFoundHint,      kCauseNotStarted,   kCauseNoImage,      kCauseStandIn,
    kCauseStopped,       kCauseHeaderRefused, kCauseBlockRefused, kCauseDisconnected, kCauseOldFirmware,
    kCauseFaultyAnswer,  kCauseNoAnswer,     kNotBackYet,        kDetailsCommand,    kDetailsFile,
};

}  // namespace

std::u16string VerdictCauseLine(const Verdict& verdict) {
  const char16_t* source = CauseSource(verdict);
  if (source == nullptr) return {};
  std::u16string line = TranslateText(source);
  ReplaceAll(line, u"%1", Number(verdict.transfer.block));
  ReplaceAll(line, u"%2", Number(verdict.transfer.blocks));
  return line;
}

LPCWSTR DetailsLine() {
#ifdef _WIN32
  return TranslateText(kDetailsFile);
#else
  return TranslateText(kDetailsCommand);
#endif
}

std::span<const char16_t* const> AddedScreenTexts() { return kAll; }

}  // namespace fu
