// MFC-shaped drawing wrappers: CPoint, CSize, CRect, CGdiObject, CBitmap,
// CFont, CBrush and CDC. Thin: each call forwards to the functions of
// gdi.h. Owning wrappers (CBitmap, CFont, CBrush, and a CDC made with
// CreateCompatibleDC) delete their object when destroyed.
//
// FromHandle gives a non-owning wrapper for a handle; it belongs to the
// calling thread and stays valid until the thread ends (wrappers of deleted
// handles are reused for new ones).
#pragma once

#include "platform/gdi.h"
#include "platform/resources.h"

namespace fu {

// Gives the coordinate structs value operations and ties GDI handles to C++ objects. CPoint, CSize
// and CRect add no data to POINT, SIZE and RECT, so they can stand in for the plain structs. In
// the CGdiObject family the creation methods pass a new handle to Attach, and typed conversion
// operators hand m_hObject back to gdi.h calls. CDC does the same with m_hDC for drawing, turning
// a null CDC or CBrush pointer into a null handle.
class CPoint : public POINT {
 public:
  CPoint() : POINT{0, 0} {}
  CPoint(int x0, int y0) : POINT{x0, y0} {}
  // Not explicit, so a plain POINT can be passed or returned where a CPoint is expected.
  CPoint(POINT p) : POINT(p) {}
  bool operator==(const POINT& o) const { return x == o.x && y == o.y; }
};

class CSize : public SIZE {
 public:
  CSize() : SIZE{0, 0} {}
  CSize(int w, int h) : SIZE{w, h} {}
  CSize(SIZE s) : SIZE(s) {}
  bool operator==(const SIZE& o) const { return cx == o.cx && cy == o.cy; }
};

class CRect : public RECT {
 public:
  CRect() : RECT{0, 0, 0, 0} {}
  // Stores the edges as given without sorting them; with l greater than r, Width is negative.
  CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  CRect(const RECT& r) : RECT(r) {}
  // Right and bottom lie one past the last pixel: corner (10, 20) with size 30 x 40 gives 10, 20,
  // 40, 60, and Width returns 30 again.
  CRect(POINT topLeft, SIZE size) : RECT{topLeft.x, topLeft.y, topLeft.x + size.cx, topLeft.y + size.cy} {}

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  CSize Size() const { return CSize(Width(), Height()); }
  CPoint TopLeft() const { return CPoint(left, top); }
  CPoint BottomRight() const { return CPoint(right, bottom); }
  // Integer division rounds toward zero: edges 0 and 5 give 2, edges -3 and 0 give -1.
  CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
  // The fu:: prefix is needed here and in the methods below, since the bare name would find the
  // member itself.
  BOOL IsRectEmpty() const { return fu::IsRectEmpty(this); }
  // Stricter than having no area: 5, 5, 5, 5 has zero width and height but is not null.
  BOOL IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
  BOOL PtInRect(POINT p) const { return fu::PtInRect(this, p); }
  void SetRect(int l, int t, int r, int b) { fu::SetRect(this, l, t, r, b); }
  void SetRectEmpty() { fu::SetRectEmpty(this); }
  void OffsetRect(int dx, int dy) { fu::OffsetRect(this, dx, dy); }
  void OffsetRect(POINT p) { fu::OffsetRect(this, p.x, p.y); }
  void InflateRect(int dx, int dy) { fu::InflateRect(this, dx, dy); }
  // Has no function of its own in gdi.h terms: DeflateRect(2, 3) becomes InflateRect with -2 and
  // -3.
  void DeflateRect(int dx, int dy) { fu::InflateRect(this, -dx, -dy); }
  // This rectangle receives the result; its former edges take no part unless it is also passed as
  // a or b.
  BOOL IntersectRect(const RECT* a, const RECT* b) { return fu::IntersectRect(this, a, b); }
  BOOL UnionRect(const RECT* a, const RECT* b) { return fu::UnionRect(this, a, b); }
  bool operator==(const RECT& o) const { return fu::EqualRect(this, &o) != 0; }
  // Lets a CRect go to RECT pointer parameters without an ampersand. The pointer is to this
  // object, so a callee that writes through it changes this rectangle.
  operator RECT*() { return this; }
  operator const RECT*() const { return this; }
};

class CGdiObject {
 public:
  CGdiObject() = default;
  // Serves the derived wrappers too, which is why CBitmap, CFont and CBrush declare no destructor.
  virtual ~CGdiObject() { DeleteObject(); }
  // Two wrappers holding one handle would both delete it.
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;

  // Null while the wrapper holds nothing. Assigning it directly bypasses Attach and does not
  // delete the handle it held before.
  HGDIOBJ m_hObject = nullptr;

  HGDIOBJ GetSafeHandle() const { return m_hObject; }
  // The creation methods of the derived classes return this result as their own, so it is how
  // callers learn whether creation worked.
  BOOL Attach(HGDIOBJ object);
  HGDIOBJ Detach();
  // Deletes the object (fails while it is selected into a DC).
  BOOL DeleteObject();
  int GetObject(int cb, void* buffer) const { return fu::GetObjectW(m_hObject, cb, buffer); }
  static CGdiObject* FromHandle(HGDIOBJ object);

 protected:
  bool temporary_ = false;  // FromHandle wrappers never delete
  friend struct GdiTempMaps;
};

class CBitmap : public CGdiObject {
 public:
  // The cast is not checked at run time, so the wrapper must really hold a bitmap handle.
  operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }
  // From the program's own resources (GetModuleHandleW(nullptr)).
  BOOL LoadBitmap(UINT id) { return LoadBitmap(MAKEINTRESOURCEW(static_cast<WORD>(id))); }
  BOOL LoadBitmap(LPCWSTR name) { return Attach(LoadBitmapW(GetModuleHandleW(nullptr), name)); }
  // The class keyword introduces CDC, which is defined further down.
  BOOL CreateCompatibleBitmap(class CDC* dc, int width, int height);
  int GetBitmap(BITMAP* bm) const { return GetObject(sizeof(BITMAP), bm); }
  // Hides the base version so that callers get a CBitmap pointer without casting.
  static CBitmap* FromHandle(HBITMAP bitmap);
};

class CFont : public CGdiObject {
 public:
  operator HFONT() const { return static_cast<HFONT>(m_hObject); }
  BOOL CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                  BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision,
                  BYTE quality, BYTE pitchAndFamily, LPCWSTR face) {
    return Attach(CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeOut,
                              charSet, outPrecision, clipPrecision, quality, pitchAndFamily, face));
  }
  BOOL CreateFontIndirect(const LOGFONTW* lf) { return Attach(CreateFontIndirectW(lf)); }
  // Fills the caller's LOGFONTW and returns what GetObjectW returns for that size.
  int GetLogFont(LOGFONTW* lf) const { return GetObject(sizeof(LOGFONTW), lf); }
  static CFont* FromHandle(HFONT font);
};

class CBrush : public CGdiObject {
 public:
  CBrush() = default;
  // A constructor cannot return the result, so check GetSafeHandle afterwards where failure
  // matters. Being explicit, it keeps a plain colour number from silently becoming a brush.
  explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
  operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }
  BOOL CreateSolidBrush(COLORREF color) { return Attach(fu::CreateSolidBrush(color)); }
};

class CDC {
 public:
  CDC() = default;
  // Virtual because paint and client-area DCs derive from this class and end their DC in their own
  // way.
  virtual ~CDC();
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  HDC m_hDC = nullptr;

  HDC GetSafeHdc() const { return m_hDC; }
  operator HDC() const { return m_hDC; }
  BOOL Attach(HDC dc);
  HDC Detach();
  static CDC* FromHandle(HDC dc);

  BOOL CreateCompatibleDC(CDC* dc);
  BOOL DeleteDC();

  // Returns the object selected before. Keep it and select it back before deleting the new one,
  // since deletion fails while an object is selected. Brushes use this overload; bitmaps and fonts
  // have their own, so the old object comes back with its type.
  CGdiObject* SelectObject(CGdiObject* object);
  CBitmap* SelectObject(CBitmap* bitmap);
  CFont* SelectObject(CFont* font);
  CGdiObject* SelectStockObject(int which);

  // A null src is allowed for raster operations that read no source, such as PATCOPY.
  BOOL BitBlt(int x, int y, int cx, int cy, CDC* src, int x1, int y1, DWORD rop) {
    return fu::BitBlt(m_hDC, x, y, cx, cy, src ? src->m_hDC : nullptr, x1, y1, rop);
  }
  BOOL StretchBlt(int x, int y, int cx, int cy, CDC* src, int x1, int y1, int cx1, int cy1, DWORD rop) {
    return fu::StretchBlt(m_hDC, x, y, cx, cy, src ? src->m_hDC : nullptr, x1, y1, cx1, cy1, rop);
  }
  BOOL TransparentBlt(int x, int y, int cx, int cy, CDC* src, int x1, int y1, int cx1, int cy1,
                      UINT transparent) {
    return fu::TransparentBlt(m_hDC, x, y, cx, cy, src ? src->m_hDC : nullptr, x1, y1, cx1, cy1, transparent);
  }
  int SetStretchBltMode(int mode) { return fu::SetStretchBltMode(m_hDC, mode); }
  COLORREF SetTextColor(COLORREF c) { return fu::SetTextColor(m_hDC, c); }
  COLORREF GetTextColor() const { return fu::GetTextColor(m_hDC); }
  COLORREF SetBkColor(COLORREF c) { return fu::SetBkColor(m_hDC, c); }
  int SetBkMode(int mode) { return fu::SetBkMode(m_hDC, mode); }
  int GetBkMode() const { return fu::GetBkMode(m_hDC); }
  int SetTextCharacterExtra(int extra) { return fu::SetTextCharacterExtra(m_hDC, extra); }
  int GetTextCharacterExtra() const { return fu::GetTextCharacterExtra(m_hDC); }
  int DrawText(LPCWSTR text, int count, LPRECT rect, UINT format) {
    return fu::DrawTextW(m_hDC, text, count, rect, format);
  }
  // The count of -1 means that the text ends at its terminating zero.
  int DrawText(LPCWSTR text, LPRECT rect, UINT format) { return fu::DrawTextW(m_hDC, text, -1, rect, format); }
  BOOL TextOut(int x, int y, LPCWSTR text, int count) { return fu::TextOutW(m_hDC, x, y, text, count); }
  CSize GetTextExtent(LPCWSTR text, int count) const {
    // The result of the call below is ignored, so a failure that writes nothing yields 0 x 0.
    SIZE s{0, 0};
    fu::GetTextExtentPoint32W(m_hDC, text, count, &s);
    return CSize(s);
  }
  BOOL GetTextMetrics(TEXTMETRICW* tm) const { return fu::GetTextMetricsW(m_hDC, tm); }
  void FillRect(LPCRECT rect, CBrush* brush) { fu::FillRect(m_hDC, rect, brush ? static_cast<HBRUSH>(*brush) : nullptr); }
  void FillSolidRect(LPCRECT rect, COLORREF color);
  void FillSolidRect(int x, int y, int cx, int cy, COLORREF color) {
    // Turns a size into edges: x 5 with cx 20 covers columns 5 to 24, right being 25.
    RECT r{x, y, x + cx, y + cy};
    FillSolidRect(&r, color);
  }
  void FrameRect(LPCRECT rect, CBrush* brush) { fu::FrameRect(m_hDC, rect, brush ? static_cast<HBRUSH>(*brush) : nullptr); }
  COLORREF GetPixel(int x, int y) const { return fu::GetPixel(m_hDC, x, y); }
  COLORREF SetPixel(int x, int y, COLORREF c) { return fu::SetPixel(m_hDC, x, y, c); }

 protected:
  // Separates a DC this wrapper must delete from one it was merely given through Attach.
  bool owned_ = false;      // made by CreateCompatibleDC: DeleteDC on destruction
  bool temporary_ = false;  // FromHandle wrapper
  friend struct GdiTempMaps;
};

}  // namespace fu
