// .bmp decoding and LoadImageW / LoadBitmapW of "BITMAP" resources.
//
// Every read is checked against the data's size; dimensions are bounded by
// kMaxSurfaceDimension and kMaxSurfacePixels before anything is allocated.
// A resource's decoded pixels are kept for a while (DecodedCache) and each
// LoadImageW gives a bitmap of its own that shares them until it is drawn
// into (then it copies them, or takes the copy PrepareImageW made ahead).
#include <cstring>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include "common/resource_store.h"
#include "gdi/gdi_objects.h"
#include "platform/resources.h"

namespace fu {

using namespace gdi;

namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::size_t kFileHeaderSize = 14;

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Shift of the lowest set bit of an 8-bit-wide mask, -1 if the mask is not
// eight contiguous bits.
int MaskShift(std::uint32_t mask) {
  for (int s = 0; s <= 24; s += 8) {
    if (mask == (0xFFu << s)) return s;
  }
  return -1;
}

bool Decode(const std::uint8_t* data, std::size_t size, Surface* out) {
  // Optional file header: "BM", file size, reserved, offset of the pixels.
  std::size_t dib = 0;
  std::size_t pixelOffset = 0;
  bool haveOffset = false;
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
    if (size < kFileHeaderSize) return false;
    pixelOffset = U32(data + 10);
    haveOffset = true;
    dib = kFileHeaderSize;
  }
  if (size - dib < 40) return false;
  const std::uint8_t* h = data + dib;
  std::uint32_t headerSize = U32(h);
  if (headerSize < 40 || headerSize > size - dib) return false;
  std::int32_t width = static_cast<std::int32_t>(U32(h + 4));
  std::int32_t rawHeight = static_cast<std::int32_t>(U32(h + 8));
  std::uint16_t planes = U16(h + 12);
  std::uint16_t bpp = U16(h + 14);
  std::uint32_t compression = U32(h + 16);
  std::uint32_t colorsUsed = U32(h + 32);
  if (planes != 1 || width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) return false;
  const bool topDown = rawHeight < 0;
  const std::int64_t height = topDown ? -static_cast<std::int64_t>(rawHeight) : rawHeight;
  if (width > kMaxSurfaceDimension || height > kMaxSurfaceDimension ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxSurfacePixels) {
    return false;
  }

  // Masks of 32-bit BI_BITFIELDS: in the V4/V5 header or after the 40-byte one.
  int rs = 16, gs = 8, bs = 0;
  std::size_t afterHeader = dib + headerSize;
  if (compression == kBiBitfields) {
    if (bpp != 32) return false;
    const std::uint8_t* m;
    if (headerSize >= 52) {
      m = h + 40;
    } else {
      if (size - afterHeader < 12) return false;
      m = data + afterHeader;
      afterHeader += 12;
    }
    rs = MaskShift(U32(m));
    gs = MaskShift(U32(m + 4));
    bs = MaskShift(U32(m + 8));
    if (rs < 0 || gs < 0 || bs < 0) return false;
  } else if (compression != kBiRgb) {
    return false;  // RLE, JPEG, PNG inside a BMP: not supported
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return false;

  // Colour table of the palette formats.
  Pixel palette[256] = {};
  std::size_t paletteCount = 0;
  if (bpp <= 8) {
    std::size_t maxColors = std::size_t{1} << bpp;
    paletteCount = colorsUsed == 0 ? maxColors : colorsUsed;
    if (paletteCount > maxColors) return false;
    if (size - afterHeader < paletteCount * 4) return false;
    for (std::size_t i = 0; i < paletteCount; ++i) {
      const std::uint8_t* q = data + afterHeader + 4 * i;
      palette[i] = (static_cast<Pixel>(q[2]) << 16) | (static_cast<Pixel>(q[1]) << 8) | q[0];
    }
    afterHeader += paletteCount * 4;
  }
  if (!haveOffset) pixelOffset = afterHeader;
  if (pixelOffset < afterHeader && haveOffset) {
    // An offset that points into the headers is malformed.
    return false;
  }

  const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bpp + 31) / 32) * 4;
  const std::uint64_t need = stride * static_cast<std::uint64_t>(height);
  if (pixelOffset > size || size - pixelOffset < need) return false;

  Surface s(width, static_cast<int>(height));
  if (s.empty()) return false;
  for (std::int64_t row = 0; row < height; ++row) {
    const std::uint8_t* in = data + pixelOffset + stride * row;
    int y = static_cast<int>(topDown ? row : height - 1 - row);
    Pixel* o = s.row(y);
    for (int x = 0; x < width; ++x) {
      switch (bpp) {
        case 32: {
          std::uint32_t v = U32(in + 4 * x);
          o[x] = (((v >> rs) & 0xFF) << 16) | (((v >> gs) & 0xFF) << 8) | ((v >> bs) & 0xFF);
          break;
        }
        case 24: {
          const std::uint8_t* q = in + 3 * x;
          o[x] = (static_cast<Pixel>(q[2]) << 16) | (static_cast<Pixel>(q[1]) << 8) | q[0];
          break;
        }
        default: {
          unsigned perByte = 8 / bpp;
          unsigned byte = in[x / perByte];
          unsigned shift = 8 - bpp * (x % perByte + 1);
          unsigned index = (byte >> shift) & ((1u << bpp) - 1);
          // An index past the colour table reads as black.
          o[x] = index < paletteCount ? palette[index] : 0;
          break;
        }
      }
    }
  }
  *out = std::move(s);
  return true;
}

Surface Scale(const Surface& in, int cx, int cy) {
  Surface out(cx, cy);
  if (out.empty()) return out;
  for (int y = 0; y < cy; ++y) {
    int sy = static_cast<int>((2LL * y + 1) * in.height() / (2LL * cy));
    for (int x = 0; x < cx; ++x) {
      int sx = static_cast<int>((2LL * x + 1) * in.width() / (2LL * cx));
      out.row(y)[x] = in.row(sy)[sx];
    }
  }
  return out;
}

// Decoded resources by their bytes (a resource's bytes stay where they are
// while the store does not change), the most recently used first, up to
// kDecodedCacheBytes of pixels: room for a 500 x 353 background with the
// buttons and bars it is shown with, so that a screen's background is
// decoded once however often it is loaded, and only one is kept.
constexpr std::size_t kDecodedCacheBytes = 1u << 20;

struct DecodedCache {
  struct Entry {
    const void* bytes;
    DWORD size;
    std::shared_ptr<const Surface> pixels;
  };
  std::mutex mutex;
  std::uint64_t generation = 0;
  std::list<Entry> entries;  // most recently used first

  static std::size_t BytesOf(const Surface& s) {
    return static_cast<std::size_t>(s.width()) * static_cast<std::size_t>(s.height()) * sizeof(Pixel);
  }
  void ForgetIfStaleLocked() {
    if (generation == ResourceStoreGeneration()) return;
    entries.clear();
    generation = ResourceStoreGeneration();
  }
};

DecodedCache& Decoded() {
  static DecodedCache* cache = new DecodedCache();  // lives until the process ends
  return *cache;
}

// The pixels of a bitmap resource, decoded once while they stay in the
// cache; nullptr when the bytes are not a bitmap.
std::shared_ptr<const Surface> DecodeResource(const void* bytes, DWORD size) {
  DecodedCache& cache = Decoded();
  {
    std::lock_guard<std::mutex> g(cache.mutex);
    cache.ForgetIfStaleLocked();
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
      if (it->bytes == bytes && it->size == size) {
        cache.entries.splice(cache.entries.begin(), cache.entries, it);
        return it->pixels;
      }
    }
  }
  auto decoded = std::make_shared<Surface>();
  if (!Decode(static_cast<const std::uint8_t*>(bytes), size, decoded.get())) return nullptr;
  std::lock_guard<std::mutex> g(cache.mutex);
  cache.ForgetIfStaleLocked();
  std::size_t kept = DecodedCache::BytesOf(*decoded);
  if (kept > kDecodedCacheBytes) return decoded;
  cache.entries.push_front(DecodedCache::Entry{bytes, size, decoded});
  for (auto it = std::next(cache.entries.begin()); it != cache.entries.end();) {
    const std::size_t more = DecodedCache::BytesOf(*it->pixels);
    if (kept + more > kDecodedCacheBytes || (it->bytes == bytes && it->size == size)) {
      it = cache.entries.erase(it);
    } else {
      kept += more;
      ++it;
    }
  }
  return decoded;
}

}  // namespace

HBITMAP CreateBitmapFromBmp(const void* data, std::size_t size) {
  Surface s;
  if (!data || !Decode(static_cast<const std::uint8_t*>(data), size, &s)) {
    SetLastError(ERROR_BAD_FORMAT);
    return nullptr;
  }
  auto b = std::make_unique<BitmapObject>();
  b->surface = std::move(s);
  return static_cast<HBITMAP>(Register(std::move(b)));
}

namespace {

// A bitmap resource's decoded pixels (DecodeResource); nullptr, with the
// error set, when it is missing or is no bitmap.
std::shared_ptr<const Surface> DecodeBitmapResource(HINSTANCE module, LPCWSTR name) {
  HRSRC res = FindResourceW(module, name, RT_BITMAP);
  if (!res) return nullptr;  // FindResourceW set the error
  const DWORD size = SizeofResource(module, res);
  HGLOBAL g = LoadResource(module, res);
  const void* bytes = g ? LockResource(g) : nullptr;
  if (bytes == nullptr) return nullptr;
  std::shared_ptr<const Surface> decoded = DecodeResource(bytes, size);
  if (!decoded) SetLastError(ERROR_BAD_FORMAT);
  return decoded;
}

}  // namespace

HANDLE LoadImageW(HINSTANCE module, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
  if (type != IMAGE_BITMAP || (flags & LR_LOADFROMFILE) || cx < 0 || cy < 0) {
    SetLastError(type != IMAGE_BITMAP || (flags & LR_LOADFROMFILE) ? ERROR_NOT_SUPPORTED
                                                                    : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // LR_LOADMAP3DCOLORS and LR_LOADTRANSPARENT: no remapping (see gdi.h).
  const std::shared_ptr<const Surface> decoded = DecodeBitmapResource(module, name);
  if (!decoded) return nullptr;
  auto object = std::make_unique<BitmapObject>();
  object->surface = *decoded;
  HBITMAP bm = static_cast<HBITMAP>(Register(std::move(object)));
  if (!bm || (cx == 0 && cy == 0)) return bm;
  Surface* s = GetBitmapSurface(bm);
  int w = cx ? cx : s->width();
  int h = cy ? cy : s->height();
  if (w == s->width() && h == s->height()) return bm;
  Surface scaled = Scale(*s, w, h);
  if (scaled.empty()) {
    DeleteObject(bm);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  *s = std::move(scaled);
  return bm;
}

BOOL PrepareImageW(HINSTANCE module, LPCWSTR name) {
  const std::shared_ptr<const Surface> decoded = DecodeBitmapResource(module, name);
  if (!decoded) return FALSE;
  decoded->PrepareCopy();
  return TRUE;
}

HBITMAP LoadBitmapW(HINSTANCE module, LPCWSTR name) {
  return static_cast<HBITMAP>(LoadImageW(module, name, IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
}

}  // namespace fu
