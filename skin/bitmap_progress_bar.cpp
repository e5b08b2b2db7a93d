/*
 * Loads the two images of the bar, keeps its position within the range and paints both. Step
 * changes the position and invalidates the control; the next OnPaint asks FillWidthFor for the
 * width and stretches the fill to it over the background. Range and position are atomics, while
 * the bitmaps and their sizes are plain fields for the UI thread.
 */
#include "skin/bitmap_progress_bar.h"

namespace fu {
namespace {

HBITMAP LoadBarImage(UINT id) {
  return static_cast<HBITMAP>(LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCEW(static_cast<WORD>(id)),
                                         IMAGE_BITMAP, 0, 0, LR_LOADMAP3DCOLORS));
}

}  // namespace

CBitmapProgressBarCtrl::CBitmapProgressBarCtrl() = default;

CBitmapProgressBarCtrl::~CBitmapProgressBarCtrl() {
  if (m_hWnd) DestroyWindow();
  if (m_background) DeleteObject(m_background);
  if (m_fill) DeleteObject(m_fill);
}

BOOL CBitmapProgressBarCtrl::LoadBarBitmaps(UINT backgroundId, UINT fillId) {
  if (m_background) DeleteObject(m_background);
  if (m_fill) DeleteObject(m_fill);
  m_background = LoadBarImage(backgroundId);
  m_fill = LoadBarImage(fillId);

  BITMAP background{};
  // The window is resized only if it exists already, so it has to be created before the images are
  // loaded.
  if (m_background && GetObjectW(m_background, sizeof(background), &background) && m_hWnd)
    SetWindowPos(nullptr, 0, 0, background.bmWidth, background.bmHeight, SWP_NOMOVE | SWP_NOOWNERZORDER);
  BITMAP fill{};
  if (!m_fill || !GetObjectW(m_fill, sizeof(fill), &fill)) fill = BITMAP{};
  m_fillWidth = fill.bmWidth;
  m_fillHeight = fill.bmHeight;
  m_fillX = 0;
  // A background 20 high and a fill 12 high give an offset of 4.
  m_fillY = (background.bmHeight - fill.bmHeight) / 2;
  return TRUE;
}

void CBitmapProgressBarCtrl::SetRange(WORD minimum, WORD maximum) {
  m_minimum.store(minimum);
  m_maximum.store(maximum);
}

void CBitmapProgressBarCtrl::Step(int n) {
  const WORD minimum = m_minimum.load();
  const WORD maximum = m_maximum.load();
  // The sum wraps at 16 bits: position 2 with n = -3 becomes 65535, which the next test holds to
  // the maximum.
  WORD position = static_cast<WORD>(m_position.load() + n);
  if (position > maximum) position = maximum;
  if (position < minimum) position = maximum;
  m_position.store(position);
  if (m_hWnd) Invalidate(TRUE);
}

WORD CBitmapProgressBarCtrl::FillWidthFor(int clientWidth) const {
  const int minimum = m_minimum.load();
  const int maximum = m_maximum.load();
  // An empty or reversed range draws no fill, and the division below cannot be by zero.
  if (maximum <= minimum) return 0;
  // With the range 0 to 100, position 25 in a client 200 wide gives 50. The product is formed in
  // 64 bits so that it cannot overflow.
  const long long width = static_cast<long long>(clientWidth) * m_position.load() / (maximum - minimum);
  return static_cast<WORD>(width);
}

void CBitmapProgressBarCtrl::OnPaint() {
  CPaintDC paint(this);
  HDC dc = paint.GetSafeHdc();
  RECT client{};
  GetClientRect(&client);
  const int clientWidth = client.right - client.left;
  const int clientHeight = client.bottom - client.top;

  HDC memory = CreateCompatibleDC(dc);
  if (!memory) return;
  HGDIOBJ old = nullptr;
  if (m_background) {
    old = SelectObject(memory, m_background);
    BitBlt(dc, 0, 0, clientWidth, clientHeight, memory, 0, 0, SRCCOPY);
  }
  const WORD fillWidth = FillWidthFor(clientWidth);
  if (m_fill && fillWidth > 0) {
    HGDIOBJ previous = SelectObject(memory, m_fill);
    // Remembers the bitmap the context started with, whichever image was selected first, so it can
    // be restored before the context is deleted.
    if (!old) old = previous;
    StretchBlt(dc, m_fillX, m_fillY, fillWidth, m_fillHeight, memory, 0, 0, m_fillWidth, m_fillHeight, SRCCOPY);
  }
  if (old) SelectObject(memory, old);
  DeleteDC(memory);
}

}  // namespace fu
