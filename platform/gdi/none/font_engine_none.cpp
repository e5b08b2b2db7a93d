// No glyph engine: for programs that never draw text (the command-line
// program), so that they need no font library. Every request finds no font,
// as on a system without a scalable font: fonts are made but measure and
// draw nothing, and the stand-in faces are refused.
#include "gdi/font_engine.h"

namespace fu::gdi {

// No instance is ever made (AcquireFont is the only way to one), so the
// methods below are never reached; they keep the drawing code linkable.
struct FontInstance::Impl {};

FontInstance::~FontInstance() = default;

void FontInstance::GetGlyphs(const char32_t*, std::size_t count, const Glyph** out) {
  static const Glyph missing = [] {
    Glyph g;
    g.missing = true;
    return g;
  }();
  for (std::size_t i = 0; i < count; ++i) out[i] = &missing;
}

std::string FontInstance::FileForChar(char32_t) { return std::string(); }

std::shared_ptr<FontInstance> AcquireFont(const FontRequest&) { return nullptr; }

bool AddStandInFace(const std::string&, const void*, std::size_t) { return false; }

}  // namespace fu::gdi
