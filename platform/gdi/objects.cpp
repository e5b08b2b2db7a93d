// Handle table, rectangles, surfaces, device contexts and object selection.
#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "gdi/gdi_objects.h"

namespace fu {

// ---------------------------------------------------------------- rectangles

BOOL SetRect(RECT* r, int left, int top, int right, int bottom) {
  if (!r) return FALSE;
  *r = RECT{left, top, right, bottom};
  return TRUE;
}
BOOL SetRectEmpty(RECT* r) { return SetRect(r, 0, 0, 0, 0); }
BOOL CopyRect(RECT* dst, const RECT* src) {
  if (!dst || !src) return FALSE;
  *dst = *src;
  return TRUE;
}
// A null rectangle and one with swapped edges count as empty too, which lets callers test once for
// all unusable rectangles.
BOOL IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
BOOL EqualRect(const RECT* a, const RECT* b) {
  if (!a || !b) return FALSE;
  return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
BOOL PtInRect(const RECT* r, POINT p) {
  if (!r) return FALSE;
  // Rectangles are half-open: {0, 0, 10, 10} holds (9, 9) but not (10, 10). The fill loops below
  // rely on the same rule.
  return p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
BOOL OffsetRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return TRUE;
}
BOOL InflateRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE;
  r->left -= dx;
  r->right += dx;
  r->top -= dy;
  r->bottom += dy;
  return TRUE;
}
BOOL IntersectRect(RECT* dst, const RECT* a, const RECT* b) {
  if (!dst || !a || !b) return FALSE;
  // Computed into a local first, so `dst` may be the same rectangle as `a` or `b`. Without an
  // overlap `dst` becomes all zeros rather than keeping inverted edges.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    SetRectEmpty(dst);
    return FALSE;
  }
  *dst = r;
  return TRUE;
}
BOOL UnionRect(RECT* dst, const RECT* a, const RECT* b) {
  if (!dst || !a || !b) return FALSE;
  // An empty rectangle adds nothing to the union, wherever it lies: {0, 0, 10, 10} with {50, 50,
  // 50, 50} stays {0, 0, 10, 10}.
  bool ea = IsRectEmpty(a), eb = IsRectEmpty(b);
  if (ea && eb) {
    SetRectEmpty(dst);
    return FALSE;
  }
  if (ea) {
    *dst = *b;
  } else if (eb) {
    *dst = *a;
  } else {
    *dst = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
  }
  return TRUE;
}

// ---------------------------------------------------------------- surfaces

bool Surface::SizeAllowed(int w, int h) {
  // The sign and side limits are tested first, so negative values never reach the unsigned
  // multiplication.
  return w >= 0 && h >= 0 && w <= kMaxSurfaceDimension && h <= kMaxSurfaceDimension &&
         static_cast<std::size_t>(w) * static_cast<std::size_t>(h) <= kMaxSurfacePixels;
}

Surface::Surface(int width, int height, Pixel fill) {
  // A refused size makes no buffer and reports no error; callers find out through empty(), as
  // DecodePng does.
  if (!SizeAllowed(width, height) || width == 0 || height == 0) return;
  width_ = width;
  height_ = height;
  pixels_ = new Pixels;
  pixels_->values.assign(static_cast<std::size_t>(width) * height, fill);
}

Pixel Surface::at(int x, int y) const {
  // Outside the surface the answer is 0, the same value a black pixel can have, so a caller that
  // must tell them apart checks the bounds itself (GetPixel clips first).
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return row(y)[x];
}

void Surface::set(int x, int y, Pixel p) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  row(y)[x] = p;
}

void Surface::Fill(Pixel p) {
  if (pixels_ == nullptr) return;
  // Other surfaces may refer to the same pixels. Writing into them here would change those
  // pictures too, so this surface moves to a fresh buffer and the others keep the old one.
  if (pixels_->surfaces.load(std::memory_order_acquire) > 1) {
    // Shared: new pixels, nothing to copy.
    auto* filled = new Pixels;
    filled->values.assign(pixels_->values.size(), p);
    Replace(filled);
    return;
  }
  Own();
  std::fill(pixels_->values.begin(), pixels_->values.end(), p);
}

// A refused size returns false and changes nothing. Zero on either side is allowed and drops the
// pixels.
bool Surface::Resize(int width, int height, Pixel fill) {
  if (!SizeAllowed(width, height)) return false;
  if (width == 0 || height == 0) {
    width_ = height_ = 0;
    Replace(nullptr);
    return true;
  }
  // The same size (a window moved): the picture stays as it is, and no new
  // buffer is made and filled.
  if (width == width_ && height == height_) return true;
  auto* next = new Pixels;
  next->values.assign(static_cast<std::size_t>(width) * height, fill);
  // Reading through a const reference picks the const row(), the one meant for reading pixels that
  // may be shared.
  const Surface& old = *this;
  // Only the common top-left part is carried over; the rest keeps `fill`. Going from 4x4 to 6x2
  // copies 4 pixels in each of 2 rows and leaves columns 4 and 5 filled.
  int cw = std::min(width, width_), ch = std::min(height, height_);
  for (int y = 0; y < ch; ++y) std::copy_n(old.row(y), cw, next->values.data() + static_cast<std::size_t>(y) * width);
  // The old rows must be copied before this, and width_ and height_ change only afterwards,
  // because the copy loop still reads the old picture by its old size.
  Replace(next);
  width_ = width;
  height_ = height;
  return true;
}

// Gives this surface pixels of its own before a write. A copy made earlier by PrepareCopy is taken
// if there is one; otherwise the pixels are copied here.
void Surface::OwnSlow() {
  std::vector<Pixel> ahead;
  {
    std::lock_guard<std::mutex> g(pixels_->mutex);
    // Taking the copy and clearing the flag happen under one lock, so two surfaces sharing these
    // pixels cannot both take the same copy.
    ahead.swap(pixels_->copy);
    pixels_->hasCopy.store(false, std::memory_order_relaxed);
  }
  // Pixels of this surface alone: written where they are (a copy made
  // ahead of them would no longer be one).
  if (pixels_->surfaces.load(std::memory_order_acquire) == 1) return;
  auto* own = new Pixels;
  // With no prepared copy `ahead` is empty, its size differs, and the pixels are copied now.
  if (ahead.size() == pixels_->values.size()) {
    own->values = std::move(ahead);
  } else {
    own->values = pixels_->values;
  }
  Replace(own);
}

// Does the costly part of OwnSlow in advance: the copy waits beside the shared pixels until a
// surface needs its own. It is const because the visible picture does not change.
void Surface::PrepareCopy() const {
  if (pixels_ == nullptr) return;
  {
    std::lock_guard<std::mutex> g(pixels_->mutex);
    if (pixels_->hasCopy.load(std::memory_order_relaxed)) return;
  }
  std::vector<Pixel> copy(pixels_->values);  // made outside the lock
  std::lock_guard<std::mutex> g(pixels_->mutex);
  // Checked again because another thread may have stored its copy while this one was being made;
  // the later one is then thrown away.
  if (pixels_->hasCopy.load(std::memory_order_relaxed)) return;
  pixels_->copy.swap(copy);
  pixels_->hasCopy.store(true, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- handle table

namespace gdi {
namespace {

std::mutex& TableLock() {
  static std::mutex m;
  return m;
}
std::unordered_map<const void*, std::unique_ptr<Object>>& Table() {
  // Allocated once and never destroyed, so objects still registered are not torn down with the
  // other statics at exit.
  static auto* t = new std::unordered_map<const void*, std::unique_ptr<Object>>();
  return *t;
}

// The caller must hold TableLock(). The mutex is not recursive, so locking here as well would hang
// callers such as SelectObject.
Object* FindLocked(const void* handle) {
  if (!handle) return nullptr;
  auto& t = Table();
  auto it = t.find(handle);
  return it == t.end() ? nullptr : it->second.get();
}

template <typename T>
T* FindKind(const void* handle, Kind kind) {
  std::lock_guard lock(TableLock());
  Object* o = FindLocked(handle);
  // The kind is tested before the cast, so a font handle passed where a brush is expected gives
  // nullptr, not a wrongly typed object.
  return o && o->kind == kind ? static_cast<T*>(o) : nullptr;
}

BrushObject* MakeStockBrush(COLORREF c, bool hollow) {
  auto b = std::make_unique<BrushObject>();
  b->color = c;
  b->hollow = hollow;
  // Marked before Register, so the object is never in the table as one that DeleteObject would
  // remove.
  b->stock = true;
  return static_cast<BrushObject*>(Register(std::move(b)));
}

}  // namespace

void* Register(std::unique_ptr<Object> object) {
  std::lock_guard lock(TableLock());
  // The handle is the object's own address, which is unique while the object lives. It is read
  // before the pointer is moved into the table.
  Object* raw = object.get();
  Table().emplace(raw, std::move(object));
  return raw;
}

Object* Find(const void* handle) {
  std::lock_guard lock(TableLock());
  return FindLocked(handle);
}
BitmapObject* FindBitmap(const void* h) { return FindKind<BitmapObject>(h, Kind::kBitmap); }
FontObject* FindFont(const void* h) { return FindKind<FontObject>(h, Kind::kFont); }
BrushObject* FindBrush(const void* h) { return FindKind<BrushObject>(h, Kind::kBrush); }
DcObject* FindDc(const void* h) { return FindKind<DcObject>(h, Kind::kDc); }

BitmapObject* StockBitmap() {
  // Made once, at the first call. TargetOf treats this bitmap as no drawing target, so a fresh
  // memory DC draws nothing until a real bitmap is selected.
  static BitmapObject* stock = [] {
    auto b = std::make_unique<BitmapObject>();
    b->surface = Surface(1, 1, 0);
    b->stock = true;
    return static_cast<BitmapObject*>(Register(std::move(b)));
  }();
  return stock;
}

// The first call registers all six brushes, whichever is asked for. Register takes the table lock,
// so this must not be called with that lock held.
BrushObject* StockBrush(int which) {
  static BrushObject* white = MakeStockBrush(RGB(255, 255, 255), false);
  static BrushObject* ltgray = MakeStockBrush(RGB(192, 192, 192), false);
  static BrushObject* gray = MakeStockBrush(RGB(128, 128, 128), false);
  static BrushObject* dkgray = MakeStockBrush(RGB(64, 64, 64), false);
  static BrushObject* black = MakeStockBrush(RGB(0, 0, 0), false);
  static BrushObject* hollow = MakeStockBrush(0, true);
  switch (which) {
    case WHITE_BRUSH: return white;
    case LTGRAY_BRUSH: return ltgray;
    case GRAY_BRUSH: return gray;
    case DKGRAY_BRUSH: return dkgray;
    case BLACK_BRUSH: return black;
    case NULL_BRUSH: return hollow;
    default: return nullptr;
  }
}

Target TargetOf(DcObject* dc) {
  Target t;
  if (!dc) return t;
  t.scale = dc->scale;
  if (dc->memory) {
    // No surface, but t.scale already holds the DC's scale, which TextOutW still uses to look up
    // the font.
    if (!dc->bitmap || dc->bitmap->stock) return t;
    t.surface = &dc->bitmap->surface;
    // A memory DC draws at the scale of its bitmap, with no offset and the whole surface as its
    // limit.
    t.scale = dc->bitmap->scale;
    t.limit = RECT{0, 0, t.surface->width(), t.surface->height()};
    return t;
  }
  if (!dc->surface) return t;
  t.surface = dc->surface;
  t.ox = dc->origin.x;
  t.oy = dc->origin.y;
  RECT all{0, 0, t.surface->width(), t.surface->height()};
  if (dc->clipped) {
    // Cutting the clip to the surface keeps the limit inside it, so drawing code can write rows
    // without further bounds checks. With no overlap the limit is empty and the target tests
    // false.
    IntersectRect(&t.limit, &all, &dc->clip);
  } else {
    t.limit = all;
  }
  return t;
}

bool ClipToTarget(const Target& t, RECT r, RECT* out) {
  // Scales first and adds the origin afterwards, since the origin is already in surface pixels. At
  // scale 2 with origin x 10, the unit from 3 to 4 becomes 6 to 8 and then 16 to 18. Products are
  // clamped to the LONG range.
  if (t.scale != 1) {
    auto times = [&](LONG v) {
      return static_cast<LONG>(std::clamp<long long>(static_cast<long long>(v) * t.scale, INT32_MIN, INT32_MAX));
    };
    r = RECT{times(r.left), times(r.top), times(r.right), times(r.bottom)};
  }
  return ClipScaledToTarget(t, r, out);
}

bool ClipScaledToTarget(const Target& t, RECT r, RECT* out) {
  if (!t) return false;
  // Work in 64 bits: callers pass any int.
  long long l = static_cast<long long>(r.left) + t.ox, tp = static_cast<long long>(r.top) + t.oy;
  long long rt = static_cast<long long>(r.right) + t.ox, b = static_cast<long long>(r.bottom) + t.oy;
  // After the clamping every edge lies within the limit, so the casts back to LONG lose nothing.
  // When nothing is left `out` is not written.
  l = std::max<long long>(l, t.limit.left);
  tp = std::max<long long>(tp, t.limit.top);
  rt = std::min<long long>(rt, t.limit.right);
  b = std::min<long long>(b, t.limit.bottom);
  if (rt <= l || b <= tp) return false;
  *out = RECT{static_cast<LONG>(l), static_cast<LONG>(tp), static_cast<LONG>(rt), static_cast<LONG>(b)};
  return true;
}

}  // namespace gdi

using namespace gdi;

// ---------------------------------------------------------------- objects

// GetObjectType and GetObjectW read under the table lock: another thread
// may delete the object at the same time (the skin reloads its background
// from the transfer worker while the UI thread asks for sizes).
DWORD GetObjectType(HGDIOBJ object) {
  std::lock_guard lock(TableLock());
  Object* o = FindLocked(object);
  if (!o) return 0;
  switch (o->kind) {
    case Kind::kBitmap: return OBJ_BITMAP;
    case Kind::kFont: return OBJ_FONT;
    case Kind::kBrush: return OBJ_BRUSH;
    // Both sorts of DC share one kind; the `memory` flag tells them apart.
    case Kind::kDc: return static_cast<DcObject*>(o)->memory ? OBJ_MEMDC : OBJ_DC;
  }
  return 0;
}

HGDIOBJ GetStockObject(int which) {
  if (which == SYSTEM_FONT || which == DEFAULT_GUI_FONT) return StockFont(which);
  // A number that names no brush either ends in StockBrush's default and gives nullptr.
  return StockBrush(which);
}

BOOL DeleteObject(HGDIOBJ object) {
  // Declared outside the locked block, so the object, with its pixels or font, is destroyed after
  // the lock is released.
  std::unique_ptr<Object> doomed;
  {
    std::lock_guard lock(TableLock());
    auto& t = Table();
    auto it = t.find(object);
    // Device contexts are refused because they hold counts on their selected objects, which only
    // DeleteDC gives back.
    if (it == t.end() || it->second->kind == Kind::kDc) return FALSE;
    // Deleting a stock object reports success but keeps it, as other contexts may refer to it
    // without being counted.
    if (it->second->stock) return TRUE;
    // An object still selected somewhere stays, since that DC holds a plain pointer to it. The
    // caller must select something else or delete the DC first.
    if (it->second->selections > 0) return FALSE;
    doomed = std::move(it->second);
    t.erase(it);
  }
  return TRUE;
}

int GetObjectW(HGDIOBJ object, int cb, void* buffer) {
  std::lock_guard lock(TableLock());
  Object* o = FindLocked(object);
  if (!o) return 0;
  if (o->kind == Kind::kBitmap) {
    // With a null buffer the answer is the size needed; a buffer that is too small gets nothing
    // and returns 0. Fonts follow the same rule, while brushes and device contexts return 0.
    if (!buffer) return sizeof(BITMAP);
    if (cb < static_cast<int>(sizeof(BITMAP))) return 0;
    auto* b = static_cast<BitmapObject*>(o);
    BITMAP bm{};
    // Its size in the units it was made with. No pointer to its pixels: a
    // question about its size is no write to pixels it may share.
    bm.bmWidth = b->surface.width() / b->scale;
    bm.bmHeight = b->surface.height() / b->scale;
    // Four bytes for each 32-bit pixel, counted in units like the width: a 20 pixel wide surface
    // at scale 2 reports a width of 10 and 40 bytes a row.
    bm.bmWidthBytes = bm.bmWidth * 4;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = 32;
    bm.bmBits = nullptr;
    *static_cast<BITMAP*>(buffer) = bm;
    return sizeof(BITMAP);
  }
  if (o->kind == Kind::kFont) {
    if (!buffer) return sizeof(LOGFONTW);
    if (cb < static_cast<int>(sizeof(LOGFONTW))) return 0;
    *static_cast<LOGFONTW*>(buffer) = static_cast<FontObject*>(o)->logfont;
    return sizeof(LOGFONTW);
  }
  return 0;
}

HBITMAP CreateCompatibleBitmap(HDC h, int width, int height) {
  // At the DC's scale: what is drawn into it keeps the DC's sharpness.
  DcObject* dc = FindDc(h);
  const int scale = dc != nullptr ? dc->scale : 1;
  // Dividing the limit by the scale, rather than multiplying the size, keeps `width * scale` below
  // from overflowing an int. A 100 by 50 bitmap at scale 2 gets 200 by 100 pixels.
  if (width <= 0 || height <= 0 || width > kMaxSurfaceDimension / scale || height > kMaxSurfaceDimension / scale ||
      static_cast<std::size_t>(width) * height * scale * scale > kMaxSurfacePixels) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = std::make_unique<BitmapObject>();
  b->surface = Surface(width * scale, height * scale, 0);
  b->scale = scale;
  return static_cast<HBITMAP>(Register(std::move(b)));
}

Surface* GetBitmapSurface(HBITMAP bitmap) {
  BitmapObject* b = FindBitmap(bitmap);
  // The surface is part of the bitmap object, so the pointer is good only until the bitmap is
  // deleted.
  return b ? &b->surface : nullptr;
}

bool SaveBitmapAsPng(HBITMAP bitmap, const std::string& path) {
  Surface* s = GetBitmapSurface(bitmap);
  return s && SaveSurfaceAsPng(*s, path);
}

// ---------------------------------------------------------------- device contexts

namespace {
HDC NewDc(bool memory) {
  auto dc = std::make_unique<DcObject>();
  dc->memory = memory;
  // Stock objects are selected without raising their counts. SelectObject and DeleteDC skip them
  // in the same way, which keeps the counts balanced.
  dc->font = StockFont(SYSTEM_FONT);
  dc->brush = StockBrush(WHITE_BRUSH);
  dc->bitmap = StockBitmap();
  return static_cast<HDC>(Register(std::move(dc)));
}
}  // namespace

// The DC stores the surface pointer without owning it, so the surface must outlive the DC.
// `origin` and `clip` are in surface pixels and are not multiplied by `scale`, which must be at
// least 1 because sizes are divided by it later.
HDC CreateSurfaceDC(Surface* surface, POINT origin, const RECT* clip, int scale) {
  if (!surface || scale < 1) return nullptr;
  HDC h = NewDc(false);
  DcObject* dc = FindDc(h);
  dc->scale = scale;
  dc->surface = surface;
  dc->origin = origin;
  dc->clipped = clip != nullptr;
  if (clip) dc->clip = *clip;
  return h;
}

BOOL GetSurfaceDCPlacement(HDC h, POINT* origin, RECT* clip) {
  DcObject* dc = FindDc(h);
  if (!dc || dc->memory) return FALSE;
  if (origin) *origin = dc->origin;
  // An unclipped DC reports the whole surface, so the result alone does not show whether a clip
  // was set.
  if (clip) *clip = dc->clipped ? dc->clip : RECT{0, 0, dc->surface->width(), dc->surface->height()};
  return TRUE;
}

BOOL SetSurfaceDCPlacement(HDC h, POINT origin, const RECT* clip) {
  DcObject* dc = FindDc(h);
  if (!dc || dc->memory) return FALSE;
  dc->origin = origin;
  // A null clip removes the earlier one. The scale and the selected objects stay as they are.
  dc->clipped = clip != nullptr;
  if (clip) dc->clip = *clip;
  return TRUE;
}

Surface* GetDCSurface(HDC h) { return TargetOf(FindDc(h)).surface; }

// Only the scale is taken over from `h`; colours, font and brush start at their defaults. An
// unknown handle means scale 1.
HDC CreateCompatibleDC(HDC h) {
  DcObject* like = FindDc(h);
  const int scale = like != nullptr ? like->scale : 1;
  HDC made = NewDc(true);
  if (DcObject* dc = FindDc(made)) dc->scale = scale;
  return made;
}

namespace {
// Brings a bitmap to a larger scale, each pixel becoming a square of them.
void Rescale(BitmapObject* b, int scale) {
  if (b->scale >= scale) return;
  // The caller must pass a multiple of the bitmap's scale, since this division drops a remainder.
  const int factor = scale / b->scale;
  const Surface& in = b->surface;
  Surface out(in.width() * factor, in.height() * factor, 0);
  for (int y = 0; y < out.height(); ++y) {
    const Pixel* src = in.row(y / factor);
    Pixel* dst = out.row(y);
    // With a factor of 2, destination columns 0 and 1 read source column 0, and columns 2 and 3
    // read column 1. Rows are repeated the same way.
    for (int x = 0; x < out.width(); ++x) dst[x] = src[x / factor];
  }
  b->surface = std::move(out);
  b->scale = scale;
}
}  // namespace

BOOL DeleteDC(HDC h) {
  std::unique_ptr<Object> doomed;
  {
    std::lock_guard lock(TableLock());
    auto& t = Table();
    auto it = t.find(h);
    if (it == t.end() || it->second->kind != Kind::kDc) return FALSE;
    auto* dc = static_cast<DcObject*>(it->second.get());
    // Gives back the counts taken in SelectObject; without this, DeleteObject would refuse these
    // objects for good.
    for (Object* o : {static_cast<Object*>(dc->bitmap), static_cast<Object*>(dc->font),
                      static_cast<Object*>(dc->brush)}) {
      if (o && !o->stock) --o->selections;
    }
    doomed = std::move(it->second);
    t.erase(it);
  }
  return TRUE;
}

HGDIOBJ SelectObject(HDC h, HGDIOBJ object) {
  // Held to the end, so the check that no other DC has the bitmap and the change of the counts are
  // one step.
  std::lock_guard lock(TableLock());
  Object* d = FindLocked(h);
  Object* o = FindLocked(object);
  if (!d || d->kind != Kind::kDc || !o) return nullptr;
  auto* dc = static_cast<DcObject*>(d);
  auto swap = [&](auto*& slot) -> HGDIOBJ {
    using T = std::remove_reference_t<decltype(*slot)>;
    Object* prev = slot;
    // Selecting the current object again must leave the counts alone; it still returns the object
    // as the previous one.
    if (prev == o) return prev;
    // The count drops for the object leaving the slot and rises for the one entering, so it equals
    // the number of contexts holding the object.
    if (prev && !prev->stock) --prev->selections;
    slot = static_cast<T*>(o);
    if (!o->stock) ++o->selections;
    return prev;
  };
  switch (o->kind) {
    case Kind::kBitmap:
      if (!dc->memory) return nullptr;
      // One DC at a time may draw into a bitmap.
      if (!o->stock && o->selections > 0 && dc->bitmap != o) return nullptr;
      // A bitmap drawn into at a larger scale than its own (a skin bitmap
      // under a window's text at 2x) takes that scale, so what is drawn
      // on it stays sharp; a DC takes a larger scale of its bitmap.
      if (!o->stock) {
        auto* b = static_cast<BitmapObject*>(o);
        // A DC at 2 with a bitmap at 1 enlarges the bitmap to 2. A DC at 3 with a bitmap at 2
        // cannot do so evenly, so the bitmap stays and the DC goes down to 2 below.
        if (b->scale < dc->scale && dc->scale % b->scale == 0) Rescale(b, dc->scale);
        dc->scale = b->scale;
      }
      // For the stock bitmap the block above is skipped, so the DC keeps the scale of its last
      // real bitmap.
      return swap(dc->bitmap);
    case Kind::kFont: return swap(dc->font);
    case Kind::kBrush: return swap(dc->brush);
    case Kind::kDc: return nullptr;
  }
  return nullptr;
}

HGDIOBJ GetCurrentObject(HDC h, UINT type) {
  DcObject* dc = FindDc(h);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_BITMAP: return dc->bitmap;
    case OBJ_FONT: return dc->font;
    case OBJ_BRUSH: return dc->brush;
    default: return nullptr;
  }
}

COLORREF SetTextColor(HDC h, COLORREF c) {
  DcObject* dc = FindDc(h);
  if (!dc) return CLR_INVALID;
  // Returns the previous colour. The mask clears the top byte, so a stored colour can never be
  // mistaken for CLR_INVALID.
  return std::exchange(dc->textColor, c & 0xFFFFFF);
}
COLORREF GetTextColor(HDC h) {
  DcObject* dc = FindDc(h);
  return dc ? dc->textColor : CLR_INVALID;
}
COLORREF SetBkColor(HDC h, COLORREF c) {
  DcObject* dc = FindDc(h);
  if (!dc) return CLR_INVALID;
  return std::exchange(dc->bkColor, c & 0xFFFFFF);
}
COLORREF GetBkColor(HDC h) {
  DcObject* dc = FindDc(h);
  return dc ? dc->bkColor : CLR_INVALID;
}
int SetBkMode(HDC h, int mode) {
  DcObject* dc = FindDc(h);
  // 0 is not a valid mode, so it can serve as the failure result; any other unknown mode is
  // refused and the old one stays.
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  return std::exchange(dc->bkMode, mode);
}
int GetBkMode(HDC h) {
  DcObject* dc = FindDc(h);
  return dc ? dc->bkMode : 0;
}
int SetTextCharacterExtra(HDC h, int extra) {
  DcObject* dc = FindDc(h);
  // Any ordinary spacing, including 0 and negative values, is a possible old setting, so failure
  // is reported with the lowest int. The spacing is kept in units and multiplied by the scale when
  // text is measured or drawn.
  if (!dc) return static_cast<int>(0x80000000u);
  return std::exchange(dc->charExtra, extra);
}
int GetTextCharacterExtra(HDC h) {
  DcObject* dc = FindDc(h);
  return dc ? dc->charExtra : static_cast<int>(0x80000000u);
}

COLORREF GetPixel(HDC h, int x, int y) {
  Target t = TargetOf(FindDc(h));
  RECT r;
  if (!ClipToTarget(t, RECT{x, y, x + 1, y + 1}, &r)) return CLR_INVALID;
  // At a scale above 1 a unit covers a square of pixels; the top-left one that survives clipping
  // is reported.
  return ColorFromPixel(t.surface->at(r.left, r.top));
}

COLORREF SetPixel(HDC h, int x, int y, COLORREF c) {
  Target t = TargetOf(FindDc(h));
  RECT r;
  if (!ClipToTarget(t, RECT{x, y, x + 1, y + 1}, &r)) return CLR_INVALID;
  // Fills the whole square of the unit: at scale 2, with no offset, x = 3 writes columns 6 and 7.
  // Parts outside the clip are left out.
  for (int yy = r.top; yy < r.bottom; ++yy) {
    for (int xx = r.left; xx < r.right; ++xx) t.surface->set(xx, yy, PixelFromColor(c));
  }
  return c & 0xFFFFFF;
}

// ---------------------------------------------------------------- brushes

HBRUSH CreateSolidBrush(COLORREF color) {
  auto b = std::make_unique<BrushObject>();
  b->color = color & 0xFFFFFF;
  return static_cast<HBRUSH>(Register(std::move(b)));
}

namespace {
void FillSurfaceRect(const Target& t, RECT dcRect, Pixel p) {
  RECT r;
  if (!ClipToTarget(t, dcRect, &r)) return;
  for (int y = r.top; y < r.bottom; ++y) std::fill(t.surface->row(y) + r.left, t.surface->row(y) + r.right, p);
}
}  // namespace

int FillRect(HDC h, const RECT* rect, HBRUSH brush) {
  DcObject* dc = FindDc(h);
  BrushObject* b = FindBrush(brush);
  if (!dc || !b || !rect) return 0;
  // A hollow brush paints nothing, yet the call succeeds. The result is also 1 when clipping
  // leaves nothing to paint.
  if (!b->hollow) FillSurfaceRect(TargetOf(dc), *rect, PixelFromColor(b->color));
  return 1;
}

int FrameRect(HDC h, const RECT* rect, HBRUSH brush) {
  DcObject* dc = FindDc(h);
  BrushObject* b = FindBrush(brush);
  if (!dc || !b || !rect) return 0;
  if (b->hollow || IsRectEmpty(rect)) return 1;
  Target t = TargetOf(dc);
  Pixel p = PixelFromColor(b->color);
  const RECT& r = *rect;
  // Four strips, each one unit thick and inside the rectangle: {0, 0, 10, 5} gets its bottom strip
  // from y 4 to 5 and its right strip from x 9 to 10. Each is scaled on its own, so at scale 2 the
  // frame is two pixels thick.
  FillSurfaceRect(t, RECT{r.left, r.top, r.right, r.top + 1}, p);
  FillSurfaceRect(t, RECT{r.left, r.bottom - 1, r.right, r.bottom}, p);
  FillSurfaceRect(t, RECT{r.left, r.top, r.left + 1, r.bottom}, p);
  FillSurfaceRect(t, RECT{r.right - 1, r.top, r.right, r.bottom}, p);
  return 1;
}

}  // namespace fu
