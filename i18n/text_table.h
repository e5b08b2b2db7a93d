// The line format of the translation tables ("TEXTFILE" resources) and of
// the translator's log.
//
// UTF-16LE. The first two bytes are a byte-order mark and are skipped
// whatever they hold. A line ends with CR LF; a CR not followed by LF and a
// LF not following a CR are dropped. A line holds at most 2043 units: when
// a 2044th unit arrives before CR LF, reading stops there. Units after the
// last CR LF form no line. Lines go in pairs, source then translation; a
// pair without its translation line is dropped. A NUL unit ends the text
// of its line (the units after it, up to CR LF, are ignored), since every
// text of the program is NUL-terminated.
//
// Markers inside a line: "|" stands for LF, "*" for CR, "^" for "*".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fu {

constexpr std::size_t kMaxTextLineUnits = 2043;

struct TextPair {
  std::u16string source;
  std::u16string translation;
};

// The complete pairs of a table, markers decoded.
std::vector<TextPair> ParseTextTable(const void* data, std::size_t size);

// "|" -> LF, then "*" -> CR, then "^" -> "*".
std::u16string DecodeTextMarkers(std::u16string line);

// The reverse, for the log: LF -> "|", then "*" -> "^", then CR -> "*".
std::u16string EncodeTextMarkers(std::u16string text);

}  // namespace fu
