#include "engine/sentences.h"

#include "platform/utf.h"

namespace fu {

const char16_t* StatusSentence(FollowUpStatus status) {
  switch (status) {
    case FollowUpStatus::Reprogramming: return kReprogrammingText;
    case FollowUpStatus::UnplugNow: return kUnplugNowText;
    case FollowUpStatus::ConnectNow: return kConnectNowText;
    case FollowUpStatus::WaitingForInitialize: return kWaitingForInitializeText;
    case FollowUpStatus::KeyboardRestarting: return kKeyboardRestartingText;
    case FollowUpStatus::AnotherKeyboard: return kAnotherKeyboardText;
  }
  return kReprogrammingText;
}

std::string PlainSentence(const char16_t* sentence) {
  std::string text = Utf16ToUtf8(sentence);
  const auto isBreak = [](char c) { return c == '\r' || c == '\n'; };
  while (!text.empty() && isBreak(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && isBreak(text[start])) ++start;
  text.erase(0, start);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!isBreak(text[i])) {
      out += text[i];
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

}  // namespace fu
