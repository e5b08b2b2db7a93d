// The content of a registry store and its text form, the registry export
// format:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\Software\Brindle\FlashUpgrade]
//   "InstallDir"="/opt/flashupgrade/"
//   "Translation"=dword:00000004
//   "Raw"=hex(1):41,00,42,00
//
// Besides these: "@" names the default value, hex: is REG_BINARY, a hex
// list may go on over lines ending in a backslash, ";" starts a comment
// line, [-key] and "name"=- remove a key or value. Strings escape "\" and
// '"' with a backslash.
#include <algorithm>
#include <cstring>
#include <new>

#include "common/registry_store.h"
#include "platform/utf.h"

namespace fu::registry {
namespace {

// Reads the bytes of an export file into a Hive and writes a Hive back as such bytes. Reading
// decodes the text, joins continued lines, checks the header and then lets each bracketed line
// pick the key that the value lines after it fill. A Hive finds keys by folded path in a sorted
// map; a Key holds its values in slots in the order they came, with an index from folded name to
// slot. The writer falls back to hex lists for data that the quoted or dword form could not give
// back unchanged.
constexpr char16_t kCR = u'\r';
constexpr char16_t kLF = u'\n';
constexpr DWORD kRegSz = 1;
constexpr DWORD kRegBinary = 3;
constexpr DWORD kRegDword = 4;

const char16_t* const kRootNames[] = {u"HKEY_LOCAL_MACHINE", u"HKEY_CURRENT_USER", u"HKEY_CLASSES_ROOT",
                                      u"HKEY_USERS", u"HKEY_CURRENT_CONFIG"};

// Only a to z are folded, so names that differ in the case of other letters stay distinct. The
// length does not change, which lets callers use an offset found in one form on the other.
char16_t FoldUnit(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// The bytes FF FE select little-endian UTF-16, whose units are taken as they are; anything else
// must decode as strict UTF-8, with or without a byte order mark. An odd length under FF FE is
// refused, as the last unit would be cut in half.
bool DecodeFile(const std::uint8_t* p, std::size_t n, std::u16string& text) {
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    if (n % 2 != 0) return false;
    text.clear();
    text.reserve(n / 2);
    for (std::size_t i = 2; i < n; i += 2) text.push_back(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
    return true;
  }
  std::string_view utf8(reinterpret_cast<const char*>(p), n);
  if (utf8.starts_with("\xEF\xBB\xBF")) utf8.remove_prefix(3);
  return Utf8ToUtf16Strict(utf8, text);
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Takes one to eight digits, which is what fits in 32 bits: 1f gives 1 * 16 + 15 = 31. The value
// counts only when true is returned, since a bad digit may be met halfway.
bool ParseHexNumber(const std::u16string& s, DWORD& value) {
  if (s.empty() || s.size() > 8) return false;
  value = 0;
  for (char16_t c : s) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    value = (value << 4) | static_cast<DWORD>(d);
  }
  return true;
}

std::u16string Trim(const std::u16string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == u' ' || s[b] == u'\t')) ++b;
  while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t')) --e;
  return s.substr(b, e - b);
}

// A quoted string starting at s[pos] == '"'. On success pos is just past
// the closing quote.
bool ParseQuoted(const std::u16string& s, std::size_t& pos, std::u16string& out) {
  if (pos >= s.size() || s[pos] != u'"') return false;
  out.clear();
  for (++pos; pos < s.size(); ++pos) {
    const char16_t c = s[pos];
    if (c == u'"') {
      ++pos;
      return true;
    }
    if (c == u'\\') {
      if (pos + 1 >= s.size() || (s[pos + 1] != u'\\' && s[pos + 1] != u'"')) return false;
      out.push_back(s[++pos]);
    } else {
      out.push_back(c);
    }
  }
  return false;
}

// An empty list is valid and gives a value of no bytes. Otherwise each byte needs exactly two
// digits, with commas between: 41,00 gives two bytes, while a comma at the end fails because no
// digits follow.
bool ParseHexList(const std::u16string& s, std::vector<std::uint8_t>& out) {
  out.clear();
  std::size_t pos = 0;
  const std::u16string t = Trim(s);
  if (t.empty()) return true;
  while (true) {
    while (pos < t.size() && (t[pos] == u' ' || t[pos] == u'\t')) ++pos;
    if (pos + 2 > t.size()) return false;
    const int hi = HexDigit(t[pos]), lo = HexDigit(t[pos + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    if (out.size() > kMaxValueBytes) return false;
    pos += 2;
    while (pos < t.size() && (t[pos] == u' ' || t[pos] == u'\t')) ++pos;
    if (pos == t.size()) return true;
    if (t[pos] != u',') return false;
    ++pos;
  }
}

// A key path as written between the brackets: a known root and non-empty
// parts, within the registry's limits.
bool ValidKeyPath(const std::u16string& path) {
  if (path.size() > kMaxKeyPathUnits) return false;
  const std::size_t slash = path.find(u'\\');
  const std::u16string root = path.substr(0, slash);
  bool known = false;
  for (const char16_t* r : kRootNames) known = known || Fold(root) == r;
  if (!known) return false;
  if (slash == std::u16string::npos) return true;
  std::size_t start = slash + 1;
  // Each round checks one part below the root. A backslash at the end leaves a last part of length
  // 0 and is refused, and so are two in a row.
  for (std::size_t depth = 1; depth <= kMaxKeyDepth; ++depth) {
    const std::size_t next = path.find(u'\\', start);
    const std::size_t len = (next == std::u16string::npos ? path.size() : next) - start;
    if (len == 0 || len > kMaxKeyPartUnits) return false;
    if (next == std::u16string::npos) return true;
    start = next + 1;
  }
  return false;  // deeper than the registry allows
}

// Expects a trimmed line that is not empty, as it looks at the first character at once. The name
// stays empty for @, which is how the default value is stored.
bool ParseValueLine(const std::u16string& line, Key* key) {
  std::size_t pos = 0;
  std::u16string name;
  if (line[0] == u'@') {
    pos = 1;
  } else if (!ParseQuoted(line, pos, name)) {
    return false;
  }
  while (pos < line.size() && (line[pos] == u' ' || line[pos] == u'\t')) ++pos;
  if (pos >= line.size() || line[pos] != u'=') return false;
  const std::u16string data = Trim(line.substr(pos + 1));
  if (key == nullptr) return true;  // values of a removed key: checked, then dropped
  if (data == u"-") {
    key->RemoveValue(name);
    return true;
  }
  if (!data.empty() && data[0] == u'"') {
    std::size_t p = 0;
    std::u16string text;
    if (!ParseQuoted(data, p, text) || p != data.size()) return false;
    std::vector<std::uint8_t> bytes;
    for (char16_t c : text) {
      bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    if (bytes.size() > kMaxValueBytes) return false;
    key->SetValue(name, kRegSz, std::move(bytes));
    return true;
  }
  const std::u16string folded = Fold(data);
  if (folded.rfind(u"DWORD:", 0) == 0) {
    DWORD v = 0;
    if (!ParseHexNumber(data.substr(6), v)) return false;
    key->SetValue(name, kRegDword,
                  {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                   static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)});
    return true;
  }
  DWORD type = kRegBinary;
  std::size_t listStart = 0;
  if (folded.rfind(u"HEX:", 0) == 0) {
    listStart = 4;
  } else if (folded.rfind(u"HEX(", 0) == 0) {
    // For hex(7):41,00 the parenthesis closes at offset 5, the type is the one digit at 4, and the
    // list starts at 7.
    const std::size_t close = data.find(u')');
    if (close == std::u16string::npos || close + 1 >= data.size() || data[close + 1] != u':') return false;
    if (!ParseHexNumber(data.substr(4, close - 4), type)) return false;
    listStart = close + 2;
  } else {
    return false;
  }
  std::vector<std::uint8_t> bytes;
  if (!ParseHexList(data.substr(listStart), bytes)) return false;
  key->SetValue(name, type, std::move(bytes));
  return true;
}

void AppendAscii(std::u16string& out, const char* s) {
  for (; *s; ++s) out.push_back(static_cast<char16_t>(*s));
}

void AppendQuoted(std::u16string& out, const std::u16string& s) {
  out.push_back(u'"');
  for (char16_t c : s) {
    if (c == u'\\' || c == u'"') out.push_back(u'\\');
    out.push_back(c);
  }
  out.push_back(u'"');
}

// A REG_SZ that can be written as a quoted string: whole units, one
// terminator at the end, no other NUL and no line break.
bool PlainString(const Value& v, std::u16string& text) {
  const auto& d = v.data;
  if (d.size() < 2 || d.size() % 2 != 0) return false;
  text.clear();
  for (std::size_t i = 0; i + 2 < d.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(d[i] | (d[i + 1] << 8));
    if (c == 0 || c == kCR || c == kLF) return false;
    text.push_back(c);
  }
  return d[d.size() - 2] == 0 && d[d.size() - 1] == 0;
}

}  // namespace

std::u16string Fold(const std::u16string& s) {
  std::u16string out(s);
  for (char16_t& c : out) c = FoldUnit(c);
  return out;
}

std::size_t KeyDepth(const std::u16string& path) {
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), u'\\'));
}

const Value* Key::FindValue(const std::u16string& name) const {
  auto it = index_.find(Fold(name));
  return it == index_.end() ? nullptr : &*slots_[it->second];
}

Value* Key::FindValue(const std::u16string& name) {
  return const_cast<Value*>(static_cast<const Key*>(this)->FindValue(name));
}

// A value that exists keeps its place and the spelling it was first given; a new one goes to the
// end.
void Key::SetValue(const std::u16string& name, DWORD type, std::vector<std::uint8_t> data) {
  if (Value* v = FindValue(name)) {
    v->type = type;
    v->data = std::move(data);
    return;
  }
  slots_.emplace_back(Value{name, type, std::move(data)});
  index_.emplace(Fold(name), slots_.size() - 1);
}

void Key::RemoveValue(const std::u16string& name) {
  auto it = index_.find(Fold(name));
  if (it == index_.end()) return;
  // The slot is emptied but left in place, so the positions held in the index stay right.
  slots_[it->second].reset();
  index_.erase(it);
  // Gaps are closed only when more than half the slots are empty, which keeps removals cheap on
  // average: of four slots, the first two removals return here (2 * 2 <= 4) and the third compacts
  // (3 * 2 > 4).
  if (++emptySlots_ * 2 <= slots_.size()) return;
  // Close the gaps, keeping the order.
  std::vector<std::optional<Value>> kept;
  kept.reserve(slots_.size() - emptySlots_);
  for (std::optional<Value>& slot : slots_) {
    if (!slot) continue;
    index_[Fold(slot->name)] = kept.size();
    kept.push_back(std::move(slot));
  }
  slots_ = std::move(kept);
  emptySlots_ = 0;
}

std::vector<const Value*> Key::Values() const {
  std::vector<const Value*> values;
  values.reserve(slots_.size() - emptySlots_);
  for (const std::optional<Value>& slot : slots_) {
    if (slot) values.push_back(&*slot);
  }
  return values;
}

const Key* Hive::FindKey(const std::u16string& path) const {
  auto it = keys.find(Fold(path));
  return it == keys.end() ? nullptr : &it->second;
}

Key* Hive::FindKey(const std::u16string& path) {
  return const_cast<Key*>(static_cast<const Hive*>(this)->FindKey(path));
}

// A root is not listed for the sake of its subkeys, so it also exists when the first listed key
// after it lies below it. The backslash test keeps a key whose name merely begins the same way
// from counting.
bool Hive::KeyExists(const std::u16string& path) const {
  const std::u16string folded = Fold(path);
  auto it = keys.lower_bound(folded);
  if (it == keys.end()) return false;
  if (it->first == folded) return true;
  return it->first.size() > folded.size() && it->first.compare(0, folded.size(), folded) == 0 &&
         it->first[folded.size()] == u'\\';
}

// Returns the key, new or not, under the spelling it was first given. addedUnits grows by the path
// lengths of the keys newly listed: HKEY_LOCAL_MACHINE\A\B in an empty hive adds 22 for itself and
// 20 for its parent, 42 in all. A key that exists adds nothing.
Key& Hive::CreateKey(const std::u16string& path, std::size_t* addedUnits) {
  const std::u16string folded = Fold(path);
  auto [it, created] = keys.try_emplace(folded, path);
  if (!created) return it->second;
  std::size_t added = path.size();
  // The keys above it are listed too, as an export lists them. Since every
  // listed key has its parents listed, the walk up ends at the first one
  // that is there.
  for (std::size_t slash = path.rfind(u'\\'); slash != std::u16string::npos && slash > 0;
       slash = path.rfind(u'\\', slash - 1)) {
    if (path.find(u'\\') == slash) break;  // the root itself is not listed
    if (!keys.try_emplace(folded.substr(0, slash), path.substr(0, slash)).second) break;
    added += slash;
  }
  if (addedUnits != nullptr) *addedUnits += added;
  return it->second;
}

void Hive::RemoveKey(const std::u16string& path) {
  const std::u16string folded = Fold(path);
  keys.erase(folded);
  // The keys below it sort together: all of them, and only they, start
  // with its path and a backslash.
  const std::u16string below = folded + u'\\';
  // The key itself is erased separately because siblings can sort between it and its subkeys: A\B
  // C comes before A\B\D, as a space sorts before a backslash.
  auto first = keys.lower_bound(below);
  auto last = first;
  while (last != keys.end() && last->first.compare(0, below.size(), below) == 0) ++last;
  keys.erase(first, last);
}

namespace {

// Fills hive as it goes and may leave it half filled on failure, so ParseRegFile hands it a
// scratch hive. Sections act in file order on what earlier ones built: a repeated key is added to,
// and a removed one goes with its subkeys.
bool Parse(const std::uint8_t* bytes, std::size_t size, Hive& hive) {
  if (bytes == nullptr || size > kMaxFileBytes) return false;
  std::u16string text;
  if (!DecodeFile(bytes, size, text)) return false;

  // Split into logical lines: CR LF or LF ends a line; a line whose data
  // ends in a backslash goes on in the next one.
  std::vector<std::u16string> lines;
  std::u16string current;
  bool continued = false;
  std::size_t i = 0;
  // The bound includes the end of the text so that a last line without a line feed is taken: for
  // a, LF, b the rounds start at 0 and 2, and i = 4 ends the loop.
  while (i <= text.size()) {
    std::size_t end = text.find(kLF, i);
    if (end == std::u16string::npos) end = text.size();
    std::u16string raw = text.substr(i, end - i);
    if (!raw.empty() && raw.back() == kCR) raw.pop_back();
    i = end + 1;
    if (raw.find(kCR) != std::u16string::npos || raw.find(u'\0') != std::u16string::npos) return false;
    std::u16string part = continued ? Trim(raw) : raw;
    // Only hex lists go on over lines: a complete quoted string ends in a
    // quote, never in a backslash.
    continued = !part.empty() && part.back() == u'\\';
    if (continued) part.pop_back();
    current += part;
    if (!continued) {
      lines.push_back(std::move(current));
      current.clear();
    }
  }
  if (continued) return false;

  std::size_t n = 0;
  while (n < lines.size() && Trim(lines[n]).empty()) ++n;
  if (n == lines.size() || Trim(lines[n]) != u"Windows Registry Editor Version 5.00") return false;

  Key* key = nullptr;
  // Tells a value line before any section, which fails the file, from one under a removed key; key
  // is null for both.
  bool inSection = false;
  // Sum of the path lengths listed so far, parents included, because one deep path can bring many
  // entries with it. Removing a key does not lower it.
  std::size_t keyUnits = 0;
  for (++n; n < lines.size(); ++n) {
    const std::u16string line = Trim(lines[n]);
    if (line.empty() || line[0] == u';') continue;
    if (line[0] == u'[') {
      if (line.back() != u']' || line.size() < 3) return false;
      const bool remove = line[1] == u'-';
      // The brackets, and the minus if there is one, are cut off: [-A] has 4 characters and keeps
      // 1 from offset 2. The line [-] gives an empty path, which ValidKeyPath refuses.
      const std::u16string path = line.substr(remove ? 2 : 1, line.size() - (remove ? 3 : 2));
      if (!ValidKeyPath(path)) return false;
      inSection = true;
      if (remove) {
        hive.RemoveKey(path);
        // RemoveKey may have destroyed the key this pointed to; null also makes the values that
        // follow be dropped.
        key = nullptr;
      } else {
        key = &hive.CreateKey(path, &keyUnits);
        if (keyUnits > kMaxHiveKeyUnits) return false;
      }
      continue;
    }
    if (!inSection || !ParseValueLine(line, key)) return false;
  }
  return true;
}

}  // namespace

// On a parse failure the hive is left empty with clean false, not partly filled. RegSetValueExW
// refuses to write while clean is false.
bool ParseRegFile(const std::uint8_t* bytes, std::size_t size, Hive& hive) {
  hive = Hive{};
  bool parsed = false;
  try {
    Hive result;
    parsed = Parse(bytes, size, result);
    if (parsed) hive = std::move(result);
  } catch (const std::bad_alloc&) {
    parsed = false;  // a file this process cannot hold is not one it can use
  }
  hive.clean = parsed;
  return parsed;
}

// Keys come out sorted by folded path, so a parent stands before its subkeys; values keep the
// order they were added in.
std::vector<std::uint8_t> FormatRegFile(const Hive& hive) {
  std::u16string out;
  AppendAscii(out, "Windows Registry Editor Version 5.00\r\n");
  static const char kHex[] = "0123456789abcdef";
  for (const auto& [folded, key] : hive.keys) {
    AppendAscii(out, "\r\n[");
    out += key.path;
    AppendAscii(out, "]\r\n");
    for (const Value* value : key.Values()) {
      const Value& v = *value;
      if (v.name.empty()) {
        out.push_back(u'@');
      } else {
        AppendQuoted(out, v.name);
      }
      out.push_back(u'=');
      std::u16string text;
      if (v.type == kRegSz && PlainString(v, text)) {
        AppendQuoted(out, text);
      } else if (v.type == kRegDword && v.data.size() == 4) {
        const DWORD d = static_cast<DWORD>(v.data[0]) | (static_cast<DWORD>(v.data[1]) << 8) |
                        (static_cast<DWORD>(v.data[2]) << 16) | (static_cast<DWORD>(v.data[3]) << 24);
        AppendAscii(out, "dword:");
        for (int shift = 28; shift >= 0; shift -= 4) out.push_back(static_cast<char16_t>(kHex[(d >> shift) & 0xF]));
      } else {
        if (v.type == kRegBinary) {
          AppendAscii(out, "hex:");
        } else {
          AppendAscii(out, "hex(");
          bool started = false;
          // Writes the type in hex without leading zeros; the last digit is written in any case,
          // so type 0 gives hex(0): and type 16 gives hex(10):.
          for (int shift = 28; shift >= 0; shift -= 4) {
            const unsigned digit = (v.type >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
              out.push_back(static_cast<char16_t>(kHex[digit]));
              started = true;
            }
          }
          AppendAscii(out, "):");
        }
        for (std::size_t b = 0; b < v.data.size(); ++b) {
          if (b > 0) {
            out.push_back(u',');
            // Breaks the line after every 24 bytes. The comma stands before the backslash and
            // Parse trims the indent, so the joined list is unbroken.
            if (b % 24 == 0) AppendAscii(out, "\\\r\n  ");
          }
          out.push_back(static_cast<char16_t>(kHex[v.data[b] >> 4]));
          out.push_back(static_cast<char16_t>(kHex[v.data[b] & 0xF]));
        }
      }
      AppendAscii(out, "\r\n");
    }
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(2 + out.size() * 2);
  bytes.push_back(0xFF);
  bytes.push_back(0xFE);
  for (char16_t c : out) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return bytes;
}

}  // namespace fu::registry
