// Renders the skinned dialog with the program's skin, in the states a user
// sees, into one PNG: the offer screen with its button normal, hovered and
// pressed, and the transfer screen with the bar at 0 %, 50 % and 100 %.
//
//   fu-skin-sample OUTPUT.png
//
// Runs on the headless presenter with a fake clock; nothing is shown.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/afxwin.h"
#include "platform/clock.h"
#include "platform/resources.h"
#include "platform/ui_host.h"
#include "skin/bitmap_message_box.h"
#include "skin/bitmap_progress_bar.h"

namespace fu {
namespace {

constexpr COLORREF kWarningRed = RGB(229, 0, 64);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr LPCWSTR kFace = u"BRINDLE DIN Pro-Light";

// A skinned dialog that paints like the upgrade dialog and runs a script,
// one step per tick of its timer.
class SampleDialog : public CBitmapMessageBox {
 public:
  using Step = std::function<void(SampleDialog&)>;
  // Filled before DoModal and run in order from OnTimer. An empty list closes the dialog on its
  // first visible tick.
  std::vector<Step> steps;
  // Has no window until a step calls Create, which needs the dialog's own window as parent.
  CBitmapProgressBarCtrl bar;

  SampleDialog() {
    SetResourceInstance(GetModuleHandleW(nullptr));
    SetBackgroundBitmap(648);
    SetButtonImages(209, 121, 656, 662, 661, 663, 659, 658, 660, 662, 661, 663, 659, 658, 660, 153, 154, 155, 659,
                    658, 660, 659, 658, 660, 659, 658, 660);
    SetButtonCount(1);
    SetPngImages(0);
    SetText1Format(0);
    SetText1Font(20, 300, kFace);
    SetText3Font(24, 300, kFace);
    SetText4Font(16, 300, kFace);
    SetText2Font(30, 300, kFace);
    SetText2Format(0);
    SetText3Format(0);
    SetText4Format(0);
    SetTextColors(kWarningRed, kWarningRed, kWarningRed, kWhite);
    SetButtonStyle(20, kFace, kWhite, kWhite, kWhite, RGB(128, 128, 128), FALSE);
  }

  BOOL OnInitDialog() override {
    const BOOL result = CBitmapMessageBox::OnInitDialog();
    SetTimer(1, 10);
    return result;
  }
  // A tick that comes too early returns without using up a step. next_ moves on before the step is
  // called, and once the list is used up EndDialog lets DoModal return to RenderPanels.
  void OnTimer(UINT_PTR) override {
    if (!IsWindowVisible()) return;  // not on screen yet
    if (next_ < steps.size()) {
      steps[next_++](*this);
    } else {
      KillTimer(1);
      EndDialog(0);
    }
  }
  BOOL OnEraseBkgnd(CDC* dc) override {
    DrawBackgroundBitmap(dc->GetSafeHdc());
    return TRUE;
  }
  // Composes background and texts in a memory DC and copies the result to the window in one
  // BitBlt. The background is loaded again on each paint from the current id, so a step that
  // changes the id needs no other change here.
  void OnPaint() override {
    CPaintDC dc(this);
    RECT client{};
    GetClientRect(&client);
    HDC memory = CreateCompatibleDC(dc.GetSafeHdc());
    HBITMAP background = static_cast<HBITMAP>(
        LoadImageW(GetResourceInstance(), MAKEINTRESOURCEW(GetBackgroundId()), IMAGE_BITMAP, 0, 0, LR_LOADMAP3DCOLORS));
    HGDIOBJ oldBitmap = SelectObject(memory, background);
    SetBkMode(memory, TRANSPARENT);
    // Text slots in drawing order, each with its top edge in pixels. The fallback flags apply only
    // when the slot's format is -1; a format of 0 is passed to DrawTextW as it is.
    const struct {
      int slot, top;
      UINT fallback;
    } order[] = {{1, 21, 0x40021}, {0, 144, 0x40015}, {2, 132, 0x40015}, {3, 240, 0x40015}};
    for (const auto& o : order) {
      TextSlot& slot = GetTextSlot(o.slot);
      LPCWSTR text = slot.text.load();
      if (!text || !text[0]) continue;
      RECT r{client.left + 25, client.top + o.top, client.right, client.bottom};
      // A slot without a font draws with whatever font the DC already holds, so there is nothing
      // to put back afterwards.
      HGDIOBJ oldFont = slot.font ? SelectObject(memory, slot.font) : nullptr;
      SetTextColor(memory, slot.color.load());
      const int format = slot.format.load();
      DrawTextW(memory, text, -1, &r, format == -1 ? o.fallback : static_cast<UINT>(format));
      if (oldFont) SelectObject(memory, oldFont);
    }
    BitBlt(dc.GetSafeHdc(), 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
    // The bitmap must be out of the DC before it is deleted, so the old one is selected back
    // first.
    SelectObject(memory, oldBitmap);
    DeleteDC(memory);
    if (background) DeleteObject(background);
  }

 private:
  std::size_t next_ = 0;
};

struct Panel {
  std::string label;
  Surface pixels;
};

// The client pixels of a dialog, with the colour-keyed parts shown as the
// desktop behind the window would show them.
Surface Capture(SampleDialog& dialog) {
  // Carries out any pending repaint now, so the copy shows the current state. A step that changes
  // the look must invalidate the window first, or the old picture is copied.
  UpdateWindow(dialog.m_hWnd);
  Surface pixels;
  CopyWindowPixels(dialog.m_hWnd, &pixels);
  return pixels;
}

// Adds the single button that the later steps reach as record 0, so it has to run before them.
void OfferTexts(SampleDialog& d) {
  d.SetTexts(u"Your TX PANEL 6.0\r\nis currently on\r\nVersion  7.4.17", u"\n\nFIRMWARE UPGRADE  7.4.18", nullptr,
             u"With this upgrade package your product\ncan be updated to the latest firmware. \nOnce the upgrade "
             u"is started, it cannot be cancelled or reversed.\r\nUse at your own Risk.");
  d.AddButton(307, 3, u"UPGRADE NOW", 59);
}

// Runs two dialogs one after the other and returns six panels in the order the sheet shows them:
// three button states, then three bar positions. The steps hold a reference to panels, which is
// valid because they run inside DoModal, before this function returns.
std::vector<Panel> RenderPanels() {
  std::vector<Panel> panels;
  {
    SampleDialog d;
    OfferTexts(d);
    d.steps.push_back([&](SampleDialog& self) { panels.push_back({"button normal", Capture(self)}); });
    // Moving the pointer and capturing are separate steps, so the message loop gets a turn between
    // them to deal with the move.
    d.steps.push_back([](SampleDialog& self) { SimulatePointer(self.m_hWnd, PointerAction::Move, 390, 315); });
    d.steps.push_back([&](SampleDialog& self) { panels.push_back({"button hover", Capture(self)}); });
    // Takes the pointer away from the hover position, then sets the pressed flag directly. No
    // click is sent; Invalidate makes the next capture redraw the button.
    d.steps.push_back([](SampleDialog& self) {
      SimulatePointer(self.m_hWnd, PointerAction::Move, 20, 200);
      self.GetRecord(0)->button.m_down = TRUE;
      self.GetRecord(0)->button.Invalidate();
    });
    d.steps.push_back([&](SampleDialog& self) { panels.push_back({"button pressed", Capture(self)}); });
    d.DoModal();
  }
  {
    SampleDialog d;
    OfferTexts(d);
    // Turns the offer screen into the transfer screen. This has to be a step, not set-up code
    // before DoModal, because it works on windows that exist only while the dialog runs.
    d.steps.push_back([&](SampleDialog& self) {
      CHoverButtonV2& button = self.GetRecord(0)->button;
      button.ShowWindow(SW_HIDE);
      self.GetCloseButton().ShowWindow(SW_HIDE);
      self.bar.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, RECT{6, 168, 6 + 10, 168 + 58}, &self, 1173);
      self.bar.LoadBarBitmaps(647, 646);
      self.bar.SetRangeMode(1);
      self.bar.SetRange(0, 575);
      self.SetTexts(u"", nullptr, u"Transfer in progress ...",
                    u"Do not disconnect your device until the transfer is complete.\nDisconnecting your device while "
                    u"the transfer is in progress may damage your device.");
      self.SetBackgroundBitmap(667);
      self.ReloadBackground();
    });
    for (int percent : {0, 50, 100}) {
      // percent is captured by value because the loop has ended by the time the step runs. The bar
      // only moves forward, from where the previous step left it, so the percentages must ascend.
      // The targets are 0, 575 * 50 / 100 = 287 and 575.
      d.steps.push_back([&panels, percent](SampleDialog& self) {
        while (self.bar.GetPosition() < 575 * percent / 100) self.bar.Step(1);
        self.Invalidate();
        panels.push_back({"transfer " + std::to_string(percent) + " %", Capture(self)});
      });
    }
    d.DoModal();
  }
  return panels;
}

}  // namespace
}  // namespace fu

int main(int argc, char** argv) {
  using namespace fu;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  if (!UseHeadlessPresenter()) {
    std::fprintf(stderr, "fu-skin-sample: the headless presenter is not available\n");
    return 1;
  }
  // Declared before scoped, so it is destroyed after it.
  FakeClock clock;
  ScopedClock scoped(clock);
  const std::vector<Panel> panels = RenderPanels();

  constexpr int kPanelW = 500, kPanelH = 353, kGap = 16, kLabel = 24, kColumns = 2;
  // Rounds up, so an odd last panel still gets a row: 6 panels give (6 + 1) / 2 = 3 rows, and the
  // sheet becomes 1048 by 1195 pixels.
  const int rows = static_cast<int>((panels.size() + kColumns - 1) / kColumns);
  const Pixel desktop = 0x4A6076;
  Surface sheet(kGap + kColumns * (kPanelW + kGap), kGap + rows * (kPanelH + kLabel + kGap), desktop);
  HDC dc = CreateSurfaceDC(&sheet, POINT{0, 0}, nullptr);
  HFONT font = CreateFontW(16, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_CHARACTER_PRECIS,
                           CLIP_CHARACTER_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, u"DejaVu Sans");
  SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(235, 238, 242));
  // Fills the sheet row by row. Panel 3 goes to column 1 of row 1, with left = 16 + 516 = 532 and
  // top = 16 + 393 = 409.
  for (std::size_t i = 0; i < panels.size(); ++i) {
    const int left = kGap + static_cast<int>(i % kColumns) * (kPanelW + kGap);
    const int top = kGap + static_cast<int>(i / kColumns) * (kPanelH + kLabel + kGap);
    const Surface& p = panels[i].pixels;
    // Clips a larger panel to its cell so it cannot run into its neighbour; a smaller one leaves
    // the desktop colour showing.
    for (int y = 0; y < p.height() && y < kPanelH; ++y)
      for (int x = 0; x < p.width() && x < kPanelW; ++x)
        if (p.at(x, y) != 0xFF00FF) sheet.set(left + x, top + y, p.at(x, y));  // magenta: see-through
    // Widening char by char is enough because the labels are plain ASCII.
    std::u16string label(panels[i].label.begin(), panels[i].label.end());
    RECT r{left, top + kPanelH + 4, left + kPanelW, top + kPanelH + kLabel};
    DrawTextW(dc, label.c_str(), -1, &r, DT_CENTER | DT_SINGLELINE);
  }
  // The font is still selected into dc, so the DC has to go first.
  DeleteDC(dc);
  DeleteObject(font);
  // With any other number of panels the test stops before saving, so no incomplete sheet is
  // written.
  if (panels.size() != 6 || !SaveSurfaceAsPng(sheet, argv[1])) {
    std::fprintf(stderr, "fu-skin-sample: could not render the sample (%zu panels)\n", panels.size());
    return 1;
  }
  std::printf("%s\n", argv[1]);
  return 0;
}
