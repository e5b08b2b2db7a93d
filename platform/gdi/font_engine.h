// Font matching and glyph rendering behind the drawing layer's fonts:
// fontconfig + FreeType on linux (freetype/), GDI on Windows (windows/).
// Instances are cached process-wide; every call is safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fu::gdi {

struct FontRequest {
  std::string face;  // UTF-8 family name as given; empty = the default sans face
  int height = 0;    // negative: em height, positive: cell height, 0: 16-pixel cell
  int weight = 400;  // 1..1000, OpenType/Windows scale
  bool italic = false;
  bool antialias = true;
};

struct FontMetrics {
  int ascent = 0;
  int descent = 0;
  int height = 0;  // ascent + descent: the line height
  int internalLeading = 0;
  int avgCharWidth = 0;
  int maxCharWidth = 0;
  int underlinePosition = 0;   // pixels below the baseline of the line's top edge
  int underlineThickness = 1;
  int strikeoutPosition = 0;   // pixels above the baseline
  int weight = 400;            // of the matched face (after synthesis)
};

// A rendered glyph: an 8-bit coverage bitmap placed relative to the pen
// position on the baseline.
struct Glyph {
  int advance = 0;
  int left = 0;  // from the pen to the bitmap's left edge
  int top = 0;   // from the baseline up to the bitmap's top edge
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> coverage;  // width * height
  bool missing = false;  // no face of the fallback list has the character (drawn as .notdef)
  int face = -1;         // index of the face in the instance's list that drew it
};

class FontInstance {
 public:
  ~FontInstance();
  FontInstance(const FontInstance&) = delete;
  FontInstance& operator=(const FontInstance&) = delete;

  const FontMetrics& metrics() const { return metrics_; }
  const std::string& file() const { return file_; }
  const std::string& family() const { return family_; }

  // Fills out[i] with the glyph of text[i]. The pointers stay valid as long
  // as the instance lives.
  void GetGlyphs(const char32_t* text, std::size_t count, const Glyph** out);
  // The file of the face that draws a character ("" when none has it).
  std::string FileForChar(char32_t c);

  struct Impl;

 private:
  friend std::shared_ptr<FontInstance> AcquireFont(const FontRequest& request);
  FontInstance() = default;
  std::unique_ptr<Impl> impl_;
  FontMetrics metrics_;
  std::string file_;
  std::string family_;
};

// The instance for a request (shared with earlier equal requests), or
// nullptr when no scalable font is installed at all.
// A face that is not installed is never matched thinner than regular (400):
// a light weight of a face that is there is a design choice, a light
// weight of a stranger face only makes the text faint.
std::shared_ptr<FontInstance> AcquireFont(const FontRequest& request);

// A face the program carries (TrueType or OpenType bytes that stay valid for
// the process's life) that stands in for the face `standsFor` (UTF-8) when
// that face is not installed. Characters the carried face lacks still come
// from the system's fallback faces. Instances acquired before the call keep
// their faces. False when the bytes are not a usable face.
bool AddStandInFace(const std::string& standsFor, const void* data, std::size_t size);

}  // namespace fu::gdi
