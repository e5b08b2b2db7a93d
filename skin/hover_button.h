// CHoverButtonV2: the image button of the skinned dialogs.
//
// An owner-drawn push button that shows one of three bitmaps (normal,
// pressed, hover) over a copy of the dialog background behind it, with a
// caption on top. In hover mode each click inside the button toggles a down
// state that keeps the pressed image until the next click or until the
// owner clears it.
#pragma once

#include <string>

#include "platform/afxwin.h"

namespace fu {

class CHoverButtonV2 : public CBitmapButton {
 public:
  CHoverButtonV2();
  ~CHoverButtonV2() override;

  void DrawItem(LPDRAWITEMSTRUCT item) override;

  // Loads the state images from `module` (normal, pressed, hover). A pressed
  // id of 0 stands for the normal id and makes the button ignore the left
  // mouse button; a hover id of 0 stands for the normal id and keeps the
  // image still when the mouse hovers. The button takes the normal image's
  // size (0 x 0 when it did not load), keeping its top-left corner.
  virtual BOOL LoadStateBitmaps(UINT normalId, UINT pressedId, UINT hoverId, HINSTANCE module);

  void SetTextStyle(int height, LPCWSTR face, COLORREF normal, COLORREF pressed, COLORREF hover,
                    COLORREF disabled, BOOL bold, BOOL italic, BOOL underline, BOOL strikeOut);
  // Copies the caption, which is also the button window's text.
  void SetCaption(LPCWSTR caption);

  // ----- state, set directly by the dialog base
  BOOL m_hoverMode = FALSE;  // image follows the hover and down flags
  BOOL m_down = FALSE;       // toggled by each click inside

  // ----- read access (dialogs and tests)
  BOOL IsHovering() const { return m_hovering; }
  BOOL IsTracking() const { return m_tracking; }
  int GetImageWidth() const { return m_width; }
  int GetImageHeight() const { return m_height; }
  const std::u16string& GetCaption() const { return m_caption; }
  HFONT GetCaptionFont() const { return m_captionFont; }
  int GetCaptionHeight() const { return m_captionHeight; }
  const std::u16string& GetCaptionFace() const { return m_captionFace; }
  BOOL HasBackgroundCache() const { return m_cacheDC != nullptr; }
  // Extra pixels between caption characters; -1 leaves the DC's setting.
  void SetCharacterExtra(int extra) { m_characterExtra = extra; }

 protected:
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnLButtonUp(UINT flags, CPoint point) override;
  void OnMouseMove(UINT flags, CPoint point) override;
  void OnMouseHover(UINT flags, CPoint point) override;
  void OnMouseLeave() override;
  BOOL OnEraseBkgnd(CDC* dc) override;
  void OnSetFocus(CWnd* oldWnd) override;
  void OnKillFocus(CWnd* newWnd) override;

 private:
  void CaptureBackground(int width, int height);
  void ReleaseBackgroundCache();

  HBITMAP m_normal = nullptr;
  HBITMAP m_pressed = nullptr;
  HBITMAP m_hover = nullptr;
  int m_width = 0;
  int m_height = 0;
  BOOL m_hovering = FALSE;
  BOOL m_tracking = FALSE;
  BOOL m_clickable = TRUE;
  BOOL m_hoverImage = TRUE;
  BOOL m_drawBackground = TRUE;
  // The parent's pixels under the button, taken at the first paint.
  HDC m_cacheDC = nullptr;
  HBITMAP m_cacheBitmap = nullptr;
  HGDIOBJ m_cacheOldBitmap = nullptr;
  std::u16string m_caption;
  HFONT m_captionFont = nullptr;
  int m_captionHeight = 16;
  std::u16string m_captionFace;
  COLORREF m_normalColor = RGB(255, 255, 255);
  COLORREF m_pressedColor = RGB(255, 255, 255);
  COLORREF m_hoverColor = RGB(255, 255, 255);
  COLORREF m_disabledColor = RGB(128, 128, 128);
  UINT m_captionFormat = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
  int m_characterExtra = -1;
};

}  // namespace fu
