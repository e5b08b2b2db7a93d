// Fonts, text metrics, TextOutW and DrawTextW.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "gdi/font_engine.h"
#include "gdi/gdi_objects.h"
#include "platform/utf.h"

namespace fu {

using namespace gdi;

namespace {

// A face name: up to max units, ending early at a 0.
std::string FaceNameUtf8(const WCHAR* s, std::size_t max) {
  // The limit matters because a name that fills the whole array has no 0 to stop at.
  std::size_t n = 0;
  while (n < max && s[n]) ++n;
  return Utf16ToUtf8(std::u16string_view(s, n));
}

// UTF-16 to code points; count -1 (or any negative count) reads up to the 0.
std::u32string Decode(LPCWSTR text, int count) {
  std::u32string out;
  if (!text) return out;
  const std::u16string_view units = count < 0 ? std::u16string_view(text)
                                              : std::u16string_view(text, static_cast<std::size_t>(count));
  // Enough in every case, as a code point takes at least one unit. A surrogate pair becomes a
  // single entry, so later code can index by character.
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size();) {
    const CodePoint c = NextUtf16(units, i);
    out.push_back(c.value);
    i += c.length;
  }
  return out;
}

FontObject* NewFontObject(const LOGFONTW& lf, bool stock) {
  auto f = std::make_unique<FontObject>();
  f->logfont = lf;
  // The caller's name may fill the array without a terminator, so the last unit is forced to 0.
  f->logfont.lfFaceName[LF_FACESIZE - 1] = 0;
  f->stock = stock;
  return static_cast<FontObject*>(Register(std::move(f)));
}

LOGFONTW MakeLogFont(int height, int weight, const char16_t* face) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfCharSet = static_cast<BYTE>(DEFAULT_CHARSET);
  // Stops one short of the array, and `lf` starts zeroed, so the name always ends in a 0.
  for (int i = 0; i < LF_FACESIZE - 1 && face[i]; ++i) lf.lfFaceName[i] = face[i];
  return lf;
}

// Glyph lookups of one drawing call: each distinct character asks the
// instance (and takes its lock) once.
class GlyphSource {
 public:
  // Does not own the instance: the caller must keep its shared_ptr for as long as this object and
  // its cached glyph pointers are used. `extra` is expected in surface pixels, already scaled.
  GlyphSource(FontInstance* inst, int extra) : inst_(inst), extra_(extra) {}
  const Glyph* Get(char32_t c) {
    auto it = cache_.find(c);
    if (it != cache_.end()) return it->second;
    const Glyph* g = nullptr;
    inst_->GetGlyphs(&c, 1, &g);
    cache_.emplace(c, g);
    return g;
  }
  // Fetches the characters not yet cached in one request. Calling it before measuring spares Get a
  // separate request for each new character.
  void Prefetch(const std::u32string& s) {
    std::u32string missing;
    for (char32_t c : s) {
      if (!cache_.count(c) && missing.find(c) == std::u32string::npos) missing.push_back(c);
    }
    if (missing.empty()) return;
    std::vector<const Glyph*> out(missing.size());
    inst_->GetGlyphs(missing.data(), missing.size(), out.data());
    for (std::size_t i = 0; i < missing.size(); ++i) cache_.emplace(missing[i], out[i]);
  }
  // Pen advance of c at pen position `pen` (tabs jump to the next stop).
  int Advance(char32_t c, int pen, bool expandTabs) {
    if (c == U'\t' && expandTabs) {
      // Stops lie every 8 average widths from the start of the line; the lower bound of 1 prevents
      // a division by zero. With an average width of 7 a stop is 56, so a tab at pen 60 advances
      // 52, to 112. A pen exactly on a stop moves on to the next.
      int stop = std::max(1, 8 * inst_->metrics().avgCharWidth);
      return (pen / stop + 1) * stop - pen;
    }
    // Control characters take no room. DrawLine skips the same set when painting, so the two tests
    // must stay alike.
    if (c < 0x20 || c == 0x7F) return 0;
    return Get(c)->advance + extra_;
  }
  int Width(const char32_t* s, std::size_t n, bool expandTabs) {
    int pen = 0;
    // The running pen is passed along because the width of a tab depends on where it starts;
    // widths of parts cannot simply be added up.
    for (std::size_t i = 0; i < n; ++i) pen += Advance(s[i], pen, expandTabs);
    return pen;
  }
  FontInstance* instance() const { return inst_; }

 private:
  FontInstance* inst_;
  int extra_;
  std::unordered_map<char32_t, const Glyph*> cache_;
};

void FillClipped(const Target& t, const RECT& clip, RECT r, Pixel p) {
  RECT c;
  // `clip` must lie inside the surface, as the rows below are written without another check.
  if (!IntersectRect(&c, &r, &clip)) return;
  for (int y = c.top; y < c.bottom; ++y) std::fill(t.surface->row(y) + c.left, t.surface->row(y) + c.right, p);
}

// Draws one line with its cell's top-left corner at (x, y) in surface
// coordinates; nothing outside `clip` (surface coordinates, inside the
// surface) changes.
void DrawLine(const Target& t, const RECT& clip, DcObject* dc, GlyphSource& glyphs, const char32_t* s,
              std::size_t n, long long x, long long y, bool expandTabs) {
  const FontMetrics& m = glyphs.instance()->metrics();
  const int width = glyphs.Width(s, n, expandTabs);
  // Leaves early while x and y are still 64-bit; past this test they are near the clip and fit in
  // an int. The 64 pixels of slack on the left keep lines whose last glyph reaches beyond its
  // advance width.
  if (x > clip.right || x + width < clip.left - 64 || y > clip.bottom || y + m.height < clip.top) return;
  const int ix = static_cast<int>(x), iy = static_cast<int>(y);
  // The background goes first, over the full width of the line, so the partly covered glyph edges
  // blend with it and not with the old picture.
  if (dc->bkMode == OPAQUE) FillClipped(t, clip, RECT{ix, iy, ix + width, iy + m.height}, PixelFromColor(dc->bkColor));
  const Pixel ink = PixelFromColor(dc->textColor);
  const int baseline = iy + m.ascent;
  int pen = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = s[i];
    const int adv = glyphs.Advance(c, pen, expandTabs);
    if (c >= 0x20 && c != 0x7F) {
      const Glyph* g = glyphs.Get(c);
      // `left` is counted from the pen, and `top` upwards from the baseline to the glyph's first
      // row.
      const int gx = ix + pen + g->left, gy = baseline - g->top;
      const int x0 = std::max<int>(gx, clip.left), x1 = std::min<int>(gx + g->width, clip.right);
      const int y0 = std::max<int>(gy, clip.top), y1 = std::min<int>(gy + g->height, clip.bottom);
      for (int yy = y0; yy < y1; ++yy) {
        // Coverage holds one byte per pixel in rows of g->width. Indexing from gx and gy skips the
        // part cut off by the clip.
        const std::uint8_t* cov = g->coverage.data() + static_cast<std::size_t>(yy - gy) * g->width;
        Pixel* row = t.surface->row(yy);
        for (int xx = x0; xx < x1; ++xx) {
          unsigned a = cov[xx - gx];
          if (a) row[xx] = Blend(row[xx], ink, a);
        }
      }
    }
    pen += adv;
  }
  const LOGFONTW& lf = dc->font->logfont;
  if (lf.lfUnderline) {
    // Keeps the underline inside the cell. With iy 0, ascent 12, height 15, position 3 and
    // thickness 1, it lands on row 14 instead of row 15, which would belong to the next line.
    int uy = std::min(baseline + m.underlinePosition, iy + m.height - m.underlineThickness);
    FillClipped(t, clip, RECT{ix, uy, ix + width, uy + m.underlineThickness}, ink);
  }
  if (lf.lfStrikeOut) {
    int sy = baseline - m.strikeoutPosition;
    FillClipped(t, clip, RECT{ix, sy, ix + width, sy + m.underlineThickness}, ink);
  }
}

bool IsSpace(char32_t c) { return c == U' ' || c == U'\t' || c == 0x3000; }

bool IsCjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Punctuation that must not begin a line.
bool IsClosing(char32_t c) {
  switch (c) {
    case U'，': case U'。': case U'、': case U'；': case U'：': case U'！': case U'？': case U'）':
    case U'」': case U'』': case U'》': case U'〉': case U'】': case U',': case U'.': case U'!':
    case U'?': case U';': case U':': case U')':
      return true;
    default:
      return false;
  }
}

// May a line end before s[k] (0 < k < n)?
bool BreakBefore(const std::u32string& s, std::size_t k) {
  // The order of the tests matters: a change between blank and text always allows a break, even
  // before closing punctuation. After that closing punctuation forbids one, and only then does a
  // CJK character on either side allow it. Between two Latin letters the answer is no.
  if (IsSpace(s[k]) && !IsSpace(s[k - 1])) return true;
  if (IsSpace(s[k - 1]) && !IsSpace(s[k])) return true;
  if (IsClosing(s[k])) return false;
  return IsCjk(s[k - 1]) || IsCjk(s[k]);
}

std::u32string TrimRight(std::u32string s) {
  while (!s.empty() && IsSpace(s.back())) s.pop_back();
  return s;
}

void Wrap(const std::u32string& para, int width, GlyphSource& g, bool tabs, std::vector<std::u32string>* out) {
  const std::size_t n = para.size();
  if (n == 0) {
    // An empty paragraph still yields one line, so blank lines keep their height.
    out->push_back({});
    return;
  }
  std::size_t start = 0;
  bool first = true;
  // Each pass takes as many characters as fit, then steps back to a place where a break is
  // allowed. With 10 pixels a character and a width of 50, "ab cdef" fits up to "ab cd", steps
  // back to the "c" and gives "ab" and then "cdef".
  while (start < n) {
    if (!first) {
      while (start < n && IsSpace(para[start])) ++start;  // wrapped lines drop their leading blanks
      if (start == n) break;
    }
    first = false;
    int pen = 0;
    std::size_t j = start;
    while (j < n) {
      int w = g.Advance(para[j], pen, tabs);
      // The first character of a line is accepted even when it is too wide. Without `j > start` a
      // very narrow rectangle would never advance.
      if (pen + w > width && j > start) break;
      pen += w;
      ++j;
    }
    if (j == n) {
      out->push_back(para.substr(start));
      break;
    }
    std::size_t end = j;
    // If the first character that does not fit is a blank, the line ends exactly there and needs
    // no stepping back.
    if (!IsSpace(para[j])) {
      std::size_t k = j;
      while (k > start && !BreakBefore(para, k)) --k;
      // When no break is found the word is longer than the line and is cut at j.
      if (k > start) end = k;
    }
    std::u32string line = TrimRight(para.substr(start, end - start));
    if (line.empty()) {  // only blanks before an unbreakable word: cut the word
      end = j;
      line = para.substr(start, end - start);
    }
    out->push_back(line);
    start = end;
  }
}

// Shortens a line so that it and "..." fit in `width`: whole words first
// when `words`, characters otherwise (and when no word fits).
std::u32string Ellipsize(const std::u32string& line, int width, GlyphSource& g, bool tabs, bool words) {
  static const std::u32string kDots = U"...";
  const int dots = g.Width(kDots.data(), kDots.size(), false);
  // Measures from the start of the line each time, so tabs keep their true widths. With 10 pixels
  // a character and a width of 60, the dots take 30 and "abcdefgh" becomes "abc...".
  auto fits = [&](std::size_t len) { return g.Width(line.data(), len, tabs) + dots <= width; };
  if (words) {
    for (std::size_t k = line.size(); k > 0; --k) {
      // Tries the allowed breaks from right to left, starting with the whole line, so the longest
      // fitting run of words wins. "ab cd ef" in the same 60 pixels becomes "ab...".
      if (k < line.size() && !BreakBefore(line, k)) continue;
      std::u32string head = TrimRight(line.substr(0, k));
      if (!head.empty() && fits(head.size())) return head + kDots;
    }
  }
  // Starts at the full length, because a line can be sent here only to mark that lines below it
  // were dropped. If nothing fits, the dots stand alone, even when they are too wide themselves.
  std::size_t k = line.size();
  while (k > 0 && !fits(k)) --k;
  return TrimRight(line.substr(0, k)) + kDots;
}

}  // namespace

namespace gdi {

FontObject* StockFont(int which) {
  // Both fonts are registered at the first call. As with the stock brushes, the table lock must
  // not be held then.
  static FontObject* system = NewFontObject(MakeLogFont(16, FW_BOLD, u"Sans"), true);
  static FontObject* gui = NewFontObject(MakeLogFont(-11, FW_NORMAL, u"MS Shell Dlg"), true);
  switch (which) {
    case SYSTEM_FONT: return system;
    case DEFAULT_GUI_FONT: return gui;
    default: return nullptr;
  }
}

FontInstance* InstanceOf(FontObject* font) {
  if (!font) return nullptr;
  // Threads that arrive together wait for a single lookup. A lookup that found nothing is not
  // repeated either: the font object then stays without an instance.
  std::call_once(font->resolved, [font] {
    const LOGFONTW& lf = font->logfont;
    FontRequest r;
    r.face = FaceNameUtf8(lf.lfFaceName, LF_FACESIZE);
    r.height = lf.lfHeight;
    r.weight = lf.lfWeight == 0 ? FW_NORMAL : lf.lfWeight;
    r.italic = lf.lfItalic != 0;
    r.antialias = lf.lfQuality != NONANTIALIASED_QUALITY;
    font->instance = AcquireFont(r);
  });
  return font->instance.get();
}

std::shared_ptr<FontInstance> InstanceAtScale(FontObject* font, int scale) {
  if (!font) return nullptr;
  if (scale <= 1) {
    InstanceOf(font);
    // Returned only after InstanceOf has run, which is what sets it.
    return font->instance;
  }
  const LOGFONTW& lf = font->logfont;
  FontRequest r;
  r.face = FaceNameUtf8(lf.lfFaceName, LF_FACESIZE);
  // 0 asks for the default height, and multiplying it would still give 0, so 16 stands in: at
  // scale 2 it becomes 32. A negative height keeps its sign, -11 becoming -22.
  const long long height = lf.lfHeight == 0 ? 16 : lf.lfHeight;
  r.height = static_cast<int>(std::clamp<long long>(height * scale, -4096, 4096));
  r.weight = lf.lfWeight == 0 ? FW_NORMAL : lf.lfWeight;
  r.italic = lf.lfItalic != 0;
  r.antialias = lf.lfQuality != NONANTIALIASED_QUALITY;
  return AcquireFont(r);
}

}  // namespace gdi

HFONT CreateFontIndirectW(const LOGFONTW* font) {
  // Only the pointer and the weight are checked; 0 passes and is turned into FW_NORMAL when the
  // font is resolved.
  if (!font || font->lfWeight < 0 || font->lfWeight > 1000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return reinterpret_cast<HFONT>(NewFontObject(*font, false));
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                  DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCWSTR face) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  // The caller may pass any nonzero value as a flag. It is reduced to 1 first, since a plain cast
  // to BYTE would turn 0x100 into 0.
  lf.lfItalic = italic ? 1 : 0;
  lf.lfUnderline = underline ? 1 : 0;
  lf.lfStrikeOut = strikeOut ? 1 : 0;
  lf.lfCharSet = static_cast<BYTE>(charSet);
  lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
  lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
  if (face) {
    for (int i = 0; i < LF_FACESIZE - 1 && face[i]; ++i) lf.lfFaceName[i] = face[i];
  }
  // Goes through the structure version, so the weight check applies here too.
  return CreateFontIndirectW(&lf);
}

BOOL AddStandInFontFace(LPCWSTR face, const void* data, DWORD size) {
  if (face == nullptr || face[0] == 0) return FALSE;
  return AddStandInFace(Utf16ToUtf8(face), data, size) ? TRUE : FALSE;
}

BOOL PrepareFontW(HFONT font, int scale, LPCWSTR text) {
  FontObject* object = FindFont(font);
  if (object == nullptr) return FALSE;
  const std::shared_ptr<FontInstance> instance = InstanceAtScale(object, std::clamp(scale, 1, 4));
  if (!instance) return FALSE;
  std::u32string chars = Decode(text, -1);
  // Sorting and removing repeats asks for each character once: "hello" becomes "ehlo". A null text
  // gives an empty list, and only the instance itself is prepared.
  std::sort(chars.begin(), chars.end());
  chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
  std::vector<const Glyph*> glyphs(chars.size());
  if (!chars.empty()) instance->GetGlyphs(chars.data(), chars.size(), glyphs.data());
  return TRUE;
}

std::string GetFontFaceFile(HFONT font) {
  FontInstance* inst = InstanceOf(FindFont(font));
  return inst ? inst->file() : std::string();
}

std::string GetFontFamilyName(HFONT font) {
  // An unknown handle passes through as nullptr and ends as an empty string.
  FontInstance* inst = InstanceOf(FindFont(font));
  return inst ? inst->family() : std::string();
}

BOOL GetTextMetricsW(HDC h, TEXTMETRICW* tm) {
  DcObject* dc = FindDc(h);
  if (!dc || !tm) return FALSE;
  // The metrics come from the instance at scale 1 whatever the DC's scale, so they are already in
  // units and need no division.
  FontInstance* inst = InstanceOf(dc->font);
  if (!inst) return FALSE;
  const FontMetrics& m = inst->metrics();
  const LOGFONTW& lf = dc->font->logfont;
  *tm = TEXTMETRICW{};
  tm->tmHeight = m.height;
  tm->tmAscent = m.ascent;
  tm->tmDescent = m.descent;
  tm->tmInternalLeading = m.internalLeading;
  tm->tmExternalLeading = 0;
  tm->tmAveCharWidth = m.avgCharWidth;
  tm->tmMaxCharWidth = m.maxCharWidth;
  tm->tmWeight = m.weight;  // of the face drawn, which may differ from the one asked for
  tm->tmDigitizedAspectX = 96;
  tm->tmDigitizedAspectY = 96;
  tm->tmFirstChar = 0x20;
  tm->tmLastChar = 0xFFFC;
  tm->tmDefaultChar = 0x1F;
  tm->tmBreakChar = 0x20;
  tm->tmItalic = lf.lfItalic;
  tm->tmUnderlined = lf.lfUnderline;
  tm->tmStruckOut = lf.lfStrikeOut;
  tm->tmPitchAndFamily = static_cast<BYTE>(VARIABLE_PITCH | FF_SWISS | 0x04 /* TrueType */);
  tm->tmCharSet = lf.lfCharSet;
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC h, LPCWSTR text, int count, SIZE* size) {
  DcObject* dc = FindDc(h);
  // The count must be exact here; -1 for "up to the 0" is refused, unlike in DrawTextW.
  if (!dc || !size || (count > 0 && !text) || count < 0) return FALSE;
  // Measured as drawn at the DC's scale, in units (rounded up).
  Target t = TargetOf(dc);
  const int scale = t.surface != nullptr ? t.scale : dc->scale;
  std::shared_ptr<FontInstance> held = InstanceAtScale(dc->font, scale);
  FontInstance* inst = held.get();
  if (!inst) return FALSE;
  std::u32string s = Decode(text, count);
  GlyphSource g(inst, dc->charExtra * scale);
  g.Prefetch(s);
  // At scale 2 a text 25 pixels wide is reported as 13 units; rounding down would give a box too
  // narrow for it.
  size->cx = (g.Width(s.data(), s.size(), false) + scale - 1) / scale;
  size->cy = (inst->metrics().height + scale - 1) / scale;
  return TRUE;
}

BOOL TextOutW(HDC h, int x, int y, LPCWSTR text, int count) {
  DcObject* dc = FindDc(h);
  if (!dc || count < 0 || (count > 0 && !text)) return FALSE;
  Target t = TargetOf(dc);
  // `held` keeps the instance, and with it the glyphs that `g` points to, alive until the drawing
  // is done.
  std::shared_ptr<FontInstance> held = InstanceAtScale(dc->font, t.scale);
  FontInstance* inst = held.get();
  if (!inst) return FALSE;
  // Nothing to draw into is not an error, but it is tested after the font, so a missing font still
  // returns FALSE.
  if (!t) return TRUE;
  std::u32string s = Decode(text, count);
  GlyphSource g(inst, dc->charExtra * t.scale);
  g.Prefetch(s);
  // The position is scaled and then moved by the origin: x 5 at scale 2 with origin 10 starts at
  // pixel 20.
  DrawLine(t, t.limit, dc, g, s.data(), s.size(), static_cast<long long>(x) * t.scale + t.ox,
           static_cast<long long>(y) * t.scale + t.oy, false);
  return TRUE;
}

// Works in stages: decode, split into paragraphs, wrap, shorten with dots, place vertically, then
// either report the size or draw. Each stage relies on the lines left by the one before. 0 means
// failure.
int DrawTextW(HDC h, LPCWSTR text, int count, RECT* rect, UINT format) {
  DcObject* dc = FindDc(h);
  if (!dc || !rect || (!text && count != 0)) return 0;
  // Laid out and drawn in surface pixels, with the font at the DC's scale;
  // what goes back to the caller is in units again.
  Target t = TargetOf(dc);
  const int scale = t.surface != nullptr ? t.scale : dc->scale;
  std::shared_ptr<FontInstance> held = InstanceAtScale(dc->font, scale);
  FontInstance* inst = held.get();
  if (!inst) return 0;
  const FontMetrics& m = inst->metrics();
  auto times = [scale](LONG v) {
    return static_cast<LONG>(std::clamp<long long>(static_cast<long long>(v) * scale, INT32_MIN, INT32_MAX));
  };
  // Rounds away from zero, so a reported size is never smaller than what is drawn: at scale 2, 25
  // becomes 13 and -25 becomes -13.
  auto units = [scale](long long v) { return v >= 0 ? (v + scale - 1) / scale : -((-v + scale - 1) / scale); };
  RECT box{times(rect->left), times(rect->top), times(rect->right), times(rect->bottom)};
  const bool single = format & DT_SINGLELINE;
  const bool tabs = format & DT_EXPANDTABS;
  const long long rectW = static_cast<long long>(box.right) - box.left;
  const long long rectH = static_cast<long long>(box.bottom) - box.top;
  // An inverted rectangle counts as width 0, and the upper bound keeps the value within an int.
  const int width = static_cast<int>(std::clamp<long long>(rectW, 0, 1 << 24));

  std::u32string s = Decode(text, count);
  GlyphSource g(inst, dc->charExtra * scale);
  g.Prefetch(s);

  // Paragraphs: CR LF, LF and a lone CR end a line; a final break adds no line.
  std::vector<std::u32string> paras;
  if (single) {
    std::u32string line;
    for (char32_t c : s) {
      // On a single line the breaks vanish without leaving a blank, so "a", a break and "b" become
      // "ab".
      if (c != U'\r' && c != U'\n') line.push_back(c);
    }
    paras.push_back(line);
  } else {
    std::u32string cur;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == U'\r' || s[i] == U'\n') {
        // Skips the LF of a CR LF pair, which would otherwise add an empty line.
        if (s[i] == U'\r' && i + 1 < s.size() && s[i + 1] == U'\n') ++i;
        paras.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(s[i]);
      }
    }
    // The last text has no break after it and is added here. "a" and a break give one line, "a"
    // and two breaks give two, and an empty text gives one empty line.
    if (!cur.empty() || paras.empty()) paras.push_back(cur);
  }

  std::vector<std::u32string> lines;
  if ((format & DT_WORDBREAK) && !single) {
    for (const auto& p : paras) Wrap(p, width, g, tabs, &lines);
  } else {
    lines = std::move(paras);
  }

  const UINT ellipsis = format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS);
  // When only measuring, the lines stay whole, so the caller learns the size of the full text.
  if (ellipsis && !(format & DT_CALCRECT)) {
    // Lines below the last one that fits are dropped; that line then ends in
    // "..." like every line wider than the rectangle.
    bool cutBelow = false;
    if (!single && m.height > 0) {
      // Counts whole lines only, but at least one: a height of 50 with lines of 16 keeps 3.
      std::size_t fit = static_cast<std::size_t>(std::max<long long>(1, rectH / m.height));
      if (fit < lines.size()) {
        lines.resize(fit);
        cutBelow = true;
      }
    }
    const bool words = format & DT_WORD_ELLIPSIS;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const bool last = i + 1 == lines.size();
      if ((last && cutBelow) || g.Width(lines[i].data(), lines[i].size(), tabs) > width) {
        // The text itself may contain no dot, and Ellipsize measures three of them.
        g.Prefetch(U".");
        lines[i] = Ellipsize(lines[i], width, g, tabs, words);
      }
    }
  }

  const int lineH = m.height;
  // Taken after wrapping and dropping, so it counts the lines that remain.
  const long long total = static_cast<long long>(lineH) * static_cast<long long>(lines.size());
  long long top = box.top;
  if (single && (format & DT_VCENTER)) {
    // Text taller than the rectangle starts above it: a height of 10 with a line of 16 gives a top
    // 3 pixels higher.
    top = box.top + (rectH - lineH) / 2;
  } else if (single && (format & DT_BOTTOM)) {
    top = box.bottom - lineH;
  }

  // Only the right and bottom edges change, and nothing is drawn. The sums are capped so that a
  // far-off rectangle cannot overflow.
  if (format & DT_CALCRECT) {
    int widest = 0;
    for (const auto& l : lines) widest = std::max(widest, g.Width(l.data(), l.size(), tabs));
    rect->right =
        static_cast<LONG>(std::min<long long>(static_cast<long long>(rect->left) + units(widest), INT32_MAX));
    rect->bottom = static_cast<LONG>(std::min<long long>(rect->top + units(total), INT32_MAX));
    return static_cast<int>(std::min<long long>(units(total), INT32_MAX));
  }

  if (t) {
    RECT clip = t.limit;
    // DT_NOCLIP lifts only the limit of the caller's rectangle; the DC's own limit still applies.
    // If the two do not meet, the clip is empty and drawing is skipped, but the height is still
    // returned.
    if (!(format & DT_NOCLIP)) {
      RECT r;
      if (!ClipScaledToTarget(t, box, &r)) r = RECT{0, 0, 0, 0};
      clip = r;
    }
    if (!IsRectEmpty(&clip)) {
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& l = lines[i];
        long long x = box.left;
        if (format & (DT_CENTER | DT_RIGHT)) {
          long long w = g.Width(l.data(), l.size(), tabs);
          // DT_CENTER wins when both flags are set. A line wider than the rectangle may start left
          // of it and is cut by the clip.
          x = (format & DT_CENTER) ? box.left + (rectW - w) / 2 : box.right - w;
        }
        long long y = top + static_cast<long long>(i) * lineH;
        // Lines run downwards, so once one starts below the clip the rest do too.
        if (y + t.oy >= clip.bottom) break;
        DrawLine(t, clip, dc, g, l.data(), l.size(), x + t.ox, y + t.oy, tabs);
      }
    }
  }
  // Counts from the top of the rectangle to the end of the text: centred in a height of 40, a line
  // of 16 starts at 12 and gives 28 at scale 1.
  long long result = units(total + (top - box.top));
  // At least 1, because 0 would tell the caller that the call failed.
  return static_cast<int>(std::clamp<long long>(result, 1, INT32_MAX));
}

}  // namespace fu
