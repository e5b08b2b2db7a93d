// CBitmapMessageBox: the base of the skinned dialogs.
//
// A modal dialog without caption or frame whose size and look come from a
// background bitmap. The owner configures it before it runs: background,
// four text slots, up to eight image buttons and the corner close button.
// At initialisation it sizes itself to the background, becomes a layered
// window keyed on magenta and creates its buttons. A button ends the dialog
// with its type as the result, the close button with 0. Neither Enter nor
// Escape closes it.
//
// The base draws neither texts nor background: a derived dialog paints with
// the data held here.
//
// Threads: the texts, formats and colours of the slots and the background
// may be changed from a worker thread while the UI thread paints (the
// transfer worker does); the slot fields are atomic and the background is
// guarded by a lock. Everything else belongs to the UI thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/afxwin.h"
#include "skin/hover_button.h"

namespace fu {

// One text of the dialog. The text is not copied: the caller keeps it alive
// while the dialog exists.
struct TextSlot {
  std::atomic<LPCWSTR> text{nullptr};
  std::atomic<int> format{-1};  // DrawText format, -1 = the painter's default
  HFONT font = nullptr;
  std::atomic<COLORREF> color{0};
};

// One configured button.
struct ButtonRecord {
  int type = 0;      // 1..8: image triple and dialog result
  int x = 0;         // left edge in dialog pixels
  int distance = 0;  // top edge = dialog bottom - distance
  CHoverButtonV2 button;
  RECT rect{};
  LPCWSTR caption = nullptr;  // not copied, may be null
};

class CBitmapMessageBox : public CDialog {
 public:
  static constexpr UINT IDD = 103;
  static constexpr int kMaxButtons = 8;
  static constexpr UINT kFirstButtonId = 2181;
  static constexpr UINT kCloseButtonId = 2195;
  static constexpr COLORREF kTransparentColor = RGB(255, 0, 255);

  explicit CBitmapMessageBox(CWnd* parent = nullptr);
  ~CBitmapMessageBox() override;

  // ----- configuration, before the dialog runs
  void SetResourceInstance(HINSTANCE module) { m_hResourceInstance = module; }
  void SetBackgroundBitmap(WORD id);
  void SetPngImages(int flag) { m_pngImages = flag; }
  // Close button (normal, pressed, hover), then types 1 to 8, three each.
  void SetButtonImages(UINT closeNormal, UINT closePressed, UINT closeHover, UINT t1n, UINT t1p,
                       UINT t1h, UINT t2n, UINT t2p, UINT t2h, UINT t3n, UINT t3p, UINT t3h, UINT t4n,
                       UINT t4p, UINT t4h, UINT t5n, UINT t5p, UINT t5h, UINT t6n, UINT t6p, UINT t6h,
                       UINT t7n, UINT t7p, UINT t7h, UINT t8n, UINT t8p, UINT t8h);
  // Each non-null text replaces that slot's text; null keeps it.
  void SetTexts(LPCWSTR text1, LPCWSTR text2, LPCWSTR text3, LPCWSTR text4);
  void SetTextColors(COLORREF c1, COLORREF c2, COLORREF c3, COLORREF c4);
  void SetText1Format(int format) { m_textSlots[0].format.store(format); }
  void SetText2Format(int format) { m_textSlots[1].format.store(format); }
  void SetText3Format(int format) { m_textSlots[2].format.store(format); }
  void SetText4Format(int format) { m_textSlots[3].format.store(format); }
  void SetText1Font(int height, int weight, LPCWSTR face) { SetSlotFont(0, height, weight, face); }
  void SetText2Font(int height, int weight, LPCWSTR face) { SetSlotFont(1, height, weight, face); }
  void SetText3Font(int height, int weight, LPCWSTR face) { SetSlotFont(2, height, weight, face); }
  void SetText4Font(int height, int weight, LPCWSTR face) { SetSlotFont(3, height, weight, face); }
  // Allocates `count` empty records; false when records exist already or
  // the count cannot be allocated.
  BOOL SetButtonCount(int count);
  // Fills the next record; ignored when eight or all allocated are filled.
  void AddButton(int x, int type, LPCWSTR caption, int distanceFromBottom);
  void SetButtonStyle(int captionHeight, LPCWSTR face, COLORREF normal, COLORREF pressed,
                      COLORREF hover, COLORREF disabled, BOOL bold);

  // ----- while the dialog runs
  // Loads the background id again, resizes the window to it and invalidates
  // the window (without erase). Any thread.
  void ReloadBackground();
  // Clears every button's down state and pushed look.
  void ResetButtons();

  // ----- read access for derived dialogs and tests
  TextSlot& GetTextSlot(int index) { return m_textSlots[index]; }
  WORD GetBackgroundId() const { return m_backgroundId.load(); }
  HINSTANCE GetResourceInstance() const { return m_hResourceInstance; }
  // Copies the loaded background to (0, 0) of `dc`; FALSE when none is loaded.
  BOOL DrawBackgroundBitmap(HDC dc);
  // Width and height of the loaded background (0 x 0 when none).
  SIZE GetBackgroundSize();
  RECT GetDialogRect();
  int GetRecordCount() const { return m_recordCount; }
  int GetAddedCount() const { return m_addedCount; }
  ButtonRecord* GetRecord(int index) { return index >= 0 && index < m_recordCount ? &m_records[index] : nullptr; }
  CHoverButtonV2& GetCloseButton() { return m_closeButton; }

  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  // The window manager's close (Alt+F4, the taskbar's Close): what the close
  // button does, while that button is shown and enabled; nothing otherwise.
  void OnClose() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 protected:
  virtual void CreateChildControls();

  void OnKeyDown(UINT ch, UINT repeat, UINT flags) override;
  void OnKeyUp(UINT ch, UINT repeat, UINT flags) override;
  void OnSysKeyDown(UINT ch, UINT repeat, UINT flags) override;
  void OnSysKeyUp(UINT ch, UINT repeat, UINT flags) override;
  void OnSetFocus(CWnd* oldWnd) override;
  void OnKillFocus(CWnd* newWnd) override;

  void SetSlotFont(int index, int height, int weight, LPCWSTR face);

  HINSTANCE m_hResourceInstance = nullptr;
  std::atomic<WORD> m_backgroundId{0};
  std::mutex m_backgroundLock;  // guards m_background, m_backgroundSize and m_dialogRect
  HBITMAP m_background = nullptr;
  BITMAP m_backgroundSize{};
  RECT m_dialogRect{};
  int m_pngImages = 1;
  UINT m_closeIds[3] = {179, 180, 180};
  UINT m_typeIds[kMaxButtons][3] = {
      {2211, 2210, 2208}, {2206, 2205, 2207}, {2201, 2200, 2202}, {2198, 2197, 2199},
      {2206, 2205, 2207}, {2206, 2205, 2207}, {2206, 2205, 2207}, {2206, 2205, 2207},
  };
  TextSlot m_textSlots[4];
  std::unique_ptr<ButtonRecord[]> m_records;
  int m_recordCount = 0;
  int m_addedCount = 0;
  CHoverButtonV2 m_closeButton;
  int m_buttonCaptionHeight = 0;
  std::u16string m_buttonCaptionFace;
  COLORREF m_buttonCaptionNormal = 0;
  COLORREF m_buttonCaptionPressed = 0;
  COLORREF m_buttonCaptionHover = 0;
  COLORREF m_buttonCaptionDisabled = 0;
  BOOL m_buttonCaptionBold = FALSE;
};

}  // namespace fu
