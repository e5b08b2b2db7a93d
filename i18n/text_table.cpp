/*
 * Turns the raw bytes of a translation table into source and translation pairs, and converts line
 * breaks and stars to and from their one-character markers. The parser gathers units into a line,
 * decodes the line at its CR LF and holds it as the source until the next line completes the pair.
 */
#include "i18n/text_table.h"

#include <cstdint>

namespace fu {
namespace {

constexpr char16_t kCR = u'\r';
constexpr char16_t kLF = u'\n';

void ReplaceAll(std::u16string& s, char16_t from, char16_t to) {
  for (char16_t& c : s) {
    if (c == from) c = to;
  }
}

}  // namespace

std::u16string DecodeTextMarkers(std::u16string line) {
  ReplaceAll(line, u'|', kLF);
  ReplaceAll(line, u'*', kCR);
  // Must come after the CR step, or a star made here would become a CR: "a^b*" gives "a*b" and a
  // CR.
  ReplaceAll(line, u'^', u'*');
  return line;
}

std::u16string EncodeTextMarkers(std::u16string text) {
  ReplaceAll(text, kLF, u'|');
  ReplaceAll(text, u'*', u'^');
  ReplaceAll(text, kCR, u'*');
  return text;
}

std::vector<TextPair> ParseTextTable(const void* data, std::size_t size) {
  std::vector<TextPair> pairs;
  if (data == nullptr || size < 2) return pairs;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // A size of 7 gives (7 - 2) / 2 = 2 units, read from bytes 2 to 5.
  const std::size_t units = (size - 2) / 2;  // an odd last byte is no unit
  auto unitAt = [bytes](std::size_t i) {
    return static_cast<char16_t>(bytes[2 + 2 * i] | (bytes[3 + 2 * i] << 8));
  };

  std::u16string line;
  std::u16string source;
  bool haveSource = false;
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t c = unitAt(i);
    if (c == kCR) {
      if (i + 1 < units && unitAt(i + 1) == kLF) {
        ++i;
        const std::size_t nul = line.find(u'\0');
        // Cut before decoding, so the terminator and what follows never reach a pair.
        if (nul != std::u16string::npos) line.resize(nul);
        std::u16string decoded = DecodeTextMarkers(std::move(line));
        line.clear();
        if (!haveSource) {
          source = std::move(decoded);
          haveSource = true;
        } else {
          pairs.push_back(TextPair{std::move(source), std::move(decoded)});
          source.clear();
          haveSource = false;
        }
      }
      continue;  // a CR without its LF is dropped
    }
    if (c == kLF) continue;  // a LF without its CR is dropped
    line.push_back(c);
    if (line.size() > kMaxTextLineUnits) break;  // over-long line: the table ends before it
  }
  return pairs;
}

}  // namespace fu
