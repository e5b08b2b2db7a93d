// The GDI font engine: which face a request ends on, where characters the
// face lacks come from, coverage values, and requests at the edges.
//
// Under Wine the installed faces are the host's fontconfig fonts (DejaVu,
// WenQuanYi Micro Hei, Droid Sans Fallback on the build machine); on
// Windows they are the system's own. The checks hold for either.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

#include "gdi/font_engine.h"

namespace fu::gdi {
namespace {

std::shared_ptr<FontInstance> Font(const std::string& face, int height = 16, bool antialias = true) {
  FontRequest r;
  r.face = face;
  r.height = height;
  r.antialias = antialias;
  return AcquireFont(r);
}

const Glyph* GlyphOf(FontInstance& f, char32_t c) {
  const Glyph* g = nullptr;
  f.GetGlyphs(&c, 1, &g);
  return g;
}

TEST(GdiFontEngine, RequestsEndOnAnInstalledFaceAndMissingOnesOnTheDefault) {
  auto byDefault = Font("");
  ASSERT_TRUE(byDefault);
  const std::string sans = byDefault->family();
  EXPECT_FALSE(sans.empty());
  EXPECT_EQ(byDefault->file(), sans);  // no font files on Windows: the face names itself

  struct Case {
    const char* face;
    const char* family;  // nullptr: the default sans face
  };
  const Case cases[] = {
      {"No Such Face 12345", nullptr},
      {"sans-serif", nullptr},  // a fontconfig alias, no face on Windows
      {"An impossibly long face name of more than thirty-one units", nullptr},
      {"\xff\xfe broken UTF-8", nullptr},
      {"DejaVu Serif", "DejaVu Serif"},
      {"dejavu serif", "DejaVu Serif"},  // face names ignore case; the system's spelling is kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face);
    auto f = Font(c.face);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->family(), c.family ? std::string(c.family) : sans);
  }

  // A Chinese system lists its Chinese faces by their Chinese names; asked
  // for by the English name, the face is found all the same (these tests
  // also run under a Chinese locale). It then draws Chinese itself.
  auto chinese = Font("WenQuanYi Micro Hei");
  ASSERT_TRUE(chinese);
  EXPECT_NE(chinese->family(), sans);
  EXPECT_EQ(chinese->FileForChar(U'升'), chinese->family());
}

TEST(GdiFontEngine, CharactersTheFaceLacksComeFromTheFallbackFaces) {
  auto f = Font("Arial", 20);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->FileForChar(U'A'), f->family());

  for (char32_t c : {U'升', U'级', U'固', U'件'}) {
    const std::string face = f->FileForChar(c);
    EXPECT_FALSE(face.empty());
    EXPECT_NE(face, f->family());
    const Glyph* g = GlyphOf(*f, c);
    EXPECT_FALSE(g->missing);
    EXPECT_GT(g->face, 0);
    EXPECT_GT(g->width, 4);
    EXPECT_GT(g->advance, 10);
  }

  // Outside the basic plane, and characters no face has: drawn as the
  // face's .notdef, which takes room.
  for (char32_t c : {U'\U0001F600', U'\uFFFF'}) {
    EXPECT_EQ(f->FileForChar(c), "");
    const Glyph* g = GlyphOf(*f, c);
    EXPECT_TRUE(g->missing);
    EXPECT_EQ(g->face, 0);
    EXPECT_GT(g->advance, 0);
  }

  // Blanks advance without ink; control characters take no room.
  const Glyph* space = GlyphOf(*f, U' ');
  EXPECT_GT(space->advance, 0);
  EXPECT_TRUE(space->coverage.empty());
  const Glyph* tab = GlyphOf(*f, U'\t');
  EXPECT_EQ(tab->advance, 0);
}

TEST(GdiFontEngine, AntialiasedGlyphsHaveGreysNonAntialiasedOnlyInkOrNothing) {
  auto grey = Font("", 20, true);
  auto mono = Font("", 20, false);
  ASSERT_TRUE(grey && mono);
  int greyLevels = 0, full = 0;
  for (std::uint8_t v : GlyphOf(*grey, U'S')->coverage) {
    greyLevels += v > 0 && v < 255;
    full += v == 255;
  }
  EXPECT_GT(greyLevels, 0);
  EXPECT_GT(full, 0);  // the top grey level becomes full ink
  const Glyph* m = GlyphOf(*mono, U'S');
  ASSERT_FALSE(m->coverage.empty());
  int ink = 0;
  for (std::uint8_t v : m->coverage) {
    EXPECT_TRUE(v == 0 || v == 255);
    ink += v == 255;
  }
  EXPECT_GT(ink, 10);

  // Rows come out in place (the system pads each row to four bytes): an
  // "L" has ink at its left edge in every row and a bottom row of ink.
  for (auto* f : {grey.get(), mono.get()}) {
    const Glyph* l = GlyphOf(*f, U'L');
    ASSERT_GT(l->height, 8);
    ASSERT_GT(l->width, 4);
    for (int y = 0; y < l->height; ++y) {
      const std::uint8_t* row = l->coverage.data() + static_cast<std::size_t>(y) * l->width;
      EXPECT_GT(std::max({row[0], row[1], row[2]}), 128) << "row " << y;
    }
    const std::uint8_t* bottom = l->coverage.data() + static_cast<std::size_t>(l->height - 1) * l->width;
    int inked = 0;
    for (int x = 0; x < l->width; ++x) inked += bottom[x] > 128;
    EXPECT_GE(inked, l->width * 2 / 3);
  }
}

TEST(GdiFontEngine, HeightsAndWeightsAtTheEdgesStillGiveAFont) {
  struct Case {
    int height;
    int weight;
  };
  const Case cases[] = {{0, 400}, {1, 400}, {-1, 400}, {INT_MIN, 400}, {INT_MAX, 400}, {16, 0}, {16, -7}, {16, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.height << " / " << c.weight);
    FontRequest r;
    r.height = c.height;
    r.weight = c.weight;
    auto f = AcquireFont(r);
    ASSERT_TRUE(f);
    const FontMetrics& m = f->metrics();
    EXPECT_GT(m.height, 0);
    EXPECT_LE(m.height, 4096);
    EXPECT_EQ(m.ascent + m.descent, m.height);
    EXPECT_GE(m.avgCharWidth, 1);
    EXPECT_GE(m.underlineThickness, 1);
    GlyphOf(*f, U'W');  // renders without trouble at any size
  }
  FontRequest zero;
  zero.height = 0;
  EXPECT_EQ(AcquireFont(zero)->metrics().height, 16);  // 0 is a 16-pixel cell, as elsewhere
}

TEST(GdiFontEngine, EqualRequestsShareOneInstance) {
  auto a = Font("Arial", 15), b = Font("Arial", 15), c = Font("Arial", 15, false);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a.get(), c.get());
}

}  // namespace
}  // namespace fu::gdi
