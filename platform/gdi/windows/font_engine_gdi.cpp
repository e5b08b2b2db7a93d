// Font matching and glyph rendering with GDI.
//
// The system's font mapper is asked for the requested face; a face that is
// not installed (or is a bitmap font, which has no outlines) is replaced by
// the face the program carries for it (AddStandInFace, added to the process
// with AddFontMemResourceEx) or else by the default sans face, never thinner
// than regular, so every request ends on a scalable face as it does on linux. Characters that face lacks are looked up in a fixed list of
// faces with wide coverage (Chinese first), in the order below, among those
// installed; under Wine that list meets the host's fontconfig fonts.
//
// Glyphs are coverage bitmaps from GetGlyphOutlineW (65 grey levels, or one
// bit per pixel for non-antialiased fonts) laid out by the shared text code,
// so DrawTextW's formats behave the same on every system.
//
// Each instance owns one memory DC with its fonts behind its own lock (a DC
// must not be used by two threads at once); the engine's lock guards the
// cache of instances and the list of installed faces.
//
// What it does not do:
// - characters above U+FFFF are found in no face: they draw as .notdef;
// - one glyph per character: no shaping (no kerning, ligatures, combining
//   marks or right-to-left order);
// - 65 grey levels or one bit per pixel: no ClearType;
// - bitmap (raster) faces are never chosen;
// - FileForChar names a face, not a file.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gdi/font_cache.h"
#include "gdi/font_engine.h"
#include "platform/utf.h"

namespace fu::gdi {

namespace {

// The face of an empty request and of one that is not installed.
constexpr const wchar_t* kDefaultFaces[] = {
    L"Tahoma", L"Microsoft Sans Serif", L"Segoe UI", L"Arial", L"DejaVu Sans", L"Liberation Sans", L"Noto Sans",
};

// Where characters the chosen face lacks are looked for, in this order.
constexpr const wchar_t* kFallbackFaces[] = {
    L"Microsoft YaHei",     L"Microsoft YaHei UI", L"SimSun",          L"NSimSun",
    L"SimHei",              L"Microsoft JhengHei", L"PMingLiU",        L"Yu Gothic",
    L"MS Gothic",           L"Malgun Gothic",      L"Segoe UI",        L"Microsoft Sans Serif",
    L"Tahoma",              L"Arial Unicode MS",   L"Segoe UI Symbol", L"WenQuanYi Micro Hei",
    L"WenQuanYi Zen Hei",   L"Noto Sans CJK SC",   L"Source Han Sans SC", L"Droid Sans Fallback",
    L"AR PL UMing CN",      L"DejaVu Sans",        L"Liberation Sans", L"FreeSans",
};

constexpr int kMaxHeight = 2048;  // pixels, either way

bool SameFace(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// Installed scalable faces, asked of the system one name at a time: that
// finds a face under its own name and under its name in another language
// (a Chinese system lists "Microsoft YaHei" by its Chinese name), which a
// list of all families would miss.
class FaceList {
 public:
  // The system's spelling of an installed scalable face, or "" when no
  // such face has that name.
  std::wstring Find(const std::wstring& name) {
    if (name.empty() || name.size() >= LF_FACESIZE || name[0] == L'@') return std::wstring();
    for (const auto& [asked, found] : known_) {
      if (SameFace(asked, name)) return found;
    }
    std::wstring found = Ask(name);
    if (known_.size() < kMaxKnown) known_.emplace_back(name, found);
    return found;
  }

 private:
  static constexpr std::size_t kMaxKnown = 256;

  static std::wstring Ask(const std::wstring& name) {
    HDC dc = ::CreateCompatibleDC(nullptr);
    if (!dc) return std::wstring();
    LOGFONTW lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    std::copy(name.begin(), name.end(), lf.lfFaceName);
    std::wstring found;
    ::EnumFontFamiliesExW(dc, &lf, &FaceList::Take, reinterpret_cast<LPARAM>(&found), 0);
    ::DeleteDC(dc);
    return found;
  }
  static int CALLBACK Take(const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM out) {
    if (type & RASTER_FONTTYPE) return 1;  // no outlines to render: look on
    if (lf->lfFaceName[0] == 0) return 1;
    *reinterpret_cast<std::wstring*>(out) = lf->lfFaceName;
    return 0;
  }

  std::vector<std::pair<std::wstring, std::wstring>> known_;
};

// A face the program carries (added for this process only; such faces are
// not enumerable), standing in for a face that is not installed.
struct StandIn {
  std::wstring standsFor;
  std::wstring family;
};

struct Engine {
  std::mutex lock;
  FaceList faces;
  InstanceCache cache;
  std::vector<StandIn> standIns;
};

Engine& TheEngine() {
  static Engine* e = new Engine();  // outlives every window that may still draw
  return *e;
}

std::wstring Wide(const std::string& utf8) {
  const std::u16string u = Utf8ToUtf16(utf8);
  return std::wstring(u.begin(), u.end());
}

std::string Narrow(const std::wstring& wide) {
  return Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

HFONT MakeFont(int height, int weight, bool italic, bool antialias, const std::wstring& face) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfItalic = italic ? TRUE : FALSE;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfOutPrecision = OUT_TT_PRECIS;
  lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  lf.lfQuality = antialias ? ANTIALIASED_QUALITY : NONANTIALIASED_QUALITY;
  lf.lfPitchAndFamily = DEFAULT_PITCH | FF_SWISS;
  const std::size_t n = std::min<std::size_t>(face.size(), LF_FACESIZE - 1);
  std::copy(face.begin(), face.begin() + static_cast<std::ptrdiff_t>(n), lf.lfFaceName);
  return ::CreateFontIndirectW(&lf);
}

// The family name (name id 1, Windows platform, Unicode) of a TrueType or
// OpenType face; "" when the bytes hold no such name.
std::wstring TrueTypeFamily(const std::uint8_t* p, std::size_t size) {
  auto u16 = [&](std::size_t at) -> std::uint32_t { return at + 2 <= size ? (p[at] << 8) | p[at + 1] : 0; };
  auto u32 = [&](std::size_t at) -> std::uint32_t { return at + 4 <= size ? (u16(at) << 16) | u16(at + 2) : 0; };
  if (size < 12) return std::wstring();
  const std::uint32_t tables = u16(4);
  std::size_t name = 0;
  for (std::uint32_t i = 0; i < tables; ++i) {
    const std::size_t record = 12 + static_cast<std::size_t>(i) * 16;
    if (record + 16 > size) return std::wstring();
    if (std::memcmp(p + record, "name", 4) == 0) name = u32(record + 8);
  }
  if (name == 0 || name + 6 > size) return std::wstring();
  const std::uint32_t count = u16(name + 2);
  const std::size_t strings = name + u16(name + 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t r = name + 6 + static_cast<std::size_t>(i) * 12;
    if (r + 12 > size) break;
    if (u16(r) != 3 || (u16(r + 2) != 1 && u16(r + 2) != 0) || u16(r + 6) != 1) continue;
    const std::size_t length = u16(r + 8), offset = strings + u16(r + 10);
    if (offset + length > size) continue;
    std::wstring family;
    for (std::size_t k = 0; k + 1 < length; k += 2) family.push_back(static_cast<wchar_t>(u16(offset + k)));
    if (!family.empty()) return family;
  }
  return std::wstring();
}

}  // namespace

struct FaceEntry {
  std::wstring name;
  HFONT font = nullptr;  // fallback faces: created when first asked for a character
  bool failed = false;
};

struct FontInstance::Impl {
  std::mutex lock;  // the DC, the fonts and the glyphs
  HDC dc = nullptr;
  HGDIOBJ initialFont = nullptr;
  std::vector<FaceEntry> faces;  // [0] is the chosen face, then the fallback faces
  int selected = -1;
  int em = 16;  // of the chosen face; the fallback faces are made at this size
  int weight = FW_NORMAL;
  bool italic = false;
  bool antialias = true;
  GlyphCache glyphs;

  ~Impl() {
    if (dc) {
      if (initialFont) ::SelectObject(dc, initialFont);
      ::DeleteDC(dc);
    }
    for (auto& f : faces) {
      if (f.font) ::DeleteObject(f.font);
    }
  }

  // Makes a face the DC's font; false when its font cannot be made.
  bool Select(int face) {
    if (selected == face) return true;
    FaceEntry& f = faces[face];
    if (!f.font && !f.failed) {
      f.font = MakeFont(-em, weight, italic, antialias, f.name);
      f.failed = f.font == nullptr;
    }
    if (!f.font) return false;
    HGDIOBJ old = ::SelectObject(dc, f.font);
    if (!initialFont) initialFont = old;
    selected = face;
    return true;
  }

  // The glyph index of c in a face, 0xFFFF when the face lacks it.
  WORD IndexIn(int face, char32_t c) {
    if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF) || !Select(face)) return 0xFFFF;
    const wchar_t ch = static_cast<wchar_t>(c);
    WORD index = 0xFFFF;
    if (::GetGlyphIndicesW(dc, &ch, 1, &index, GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR) return 0xFFFF;
    return index;
  }

  // The face that draws c and its glyph index; -1 when none does.
  std::pair<int, WORD> Resolve(char32_t c) {
    for (std::size_t i = 0; i < faces.size(); ++i) {
      const WORD index = IndexIn(static_cast<int>(i), c);
      if (index != 0xFFFF) return {static_cast<int>(i), index};
    }
    return {-1, 0};
  }

  std::unique_ptr<Glyph> Render(int face, WORD index) {
    auto g = std::make_unique<Glyph>();
    g->face = face;
    if (!Select(face)) return g;
    static const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    const UINT format = (antialias ? GGO_GRAY8_BITMAP : GGO_BITMAP) | GGO_GLYPH_INDEX;
    GLYPHMETRICS gm{};
    const DWORD size = ::GetGlyphOutlineW(dc, index, format, &gm, 0, nullptr, &kIdentity);
    if (size == GDI_ERROR) {
      // No bitmap (or no outline at all): keep at least the advance.
      GLYPHMETRICS m{};
      if (::GetGlyphOutlineW(dc, index, GGO_METRICS | GGO_GLYPH_INDEX, &m, 0, nullptr, &kIdentity) != GDI_ERROR) {
        g->advance = m.gmCellIncX;
      }
      return g;
    }
    g->advance = gm.gmCellIncX;
    if (size == 0) return g;  // a blank: advance only
    std::vector<std::uint8_t> buf(size);
    if (::GetGlyphOutlineW(dc, index, format, &gm, size, buf.data(), &kIdentity) == GDI_ERROR) return g;
    const int w = static_cast<int>(gm.gmBlackBoxX), h = static_cast<int>(gm.gmBlackBoxY);
    const std::size_t pitch = antialias ? (static_cast<std::size_t>(w) + 3) / 4 * 4
                                        : (static_cast<std::size_t>(w) + 31) / 32 * 4;
    if (w <= 0 || h <= 0 || pitch * static_cast<std::size_t>(h) > buf.size()) return g;
    g->left = gm.gmptGlyphOrigin.x;
    g->top = gm.gmptGlyphOrigin.y;
    g->width = w;
    g->height = h;
    g->coverage.assign(static_cast<std::size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* row = buf.data() + pitch * y;
      std::uint8_t* out = g->coverage.data() + static_cast<std::size_t>(y) * w;
      for (int x = 0; x < w; ++x) {
        if (antialias) {
          const unsigned v = std::min<unsigned>(row[x], 64);
          out[x] = static_cast<std::uint8_t>((v * 255 + 32) / 64);
        } else {
          out[x] = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
        }
      }
    }
    return g;
  }

  const Glyph* Get(char32_t c) {
    return glyphs.Get(
        c, [this](char32_t ch) { return Resolve(ch); }, [this](int face, WORD index) { return Render(face, index); });
  }
};

FontInstance::~FontInstance() = default;

void FontInstance::GetGlyphs(const char32_t* text, std::size_t count, const Glyph** out) {
  std::lock_guard lock(impl_->lock);
  for (std::size_t i = 0; i < count; ++i) out[i] = impl_->Get(text[i]);
}

// There are no font files to name on Windows: the face's name stands for it.
std::string FontInstance::FileForChar(char32_t c) {
  std::lock_guard lock(impl_->lock);
  const int face = impl_->Resolve(c).first;
  return face < 0 ? std::string() : Narrow(impl_->faces[face].name);
}

namespace {

// The face a request ends on: the requested one when it is installed (by its
// name or one the system substitutes for it), else the face the program
// carries for it, else the default sans face. *installed tells whether the
// requested face itself was found.
std::wstring ChooseFace(Engine& engine, const std::wstring& wanted, HDC dc, bool* wantedInstalled) {
  FaceList& installed = engine.faces;
  *wantedInstalled = true;
  if (!wanted.empty() && wanted.size() < LF_FACESIZE) {
    std::wstring found = installed.Find(wanted);
    if (!found.empty()) return found;
    // A substitute name ("MS Shell Dlg") names no family of its own: take
    // what the mapper gives for it when that is an installed family.
    HFONT f = MakeFont(-16, FW_NORMAL, false, true, wanted);
    if (f) {
      HGDIOBJ old = ::SelectObject(dc, f);
      wchar_t got[LF_FACESIZE] = {};
      const int n = ::GetTextFaceW(dc, LF_FACESIZE, got);
      ::SelectObject(dc, old);
      ::DeleteObject(f);
      // Only when the substitute table names it: a missing face also maps to something.
      HKEY key = nullptr;
      if (n > 0 &&
          ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes", 0,
                          KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        const bool listed = ::RegQueryValueExW(key, wanted.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        ::RegCloseKey(key);
        if (listed) {
          found = installed.Find(got);
          if (!found.empty()) return found;
        }
      }
    }
  }
  *wantedInstalled = wanted.empty();
  for (const StandIn& s : engine.standIns) {
    if (!wanted.empty() && SameFace(s.standsFor, wanted)) return s.family;
  }
  for (const wchar_t* d : kDefaultFaces) {
    std::wstring found = installed.Find(d);
    if (!found.empty()) return found;
  }
  return std::wstring();  // whatever the mapper picks
}

}  // namespace

std::shared_ptr<FontInstance> AcquireFont(const FontRequest& request) {
  Engine& engine = TheEngine();
  std::lock_guard lock(engine.lock);
  const std::string key = InstanceCache::Key(request);
  if (std::shared_ptr<FontInstance> kept = engine.cache.Find(key)) return kept;

  std::shared_ptr<FontInstance> inst(new FontInstance());
  inst->impl_ = std::make_unique<FontInstance::Impl>();
  FontInstance::Impl& impl = *inst->impl_;
  impl.antialias = request.antialias;
  impl.dc = ::CreateCompatibleDC(nullptr);
  if (!impl.dc) return nullptr;

  int weight = request.weight <= 0 ? FW_NORMAL : std::min(request.weight, 1000);
  const int height = request.height == 0 ? 16 : std::clamp(request.height, -kMaxHeight, kMaxHeight);
  bool wantedInstalled = true;
  const std::wstring primaryName = ChooseFace(engine, Wide(request.face), impl.dc, &wantedInstalled);
  // A stranger face never comes thinner than regular.
  if (!wantedInstalled) weight = std::max(weight, FW_NORMAL);
  HFONT primary = MakeFont(height, weight, request.italic, request.antialias, primaryName);
  if (!primary) return nullptr;
  impl.faces.push_back(FaceEntry{primaryName, primary});
  if (!impl.Select(0)) return nullptr;

  TEXTMETRICW tm{};
  if (!::GetTextMetricsW(impl.dc, &tm)) return nullptr;
  wchar_t actual[LF_FACESIZE] = {};
  if (::GetTextFaceW(impl.dc, LF_FACESIZE, actual) > 0) impl.faces[0].name = actual;

  // The fallback faces share the chosen face's em size.
  impl.em = std::max(1, static_cast<int>(tm.tmHeight - tm.tmInternalLeading));
  impl.weight = weight;
  impl.italic = request.italic;
  for (const wchar_t* name : kFallbackFaces) {
    const std::wstring found = engine.faces.Find(name);
    if (found.empty()) continue;
    bool dup = false;
    for (const auto& f : impl.faces) dup = dup || SameFace(f.name, found);
    if (!dup) impl.faces.push_back(FaceEntry{found});
  }

  FontMetrics& m = inst->metrics_;
  m.ascent = tm.tmAscent;
  m.descent = tm.tmDescent;
  m.height = tm.tmAscent + tm.tmDescent;
  m.internalLeading = tm.tmInternalLeading;
  m.avgCharWidth = std::max<LONG>(1, tm.tmAveCharWidth);
  m.maxCharWidth = std::max<LONG>(m.avgCharWidth, tm.tmMaxCharWidth);
  m.weight = tm.tmWeight;
  m.underlinePosition = std::max(1, m.descent / 2);
  m.underlineThickness = std::max(1, m.height / 14);
  m.strikeoutPosition = std::max(1, m.ascent / 3);
  const UINT otmSize = ::GetOutlineTextMetricsW(impl.dc, 0, nullptr);
  if (otmSize >= sizeof(OUTLINETEXTMETRICW)) {
    std::vector<std::uint8_t> buf(otmSize);
    auto* otm = reinterpret_cast<OUTLINETEXTMETRICW*>(buf.data());
    if (::GetOutlineTextMetricsW(impl.dc, otmSize, otm) >= sizeof(OUTLINETEXTMETRICW)) {
      m.underlinePosition = std::max(1, -otm->otmsUnderscorePosition);
      m.underlineThickness = std::max(1, static_cast<int>(otm->otmsUnderscoreSize));
      if (otm->otmsStrikeoutPosition > 0) m.strikeoutPosition = otm->otmsStrikeoutPosition;
    }
  }

  inst->family_ = Narrow(impl.faces[0].name);
  inst->file_ = inst->family_;
  engine.cache.Keep(key, inst);
  return inst;
}

bool AddStandInFace(const std::string& standsFor, const void* data, std::size_t size) {
  if (standsFor.empty() || data == nullptr || size == 0 || size > 64u * 1024 * 1024) return false;
  const std::wstring family = TrueTypeFamily(static_cast<const std::uint8_t*>(data), size);
  if (family.empty() || family.size() >= LF_FACESIZE) return false;
  DWORD count = 0;
  if (::AddFontMemResourceEx(const_cast<void*>(data), static_cast<DWORD>(size), nullptr, &count) == nullptr ||
      count == 0) {
    return false;
  }
  Engine& engine = TheEngine();
  std::lock_guard lock(engine.lock);
  engine.standIns.push_back(StandIn{Wide(standsFor), family});
  engine.cache.Clear();  // later requests see the new face
  return true;
}

}  // namespace fu::gdi
