// CBitmapProgressBarCtrl: a progress bar drawn from two bitmaps, a
// background over the whole control and a fill stretched to a width
// proportional to the position.
//
// The range and position may be changed from another thread (the transfer
// worker steps the bar) while the UI thread paints it.
#pragma once

#include <atomic>

#include "platform/afxwin.h"

namespace fu {

class CBitmapProgressBarCtrl : public CWnd {
 public:
  CBitmapProgressBarCtrl();
  ~CBitmapProgressBarCtrl() override;

  // Loads both images from the application's resources, sizes the window to
  // the background (top-left corner kept) and centres the fill vertically.
  virtual BOOL LoadBarBitmaps(UINT backgroundId, UINT fillId);
  void SetRangeMode(int mode) { m_mode.store(mode); }
  void SetRange(WORD minimum, WORD maximum);
  // position := position + n in 16 bits, held to the maximum; a position
  // below the minimum becomes the maximum. Then the control is invalidated.
  void Step(int n);

  int GetRangeMode() const { return m_mode.load(); }
  WORD GetMinimum() const { return m_minimum.load(); }
  WORD GetMaximum() const { return m_maximum.load(); }
  WORD GetPosition() const { return m_position.load(); }
  int GetFillX() const { return m_fillX; }
  int GetFillY() const { return m_fillY; }
  int GetFillWidth() const { return m_fillWidth; }
  int GetFillHeight() const { return m_fillHeight; }
  // Width of the fill that a paint draws in a client area this wide.
  WORD FillWidthFor(int clientWidth) const;

 protected:
  void OnPaint() override;

 private:
  HBITMAP m_background = nullptr;
  HBITMAP m_fill = nullptr;
  int m_fillX = 0;
  int m_fillY = 0;
  int m_fillWidth = 0;
  int m_fillHeight = 0;
  std::atomic<int> m_mode{0};
  std::atomic<WORD> m_minimum{0};
  std::atomic<WORD> m_maximum{0};
  std::atomic<WORD> m_position{0};
};

}  // namespace fu
