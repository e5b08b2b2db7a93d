/*
 * Converts text between UTF-8 and UTF-16 by way of single code points. NextUtf16 and NextUtf8
 * decode the one at a given index and report its value, the units it took and whether it was
 * valid; AppendUtf8 and AppendUtf16 encode it again. Convert joins one of each in a loop, and the
 * public functions differ only in the pair they pass and in whether bad input is replaced or
 * refused.
 */
#include "platform/utf.h"

namespace fu {
namespace {

bool IsHigh(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Length 1 makes decoding resume at the very next unit, so nothing valid is swallowed: the bytes
// C3 41 give a replacement character and then 'A'.
constexpr CodePoint kBad{kReplacementCharacter, 1, false};

// Converts code point by code point; strict stops at the first one that is
// not valid and leaves out empty.
template <typename Out, typename In, typename Next, typename Append>
bool Convert(In text, Out& out, bool strict, Next next, Append append) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint c = next(text, i);
    // Tests the flag and not the value, so a replacement character properly encoded in the input
    // passes.
    if (strict && !c.valid) {
      out.clear();
      return false;
    }
    append(out, c.value);
    i += c.length;
  }
  return true;
}

}  // namespace

CodePoint NextUtf16(std::u16string_view text, std::size_t at) {
  const char32_t c = text[at];
  if (IsHigh(c) && at + 1 < text.size() && IsLow(text[at + 1])) {
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return {0x10000 + ((c - 0xD800) << 10) + (text[at + 1] - 0xDC00), 2, true};
  }
  if (IsHigh(c) || IsLow(c)) return kBad;
  return {c, 1, true};
}

CodePoint NextUtf8(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return kBad;
  }
  // The lead byte needs extra more bytes after it: E2 82 at the end of the text has 2 left with
  // extra 2, and is bad.
  if (text.size() - at <= extra) return kBad;
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return kBad;
    cp = (cp << 6) | (next & 0x3F);
  }
  // Refuses forms longer than needed (C0 80 decodes to 0, below min 0x80), values past the Unicode
  // range and encoded surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kBad;
  return {cp, extra + 1, true};
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    // Leaves 20 bits, ten for each half: 0x1F600 becomes 0xF600, giving D83D and DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  Convert(text, out, false, NextUtf16, AppendUtf8);
  return out;
}

bool Utf16ToUtf8Strict(std::u16string_view text, std::string& out) {
  return Convert(text, out, true, NextUtf16, AppendUtf8);
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  Convert(text, out, false, NextUtf8, AppendUtf16);
  return out;
}

bool Utf8ToUtf16Strict(std::string_view text, std::u16string& out) {
  return Convert(text, out, true, NextUtf8, AppendUtf16);
}

}  // namespace fu
