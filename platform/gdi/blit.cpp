// BitBlt, StretchBlt and TransparentBlt (nearest neighbour), between DCs of
// any scale.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "gdi/gdi_objects.h"

namespace fu {

using namespace gdi;

namespace {

// Copies (or keys) source pixels into the destination rectangle. Destination
// (x, y, cx, cy) and source (x1, y1, cx1, cy1) in their DCs' coordinates;
// signs of the sizes mirror. Source pixels outside the source's drawable
// part leave the destination as it was.
BOOL Blit(HDC dstDc, int x, int y, int cx, int cy, HDC srcDc, int x1, int y1, int cx1, int cy1,
          std::optional<Pixel> key) {
  DcObject* dd = FindDc(dstDc);
  DcObject* sd = FindDc(srcDc);
  if (!dd || !sd) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (cx == 0 || cy == 0 || cx1 == 0 || cy1 == 0) return TRUE;
  Target dt = TargetOf(dd);
  Target st = TargetOf(sd);
  if (!dt || !st) return TRUE;

  // In surface pixels: each side at its own scale (a 1x skin bitmap into a
  // 2x window is stretched nearest neighbour).
  const long long ds = dt.scale, ss = st.scale;
  const long long X = x * ds, Y = y * ds, CX = cx * ds, CY = cy * ds;
  const long long X1 = x1 * ss, Y1 = y1 * ss, CX1 = cx1 * ss, CY1 = cy1 * ss;
  const long long dw = std::llabs(CX);
  const long long dh = std::llabs(CY);
  const long long sw = std::llabs(CX1);
  const long long sh = std::llabs(CY1);
  const long long dl = cx >= 0 ? X : X + CX;
  const long long dtp = cy >= 0 ? Y : Y + CY;
  const long long sl = cx1 >= 0 ? X1 : X1 + CX1;
  const long long stp = cy1 >= 0 ? Y1 : Y1 + CY1;
  const bool flipX = (cx < 0) != (cx1 < 0);
  const bool flipY = (cy < 0) != (cy1 < 0);

  // Destination rectangle in surface coordinates, clipped.
  long long L = std::max<long long>(dl + dt.ox, dt.limit.left);
  long long T = std::max<long long>(dtp + dt.oy, dt.limit.top);
  long long R = std::min<long long>(dl + dw + dt.ox, dt.limit.right);
  long long B = std::min<long long>(dtp + dh + dt.oy, dt.limit.bottom);
  if (R <= L || B <= T) return TRUE;

  // A source overlapping the destination surface is read from a copy.
  const Surface* src = st.surface;
  Surface copy;
  if (st.surface == dt.surface) {
    copy = *st.surface;
    src = &copy;
  }

  const int cols = static_cast<int>(R - L);
  std::vector<int> srcX(cols);
  for (int i = 0; i < cols; ++i) {
    long long dx = L + i - dt.ox - dl;  // 0 .. dw-1
    long long j = (2 * dx + 1) * sw / (2 * dw);
    if (flipX) j = sw - 1 - j;
    long long sx = sl + j + st.ox;
    srcX[i] = (sx < st.limit.left || sx >= st.limit.right) ? -1 : static_cast<int>(sx);
  }
  for (long long py = T; py < B; ++py) {
    long long dy = py - dt.oy - dtp;
    long long j = (2 * dy + 1) * sh / (2 * dh);
    if (flipY) j = sh - 1 - j;
    long long sy = stp + j + st.oy;
    if (sy < st.limit.top || sy >= st.limit.bottom) continue;
    const Pixel* in = src->row(static_cast<int>(sy));
    Pixel* out = dt.surface->row(static_cast<int>(py)) + L;
    if (key) {
      for (int i = 0; i < cols; ++i) {
        if (srcX[i] < 0) continue;
        Pixel p = in[srcX[i]];
        if (p != *key) out[i] = p;
      }
    } else {
      for (int i = 0; i < cols; ++i) {
        if (srcX[i] >= 0) out[i] = in[srcX[i]];
      }
    }
  }
  return TRUE;
}

BOOL Fill(HDC dstDc, int x, int y, int cx, int cy, Pixel p) {
  DcObject* dd = FindDc(dstDc);
  if (!dd) return FALSE;
  Target dt = TargetOf(dd);
  // Clamped to the int range: x + cx may not fit.
  auto clampInt = [](long long v) {
    return static_cast<LONG>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
  };
  const long long x2 = static_cast<long long>(x) + cx, y2 = static_cast<long long>(y) + cy;
  RECT want{clampInt(std::min<long long>(x, x2)), clampInt(std::min<long long>(y, y2)),
            clampInt(std::max<long long>(x, x2)), clampInt(std::max<long long>(y, y2))};
  RECT r;
  if (!ClipToTarget(dt, want, &r)) return TRUE;
  for (int yy = r.top; yy < r.bottom; ++yy) std::fill(dt.surface->row(yy) + r.left, dt.surface->row(yy) + r.right, p);
  return TRUE;
}

}  // namespace

BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
  switch (rop) {
    case SRCCOPY: return Blit(dst, x, y, cx, cy, src, x1, y1, cx, cy, std::nullopt);
    case BLACKNESS: return Fill(dst, x, y, cx, cy, 0x000000);
    case WHITENESS: return Fill(dst, x, y, cx, cy, 0xFFFFFF);
    default: SetLastError(ERROR_NOT_SUPPORTED); return FALSE;
  }
}

BOOL StretchBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, int cx1, int cy1,
                DWORD rop) {
  switch (rop) {
    case SRCCOPY: return Blit(dst, x, y, cx, cy, src, x1, y1, cx1, cy1, std::nullopt);
    case BLACKNESS: return Fill(dst, x, y, cx, cy, 0x000000);
    case WHITENESS: return Fill(dst, x, y, cx, cy, 0xFFFFFF);
    default: SetLastError(ERROR_NOT_SUPPORTED); return FALSE;
  }
}

int SetStretchBltMode(HDC dc, int mode) {
  if (!FindDc(dc) || mode < BLACKONWHITE || mode > HALFTONE) return 0;
  return COLORONCOLOR;
}

BOOL TransparentBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, int cx1, int cy1,
                    UINT transparent) {
  if (cx < 0 || cy < 0 || cx1 < 0 || cy1 < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Blit(dst, x, y, cx, cy, src, x1, y1, cx1, cy1, PixelFromColor(transparent));
}

}  // namespace fu
