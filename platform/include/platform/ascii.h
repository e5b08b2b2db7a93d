// ASCII case folding: device paths, locale names, window classes and resource
// names compare their letters A-Z without regard to case; every other
// character stays as it is, whatever the locale.
#pragma once

#include <cstddef>
#include <string_view>

namespace fu {

template <typename Char>
constexpr Char AsciiLower(Char c) {
  return (c >= Char('A') && c <= Char('Z')) ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

template <typename Char>
constexpr Char AsciiUpper(Char c) {
  return (c >= Char('a') && c <= Char('z')) ? static_cast<Char>(c - Char('a') + Char('A')) : c;
}

template <typename Char>
bool EqualsNoCaseAscii(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

inline bool EqualsNoCaseAscii(std::string_view a, std::string_view b) { return EqualsNoCaseAscii<char>(a, b); }
inline bool EqualsNoCaseAscii(std::u16string_view a, std::u16string_view b) {
  return EqualsNoCaseAscii<char16_t>(a, b);
}

}  // namespace fu
