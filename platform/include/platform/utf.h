// UTF-16 (the program's text) to and from UTF-8 (file names, X11, terminals).
//
// Lenient conversions put U+FFFD in place of what cannot be converted; strict
// ones fail instead, for text that must not silently change (a file name).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fu {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// One code point read from UTF-16 or UTF-8.
struct CodePoint {
  char32_t value = 0;      // U+FFFD when not valid
  std::size_t length = 0;  // UTF-16 units or UTF-8 bytes read; 1 when not valid
  bool valid = false;      // false for a lone surrogate in UTF-16; for a stray,
                           // truncated or overlong sequence, a surrogate or a
                           // value above U+10FFFF in UTF-8
};

// Read the code point that starts at text[at] (at < text.size()). In UTF-16
// a high surrogate pairs only with a low surrogate inside text.
CodePoint NextUtf16(std::u16string_view text, std::size_t at);
CodePoint NextUtf8(std::string_view text, std::size_t at);

// Appends one code point (at most U+10FFFF, not a surrogate).
void AppendUtf8(std::string& out, char32_t cp);
void AppendUtf16(std::u16string& out, char32_t cp);

// A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// False (and out empty) when text holds a lone surrogate.
bool Utf16ToUtf8Strict(std::u16string_view text, std::string& out);

// Each byte that does not start a valid sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// False (and out empty) when text is not UTF-8.
bool Utf8ToUtf16Strict(std::string_view text, std::u16string& out);

}  // namespace fu
