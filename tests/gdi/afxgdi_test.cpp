// The MFC-shaped wrappers: ownership and the temporary wrappers of FromHandle.
#include <gtest/gtest.h>

#include "gdi/gdi_test_util.h"
#include "platform/afxgdi.h"

namespace fu {
namespace {

// The raw handle is kept outside the inner scope so that the last check can ask about the bitmap
// after both wrappers are gone; GetObjectType answers 0 for a dead handle.
TEST(AfxGdiTest, MemoryDcPaintsABitmapThroughTheWrappers) {
  HBITMAP handle;
  {
    CDC dc;
    ASSERT_TRUE(dc.CreateCompatibleDC(nullptr));
    CBitmap bmp;
    ASSERT_TRUE(bmp.CreateCompatibleBitmap(&dc, 10, 10));
    handle = bmp;
    CBitmap* old = dc.SelectObject(&bmp);
    ASSERT_NE(old, nullptr);
    // The fill covers 2 to 4 in both directions, so (3, 3) lies inside it and (1, 1) keeps the
    // black of a new bitmap.
    dc.FillSolidRect(2, 2, 3, 3, RGB(1, 2, 3));
    EXPECT_EQ(dc.GetPixel(3, 3), RGB(1, 2, 3));
    EXPECT_EQ(dc.GetPixel(1, 1), RGB(0, 0, 0));
    BITMAP bm{};
    EXPECT_TRUE(bmp.GetBitmap(&bm));
    EXPECT_EQ(bm.bmWidth, 10);
    // Selected: the bitmap cannot go yet.
    EXPECT_FALSE(bmp.DeleteObject());
    // Selecting the old bitmap back releases bmp, without which its destructor could not delete
    // it. The returned pointer must be the very wrapper that FromHandle gives for the handle.
    EXPECT_EQ(dc.SelectObject(old), CBitmap::FromHandle(handle));
    // Leaving the scope deletes the bitmap and then the DC... in that
    // order of destruction, the bitmap first: it is no longer selected.
  }
  EXPECT_EQ(GetObjectType(handle), 0u);
}

TEST(AfxGdiTest, FromHandleIsStableAndNeverOwns) {
  HDC raw = CreateCompatibleDC(nullptr);
  CDC* a = CDC::FromHandle(raw);
  EXPECT_EQ(a, CDC::FromHandle(raw));
  EXPECT_EQ(a->GetSafeHdc(), raw);
  EXPECT_FALSE(a->DeleteDC());  // a temporary wrapper does not delete
  EXPECT_TRUE(DeleteDC(raw));
  EXPECT_EQ(CDC::FromHandle(nullptr), nullptr);

  HFONT f = CreateFontW(14, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
  CFont* tf = CFont::FromHandle(f);
  EXPECT_FALSE(tf->DeleteObject());
  // Still a font, so the refused DeleteObject left the handle alive and the test has to delete it
  // itself.
  EXPECT_EQ(GetObjectType(f), static_cast<DWORD>(OBJ_FONT));
  DeleteObject(f);
}

TEST(AfxGdiTest, FontAndTextThroughCdc) {
  CDC dc;
  ASSERT_TRUE(dc.CreateCompatibleDC(nullptr));
  CBitmap bmp;
  ASSERT_TRUE(bmp.CreateCompatibleBitmap(&dc, 100, 30));
  CBitmap* oldBmp = dc.SelectObject(&bmp);
  CFont font;
  ASSERT_TRUE(font.CreateFont(16, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_CHARACTER_PRECIS,
                              CLIP_CHARACTER_PRECIS, ANTIALIASED_QUALITY, 0, u"Arial"));
  LOGFONTW lf{};
  ASSERT_TRUE(font.GetLogFont(&lf));
  EXPECT_EQ(lf.lfHeight, 16);
  EXPECT_EQ(lf.lfWeight, FW_BOLD);
  CFont* oldFont = dc.SelectObject(&font);
  dc.SetTextColor(RGB(255, 255, 255));
  dc.SetBkMode(TRANSPARENT);
  CRect r(0, 0, 100, 30);
  EXPECT_GT(dc.DrawText(u"EXIT", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE), 0);
  // The background is 0, black, so any pixel the white text touched counts as ink.
  EXPECT_FALSE(test::FindInk(*GetBitmapSurface(bmp), 0).empty());
  // Both old objects go back before the wrappers are destroyed, font first and DC last, so neither
  // is still selected when it is deleted.
  dc.SelectObject(oldFont);
  dc.SelectObject(oldBmp);
}

TEST(AfxGdiTest, RectHelpers) {
  CRect r(10, 20, 110, 70);
  EXPECT_EQ(r.Width(), 100);
  EXPECT_EQ(r.Height(), 50);
  EXPECT_TRUE(r.PtInRect(CPoint(10, 20)));
  EXPECT_FALSE(r.PtInRect(CPoint(110, 20)));
  r.OffsetRect(-10, -20);
  EXPECT_TRUE(r == CRect(0, 0, 100, 50));
  r.DeflateRect(1, 2);
  // Each side moves inward: 0+1, 0+2, 100-1, 50-2.
  EXPECT_TRUE(r == CRect(1, 2, 99, 48));
  EXPECT_EQ(CRect(CPoint(3, 4), CSize(5, 6)).BottomRight(), CPoint(8, 10));
}

}  // namespace
}  // namespace fu
