/*
 * Paints a button in layers and turns mouse messages into the flags that choose its image. Mouse
 * handlers set m_hovering, m_tracking and m_down and invalidate the window; the next DrawItem
 * reads them, restores the cached background, then draws one bitmap and the caption.
 * LoadStateBitmaps must have supplied a normal image by the first paint, or DrawItem gives up
 * owner drawing. The bitmaps, the font and the cache belong to the object and are released in its
 * destructor.
 */
#include "skin/hover_button.h"

#include "i18n/translation.h"
#include "skin/skin_face.h"

namespace fu {
namespace {

// Colour key of the state images: TransparentBlt skips pixels of exactly this magenta, so the
// background shows through there.
constexpr COLORREF kTransparent = RGB(255, 0, 255);

// Zero width and height without LR_DEFAULTSIZE load the bitmap at its own size. Returns null on
// failure; otherwise the caller owns the handle and must delete it.
HBITMAP LoadStateImage(HINSTANCE module, UINT id) {
  return static_cast<HBITMAP>(LoadImageW(module, MAKEINTRESOURCEW(static_cast<WORD>(id)), IMAGE_BITMAP, 0, 0,
                                         LR_LOADMAP3DCOLORS | LR_LOADTRANSPARENT));
}

}  // namespace

CHoverButtonV2::CHoverButtonV2() : m_captionFace(DefaultFontName) { InstallSkinStandInFace(); }

CHoverButtonV2::~CHoverButtonV2() {
  // The window goes first, so nothing paints with the objects below.
  if (m_hWnd) DestroyWindow();
  ReleaseBackgroundCache();
  // Each slot holds a handle of its own even when two ids were equal, so no bitmap is deleted
  // twice.
  for (HBITMAP* image : {&m_normal, &m_pressed, &m_hover}) {
    if (*image) DeleteObject(*image);
    *image = nullptr;
  }
  if (m_captionFont) DeleteObject(m_captionFont);
}

BOOL CHoverButtonV2::LoadStateBitmaps(UINT normalId, UINT pressedId, UINT hoverId, HINSTANCE module) {
  if (pressedId == 0) {
    pressedId = normalId;
    m_clickable = FALSE;
  }
  if (hoverId == 0) {
    hoverId = normalId;
    m_hoverImage = FALSE;
  }
  // Ids (10, 0, 12) become (10, 10, 12) here: the normal image is loaded twice, into separate
  // bitmaps.
  const UINT ids[3] = {normalId, pressedId, hoverId};
  HBITMAP* slots[3] = {&m_normal, &m_pressed, &m_hover};
  for (int i = 0; i < 3; ++i) {
    HBITMAP loaded = LoadStateImage(module, ids[i]);
    // A failed load leaves the slot's earlier image in place, and an earlier normal image then
    // still gives the size below.
    if (!loaded) continue;
    if (*slots[i]) DeleteObject(*slots[i]);
    *slots[i] = loaded;
  }
  BITMAP bm{};
  if (m_normal && GetObjectW(m_normal, sizeof(bm), &bm)) {
    m_width = bm.bmWidth;
    m_height = bm.bmHeight;
  } else {
    m_width = 0;
    m_height = 0;
  }
  if (m_hWnd) SetWindowPos(nullptr, 0, 0, m_width, m_height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return TRUE;
}

void CHoverButtonV2::SetTextStyle(int height, LPCWSTR face, COLORREF normal, COLORREF pressed, COLORREF hover,
                                  COLORREF disabled, BOOL bold, BOOL italic, BOOL underline, BOOL strikeOut) {
  m_captionHeight = height;
  m_captionFace = face ? face : u"";
  m_normalColor = normal;
  m_pressedColor = pressed;
  m_hoverColor = hover;
  m_disabledColor = disabled;
  // DrawItem selects the font back out after each use, so the old one can be deleted here. No
  // repaint is requested; the new style shows at the next paint.
  if (m_captionFont) DeleteObject(m_captionFont);
  m_captionFont = CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_DONTCARE, italic ? 1 : 0, underline ? 1 : 0,
                              strikeOut ? 1 : 0, DEFAULT_CHARSET, OUT_CHARACTER_PRECIS, CLIP_CHARACTER_PRECIS,
                              CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, m_captionFace.c_str());
}

void CHoverButtonV2::SetCaption(LPCWSTR caption) {
  m_caption = caption ? caption : u"";
  // The window's text names the button for screen readers; the caption is
  // still drawn by DrawItem.
  if (m_hWnd) SetWindowTextW(m_hWnd, m_caption.c_str());
}

void CHoverButtonV2::ReleaseBackgroundCache() {
  if (m_cacheDC) {
    // A bitmap cannot be deleted while it is selected into a DC, so the original one goes back
    // first. The null handles make the next DrawItem capture again.
    if (m_cacheOldBitmap) SelectObject(m_cacheDC, m_cacheOldBitmap);
    DeleteDC(m_cacheDC);
  }
  if (m_cacheBitmap) DeleteObject(m_cacheBitmap);
  m_cacheDC = nullptr;
  m_cacheBitmap = nullptr;
  m_cacheOldBitmap = nullptr;
}

// Copies the parent's client pixels under the button into the cache.
void CHoverButtonV2::CaptureBackground(int width, int height) {
  HWND parent = ::fu::GetParent(m_hWnd);
  HDC parentDC = parent ? ::fu::GetDC(parent) : nullptr;
  m_cacheDC = CreateCompatibleDC(parentDC);
  m_cacheBitmap = CreateCompatibleBitmap(parentDC, width, height);
  if (m_cacheDC && m_cacheBitmap) m_cacheOldBitmap = SelectObject(m_cacheDC, m_cacheBitmap);
  if (parentDC) {
    RECT window{};
    GetWindowRect(&window);
    // The parent's DC starts at its client corner, so the screen position is converted: a button
    // at (140, 230) over a client origin of (100, 200) copies from (40, 30).
    POINT topLeft{window.left, window.top};
    ::fu::ScreenToClient(parent, &topLeft);
    BitBlt(m_cacheDC, 0, 0, width, height, parentDC, topLeft.x, topLeft.y, SRCCOPY);
    ::fu::ReleaseDC(parent, parentDC);
  }
}

void CHoverButtonV2::DrawItem(LPDRAWITEMSTRUCT item) {
  if (!item) return;
  // Clearing the BS_OWNERDRAW bits leaves button type 0, BS_PUSHBUTTON, which the system paints
  // itself.
  if (m_width == 0 || m_height == 0) {
    // No normal image: a plain push button.
    SendMessage(BM_SETSTYLE, (GetStyle() & 0xFFFF) & ~BS_OWNERDRAW, TRUE);
    return;
  }
  HDC dc = item->hDC;
  if (m_characterExtra != -1) SetTextCharacterExtra(dc, m_characterExtra);

  RECT client{};
  GetClientRect(&client);
  const int clientWidth = client.right - client.left;
  const int clientHeight = client.bottom - client.top;
  // Captured before the button first draws; a later copy could contain the button's own image.
  if (!m_cacheDC) CaptureBackground(clientWidth, clientHeight);
  if (m_drawBackground) BitBlt(dc, 0, 0, clientWidth, clientHeight, m_cacheDC, 0, 0, SRCCOPY);

  HBITMAP image = m_normal;
  COLORREF colour = m_normalColor;
  // Disabled wins over every other state. In hover mode down wins over hovering, so with both
  // flags set the pressed image is drawn.
  if (!IsWindowEnabled()) {
    image = m_normal;
    colour = m_disabledColor;
  } else if (m_hoverMode) {
    if (m_down) {
      image = m_pressed;
      colour = m_pressedColor;
    } else if (m_hovering) {
      image = m_hover;
      colour = m_hoverColor;
    }
  } else if (item->itemState & ODS_SELECTED) {
    // Outside hover mode the button shows its pushed state like any button.
    image = m_pressed;
    colour = m_pressedColor;
  }

  if (image) {
    HDC imageDC = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(imageDC, image);
    // All three images are read at the normal image's size, without scaling.
    TransparentBlt(dc, 0, 0, m_width, m_height, imageDC, 0, 0, m_width, m_height, kTransparent);
    SelectObject(imageDC, old);
    DeleteDC(imageDC);
  }

  if (!m_caption.empty()) {
    const COLORREF oldColour = SetTextColor(dc, colour);
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    HGDIOBJ oldFont = m_captionFont ? SelectObject(dc, m_captionFont) : nullptr;
    DrawTextW(dc, m_caption.c_str(), -1, &client, m_captionFormat);
    if (oldFont) SelectObject(dc, oldFont);
    SetBkMode(dc, oldMode);
    SetTextColor(dc, oldColour);
  }
}

void CHoverButtonV2::OnMouseMove(UINT flags, CPoint point) {
  if (!m_tracking) {
    TRACKMOUSEEVENT track{};
    track.cbSize = sizeof(track);
    track.dwFlags = TME_HOVER | TME_LEAVE;
    track.hwndTrack = m_hWnd;
    // One millisecond makes the hover message follow almost at once. A request ends when the mouse
    // leaves, so m_tracking allows one per visit.
    track.dwHoverTime = 1;
    _TrackMouseEvent(&track);
    m_tracking = TRUE;
  }
  CBitmapButton::OnMouseMove(flags, point);
}

void CHoverButtonV2::OnMouseHover(UINT, CPoint) {
  if (m_hoverImage) {
    m_hovering = TRUE;
    Invalidate(TRUE);
  }
}

void CHoverButtonV2::OnMouseLeave() {
  // Cleared even without a hover image, or the next visit would not be tracked.
  m_tracking = FALSE;
  if (m_hoverImage) {
    m_hovering = FALSE;
    Invalidate(TRUE);
  }
}

void CHoverButtonV2::OnLButtonDown(UINT flags, CPoint point) {
  if (m_clickable) CBitmapButton::OnLButtonDown(flags, point);
}

void CHoverButtonV2::OnLButtonUp(UINT flags, CPoint point) {
  if (!m_clickable) return;
  if (m_hoverMode) {
    RECT client{};
    GetClientRect(&client);
    // A release outside does not toggle. The right and bottom edges count as outside: x = 80
    // misses a client area 80 wide.
    if (PtInRect(&client, POINT{point.x, point.y})) {
      // Before the parent hears of the click.
      m_down = !m_down;
      Invalidate(TRUE);
    }
  }
  CBitmapButton::OnLButtonUp(flags, point);
}

// DrawItem covers the area from the cache, so erasing first would only add flicker.
BOOL CHoverButtonV2::OnEraseBkgnd(CDC*) { return TRUE; }

void CHoverButtonV2::OnSetFocus(CWnd*) {}

void CHoverButtonV2::OnKillFocus(CWnd*) {}

}  // namespace fu
