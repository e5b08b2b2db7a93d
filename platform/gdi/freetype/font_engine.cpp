// fontconfig matching and FreeType rendering.
//
// One lock guards FreeType (its library object is not thread-safe) and the
// caches. Each font instance holds the fontconfig fallback list for its
// request (FcFontSort) and opens FreeType faces from it lazily, all at the
// primary face's em size; rendered glyphs are kept for the instance's life.
//
// What it does not do:
// - one glyph per character: no shaping (no kerning, ligatures, combining
//   marks or right-to-left order);
// - outlines only: embedded bitmaps and colour glyphs (emoji) are not drawn,
//   faces without outlines are passed over;
// - grey (or one-bit) coverage: no sub-pixel (LCD) rendering;
// - a bold or italic the face lacks is synthesised (emboldened, sheared).
#include "gdi/font_engine.h"
#include "gdi/font_cache.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

// fontconfig keeps part of its configuration in memory that only FcFini
// releases, and FcFini cannot run while a window may still draw text. Leak
// reports from inside fontconfig are therefore not ours to fix; the
// sanitizer builds skip them (this hook is read by LeakSanitizer). GCC
// tells of AddressSanitizer with __SANITIZE_ADDRESS__, clang with
// __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define FU_LEAK_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FU_LEAK_SANITIZER 1
#endif
#endif
#ifdef FU_LEAK_SANITIZER
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace fu::gdi {

namespace {

// Recursive: an instance dropped inside AcquireFont locks again in its destructor.
std::recursive_mutex& EngineLock() {
  static std::recursive_mutex m;
  return m;
}

// A face the program carries, standing in for a face that is not installed.
struct StandIn {
  std::string standsFor;
  const FT_Byte* data = nullptr;
  FT_Long size = 0;
  std::string family;
};

using SortedFaces = std::shared_ptr<FcFontSet>;

struct Engine {
  FT_Library library = nullptr;
  bool ok = false;
  InstanceCache cache;
  // The installed faces in fontconfig's order for a face, weight and slant
  // (the same for every height): sorting them is the dearest part of
  // matching a font.
  std::map<std::string, SortedFaces> sorted;
  std::vector<StandIn> standIns;
};

Engine& TheEngine() {  // call with the lock held
  static Engine* e = [] {
    auto* en = new Engine();
    en->ok = FcInit() && FT_Init_FreeType(&en->library) == 0;
    return en;
  }();
  return *e;
}

constexpr std::size_t kMaxSortedFaces = 16;

}  // namespace

struct FaceEntry {
  FcPattern* pattern = nullptr;  // owned by the font set; null for a carried face
  FcCharSet* charset = nullptr;
  std::string file;
  const FT_Byte* memory = nullptr;  // a carried face: its bytes instead of a file
  FT_Long memorySize = 0;
  int index = 0;
  FT_Face face = nullptr;
  bool opened = false;
  bool embolden = false;
  bool oblique = false;
};

// Opens a face from its file or, for a carried face, from its bytes.
bool OpenFace(const FaceEntry& f, FT_Face* out) {
  *out = nullptr;
  const FT_Error error = f.memory != nullptr
                             ? FT_New_Memory_Face(TheEngine().library, f.memory, f.memorySize, f.index, out)
                             : FT_New_Face(TheEngine().library, f.file.c_str(), f.index, out);
  if (error != 0) *out = nullptr;
  return *out != nullptr;
}

struct FontInstance::Impl {
  SortedFaces set;  // the faces' patterns live as long as the set
  std::vector<FaceEntry> faces;
  double em = 16;  // pixels
  bool antialias = true;
  int wantWeight = 400;
  bool wantItalic = false;
  GlyphCache glyphs;

  ~Impl() {
    for (auto& f : faces) {
      if (f.face) FT_Done_Face(f.face);
    }
  }

  bool Open(FaceEntry& f) {
    if (f.opened) return f.face != nullptr;
    f.opened = true;
    if (!OpenFace(f, &f.face)) return false;
    if (!FT_IS_SCALABLE(f.face) || FT_Set_Char_Size(f.face, 0, static_cast<FT_F26Dot6>(std::lround(em * 64)), 72, 72) != 0) {
      FT_Done_Face(f.face);
      f.face = nullptr;
      return false;
    }
    int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
    if (f.pattern != nullptr) {
      FcPatternGetInteger(f.pattern, FC_WEIGHT, 0, &weight);
      FcPatternGetInteger(f.pattern, FC_SLANT, 0, &slant);
    }
    f.embolden = wantWeight >= 600 && weight < FC_WEIGHT_DEMIBOLD;
    f.oblique = wantItalic && slant == FC_SLANT_ROMAN;
    return true;
  }

  std::unique_ptr<Glyph> Render(int faceIndex, FT_UInt index) {
    auto g = std::make_unique<Glyph>();
    g->face = faceIndex;
    FaceEntry& f = faces[faceIndex];
    FT_Int32 flags = FT_LOAD_NO_BITMAP | (antialias ? FT_LOAD_TARGET_LIGHT : FT_LOAD_TARGET_MONO);
    if (FT_Load_Glyph(f.face, index, flags) != 0) return g;
    FT_GlyphSlot slot = f.face->glyph;
    FT_Pos advance = slot->advance.x;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      if (f.embolden) {
        FT_Pos strength = static_cast<FT_Pos>(std::lround(em * 64 / 24));
        FT_Outline_EmboldenXY(&slot->outline, strength, 0);
        advance += strength;
      }
      if (f.oblique) {
        FT_Matrix shear{0x10000, 0x3333, 0, 0x10000};  // x += 0.2 y
        FT_Outline_Transform(&slot->outline, &shear);
      }
    }
    g->advance = static_cast<int>((advance + 32) >> 6);
    if (FT_Render_Glyph(slot, antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0) return g;
    const FT_Bitmap& bm = slot->bitmap;
    g->left = slot->bitmap_left;
    g->top = slot->bitmap_top;
    g->width = static_cast<int>(bm.width);
    g->height = static_cast<int>(bm.rows);
    g->coverage.assign(static_cast<std::size_t>(g->width) * g->height, 0);
    for (int y = 0; y < g->height; ++y) {
      const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
      for (int x = 0; x < g->width; ++x) {
        std::uint8_t v = 0;
        if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
          v = bm.num_grays == 256 ? row[x] : static_cast<std::uint8_t>(row[x] * 255 / (bm.num_grays - 1));
        } else if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
          v = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
        }
        g->coverage[static_cast<std::size_t>(y) * g->width + x] = v;
      }
    }
    return g;
  }

  // The face that draws c and its glyph index; faces[0] with index 0 (.notdef) when none does.
  std::pair<int, FT_UInt> Resolve(char32_t c) {
    for (std::size_t i = 0; i < faces.size(); ++i) {
      FaceEntry& f = faces[i];
      if (f.charset && !FcCharSetHasChar(f.charset, c)) continue;
      if (!Open(f)) continue;
      FT_UInt gi = FT_Get_Char_Index(f.face, c);
      if (gi != 0) return {static_cast<int>(i), gi};
    }
    return {-1, 0};
  }

  const Glyph* Get(char32_t c) {
    return glyphs.Get(
        c, [this](char32_t ch) { return Resolve(ch); }, [this](int face, FT_UInt index) { return Render(face, index); });
  }
};

FontInstance::~FontInstance() {
  std::lock_guard lock(EngineLock());
  impl_.reset();
}

void FontInstance::GetGlyphs(const char32_t* text, std::size_t count, const Glyph** out) {
  std::lock_guard lock(EngineLock());
  for (std::size_t i = 0; i < count; ++i) out[i] = impl_->Get(text[i]);
}

std::string FontInstance::FileForChar(char32_t c) {
  std::lock_guard lock(EngineLock());
  auto [face, index] = impl_->Resolve(c);
  (void)index;
  return face < 0 ? std::string() : impl_->faces[face].file;
}

namespace {

// The installed faces in the order fontconfig prefers them for a request.
FcFontSet* SortFacesUncached(const std::string& face, int weight, bool italic) {
  // The pattern is built field by field: FcNameParse would cut a family such
  // as "DIN Pro-Light" at the '-'.
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return nullptr;
  if (!face.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcFontSet* set = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
  FcPatternDestroy(pattern);
  return set;
}

// The same, sorted once per face, weight and slant (call with the lock held).
SortedFaces SortFaces(const std::string& face, int weight, bool italic) {
  Engine& engine = TheEngine();
  const std::string key = face + '\x1f' + std::to_string(weight) + (italic ? "i" : "r");
  if (auto it = engine.sorted.find(key); it != engine.sorted.end()) return it->second;
  FcFontSet* set = SortFacesUncached(face, weight, italic);
  if (set == nullptr) return nullptr;
  SortedFaces shared(set, &FcFontSetDestroy);
  if (engine.sorted.size() < kMaxSortedFaces) engine.sorted.emplace(key, shared);
  return shared;
}

// Whether the best face of a sorted set carries the family name asked for
// (in any of its languages): otherwise fontconfig answered with a stranger.
bool NamesFamily(const FcFontSet* set, const std::string& face) {
  if (set == nullptr || set->nfont == 0) return false;
  FcChar8* family = nullptr;
  for (int i = 0; FcPatternGetString(set->fonts[0], FC_FAMILY, i, &family) == FcResultMatch; ++i) {
    if (family != nullptr &&
        FcStrCmpIgnoreCase(family, reinterpret_cast<const FcChar8*>(face.c_str())) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::shared_ptr<FontInstance> AcquireFont(const FontRequest& request) {
  std::lock_guard lock(EngineLock());
  Engine& engine = TheEngine();
  if (!engine.ok) return nullptr;
  const std::string key = InstanceCache::Key(request);
  if (std::shared_ptr<FontInstance> kept = engine.cache.Find(key)) return kept;

  int weight = request.weight <= 0 ? 400 : std::min(request.weight, 1000);
  SortedFaces set = SortFaces(request.face, weight, request.italic);
  if (!set) return nullptr;
  const StandIn* standIn = nullptr;
  if (!request.face.empty() && !NamesFamily(set.get(), request.face)) {
    // The face is not installed: never thinner than regular, and the face
    // the program carries for it when there is one.
    if (weight < 400) {
      weight = 400;
      set = SortFaces(request.face, weight, request.italic);
      if (!set) return nullptr;
    }
    for (const StandIn& s : engine.standIns) {
      if (FcStrCmpIgnoreCase(reinterpret_cast<const FcChar8*>(s.standsFor.c_str()),
                             reinterpret_cast<const FcChar8*>(request.face.c_str())) == 0) {
        standIn = &s;
      }
    }
  }

  std::shared_ptr<FontInstance> inst(new FontInstance());
  inst->impl_ = std::make_unique<FontInstance::Impl>();
  FontInstance::Impl& impl = *inst->impl_;
  impl.set = set;
  impl.antialias = request.antialias;
  impl.wantWeight = weight;
  impl.wantItalic = request.italic;
  if (standIn != nullptr) {
    FaceEntry f;
    f.file = "embedded:" + standIn->family;
    f.memory = standIn->data;
    f.memorySize = standIn->size;
    impl.faces.push_back(std::move(f));
  }
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* p = set->fonts[i];
    FcChar8* file = nullptr;
    FcBool scalable = FcFalse;
    if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
    if (FcPatternGetBool(p, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable) continue;
    FaceEntry f;
    f.pattern = p;
    f.file = reinterpret_cast<const char*>(file);
    FcPatternGetInteger(p, FC_INDEX, 0, &f.index);
    FcPatternGetCharSet(p, FC_CHARSET, 0, &f.charset);
    impl.faces.push_back(std::move(f));
  }

  // The primary face fixes the size and the line metrics. Faces that fail
  // to open are dropped until one opens.
  while (!impl.faces.empty()) {
    FaceEntry& f = impl.faces.front();
    if (OpenFace(f, &f.face) && FT_IS_SCALABLE(f.face)) break;
    if (f.face) FT_Done_Face(f.face);
    impl.faces.erase(impl.faces.begin());
  }
  if (impl.faces.empty()) return nullptr;
  FaceEntry& primary = impl.faces.front();
  FT_Face face = primary.face;
  const double upem = face->units_per_EM ? face->units_per_EM : 2048;
  double asc = face->ascender, desc = -static_cast<double>(face->descender);
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
    asc = os2->usWinAscent;
    desc = os2->usWinDescent;
  }
  if (asc + desc <= 0) {
    asc = upem * 0.8;
    desc = upem * 0.2;
  }
  int cell = request.height > 0 ? request.height : (request.height == 0 ? 16 : 0);
  double em = cell > 0 ? cell * upem / (asc + desc) : -static_cast<double>(request.height);
  em = std::clamp(em, 1.0, 2048.0);
  impl.em = em;
  primary.face = nullptr;  // reopened by Open() with the size set
  FT_Done_Face(face);
  if (!impl.Open(primary)) return nullptr;
  face = primary.face;

  FontMetrics& m = inst->metrics_;
  const double scale = em / upem;
  m.ascent = static_cast<int>(std::lround(asc * scale));
  m.descent = static_cast<int>(std::lround(desc * scale));
  if (cell > 0) m.descent = std::max(0, cell - m.ascent);
  m.height = m.ascent + m.descent;
  m.internalLeading = std::max(0, m.height - static_cast<int>(std::lround(em)));
  double avg = upem / 2;
  // The first os2 belonged to the face closed above: read it from the open one.
  os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 && os2->version != 0xFFFF && os2->xAvgCharWidth > 0) avg = os2->xAvgCharWidth;
  m.avgCharWidth = std::max(1, static_cast<int>(std::lround(avg * scale)));
  m.maxCharWidth = std::max(m.avgCharWidth, static_cast<int>(std::lround(face->max_advance_width * scale)));
  m.underlinePosition = std::max(1, static_cast<int>(std::lround(-face->underline_position * scale)));
  m.underlineThickness = std::max(1, static_cast<int>(std::lround(face->underline_thickness * scale)));
  m.strikeoutPosition = (os2 && os2->version != 0xFFFF && os2->yStrikeoutPosition > 0)
                            ? static_cast<int>(std::lround(os2->yStrikeoutPosition * scale))
                            : std::max(1, m.ascent / 3);
  int fcWeight = FC_WEIGHT_REGULAR;
  if (primary.pattern != nullptr) FcPatternGetInteger(primary.pattern, FC_WEIGHT, 0, &fcWeight);
  m.weight = primary.embolden ? 700 : FcWeightToOpenType(fcWeight);

  inst->file_ = primary.file;
  FcChar8* family = nullptr;
  if (primary.memory != nullptr) {
    inst->family_ = standIn->family;
  } else if (FcPatternGetString(primary.pattern, FC_FAMILY, 0, &family) == FcResultMatch && family) {
    inst->family_ = reinterpret_cast<const char*>(family);
  }
  engine.cache.Keep(key, inst);
  return inst;
}

bool AddStandInFace(const std::string& standsFor, const void* data, std::size_t size) {
  if (standsFor.empty() || data == nullptr || size == 0 || size > 64u * 1024 * 1024) return false;
  std::lock_guard lock(EngineLock());
  Engine& engine = TheEngine();
  if (!engine.ok) return false;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(engine.library, static_cast<const FT_Byte*>(data), static_cast<FT_Long>(size), 0, &face) !=
      0) {
    return false;
  }
  const bool usable = FT_IS_SCALABLE(face) && face->family_name != nullptr;
  StandIn s;
  s.standsFor = standsFor;
  s.data = static_cast<const FT_Byte*>(data);
  s.size = static_cast<FT_Long>(size);
  if (usable) s.family = face->family_name;
  FT_Done_Face(face);
  if (!usable) return false;
  engine.standIns.push_back(std::move(s));
  engine.cache.Clear();  // later requests see the new face
  return true;
}

}  // namespace fu::gdi
