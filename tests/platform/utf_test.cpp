/*
 * Pins down the conversions between UTF-16 and UTF-8. Two tables run each input through a lenient
 * conversion, which puts U+FFFD in place of what it cannot read, and a strict one, which fails and
 * leaves its output empty. Two further tests decode single characters at the edges of a view, and
 * the last one sends all scalar values there and back.
 */
#include "platform/utf.h"

#include <gtest/gtest.h>

#include <optional>

namespace fu {
namespace {

// One input with both expected results. Where strict has a value, it equals lenient.
struct Utf16Case {
  const char* name;
  std::u16string in;
  std::string lenient;
  std::optional<std::string> strict;  // nullopt: strict conversion fails
};

// The edge cases sit where the UTF-8 length changes: U+0080 and U+07FF take two bytes, U+0800 and
// U+FFFF three, U+10000 and U+10FFFF four. A high surrogate that finds no partner uses up only
// itself, so in "high high low" the second one still pairs and U+1F600 follows a single U+FFFD.
// Literals are split before a "b" because the hex escape would otherwise take it as another digit.
const Utf16Case kUtf16Cases[] = {
    {"empty", u"", "", ""},
    {"ascii", u"Ab~\x7F", "Ab~\x7F", "Ab~\x7F"},
    {"two byte edges", u"\x80\x7FF", "\xC2\x80\xDF\xBF", "\xC2\x80\xDF\xBF"},
    {"three byte edges", u"\x800\x4E2D\xFFFF", "\xE0\xA0\x80\xE4\xB8\xAD\xEF\xBF\xBF",
     "\xE0\xA0\x80\xE4\xB8\xAD\xEF\xBF\xBF"},
    {"pairs", std::u16string{0xD800, 0xDC00, 0xD83D, 0xDE00, 0xDBFF, 0xDFFF},
     "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
    {"high at end", std::u16string{u'a', 0xD83D}, "a\xEF\xBF\xBD", std::nullopt},
    {"high before ascii", std::u16string{0xD83D, u'b'}, "\xEF\xBF\xBD" "b", std::nullopt},
    {"lone low", std::u16string{u'a', 0xDE00, u'b'}, "a\xEF\xBF\xBD" "b", std::nullopt},
    {"low then high", std::u16string{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD", std::nullopt},
    {"high high low", std::u16string{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80", std::nullopt},
    {"embedded zero", std::u16string{u'a', 0, u'b'}, std::string("a\0b", 3), std::string("a\0b", 3)},
};

TEST(Utf16ToUtf8, LenientReplacesLoneSurrogatesStrictFails) {
  for (const Utf16Case& c : kUtf16Cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16ToUtf8(c.in), c.lenient);
    // Old content shows that strict conversion replaces the output instead of appending, and
    // empties it on failure.
    std::string out = "stale";
    EXPECT_EQ(Utf16ToUtf8Strict(c.in, out), c.strict.has_value());
    EXPECT_EQ(out, c.strict.value_or(""));
  }
}

TEST(NextUtf16, PairsOnlyInsideTheView) {
  const std::u16string pair{0xD83D, 0xDE00};
  const CodePoint whole = NextUtf16(pair, 0);
  EXPECT_EQ(whole.value, U'\U0001F600');
  EXPECT_EQ(whole.length, 2u);
  EXPECT_TRUE(whole.valid);
  // Cut after the high half: the low half is not there to pair with.
  const CodePoint cut = NextUtf16(std::u16string_view(pair).substr(0, 1), 0);
  EXPECT_EQ(cut.value, kReplacementCharacter);
  EXPECT_EQ(cut.length, 1u);
  EXPECT_FALSE(cut.valid);
  // Starting on the low half does not look back at the high half before it.
  const CodePoint low = NextUtf16(pair, 1);
  EXPECT_EQ(low.length, 1u);
  EXPECT_FALSE(low.valid);
}

TEST(NextUtf8, ReadsWholeSequencesAndOneByteOfABadOne) {
  const std::string text = "\xF0\x9F\x98\x80\xE4\xB8";
  const CodePoint four = NextUtf8(text, 0);
  EXPECT_EQ(four.value, U'\U0001F600');
  EXPECT_EQ(four.length, 4u);
  EXPECT_TRUE(four.valid);
  // E4 calls for three bytes and only two are left. A length of 1 steps over the lead byte alone,
  // so B8 is then met as a bad byte of its own; "cut at end" below therefore expects two U+FFFD.
  const CodePoint cut = NextUtf8(text, 4);
  EXPECT_EQ(cut.value, kReplacementCharacter);
  EXPECT_EQ(cut.length, 1u);
  EXPECT_FALSE(cut.valid);
}

struct Utf8Case {
  const char* name;
  std::string in;
  std::u16string lenient;  // strict conversion gives the same when valid
  bool valid;
};

// The overlong, surrogate and too-high cases have the right number of bytes but a value their
// length may not carry: E0 9F BF would be U+07FF, ED A0 80 U+D800 and F4 90 80 80 U+110000. Each
// byte of such a sequence gives its own U+FFFD.
const Utf8Case kUtf8Cases[] = {
    {"empty", "", u"", true},
    {"ascii", "Ab~\x7F", u"Ab~\x7F", true},
    {"two and three bytes", "\xC2\x80\xDF\xBF\xE4\xB8\xAD\xEF\xBB\xBF", u"\x80\x7FF\x4E2D\xFEFF", true},
    {"four bytes", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", std::u16string{0xD800, 0xDC00, 0xDBFF, 0xDFFF}, true},
    {"stray continuation", "a\x80" "b", u"a\xFFFD" "b", false},
    {"overlong two", "\xC0\x80", u"\xFFFD\xFFFD", false},
    {"overlong three", "\xE0\x9F\xBF", u"\xFFFD\xFFFD\xFFFD", false},
    {"overlong four", "\xF0\x8F\xBF\xBF", u"\xFFFD\xFFFD\xFFFD\xFFFD", false},
    {"surrogate", "\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD", false},
    {"above U+10FFFF", "\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD", false},
    {"five byte lead", "\xF8\x88\x80\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD\xFFFD", false},
    {"cut at end", "a\xE4\xB8", u"a\xFFFD\xFFFD", false},
    {"cut by ascii", "\xE4\xB8" "b", u"\xFFFD\xFFFD" "b", false},
    {"lone lead byte", "\xFF", u"\xFFFD", false},
};

TEST(Utf8ToUtf16, LenientReplacesEachBadByteStrictFails) {
  for (const Utf8Case& c : kUtf8Cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToUtf16(c.in), c.lenient);
    std::u16string out = u"stale";
    EXPECT_EQ(Utf8ToUtf16Strict(c.in, out), c.valid);
    EXPECT_EQ(out, c.valid ? c.lenient : u"");
  }
}

// Every scalar value survives UTF-16 -> UTF-8 -> UTF-16, with the UTF-8
// length its range calls for.
TEST(Utf, EveryCodePointRoundTrips) {
  std::u16string all;
  std::size_t bytes = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are not scalar values and have no valid UTF-8 form.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    AppendUtf16(all, cp);
    bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  }
  std::string utf8;
  ASSERT_TRUE(Utf16ToUtf8Strict(all, utf8));
  EXPECT_EQ(utf8.size(), bytes);
  EXPECT_EQ(Utf16ToUtf8(all), utf8);
  std::u16string back;
  ASSERT_TRUE(Utf8ToUtf16Strict(utf8, back));
  // With EXPECT_EQ a mismatch would print both strings, each more than two million code units
  // long.
  EXPECT_TRUE(back == all);
}

}  // namespace
}  // namespace fu
