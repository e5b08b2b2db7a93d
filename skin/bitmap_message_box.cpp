/*
 * Stores the dialog's configuration and turns it into windows when the dialog starts. The setters
 * fill text slots, image ids and button records; OnInitDialog then fits the window to the bitmap,
 * and CreateChildControls places the buttons in the resulting client area, so the records must be
 * filled by then. Clicks come back through OnCommand, which maps the control id to a record and
 * ends the dialog with its type. The bitmap, its size and the dialog rectangle are exchanged under
 * one lock, so that a painter does not meet a bitmap being deleted.
 */
#include "skin/bitmap_message_box.h"

#include <mutex>
#include <new>

#include "i18n/translation.h"
#include "skin/skin_face.h"

namespace fu {
namespace {

// A positive height is the height of the character cell, a negative one that of the characters
// alone.
HFONT CreateSlotFont(int height, int weight, LPCWSTR face) {
  return CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, OUT_CHARACTER_PRECIS, CLIP_CHARACTER_PRECIS,
                     ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

// Zero width and height load the image at its own size. The 3D colour flag replaces certain greys
// in the image's colour table with system colours.
HBITMAP LoadBackground(HINSTANCE module, WORD id) {
  return static_cast<HBITMAP>(LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_LOADMAP3DCOLORS));
}

// "SetLayeredWindowAttributes" of USER32, looked up once per process.
PFN_SetLayeredWindowAttributes LayeredAttributesFunction() {
  static std::once_flag once;
  static PFN_SetLayeredWindowAttributes function = nullptr;
  // Concurrent first callers wait for one lookup. If the function is not found, the null result is
  // kept and the lookup is not repeated.
  std::call_once(once, [] {
    HMODULE user32 = GetSystemModuleHandle(u"USER32.DLL");
    if (user32)
      function = reinterpret_cast<PFN_SetLayeredWindowAttributes>(GetProcAddress(user32, "SetLayeredWindowAttributes"));
  });
  return function;
}

}  // namespace

// Only the first two slots get a font and white text here. The last two start without a font and
// in black until the setters fill them.
CBitmapMessageBox::CBitmapMessageBox(CWnd* parent) : CDialog(IDD, parent) {
  InstallSkinStandInFace();
  m_textSlots[0].text.store(u"");
  m_textSlots[0].font = CreateSlotFont(14, FW_NORMAL, DefaultFontName);
  m_textSlots[0].color.store(RGB(255, 255, 255));
  m_textSlots[1].font = CreateSlotFont(16, FW_BOLD, DefaultFontName);
  m_textSlots[1].color.store(RGB(255, 255, 255));
}

CBitmapMessageBox::~CBitmapMessageBox() {
  // The window goes first, while the bitmap and fonts that its painting may use still exist.
  if (m_hWnd) DestroyWindow();
  {
    std::lock_guard<std::mutex> lock(m_backgroundLock);
    if (m_background) DeleteObject(m_background);
    m_background = nullptr;
  }
  for (TextSlot& slot : m_textSlots) {
    if (slot.font) DeleteObject(slot.font);
    slot.font = nullptr;
  }
}

void CBitmapMessageBox::SetBackgroundBitmap(WORD id) {
  m_backgroundId.store(id);
  // Loaded before the lock is taken, so a painter is not held up by it. The module is read here,
  // so SetResourceInstance has to be called earlier.
  HBITMAP loaded = LoadBackground(m_hResourceInstance, id);
  std::lock_guard<std::mutex> lock(m_backgroundLock);
  if (m_background) DeleteObject(m_background);
  m_background = loaded;
  if (!m_background || !GetObjectW(m_background, sizeof(m_backgroundSize), &m_backgroundSize)) m_backgroundSize = BITMAP{};
}

void CBitmapMessageBox::SetButtonImages(UINT closeNormal, UINT closePressed, UINT closeHover, UINT t1n, UINT t1p,
                                        UINT t1h, UINT t2n, UINT t2p, UINT t2h, UINT t3n, UINT t3p, UINT t3h,
                                        UINT t4n, UINT t4p, UINT t4h, UINT t5n, UINT t5p, UINT t5h, UINT t6n,
                                        UINT t6p, UINT t6h, UINT t7n, UINT t7p, UINT t7h, UINT t8n, UINT t8p,
                                        UINT t8h) {
  const UINT ids[27] = {closeNormal, closePressed, closeHover, t1n, t1p, t1h, t2n, t2p, t2h,
                        t3n,         t3p,          t3h,        t4n, t4p, t4h, t5n, t5p, t5h,
                        t6n,         t6p,          t6h,        t7n, t7p, t7h, t8n, t8p, t8h};
  for (int i = 0; i < 3; ++i) m_closeIds[i] = ids[i];
  // The close button takes the first three ids, then each type takes three. The pressed image of
  // type 2 is at 3 + 1 * 3 + 1 = 7, which is t2p.
  for (int type = 0; type < kMaxButtons; ++type)
    for (int i = 0; i < 3; ++i) m_typeIds[type][i] = ids[3 + type * 3 + i];
}

void CBitmapMessageBox::SetTexts(LPCWSTR text1, LPCWSTR text2, LPCWSTR text3, LPCWSTR text4) {
  const LPCWSTR texts[4] = {text1, text2, text3, text4};
  for (int i = 0; i < 4; ++i)
    if (texts[i]) m_textSlots[i].text.store(texts[i]);
}

void CBitmapMessageBox::SetTextColors(COLORREF c1, COLORREF c2, COLORREF c3, COLORREF c4) {
  const COLORREF colours[4] = {c1, c2, c3, c4};
  for (int i = 0; i < 4; ++i) m_textSlots[i].color.store(colours[i]);
}

// The old font is deleted at once and the field is not atomic, so this belongs to the UI thread.
// The index must be 0 to 3.
void CBitmapMessageBox::SetSlotFont(int index, int height, int weight, LPCWSTR face) {
  TextSlot& slot = m_textSlots[index];
  if (slot.font) DeleteObject(slot.font);
  slot.font = CreateSlotFont(height, weight, face);
}

BOOL CBitmapMessageBox::SetButtonCount(int count) {
  // The array is allocated once and never grown, so pointers handed out by GetRecord stay valid
  // while the dialog exists. A count of 0 allocates nothing and leaves a later call free to do so.
  if (m_records || count < 0) return FALSE;
  if (count == 0) return TRUE;
  ButtonRecord* records = new (std::nothrow) ButtonRecord[static_cast<std::size_t>(count)];
  if (!records) return FALSE;
  m_records.reset(records);
  m_recordCount = count;
  return TRUE;
}

void CBitmapMessageBox::AddButton(int x, int type, LPCWSTR caption, int distanceFromBottom) {
  if (m_addedCount >= kMaxButtons || m_addedCount >= m_recordCount) return;
  ButtonRecord& record = m_records[m_addedCount++];
  record.x = x;
  record.type = type;
  record.caption = caption;
  record.distance = distanceFromBottom;
}

void CBitmapMessageBox::SetButtonStyle(int captionHeight, LPCWSTR face, COLORREF normal, COLORREF pressed,
                                       COLORREF hover, COLORREF disabled, BOOL bold) {
  m_buttonCaptionHeight = captionHeight;
  // The face name is copied, unlike the captions, so the caller need not keep it. Null becomes an
  // empty name.
  m_buttonCaptionFace = face ? face : u"";
  m_buttonCaptionNormal = normal;
  m_buttonCaptionPressed = pressed;
  m_buttonCaptionHover = hover;
  m_buttonCaptionDisabled = disabled;
  m_buttonCaptionBold = bold;
}

BOOL CBitmapMessageBox::DrawBackgroundBitmap(HDC dc) {
  // Held for the whole copy, so ReloadBackground cannot delete the bitmap while it is selected
  // here.
  std::lock_guard<std::mutex> lock(m_backgroundLock);
  if (!m_background) return FALSE;
  HDC memory = CreateCompatibleDC(dc);
  if (!memory) return FALSE;
  HGDIOBJ old = SelectObject(memory, m_background);
  const BOOL done = BitBlt(dc, 0, 0, m_backgroundSize.bmWidth, m_backgroundSize.bmHeight, memory, 0, 0, SRCCOPY);
  // A bitmap cannot be deleted while a device context has it selected, so the old one is put back
  // first.
  SelectObject(memory, old);
  DeleteDC(memory);
  return done;
}

RECT CBitmapMessageBox::GetDialogRect() {
  std::lock_guard<std::mutex> lock(m_backgroundLock);
  return m_dialogRect;
}

SIZE CBitmapMessageBox::GetBackgroundSize() {
  std::lock_guard<std::mutex> lock(m_backgroundLock);
  return SIZE{m_backgroundSize.bmWidth, m_backgroundSize.bmHeight};
}

void CBitmapMessageBox::ReloadBackground() {
  RECT client{};
  GetClientRect(&client);
  HBITMAP loaded = LoadBackground(m_hResourceInstance, m_backgroundId.load());
  BITMAP size{};
  const bool readable = loaded && GetObjectW(loaded, sizeof(size), &size);
  if (readable) {
    // Resizing happens outside the lock. Called from a worker, SetWindowPos sends messages to the
    // UI thread and waits; if that thread were waiting for the lock in a paint, neither would go
    // on.
    SetWindowPos(nullptr, 0, 0, size.bmWidth, size.bmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOOWNERZORDER);
    client.right = client.left + size.bmWidth;
    client.bottom = client.top + size.bmHeight;
  }
  {
    std::lock_guard<std::mutex> lock(m_backgroundLock);
    // The previous bitmap is released here rather than left behind.
    if (m_background) DeleteObject(m_background);
    // A failed load stores null here, and DrawBackgroundBitmap returns FALSE from then on. The
    // window then keeps its present size.
    m_background = loaded;
    m_backgroundSize = readable ? size : BITMAP{};
    m_dialogRect = client;
  }
  InvalidateRect(&client, FALSE);
}

void CBitmapMessageBox::ResetButtons() {
  for (int i = 0; i < m_recordCount; ++i) {
    CHoverButtonV2& button = m_records[i].button;
    // Records whose window has not been created are skipped, so a call before the dialog runs
    // changes nothing.
    if (!button.m_hWnd) continue;
    button.m_hoverMode = TRUE;
    button.m_down = FALSE;
    button.Invalidate(TRUE);
    button.SendMessage(BM_SETSTATE, FALSE, 0);
  }
}

BOOL CBitmapMessageBox::OnInitDialog() {
  RECT rect{};
  GetClientRect(&rect);
  BITMAP size{};
  bool readable = false;
  {
    std::lock_guard<std::mutex> lock(m_backgroundLock);
    readable = m_background && GetObjectW(m_background, sizeof(size), &size);
  }
  // Outside the lock as well: SetWindowPos calls the window's handlers before it returns, and one
  // that took this non-recursive lock on the same thread would block.
  if (readable) SetWindowPos(nullptr, 0, 0, size.bmWidth, size.bmHeight, SWP_NOMOVE | SWP_NOOWNERZORDER);
  rect.right = rect.left + size.bmWidth;
  rect.bottom = rect.top + size.bmHeight;
  {
    std::lock_guard<std::mutex> lock(m_backgroundLock);
    m_dialogRect = rect;
  }

  PFN_SetLayeredWindowAttributes setLayered = LayeredAttributesFunction();
  // The layered style must be set first, because SetLayeredWindowAttributes fails on a window
  // without it.
  SetWindowLongW(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(GetWindowLongW(m_hWnd, GWL_EXSTYLE) | WS_EX_LAYERED));
  // The alpha value 0 has no effect, as only the colour key is selected. Pixels of exactly that
  // colour are not shown, and mouse clicks there go to the window beneath.
  if (setLayered) setLayered(m_hWnd, kTransparentColor, 0, LWA_COLORKEY);

  CreateChildControls();
  return TRUE;
}

void CBitmapMessageBox::CreateChildControls() {
  RECT client{};
  GetClientRect(&client);

  // Measured from the right edge after the resize: a client 400 wide puts the button at 372 to 398
  // across and 5 to 20 down.
  const RECT closeRect{client.right - 28, client.top + 5, client.right - 2, client.top + 20};
  if (m_closeButton.Create(u"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, closeRect, this, kCloseButtonId)) {
    // The close images come from the application's resources, those of the other buttons from the
    // module given to SetResourceInstance.
    m_closeButton.LoadStateBitmaps(m_closeIds[0], m_closeIds[1], m_closeIds[2], AfxGetResourceHandle());
    m_closeButton.m_hoverMode = TRUE;
    m_closeButton.m_down = FALSE;
    m_closeButton.Invalidate(TRUE);
  }

  // Runs over all allocated records, so one that AddButton has not filled also gets a window, with
  // type 0.
  for (int i = 0; i < m_recordCount; ++i) {
    ButtonRecord& record = m_records[i];
    record.rect.left = record.x;
    // With a client height of 300 and a distance of 40, the top is 260. The button is created 100
    // wide and 10 high.
    record.rect.top = client.bottom - record.distance;
    record.rect.right = record.rect.left + 100;
    record.rect.bottom = record.rect.top + 10;
    // A second call updates the rectangle but neither creates the window again nor sets its style
    // again.
    if (record.button.m_hWnd) continue;
    if (record.button.Create(u"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, record.rect, this, kFirstButtonId + i)) {
      // Types are 1-based, the image table 0-based. A type outside 1 to 8 gets no images, yet
      // remains the dialog's result when clicked.
      if (record.type >= 1 && record.type <= kMaxButtons) {
        const UINT* ids = m_typeIds[record.type - 1];
        record.button.LoadStateBitmaps(ids[0], ids[1], ids[2], m_hResourceInstance);
      }
      if (record.caption) record.button.SetCaption(record.caption);
      record.button.m_hoverMode = TRUE;
      record.button.m_down = FALSE;
      record.button.Invalidate(TRUE);
    }
    // Zero is the height before SetButtonStyle is called; the button then keeps its own text
    // style.
    if (m_buttonCaptionHeight != 0)
      record.button.SetTextStyle(m_buttonCaptionHeight, m_buttonCaptionFace.c_str(), m_buttonCaptionNormal,
                                 m_buttonCaptionPressed, m_buttonCaptionHover, m_buttonCaptionDisabled,
                                 m_buttonCaptionBold, FALSE, FALSE, FALSE);
  }
}

// The handler of CDialog would end the dialog with IDOK, which is 1 and would look like a button
// of type 1.
void CBitmapMessageBox::OnOK() {}

// Likewise IDCANCEL is 2, the result of a button of type 2.
void CBitmapMessageBox::OnCancel() {}

void CBitmapMessageBox::OnClose() {
  if (m_closeButton.m_hWnd != nullptr && m_closeButton.IsWindowVisible() && m_closeButton.IsWindowEnabled()) {
    // Sent through the virtual OnCommand, so a derived dialog that handles the close button's id
    // sees this way of closing too.
    OnCommand(MAKEWPARAM(kCloseButtonId, BN_CLICKED), reinterpret_cast<LPARAM>(m_closeButton.m_hWnd));
  }
}

BOOL CBitmapMessageBox::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  if (HIWORD(wParam) == BN_CLICKED) {
    if (id == kCloseButtonId) {
      EndDialog(0);
      return TRUE;
    }
    // Ids 2181 to 2188 stand for records 0 to 7. An id without a record falls through to the base
    // class.
    if (id >= kFirstButtonId && id < kFirstButtonId + kMaxButtons) {
      const int index = static_cast<int>(id - kFirstButtonId);
      if (index < m_recordCount) {
        // The result is the type, not the index, so two buttons of the same type cannot be told
        // apart by the caller.
        EndDialog(m_records[index].type);
        return TRUE;
      }
    }
  }
  return CDialog::OnCommand(wParam, lParam);
}

// These empty handlers do not call the base class, so keys and focus changes that reach the dialog
// itself have no effect.
void CBitmapMessageBox::OnKeyDown(UINT, UINT, UINT) {}
void CBitmapMessageBox::OnKeyUp(UINT, UINT, UINT) {}
void CBitmapMessageBox::OnSysKeyDown(UINT, UINT, UINT) {}
void CBitmapMessageBox::OnSysKeyUp(UINT, UINT, UINT) {}
void CBitmapMessageBox::OnSetFocus(CWnd*) {}
void CBitmapMessageBox::OnKillFocus(CWnd*) {}

}  // namespace fu
