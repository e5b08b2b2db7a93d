// Drawing (the GDI32/MSIMG32 part of the layer): rectangles, surfaces,
// bitmaps, device contexts, blits, brushes, fonts, text and PNG output.
//
// Pixels live in a Surface: 32 bits per pixel, 0x00RRGGBB (blue in the low
// byte, as XImage ZPixmap data on a little-endian machine), rows top-down
// without padding. A bitmap (HBITMAP) owns one Surface. A top-level window
// owns one Surface too; the window system gives each window a device
// context on it (CreateSurfaceDC) whose origin is the window's place in the
// surface and whose clip rectangle is the window's visible part, so child
// windows paint into their part of the parent's pixels.
//
// Handles are pointers to objects of this layer. Every call checks its
// handles: an unknown, deleted or wrong-kind handle makes the call fail
// (FALSE, nullptr, 0 or CLR_INVALID) instead of touching memory.
// Objects may be created and deleted from any thread; one device context
// (and the surface under it) is used by one thread at a time. Font faces
// and glyphs are cached process-wide behind a lock.
//
// Text: fonts are matched and their glyphs rendered by the system (fontconfig
// and FreeType on linux, GDI's font mapper and glyph bitmaps on Windows),
// anti-aliased, blended over the destination in the text colour; the layout
// is this layer's own on every system. Characters the chosen face lacks are
// drawn with the next face of a fallback list that has them (so Chinese
// text finds a CJK face).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32types.h"

namespace fu {

// ---------------------------------------------------------------- geometry

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
struct POINT {
  LONG x;
  LONG y;
};
struct SIZE {
  LONG cx;
  LONG cy;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;
using LPPOINT = POINT*;
using LPSIZE = SIZE*;

BOOL SetRect(RECT* rect, int left, int top, int right, int bottom);
BOOL SetRectEmpty(RECT* rect);
BOOL CopyRect(RECT* dst, const RECT* src);
// Empty: no width or no height (right <= left or bottom <= top).
BOOL IsRectEmpty(const RECT* rect);
BOOL EqualRect(const RECT* a, const RECT* b);
// Left and top edges are inside, right and bottom edges outside.
BOOL PtInRect(const RECT* rect, POINT point);
BOOL OffsetRect(RECT* rect, int dx, int dy);
BOOL InflateRect(RECT* rect, int dx, int dy);
// dst := a ∩ b; FALSE (and dst emptied) when they do not overlap.
BOOL IntersectRect(RECT* dst, const RECT* a, const RECT* b);
// dst := smallest rectangle holding both; empty inputs are ignored.
BOOL UnionRect(RECT* dst, const RECT* a, const RECT* b);

// ---------------------------------------------------------------- surfaces

using Pixel = std::uint32_t;  // 0x00RRGGBB

constexpr Pixel PixelFromColor(COLORREF c) {
  return (static_cast<Pixel>(GetRValue(c)) << 16) | (static_cast<Pixel>(GetGValue(c)) << 8) |
         static_cast<Pixel>(GetBValue(c));
}
constexpr COLORREF ColorFromPixel(Pixel p) {
  return RGB(static_cast<BYTE>(p >> 16), static_cast<BYTE>(p >> 8), static_cast<BYTE>(p));
}

// Largest width or height of a surface or bitmap, and largest pixel count.
constexpr int kMaxSurfaceDimension = 16384;
constexpr std::size_t kMaxSurfacePixels = std::size_t{64} * 1024 * 1024;

// A rectangle of pixels. Not synchronised: one thread draws at a time.
//
// Copies share their pixels until one of them is written (every non-const
// access below counts as a write): a bitmap loaded from a decoded resource
// and only ever drawn from costs no copy of its pixels. Copies sharing
// pixels may be used on different threads at once. A pointer taken for
// writing is for the writes at hand: a copy of the surface made later
// shares the pixels that pointer writes.
class Surface {
 public:
  Surface() = default;
  // An empty (0 x 0) surface when the size is negative or too large.
  Surface(int width, int height, Pixel fill = 0);
  Surface(const Surface& other) : width_(other.width_), height_(other.height_), pixels_(other.pixels_) {
    Retain(pixels_);
  }
  Surface(Surface&& other) noexcept
      : width_(std::exchange(other.width_, 0)),
        height_(std::exchange(other.height_, 0)),
        pixels_(std::exchange(other.pixels_, nullptr)) {}
  Surface& operator=(const Surface& other) {
    Retain(other.pixels_);
    Release(pixels_);
    width_ = other.width_;
    height_ = other.height_;
    pixels_ = other.pixels_;
    return *this;
  }
  Surface& operator=(Surface&& other) noexcept {
    if (this != &other) {
      Release(pixels_);
      width_ = std::exchange(other.width_, 0);
      height_ = std::exchange(other.height_, 0);
      pixels_ = std::exchange(other.pixels_, nullptr);
    }
    return *this;
  }
  ~Surface() { Release(pixels_); }

  // Whether a surface may have this size: not negative, each side at most
  // kMaxSurfaceDimension, at most kMaxSurfacePixels in all.
  static bool SizeAllowed(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return width_ == 0 || height_ == 0; }
  Pixel* data() {
    Own();
    return pixels_ ? pixels_->values.data() : nullptr;
  }
  const Pixel* data() const { return pixels_ ? pixels_->values.data() : nullptr; }
  Pixel* row(int y) { return data() + static_cast<std::size_t>(y) * width_; }
  const Pixel* row(int y) const { return data() + static_cast<std::size_t>(y) * width_; }

  // Pixel access with bounds checks: outside reads 0, outside writes nothing.
  Pixel at(int x, int y) const;
  void set(int x, int y, Pixel p);
  void Fill(Pixel p);
  // New size; the overlapping top-left part keeps its pixels, new pixels get
  // `fill`. False (and no change) when the size is negative or too large.
  bool Resize(int width, int height, Pixel fill = 0);

  // Makes now, from any thread, the copy of these pixels that the first
  // write to a surface sharing them takes (instead of copying them then).
  // For shared pixels that nobody writes, such as a decoded resource's.
  void PrepareCopy() const;

 private:
  struct Pixels {
    std::atomic<int> surfaces{1};  // the surfaces sharing them
    std::vector<Pixel> values;
    std::mutex mutex;  // guards `copy`
    std::vector<Pixel> copy;  // made ahead (PrepareCopy)
    std::atomic<bool> hasCopy{false};
  };
  static void Retain(Pixels* p) {
    if (p != nullptr) p->surfaces.fetch_add(1, std::memory_order_relaxed);
  }
  static void Release(Pixels* p) {
    if (p != nullptr && p->surfaces.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p;
  }
  // Before a write: pixels shared with another surface are copied (or the
  // copy made ahead is taken); a copy made ahead of pixels about to change
  // is dropped. (Acquire: what another surface did with these pixels
  // before it let them go comes before the write.)
  void Own() {
    if (pixels_ != nullptr && (pixels_->surfaces.load(std::memory_order_acquire) > 1 ||
                               pixels_->hasCopy.load(std::memory_order_relaxed))) {
      OwnSlow();
    }
  }
  void OwnSlow();
  void Replace(Pixels* fresh) {
    Release(pixels_);
    pixels_ = fresh;
  }

  int width_ = 0;
  int height_ = 0;
  Pixels* pixels_ = nullptr;
};

// ---------------------------------------------------------------- handles

using HGDIOBJ = void*;
struct HDC__;
using HDC = HDC__*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;
struct HFONT__;
using HFONT = HFONT__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;

constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
inline HGDIOBJ const HGDI_ERROR = reinterpret_cast<HGDIOBJ>(~std::uintptr_t{0});

// Object types (GetObjectType, GetCurrentObject).
constexpr UINT OBJ_BRUSH = 2;
constexpr UINT OBJ_DC = 3;
constexpr UINT OBJ_FONT = 6;
constexpr UINT OBJ_BITMAP = 7;
constexpr UINT OBJ_MEMDC = 10;
DWORD GetObjectType(HGDIOBJ object);

// Stock objects: never deleted (DeleteObject on them succeeds and does nothing).
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;
HGDIOBJ GetStockObject(int which);

// Deletes a bitmap, font or brush. Fails (FALSE, object kept) while the
// object is selected into a device context, as on Windows.
BOOL DeleteObject(HGDIOBJ object);

// BITMAP (for an HBITMAP, cb >= sizeof(BITMAP)) or LOGFONTW (for an HFONT,
// cb >= sizeof(LOGFONTW)). Returns the bytes written, 0 on failure. With
// buffer == nullptr returns the size needed.
int GetObjectW(HGDIOBJ object, int cb, void* buffer);

// ---------------------------------------------------------------- bitmaps

struct BITMAP {
  LONG bmType;        // 0
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;  // bmWidth * 4
  WORD bmPlanes;      // 1
  WORD bmBitsPixel;   // 32
  LPVOID bmBits;      // NULL, as for a device-dependent bitmap (GetBitmapSurface gives the pixels)
};

constexpr UINT IMAGE_BITMAP = 0;
constexpr UINT IMAGE_ICON = 1;
constexpr UINT IMAGE_CURSOR = 2;
constexpr UINT LR_DEFAULTCOLOR = 0x0000;
constexpr UINT LR_MONOCHROME = 0x0001;
constexpr UINT LR_LOADFROMFILE = 0x0010;
constexpr UINT LR_LOADTRANSPARENT = 0x0020;
constexpr UINT LR_DEFAULTSIZE = 0x0040;
constexpr UINT LR_LOADMAP3DCOLORS = 0x1000;
constexpr UINT LR_CREATEDIBSECTION = 0x2000;
constexpr UINT LR_SHARED = 0x8000;

// Loads a "BITMAP" resource (RT_BITMAP) of `module` by id (MAKEINTRESOURCEW)
// or name. The resource is a .bmp file (BITMAPFILEHEADER first) or a bare
// DIB (BITMAPINFOHEADER first). Accepted: 1, 4, 8, 24 and 32 bits per pixel,
// uncompressed (BI_RGB; 32-bit BI_BITFIELDS with 8-bit masks), bottom-up or
// top-down. Anything else - truncated data, a size above the limits, other
// depths, RLE - gives nullptr with GetLastError() ERROR_BAD_FORMAT (or
// ERROR_RESOURCE_*_NOT_FOUND when the resource is missing).
// cx/cy other than 0 scale the image (nearest neighbour).
// Only IMAGE_BITMAP is supported; LR_LOADFROMFILE is refused.
// LR_LOADMAP3DCOLORS and LR_LOADTRANSPARENT change no pixel: the skin keys
// its transparent parts with magenta and TransparentBlt, and holds none of
// the greys those flags would remap.
HANDLE LoadImageW(HINSTANCE module, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
HBITMAP LoadBitmapW(HINSTANCE module, LPCWSTR name);
// Readies a bitmap resource ahead of its next LoadImageW at its own size,
// from any thread (a helper thread while the program waits for something
// else): decoded, and the copy of its pixels that the first bitmap drawn
// into takes made now. FALSE when the resource is missing or is no bitmap.
BOOL PrepareImageW(HINSTANCE module, LPCWSTR name);
// Decodes .bmp bytes (same rules as LoadImageW) into a new bitmap.
HBITMAP CreateBitmapFromBmp(const void* data, std::size_t size);
// A 32-bit bitmap of the given size, all pixels black, at the DC's scale
// (`dc` may be null: scale 1).
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// The surface of a bitmap (nullptr for a bad handle). Valid until the bitmap
// is deleted.
Surface* GetBitmapSurface(HBITMAP bitmap);

// ---------------------------------------------------------------- device contexts

// A device context on `surface`: DC point (0, 0) is surface pixel
// (origin.x, origin.y); nothing outside `clip` (surface coordinates,
// nullptr = the whole surface) is changed. The surface must outlive the DC.
// Delete with DeleteDC.
//
// Scale: one unit of the DC's coordinates is scale x scale surface pixels
// (a window drawn at 2x on a HiDPI screen). Everything drawn through the DC
// is scaled: blits (nearest neighbour), rectangles, and text with fonts at
// scale times their height, so text stays sharp. Memory DCs and bitmaps
// made compatible with such a DC share its scale; a bitmap of a smaller
// scale selected into it is brought to the DC's scale (nearest neighbour).
// Sizes and positions the caller reads back (bitmap sizes, text extents)
// stay in units.
HDC CreateSurfaceDC(Surface* surface, POINT origin, const RECT* clip, int scale = 1);
// Where a surface DC draws and what it may touch (FALSE for memory DCs).
BOOL GetSurfaceDCPlacement(HDC dc, POINT* origin, RECT* clip);
// Moves a surface DC to another origin and clip (a window that moved).
BOOL SetSurfaceDCPlacement(HDC dc, POINT origin, const RECT* clip);
// The surface a DC draws into now (its selected bitmap for a memory DC),
// nullptr when there is none.
Surface* GetDCSurface(HDC dc);

// A memory DC: draws into the bitmap selected into it (none at first, so
// drawing does nothing until a bitmap is selected), at the scale of `dc`
// (which may be null: scale 1).
HDC CreateCompatibleDC(HDC dc);
// Deletes a DC made by CreateCompatibleDC or CreateSurfaceDC; the objects
// selected into it become free to delete.
BOOL DeleteDC(HDC dc);
// Selects a bitmap (memory DCs only), font or brush; returns the previous
// object of that kind (the DC's default for the first selection), nullptr
// on failure. A bitmap can be selected into one DC at a time.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC dc, UINT type);

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
COLORREF SetTextColor(HDC dc, COLORREF color);  // previous colour, CLR_INVALID on failure
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
int SetBkMode(HDC dc, int mode);  // previous mode, 0 on failure
int GetBkMode(HDC dc);
// Extra pixels after every character (previous value; 0x80000000 on failure).
int SetTextCharacterExtra(HDC dc, int extra);
int GetTextCharacterExtra(HDC dc);

COLORREF GetPixel(HDC dc, int x, int y);  // CLR_INVALID outside the surface or clip
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);

// ---------------------------------------------------------------- blits

constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;

// SRCCOPY (and BLACKNESS/WHITENESS, which ignore the source). Source pixels
// outside the source surface leave the destination unchanged. Source and
// destination may be the same surface.
BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop);
// Nearest-neighbour scaling; a negative width or height mirrors.
BOOL StretchBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, int cx1, int cy1,
                DWORD rop);
int SetStretchBltMode(HDC dc, int mode);  // accepted, scaling stays nearest neighbour
// Like StretchBlt (SRCCOPY) but source pixels equal to `transparent` are
// skipped. Widths and heights must be positive.
BOOL TransparentBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, int cx1,
                    int cy1, UINT transparent);

// ---------------------------------------------------------------- brushes

HBRUSH CreateSolidBrush(COLORREF color);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);   // nonzero on success
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);  // one-pixel border

// ---------------------------------------------------------------- fonts

constexpr int LF_FACESIZE = 32;

constexpr int FW_DONTCARE = 0;
constexpr int FW_THIN = 100;
constexpr int FW_EXTRALIGHT = 200;
constexpr int FW_LIGHT = 300;
constexpr int FW_NORMAL = 400;
constexpr int FW_MEDIUM = 500;
constexpr int FW_SEMIBOLD = 600;
constexpr int FW_BOLD = 700;
constexpr int FW_EXTRABOLD = 800;
constexpr int FW_HEAVY = 900;

constexpr DWORD ANSI_CHARSET = 0;
constexpr DWORD DEFAULT_CHARSET = 1;
constexpr DWORD GB2312_CHARSET = 134;
constexpr DWORD OUT_DEFAULT_PRECIS = 0;
constexpr DWORD OUT_CHARACTER_PRECIS = 2;
constexpr DWORD OUT_TT_PRECIS = 4;
constexpr DWORD CLIP_DEFAULT_PRECIS = 0;
constexpr DWORD CLIP_CHARACTER_PRECIS = 1;
constexpr DWORD DEFAULT_QUALITY = 0;
constexpr DWORD DRAFT_QUALITY = 1;
constexpr DWORD PROOF_QUALITY = 2;
constexpr DWORD NONANTIALIASED_QUALITY = 3;
constexpr DWORD ANTIALIASED_QUALITY = 4;
constexpr DWORD CLEARTYPE_QUALITY = 5;
constexpr DWORD DEFAULT_PITCH = 0;
constexpr DWORD FIXED_PITCH = 1;
constexpr DWORD VARIABLE_PITCH = 2;
constexpr DWORD FF_DONTCARE = 0x00;
constexpr DWORD FF_ROMAN = 0x10;
constexpr DWORD FF_SWISS = 0x20;
constexpr DWORD FF_MODERN = 0x30;
constexpr DWORD FF_SCRIPT = 0x40;
constexpr DWORD FF_DECORATIVE = 0x50;

struct LOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};

// Height: negative = character (em) height in pixels, positive = cell height
// (ascent + descent) in pixels, 0 = a 16-pixel cell. Width, escapement and
// orientation are kept but not applied (text is drawn upright at its natural
// width). Weight 0 means 400. The face is looked up by the system; a
// missing face falls back to its stand-in (AddStandInFontFace) or to a sans
// face as a font mapper would, never thinner than regular; a weight
// or slant the face lacks is synthesised. NONANTIALIASED_QUALITY draws
// one-bit glyphs, every other quality anti-aliased ones.
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                  DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCWSTR face);
HFONT CreateFontIndirectW(const LOGFONTW* font);

struct TEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);
// Width of the text (with character extra) and the font's cell height.
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size);
// A face the program carries: `data` (TrueType or OpenType bytes, valid for
// the whole run, e.g. a resource) is drawn wherever a font asks for `face`
// and no installed face has that name; characters it lacks come from the
// system's fallback faces as usual. FALSE when the bytes hold no usable face.
BOOL AddStandInFontFace(LPCWSTR face, const void* data, DWORD size);
// Readies a font ahead of its first drawing, from any thread (a helper
// thread while the program waits for something else): the face matched and
// opened at `scale` times its height (the scale of the window it will be
// drawn in, 1 to 4) and the glyphs of `text` (may be null) rendered. The
// first drawing then finds them made. FALSE for a bad handle or when no
// face can be found.
BOOL PrepareFontW(HFONT font, int scale, LPCWSTR text);
// The file (on Windows: the face name) and family of the face the system
// chose for a font (for diagnostics and tests); empty for a bad handle.
std::string GetFontFaceFile(HFONT font);
std::string GetFontFamilyName(HFONT font);

// ---------------------------------------------------------------- text

// One line at (x, y) (top of the cell), no line breaks interpreted.
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);

constexpr UINT DT_TOP = 0x00000000;
constexpr UINT DT_LEFT = 0x00000000;
constexpr UINT DT_CENTER = 0x00000001;
constexpr UINT DT_RIGHT = 0x00000002;
constexpr UINT DT_VCENTER = 0x00000004;
constexpr UINT DT_BOTTOM = 0x00000008;
constexpr UINT DT_WORDBREAK = 0x00000010;
constexpr UINT DT_SINGLELINE = 0x00000020;
constexpr UINT DT_EXPANDTABS = 0x00000040;
constexpr UINT DT_NOCLIP = 0x00000100;
constexpr UINT DT_CALCRECT = 0x00000400;
constexpr UINT DT_NOPREFIX = 0x00000800;
constexpr UINT DT_END_ELLIPSIS = 0x00008000;
constexpr UINT DT_WORD_ELLIPSIS = 0x00040000;

// Draws formatted text in `rect` with the DC's font, text colour, background
// mode and character extra. count -1 = up to the terminating 0.
//  - Lines end at CR LF, LF or a lone CR (not with DT_SINGLELINE, where they
//    are drawn as nothing). An empty line keeps its height; a break at the
//    very end adds no line.
//  - DT_WORDBREAK wraps at blanks and between CJK characters (a word wider
//    than the rectangle is cut between characters); DT_EXPANDTABS expands
//    tabs to 8 average widths. Other control characters take no room.
//  - DT_CENTER / DT_RIGHT align each line; DT_VCENTER / DT_BOTTOM place a
//    single line (DT_SINGLELINE) in the rectangle, otherwise the text
//    starts at the top.
//  - DT_END_ELLIPSIS / DT_WORD_ELLIPSIS: lines below the last line that
//    fits in the rectangle are dropped and that line ends in "..."; so does
//    every line wider than the rectangle. The word ellipsis drops whole
//    words (characters only when not even the first word fits), the end
//    ellipsis drops characters. Without these flags lines are clipped.
//  - Nothing is drawn outside `rect` unless DT_NOCLIP.
//  - DT_CALCRECT draws nothing and sets rect's right and bottom to the
//    extent of the text.
// Returns the height of the text drawn (0 on failure).
int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format);

// ---------------------------------------------------------------- PNG

// 8-bit RGB PNG of the surface, deterministic (no time or text chunks).
bool EncodePng(const Surface& surface, std::vector<std::uint8_t>* out);
bool SaveSurfaceAsPng(const Surface& surface, const std::string& path);
bool SaveBitmapAsPng(HBITMAP bitmap, const std::string& path);
// Reads an 8-bit RGB or RGBA PNG (as EncodePng writes) back into a surface,
// for tests that compare saved images.
bool DecodePng(const void* data, std::size_t size, Surface* out);
bool LoadPngFile(const std::string& path, Surface* out);

}  // namespace fu
