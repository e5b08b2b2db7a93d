// Objects behind the drawing handles, and the table that validates them.
#pragma once

#include <memory>
#include <mutex>

#include "platform/gdi.h"

namespace fu::gdi {

class FontInstance;

enum class Kind { kBitmap, kFont, kBrush, kDc };

struct DcObject;

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  bool stock = false;
  int selections = 0;  // device contexts holding it (guarded by the table lock)
};

struct BitmapObject : Object {
  BitmapObject() : Object(Kind::kBitmap) {}
  Surface surface;  // scale x scale pixels per unit of its size
  int scale = 1;
};

struct FontObject : Object {
  FontObject() : Object(Kind::kFont) {}
  LOGFONTW logfont{};
  std::once_flag resolved;
  std::shared_ptr<FontInstance> instance;  // resolved at first use (InstanceOf), shared through the cache
};

struct BrushObject : Object {
  BrushObject() : Object(Kind::kBrush) {}
  COLORREF color = 0;
  bool hollow = false;
};

struct DcObject : Object {
  DcObject() : Object(Kind::kDc) {}
  bool memory = true;
  // Pixels per unit of the DC's coordinates (a window's scale; a memory DC
  // takes it from the DC it was made compatible with).
  int scale = 1;
  // Surface DCs: where they draw (origin and clip in surface pixels).
  Surface* surface = nullptr;
  POINT origin{0, 0};
  bool clipped = false;
  RECT clip{0, 0, 0, 0};
  // Selected objects (never null: stock objects at first).
  BitmapObject* bitmap = nullptr;
  FontObject* font = nullptr;
  BrushObject* brush = nullptr;
  COLORREF textColor = RGB(0, 0, 0);
  COLORREF bkColor = RGB(255, 255, 255);
  int bkMode = OPAQUE;
  int charExtra = 0;
};

// Registers a new object and returns it as a handle.
void* Register(std::unique_ptr<Object> object);
// The live object of that kind behind a handle, or nullptr.
Object* Find(const void* handle);
BitmapObject* FindBitmap(const void* handle);
FontObject* FindFont(const void* handle);
BrushObject* FindBrush(const void* handle);
DcObject* FindDc(const void* handle);

FontObject* StockFont(int which);
// The matched font of a font object (resolved once, on first use); nullptr
// when no font can be found at all.
FontInstance* InstanceOf(FontObject* font);
BitmapObject* StockBitmap();

// What a DC may draw into: a surface, the DC's origin on it and the
// rectangle (surface coordinates, inside the surface) it may touch.
struct Target {
  Surface* surface = nullptr;
  int ox = 0;
  int oy = 0;
  int scale = 1;  // surface pixels per unit of the DC's coordinates
  RECT limit{0, 0, 0, 0};
  explicit operator bool() const { return surface != nullptr && !IsRectEmpty(&limit); }
};
Target TargetOf(DcObject* dc);

// Clips a rectangle in DC coordinates to the target; the result is in
// surface coordinates. False when nothing is left.
bool ClipToTarget(const Target& t, RECT dcRect, RECT* out);
// The same for a rectangle already in surface pixels relative to the DC's
// origin (scaled, not yet moved).
bool ClipScaledToTarget(const Target& t, RECT scaled, RECT* out);

// The font at `scale` times its height (scale 1: InstanceOf). The caller
// keeps the result while it uses the instance's glyphs.
std::shared_ptr<FontInstance> InstanceAtScale(FontObject* font, int scale);

inline Pixel Blend(Pixel dst, Pixel src, unsigned a) {
  if (a >= 255) return src;
  if (a == 0) return dst;
  auto ch = [&](int shift) {
    unsigned d = (dst >> shift) & 0xFF, s = (src >> shift) & 0xFF;
    return ((d * (255 - a) + s * a + 127) / 255) << shift;
  };
  return ch(16) | ch(8) | ch(0);
}

}  // namespace fu::gdi
