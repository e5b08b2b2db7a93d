// Fonts and DrawTextW: line breaks, word break, ellipsis, placement, face
// fallback and Chinese text. Checked through ink (pixels that differ from
// the background), never through exact anti-aliasing values.
#include <gtest/gtest.h>

#include <thread>

#include "gdi/gdi_test_util.h"
#include "platform/gdi.h"

namespace fu {
namespace {

using test::FindInk;
using test::InkBands;
using test::MemDc;

constexpr COLORREF kWhite = RGB(255, 255, 255);
const Pixel kWhitePixel = PixelFromColor(kWhite);

HFONT MakeFont(int height, int weight = FW_NORMAL, LPCWSTR face = u"DejaVu Sans") {
  return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_CHARACTER_PRECIS,
                     CLIP_CHARACTER_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

// Black text on white in a w x h bitmap with one font.
class TextCanvas : public MemDc {
 public:
  TextCanvas(int w, int h, HFONT font) : MemDc(w, h, kWhite), font_(font) {
    old_ = SelectObject(dc(), font_);
    SetTextColor(dc(), RGB(0, 0, 0));
    SetBkMode(dc(), TRANSPARENT);
  }
  ~TextCanvas() { SelectObject(dc(), old_); }
  int Draw(const char16_t* text, RECT r, UINT format) { return DrawTextW(dc(), text, -1, &r, format); }
  int Draw(const char16_t* text, UINT format) {
    return Draw(text, RECT{0, 0, surface().width(), surface().height()}, format);
  }
  int LineHeight() const {
    TEXTMETRICW tm{};
    GetTextMetricsW(dc(), &tm);
    return tm.tmHeight;
  }
  int Width(const char16_t* text) const {
    SIZE s{};
    GetTextExtentPoint32W(dc(), text, static_cast<int>(std::char_traits<char16_t>::length(text)), &s);
    return s.cx;
  }
  test::InkBox Ink() const { return FindInk(surface(), kWhitePixel); }

 private:
  HFONT font_;
  HGDIOBJ old_;
};

class TextTest : public ::testing::Test {
 protected:
  void SetUp() override { font_ = MakeFont(16); }
  void TearDown() override { DeleteObject(font_); }
  HFONT font_ = nullptr;
};

TEST_F(TextTest, HeightIsCellOrCharacterHeight) {
  for (int h : {14, 16, 20, 30}) {
    HFONT cell = MakeFont(h);
    HFONT character = MakeFont(-h);
    TextCanvas a(10, 10, cell), b(10, 10, character);
    TEXTMETRICW ta{}, tb{};
    ASSERT_TRUE(GetTextMetricsW(a.dc(), &ta));
    ASSERT_TRUE(GetTextMetricsW(b.dc(), &tb));
    EXPECT_EQ(ta.tmHeight, h) << h;
    EXPECT_EQ(ta.tmAscent + ta.tmDescent, ta.tmHeight);
    EXPECT_NEAR(tb.tmHeight - tb.tmInternalLeading, h, 1) << h;
    EXPECT_GT(tb.tmHeight, ta.tmHeight);
    DeleteObject(cell);
    DeleteObject(character);
  }
}

TEST_F(TextTest, LineBreaksCrLfLfAndLoneCr) {
  for (const char16_t* text : {u"AB\r\nCD", u"AB\nCD", u"AB\rCD"}) {
    TextCanvas c(200, 100, font_);
    c.Draw(text, 0);
    auto bands = InkBands(c.surface(), kWhitePixel);
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_GE(bands[1].first, c.LineHeight() - 1);
    EXPECT_LT(bands[1].first, 2 * c.LineHeight());
  }
  // A single line ignores the breaks.
  TextCanvas s(200, 100, font_);
  s.Draw(u"AB\r\nCD", DT_SINGLELINE);
  EXPECT_EQ(InkBands(s.surface(), kWhitePixel).size(), 1u);
}

TEST_F(TextTest, BlankLineKeepsItsHeight) {
  TextCanvas c(300, 120, font_);
  const int h = c.Draw(u"TX PANEL 6.0\r\n\r\nNot Found !", 0);
  EXPECT_EQ(h, 3 * c.LineHeight());
  auto bands = InkBands(c.surface(), kWhitePixel);
  ASSERT_EQ(bands.size(), 2u);
  // The second text line starts two lines below the first.
  EXPECT_GE(bands[1].first, 2 * c.LineHeight());
  EXPECT_LT(bands[1].first, 3 * c.LineHeight());
  // Leading breaks (the result texts start with two) push the text down too.
  TextCanvas d(300, 120, font_);
  d.Draw(u"\n\nFirmware upgrade was successful!", 0);
  EXPECT_GE(d.Ink().top, 2 * d.LineHeight());
}

TEST_F(TextTest, WordBreakWrapsInsideTheRectangle) {
  const char16_t* text = u"Do not disconnect your device until the transfer is complete.";
  TextCanvas c(400, 200, font_);
  RECT r{10, 0, 160, 200};
  c.Draw(text, r, DT_WORDBREAK);
  auto ink = c.Ink();
  EXPECT_GE(ink.left, 10);
  EXPECT_LE(ink.right, 160);
  EXPECT_GE(InkBands(c.surface(), kWhitePixel).size(), 3u);

  // The same text without word break stays on one line and is cut at the edge.
  TextCanvas d(400, 200, font_);
  d.Draw(text, r, 0);
  EXPECT_EQ(InkBands(d.surface(), kWhitePixel).size(), 1u);
  EXPECT_LE(d.Ink().right, 160);

  // Chinese has no blanks: it breaks between characters.
  TextCanvas z(400, 200, font_);
  z.Draw(u"固件升级固件升级固件升级固件升级", RECT{0, 0, 70, 200}, DT_WORDBREAK);
  EXPECT_GE(InkBands(z.surface(), kWhitePixel).size(), 3u);
  EXPECT_LE(z.Ink().right, 70);
}

TEST_F(TextTest, WordBreakAtBlanksMatchesExplicitLines) {
  // Wrapping at a width that holds "alpha beta" but not "alpha beta gamma"
  // gives the same picture as the explicit line breaks.
  TextCanvas probe(10, 10, font_);
  const int w = probe.Width(u"alpha beta") + 2;
  ASSERT_LT(w, probe.Width(u"alpha beta gamma"));
  TextCanvas wrapped(300, 100, font_), explicitLines(300, 100, font_);
  wrapped.Draw(u"alpha beta gamma", RECT{0, 0, w, 100}, DT_WORDBREAK);
  explicitLines.Draw(u"alpha beta\ngamma", RECT{0, 0, w, 100}, 0);
  EXPECT_TRUE(test::SamePixels(wrapped.surface(), explicitLines.surface()));
}

TEST_F(TextTest, EllipsisShortensTheCutLine) {
  TextCanvas probe(10, 10, font_);
  const int lineH = probe.LineHeight();
  struct Case {
    const char* what;
    const char16_t* text;
    int width;  // of the rectangle
    int height;
    UINT format;
    const char16_t* expected;  // drawn without any ellipsis
  };
  const Case cases[] = {
      {"word ellipsis drops whole words", u"AAAA BBBB CCCC", probe.Width(u"AAAA BBBB C..."), lineH,
       DT_SINGLELINE | DT_WORD_ELLIPSIS, u"AAAA BBBB..."},
      {"end ellipsis drops characters", u"AAAA BBBB CCCC", probe.Width(u"AAAA BBBB C..."), lineH,
       DT_SINGLELINE | DT_END_ELLIPSIS, u"AAAA BBBB C..."},
      {"text that fits is left alone", u"AAAA", probe.Width(u"AAAA") + 1, lineH,
       DT_SINGLELINE | DT_WORD_ELLIPSIS, u"AAAA"},
      {"lines below the rectangle end the last visible one", u"one\ntwo\nthree\nfour", 200,
       2 * lineH + lineH / 2, DT_WORD_ELLIPSIS, u"one\ntwo..."},
      {"wrapped text cut at the bottom", u"alpha beta gamma delta", probe.Width(u"alpha beta") + 2,
       lineH, DT_WORDBREAK | DT_WORD_ELLIPSIS, u"alpha..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextCanvas got(300, 100, font_), want(300, 100, font_);
    got.Draw(c.text, RECT{0, 0, c.width, c.height}, c.format);
    want.Draw(c.expected, RECT{0, 0, 300, 100}, 0);
    EXPECT_TRUE(test::SamePixels(got.surface(), want.surface()));
    EXPECT_LE(got.Ink().right, c.width);
  }
}

TEST_F(TextTest, CenterAndVerticalCenterPlacement) {
  const char16_t* text = u"UPGRADE NOW";
  TextCanvas plain(300, 100, font_);
  plain.Draw(text, 0);
  auto base = plain.Ink();
  const int w = plain.Width(text), h = plain.LineHeight();
  struct Case {
    UINT format;
    int dx, dy;
  };
  RECT r{20, 10, 220, 90};
  const Case cases[] = {
      {DT_CENTER | DT_VCENTER | DT_SINGLELINE, 20 + (200 - w) / 2, 10 + (80 - h) / 2},
      {DT_RIGHT | DT_BOTTOM | DT_SINGLELINE, 220 - w, 90 - h},
      {DT_CENTER, 20 + (200 - w) / 2, 10},
      {DT_VCENTER, 20, 10},  // vertical centring needs a single line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format);
    TextCanvas t(300, 100, font_);
    t.Draw(text, r, c.format);
    auto ink = t.Ink();
    EXPECT_EQ(ink.left, base.left + c.dx);
    EXPECT_EQ(ink.top, base.top + c.dy);
    EXPECT_EQ(ink.count, base.count);
  }
}

TEST_F(TextTest, ClipsToTheRectangleUnlessNoClip) {
  TextCanvas c(300, 100, font_), n(300, 100, font_);
  RECT r{0, 0, 30, 8};
  c.Draw(u"Firmware upgrade", r, 0);
  n.Draw(u"Firmware upgrade", r, DT_NOCLIP);
  EXPECT_LE(c.Ink().right, 30);
  EXPECT_LE(c.Ink().bottom, 8);
  EXPECT_GT(n.Ink().right, 30);
  EXPECT_GT(n.Ink().bottom, 8);
}

TEST_F(TextTest, CalcRectMeasuresWithoutDrawing) {
  TextCanvas c(300, 100, font_);
  RECT r{5, 5, 300, 100};
  int h = DrawTextW(c.dc(), u"Version\r\nTX", -1, &r, DT_CALCRECT);
  EXPECT_EQ(h, 2 * c.LineHeight());
  EXPECT_EQ(r.bottom, 5 + 2 * c.LineHeight());
  EXPECT_EQ(r.right, 5 + c.Width(u"Version"));
  EXPECT_TRUE(c.Ink().empty());
}

TEST_F(TextTest, ColourBackgroundModeAndCharacterExtra) {
  TextCanvas c(200, 40, font_);
  SetTextColor(c.dc(), RGB(229, 0, 64));
  c.Draw(u"HIT", 0);
  // Fully covered pixels carry the text colour exactly; no pixel is bluer.
  long exact = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 200; ++x) {
      COLORREF p = c.at(x, y);
      if (p == RGB(229, 0, 64)) ++exact;
      EXPECT_GE(GetBValue(p), 64);
    }
  }
  EXPECT_GT(exact, 10);

  // OPAQUE paints the cell in the background colour, TRANSPARENT does not.
  TextCanvas o(200, 40, font_);
  SetBkMode(o.dc(), OPAQUE);
  SetBkColor(o.dc(), RGB(0, 0, 255));
  o.Draw(u"HIT", 0);
  EXPECT_EQ(o.at(0, 0), RGB(0, 0, 255));
  EXPECT_EQ(o.at(o.Width(u"HIT") + 2, 0), kWhite);
  EXPECT_EQ(c.at(0, 0), kWhite);

  // Character extra widens the text by the extra per character.
  TextCanvas e(200, 40, font_);
  const int before = e.Width(u"HIT");
  EXPECT_EQ(SetTextCharacterExtra(e.dc(), 5), 0);
  EXPECT_EQ(e.Width(u"HIT"), before + 15);
  e.Draw(u"HIT", 0);
  EXPECT_EQ(e.Ink().width(), c.Ink().width() + 10);
}

TEST_F(TextTest, BoldAndUnderline) {
  HFONT bold = MakeFont(16, FW_BOLD);
  HFONT under = CreateFontW(16, 0, 0, 0, FW_NORMAL, FALSE, TRUE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0,
                            u"DejaVu Sans");
  TextCanvas n(200, 40, font_), b(200, 40, bold), u(200, 40, under);
  n.Draw(u"llll", 0);
  b.Draw(u"llll", 0);
  u.Draw(u"llll", 0);
  EXPECT_GT(b.Ink().count, n.Ink().count * 5 / 4);
  EXPECT_GT(u.Ink().bottom, n.Ink().bottom);
  DeleteObject(bold);
  DeleteObject(under);
}

TEST_F(TextTest, MissingFaceFallsBackToTheSansFace) {
  HFONT missing = MakeFont(16, FW_NORMAL, u"No Such Face 12345");
  HFONT sans = MakeFont(16, FW_NORMAL, u"sans-serif");
  EXPECT_FALSE(GetFontFaceFile(missing).empty());
  EXPECT_EQ(GetFontFamilyName(missing), GetFontFamilyName(sans));
  TextCanvas c(200, 40, missing);
  c.Draw(u"Version", 0);
  EXPECT_GT(c.Ink().count, 20);
  DeleteObject(missing);
  DeleteObject(sans);
}

TEST_F(TextTest, FaceNamesWithHyphensAreTakenWhole) {
  // Parsed as a fontconfig name, "DejaVu Serif-Light" would become the
  // installed "DejaVu Serif"; as a family it is a missing face.
  HFONT hyphen = MakeFont(16, FW_LIGHT, u"DejaVu Serif-Light");
  HFONT serif = MakeFont(16, FW_LIGHT, u"DejaVu Serif");
  EXPECT_EQ(GetFontFamilyName(serif), "DejaVu Serif");
  EXPECT_NE(GetFontFamilyName(hyphen), "DejaVu Serif");
  DeleteObject(hyphen);
  DeleteObject(serif);
}

TEST_F(TextTest, ChineseTextShowsRealGlyphsNotBoxes) {
  // Arial (the default face) has no Chinese; the fallback list must.
  HFONT arial = MakeFont(20, FW_NORMAL, u"Arial");
  auto render = [&](const char16_t* s) {
    auto c = std::make_unique<TextCanvas>(40, 40, arial);
    c->Draw(s, 0);
    return c;
  };
  auto notdef = render(u"\uFFFF");
  std::vector<std::unique_ptr<TextCanvas>> glyphs;
  for (const char16_t* ch : {u"固", u"件", u"升", u"级"}) {
    glyphs.push_back(render(ch));
    const auto& g = *glyphs.back();
    EXPECT_GT(g.Ink().count, 20);
    EXPECT_FALSE(test::SamePixels(g.surface(), notdef->surface()));
  }
  // Boxes would all look alike; real glyphs differ from each other.
  for (std::size_t i = 1; i < glyphs.size(); ++i) {
    EXPECT_FALSE(test::SamePixels(glyphs[0]->surface(), glyphs[i]->surface()));
  }
  DeleteObject(arial);
}

TEST_F(TextTest, DrawingFromTwoThreadsGivesTheSamePicture) {
  const char16_t* text = u"Transfer in progress ... 固件升级";
  TextCanvas ref(300, 40, font_);
  ref.Draw(text, 0);
  Surface results[2];
  auto work = [&](int i) {
    for (int round = 0; round < 20; ++round) {
      HFONT f = MakeFont(16);  // equal requests share one cached face
      {
        TextCanvas c(300, 40, f);
        c.Draw(text, 0);
        results[i] = c.surface();
      }
      DeleteObject(f);
    }
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  EXPECT_TRUE(test::SamePixels(results[0], ref.surface()));
  EXPECT_TRUE(test::SamePixels(results[1], ref.surface()));
}

TEST_F(TextTest, AFontReadiedOnAnotherThreadDrawsTheSame) {
  const char16_t* text = u"Transfer in progress ... 固件升级";
  HFONT unprepared = MakeFont(18);
  TextCanvas ref(300, 40, unprepared);
  ref.Draw(text, 0);
  // Another height of the same face, readied while this thread draws with it.
  HFONT font = MakeFont(18, FW_BOLD);
  HFONT same = MakeFont(18, FW_BOLD);
  TextCanvas plain(300, 40, same);
  std::thread helper([font, text] { EXPECT_TRUE(PrepareFontW(font, 1, text)); });
  TextCanvas drawn(300, 40, font);
  drawn.Draw(text, 0);
  helper.join();
  plain.Draw(text, 0);
  EXPECT_TRUE(test::SamePixels(drawn.surface(), plain.surface()));
  EXPECT_FALSE(test::SamePixels(drawn.surface(), ref.surface()));  // bold is not the regular face
  EXPECT_TRUE(PrepareFontW(font, 2, nullptr));
  EXPECT_FALSE(PrepareFontW(nullptr, 1, text));
  DeleteObject(same);
  DeleteObject(font);
  DeleteObject(unprepared);
}

TEST_F(TextTest, BadArgumentsFailCleanly) {
  TextCanvas c(50, 20, font_);
  RECT r{0, 0, 50, 20};
  EXPECT_EQ(DrawTextW(nullptr, u"x", -1, &r, 0), 0);
  EXPECT_EQ(DrawTextW(c.dc(), nullptr, 3, &r, 0), 0);
  EXPECT_EQ(DrawTextW(c.dc(), u"x", -1, nullptr, 0), 0);
  // An unpaired surrogate is drawn as a replacement, not read past.
  const char16_t lone[] = {u'a', 0xD800};
  EXPECT_GT(DrawTextW(c.dc(), lone, 2, &r, 0), 0);
  EXPECT_EQ(CreateFontW(16, 0, 0, 0, 5000, 0, 0, 0, 0, 0, 0, 0, 0, u"x"), nullptr);
  // A deleted font can no longer be selected.
  HFONT f = MakeFont(12);
  EXPECT_TRUE(DeleteObject(f));
  EXPECT_EQ(SelectObject(c.dc(), f), nullptr);
}

}  // namespace
}  // namespace fu
