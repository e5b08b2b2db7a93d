// Random bytes as a translation table. Besides not crashing, the reader
// must take pairs only from complete lines, and what it takes must come
// back unchanged when written out in the same format and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "i18n/text_table.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// CR LF pairs at unit positions after the byte-order mark.
std::size_t LineEnds(const std::uint8_t* data, std::size_t size) {
  std::size_t count = 0;
  for (std::size_t i = 2; i + 3 < size; i += 2) {
    if (data[i] == 0x0D && data[i + 1] == 0 && data[i + 2] == 0x0A && data[i + 3] == 0) {
      ++count;
      i += 2;
    }
  }
  return count;
}

void Append(std::vector<std::uint8_t>& out, const std::u16string& text) {
  for (char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<fu::TextPair> pairs = fu::ParseTextTable(data, size);
  Check(pairs.size() * 2 <= LineEnds(data, size));

  std::vector<std::uint8_t> again = {0xFF, 0xFE};
  for (const fu::TextPair& pair : pairs) {
    for (const std::u16string* text : {&pair.source, &pair.translation}) {
      Check(text->find(u'\0') == std::u16string::npos);
      const std::u16string line = fu::EncodeTextMarkers(*text);
      Check(line.size() <= fu::kMaxTextLineUnits);
      Check(line.find(u'\r') == std::u16string::npos && line.find(u'\n') == std::u16string::npos);
      Append(again, line);
      Append(again, u"\r\n");
    }
  }
  const std::vector<fu::TextPair> reread = fu::ParseTextTable(again.data(), again.size());
  Check(reread.size() == pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    Check(reread[i].source == pairs[i].source && reread[i].translation == pairs[i].translation);
  }
  return 0;
}
