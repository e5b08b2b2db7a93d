// The skinned controls on the headless presenter with a fake clock: the
// bitmap dialog base, the hover button and the bitmap progress bar.
//
// Each dialog test runs a script: the dialog's own timer runs one step per
// tick, so between steps the modal loop handles the simulated input, paints
// and delivers hover notices, as it would for a user.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/resources.h"
#include "platform/ui_host.h"
#include "skin/bitmap_message_box.h"
#include "skin/bitmap_progress_bar.h"
#include "skin/hover_button.h"
#include "tools/skingen/skin_art.h"

namespace fu {
namespace {

using skingen::Picture;

// Bitmap ids of the fixtures (the real skin is not linked here).
enum : WORD {
  kBackgroundA = 31001,
  kBackgroundB = 31002,
  kButtonNormal = 31011,
  kButtonPressed = 31012,
  kButtonHover = 31013,
  kCloseNormal = 31021,
  kClosePressed = 31022,
  kCloseHover = 31023,
  kBarBackground = 31031,
  kBarFill = 31032,
  kBarFillShort = 31033,
  kMissing = 31099,
};

// The colours all differ, so one sampled pixel tells which picture was painted there.
constexpr Pixel kColourA = 0x203040;
constexpr Pixel kColourB = 0x605040;
constexpr Pixel kNormalColour = 0xC80000;
constexpr Pixel kPressedColour = 0x00C800;
constexpr Pixel kHoverColour = 0x0000C8;
constexpr Pixel kCloseColour = 0xC8C800;
constexpr Pixel kBarColour = 0x101010;
constexpr Pixel kFillColour = 0xE00040;
constexpr Pixel kMagentaPixel = 0xFF00FF;

// A solid picture; button pictures get a magenta 10 x 10 corner.
Picture Solid(int w, int h, Pixel colour, bool keyedCorner = false) {
  Picture pic(w, h, colour);
  // The corner covers x and y from 0 to 9. Tests that want a button's own colour sample at (100,
  // 30), and the one that wants the keyed corner samples at (3, 3).
  if (keyedCorner)
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) pic.at(x, y) = kMagentaPixel;
  return pic;
}

// Gives each test a headless presenter, a fake clock and solid pictures registered as bitmap
// resources. A dialog or control then finds the pictures by id as it would find real ones. They
// are registered in SetUp, after the members of a derived fixture have been constructed.
class SkinControls : public ::testing::Test {
 protected:
  void SetUp() override {
    // The second half accepts a process that already runs headless, in case the switch itself
    // reports false.
    ASSERT_TRUE(UseHeadlessPresenter() || ActivePresenterKind() == PresenterKind::Headless);
    Add(kBackgroundA, Solid(500, 353, kColourA));
    Add(kBackgroundB, Solid(500, 353, kColourB));
    Add(kButtonNormal, Solid(174, 45, kNormalColour, true));
    Add(kButtonPressed, Solid(174, 45, kPressedColour, true));
    Add(kButtonHover, Solid(174, 45, kHoverColour, true));
    Add(kCloseNormal, Solid(26, 15, kCloseColour));
    Add(kClosePressed, Solid(26, 15, kCloseColour));
    Add(kCloseHover, Solid(26, 15, kCloseColour));
    Add(kBarBackground, Solid(488, 58, kBarColour));
    Add(kBarFill, Solid(32, 58, kFillColour));
    Add(kBarFillShort, Solid(32, 20, kFillColour));
  }

  // Encodes the picture as a BMP and overrides the resource with it. The override is kept in
  // overrides_, so the id stays valid until the fixture is destroyed.
  void Add(WORD id, const Picture& pic) {
    const std::vector<std::uint8_t> bytes = skingen::EncodeBmp24(pic);
    overrides_.push_back(std::make_unique<ScopedResourceOverride>(RT_BITMAP, id, bytes.data(), bytes.size()));
  }

  FakeClock clock_;
  // Refers to clock_, which therefore has to be declared first: it is built earlier and destroyed
  // later than this member.
  ScopedClock scopedClock_{clock_};
  std::vector<std::unique_ptr<ScopedResourceOverride>> overrides_;
};

// A skinned dialog that paints its background and runs a script.
class ScriptedBox : public CBitmapMessageBox {
 public:
  static constexpr UINT_PTR kStepTimer = 77;
  // Differs from the results the buttons give (3 and 0 in these tests), so the value of DoModal
  // tells whether the script ran out or a button closed the dialog.
  static constexpr int kScriptEnded = 1234;
  using Step = std::function<void(ScriptedBox&)>;

  ScriptedBox() {
    SetResourceInstance(GetModuleHandleW(nullptr));
    SetBackgroundBitmap(kBackgroundA);
    SetPngImages(0);
    // The arguments come in triples of normal, pressed and hover. The first triple is for the
    // close button; the rest repeat the same three pictures, so a button looks the same whatever
    // its type.
    SetButtonImages(kCloseNormal, kClosePressed, kCloseHover, kButtonNormal, kButtonPressed, kButtonHover,
                    kButtonNormal, kButtonPressed, kButtonHover, kButtonNormal, kButtonPressed, kButtonHover,
                    kButtonNormal, kButtonPressed, kButtonHover, kButtonNormal, kButtonPressed, kButtonHover,
                    kButtonNormal, kButtonPressed, kButtonHover, kButtonNormal, kButtonPressed, kButtonHover,
                    kButtonNormal, kButtonPressed, kButtonHover);
  }

  std::vector<Step> steps;
  // Clicks reported to the dialog by controls it does not own (id 4000),
  // with the sender's down flag at that moment.
  std::vector<BOOL> clicksSeen;
  // Not owned. It stays null unless a test adds a button of its own, and OnCommand then records -1
  // for the down flag.
  CHoverButtonV2* extraButton = nullptr;

  BOOL OnInitDialog() override {
    // The base class sets up the dialog first; the script timer starts after that, so no step sees
    // a half-initialised dialog.
    const BOOL result = CBitmapMessageBox::OnInitDialog();
    SetTimer(kStepTimer, 10);
    return result;
  }
  // Runs one step per tick and ends the dialog on the tick after the last one. With two steps,
  // ticks 1 and 2 run them and tick 3 ends the dialog, so the loop still handles what the last
  // step caused.
  void OnTimer(UINT_PTR id) override {
    if (id != kStepTimer) return;
    // The script starts once the dialog is on screen and painted.
    if (!IsWindowVisible()) return;
    if (next_ < steps.size()) {
      // next_ moves on before the step runs. That is why Again() can simply decrement it from
      // inside the step.
      steps[next_++](*this);
      return;
    }
    KillTimer(kStepTimer);
    EndDialog(kScriptEnded);
  }
  BOOL OnEraseBkgnd(CDC* dc) override {
    DrawBackgroundBitmap(dc->GetSafeHdc());
    // Nonzero tells Windows that the background is already erased.
    return TRUE;
  }
  void OnPaint() override {
    CPaintDC dc(this);
    DrawBackgroundBitmap(dc.GetSafeHdc());
    // The texts, as a skinned dialog paints them.
    for (int i = 0; i < 4; ++i) {
      TextSlot& slot = GetTextSlot(i);
      // Loaded once into a local, so the null check and the drawing use the same pointer even if a
      // worker thread replaces the text in between.
      LPCWSTR text = slot.text.load();
      if (!text || !text[0]) continue;
      // The four slots are stacked 60 pixels apart, with tops at 21, 81, 141 and 201.
      RECT r{25, 21 + 60 * i, 500, 353};
      SetTextColor(dc.GetSafeHdc(), slot.color.load());
      SetBkMode(dc.GetSafeHdc(), TRANSPARENT);
      HGDIOBJ old = slot.font ? SelectObject(dc.GetSafeHdc(), slot.font) : nullptr;
      // A format of -1 means that none was set, and it is drawn with flags 0: top left, with line
      // breaks kept.
      DrawTextW(dc.GetSafeHdc(), text, -1, &r, static_cast<UINT>(slot.format.load() == -1 ? 0 : slot.format.load()));
      // The slot's font must not stay selected when the paint DC is released.
      if (old) SelectObject(dc.GetSafeHdc(), old);
    }
  }
  // Runs the current step again at the next tick.
  void Again() { --next_; }
  // Keeps clicks from id 4000 away from the base class and notes the down flag at that moment,
  // which shows whether the toggle came before the notice. Every other command, including those of
  // the dialog's own buttons, goes on to the base class.
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    if (LOWORD(wParam) == 4000 && HIWORD(wParam) == BN_CLICKED) {
      clicksSeen.push_back(extraButton ? extraButton->m_down : -1);
      return TRUE;
    }
    return CBitmapMessageBox::OnCommand(wParam, lParam);
  }

 private:
  std::size_t next_ = 0;
};

// Client rectangle of a child in its parent's client coordinates.
RECT ChildRect(HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  POINT tl{r.left, r.top}, br{r.right, r.bottom};
  // GetWindowRect answers in screen coordinates, so both corners are converted to the parent's
  // client area.
  ScreenToClient(GetParent(child), &tl);
  ScreenToClient(GetParent(child), &br);
  return RECT{tl.x, tl.y, br.x, br.y};
}

Pixel PixelOf(HWND window, int x, int y) {
  Surface pixels;
  // The failure value has bits above the 24 that the fixture's colours use, so a failed copy
  // cannot pass for any of them. The coordinates are not checked here and must lie inside the
  // window.
  if (!CopyWindowPixels(window, &pixels)) return 0xFFFFFFFF;
  return pixels.at(x, y);
}

// A full click at client coordinates of the dialog. The move comes first so that the pointer is
// already over the control when the button goes down, as with a real mouse.
void Click(HWND dialog, int x, int y) {
  SimulatePointer(dialog, PointerAction::Move, x, y);
  SimulatePointer(dialog, PointerAction::LeftDown, x, y);
  SimulatePointer(dialog, PointerAction::LeftUp, x, y);
}

// ---------------------------------------------------------------- dialog base

TEST_F(SkinControls, ConstructionDefaultsAndSetTextsKeepsNullSlots) {
  CBitmapMessageBox box;
  // Asserted because the next line reads through the pointer. Slot 0 starts as an empty string,
  // slot 1 as null.
  ASSERT_NE(box.GetTextSlot(0).text.load(), nullptr);
  EXPECT_EQ(box.GetTextSlot(0).text.load()[0], u'\0');
  EXPECT_EQ(box.GetTextSlot(1).text.load(), nullptr);
  EXPECT_NE(box.GetTextSlot(0).font, nullptr);
  EXPECT_NE(box.GetTextSlot(1).font, nullptr);
  EXPECT_EQ(box.GetTextSlot(2).font, nullptr);
  EXPECT_EQ(box.GetTextSlot(0).color.load(), RGB(255, 255, 255));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(box.GetTextSlot(i).format.load(), -1);

  // The checks below compare addresses, not characters: a slot must hold the very pointer that was
  // passed in.
  static const char16_t a[] = u"a", b[] = u"b", c[] = u"c", d[] = u"d", x[] = u"x", y[] = u"y";
  box.SetTexts(a, b, c, d);
  // Null means "leave this slot alone", so the second call changes slots 0 and 3 and keeps b and
  // c.
  box.SetTexts(x, nullptr, nullptr, y);
  EXPECT_EQ(box.GetTextSlot(0).text.load(), x);
  EXPECT_EQ(box.GetTextSlot(1).text.load(), b);
  EXPECT_EQ(box.GetTextSlot(2).text.load(), c);
  EXPECT_EQ(box.GetTextSlot(3).text.load(), y);

  // Records: allocated once, at most as many filled as allocated.
  EXPECT_TRUE(box.SetButtonCount(1));
  EXPECT_FALSE(box.SetButtonCount(2));
  EXPECT_EQ(box.GetRecordCount(), 1);
  box.AddButton(307, 3, nullptr, 59);
  // There is one record and it is taken, so this call adds nothing and record 0 keeps type 3.
  box.AddButton(10, 1, nullptr, 20);
  EXPECT_EQ(box.GetAddedCount(), 1);
  EXPECT_EQ(box.GetRecord(0)->type, 3);
}

TEST_F(SkinControls, DialogTakesTheBackgroundSizeWhateverTheTemplate) {
  struct Case {
    WORD background;
    bool sizedToBitmap;
  } cases[] = {{kBackgroundA, true}, {kMissing, false}};
  const DialogTemplate* tmpl = FindDialogTemplate(CBitmapMessageBox::IDD);
  ASSERT_NE(tmpl, nullptr);
  const RECT templatePixels = DialogUnitsToPixels(*tmpl);
  for (const Case& c : cases) {
    ScriptedBox box;
    // Set before DoModal, because the window is sized while the dialog is being created.
    box.SetBackgroundBitmap(c.background);
    RECT client{};
    LONG exStyle = 0;
    COLORREF key = 0;
    DWORD flags = 0;
    // The window is gone once DoModal returns, so everything is read inside the step and checked
    // afterwards.
    box.steps.push_back([&](ScriptedBox& self) {
      GetClientRect(self.m_hWnd, &client);
      exStyle = GetWindowLongW(self.m_hWnd, GWL_EXSTYLE);
      GetLayeredWindowAttributes(self.m_hWnd, &key, nullptr, &flags);
    });
    EXPECT_EQ(box.DoModal(), ScriptedBox::kScriptEnded);
    if (c.sizedToBitmap) {
      EXPECT_EQ(client.right - client.left, 500);
      EXPECT_EQ(client.bottom - client.top, 353);
    } else {
      // Nothing to size to: the template's size stays.
      EXPECT_EQ(client.right - client.left, templatePixels.right - templatePixels.left);
      EXPECT_EQ(client.bottom - client.top, templatePixels.bottom - templatePixels.top);
    }
    // Checked for both cases: magenta is the transparent colour even when the background bitmap
    // was not found.
    EXPECT_TRUE(exStyle & WS_EX_LAYERED);
    EXPECT_EQ(key, RGB(255, 0, 255));
    EXPECT_TRUE(flags & LWA_COLORKEY);
  }
}

TEST_F(SkinControls, ButtonsSitWhereTheRecordsAndTheCornerSay) {
  ScriptedBox box;
  box.SetButtonCount(1);
  box.AddButton(307, 3, u"UPGRADE NOW", 59);
  box.SetButtonStyle(20, u"DejaVu Sans", RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255),
                     RGB(128, 128, 128), FALSE);
  RECT button{}, close{};
  WCHAR name[32] = {};
  WCHAR renamed[32] = {};
  box.steps.push_back([&](ScriptedBox& self) {
    button = ChildRect(GetDlgItem(self.m_hWnd, 2181));
    close = ChildRect(GetDlgItem(self.m_hWnd, 2195));
    // The caption is the button window's text too (what screen readers read).
    GetWindowTextW(GetDlgItem(self.m_hWnd, 2181), name, 32);
    // A later caption change must reach the window text as well as the painted caption.
    self.GetRecord(0)->button.SetCaption(u"EXIT");
    GetWindowTextW(GetDlgItem(self.m_hWnd, 2181), renamed, 32);
  });
  EXPECT_EQ(box.DoModal(), ScriptedBox::kScriptEnded);
  EXPECT_EQ(button.left, 307);
  // The last argument of AddButton counts up from the bottom edge: 353 - 59 = 294. The width and
  // height below come from the normal picture, 174 x 45.
  EXPECT_EQ(button.top, 294);
  EXPECT_EQ(button.right - button.left, 174);
  EXPECT_EQ(button.bottom - button.top, 45);
  // The close button is placed from the right edge, so it follows the width of the background.
  EXPECT_EQ(close.left, 500 - 28);
  EXPECT_EQ(close.top, 5);
  EXPECT_EQ(close.right - close.left, 26);
  EXPECT_EQ(close.bottom - close.top, 15);
  EXPECT_EQ(std::u16string(name), u"UPGRADE NOW");
  EXPECT_EQ(std::u16string(renamed), u"EXIT");
  EXPECT_EQ(box.GetRecord(0)->button.GetCaption(), u"EXIT");
  EXPECT_EQ(box.GetRecord(0)->button.GetCaptionHeight(), 20);
  EXPECT_NE(box.GetRecord(0)->button.GetCaptionFont(), nullptr);
}

TEST_F(SkinControls, ButtonsEndTheDialogWithTheirResultAndKeysDoNot) {
  struct Case {
    const char* what;
    std::function<void(ScriptedBox&)> act;
    // What DoModal should return. A button gives its type, the close button gives 0, and
    // kScriptEnded means that the input closed nothing.
    INT_PTR result;
  } cases[] = {
      {"type 3 button", [](ScriptedBox& b) { Click(b.m_hWnd, 320, 310); }, 3},
      {"close button", [](ScriptedBox& b) { Click(b.m_hWnd, 480, 12); }, 0},
      {"enter and escape",
       [](ScriptedBox& b) {
         // Each key gets both its press and its release, so neither half may end the dialog.
         for (UINT key : {VK_RETURN, VK_ESCAPE}) {
           SimulateKey(b.m_hWnd, key, true);
           SimulateKey(b.m_hWnd, key, false);
         }
       },
       ScriptedBox::kScriptEnded},
  };
  // The first click hits the record's button, which spans x 307 to 481 and y 294 to 339. The
  // second hits the close button, which spans x 472 to 498 and y 5 to 20.
  for (const Case& c : cases) {
    ScriptedBox box;
    box.SetButtonCount(1);
    box.AddButton(307, 3, nullptr, 59);
    box.steps.push_back(c.act);
    // An empty step puts one more tick between the input and the end of the script, so a button's
    // result has time to arrive first.
    box.steps.push_back([](ScriptedBox&) {});
    EXPECT_EQ(box.DoModal(), c.result) << c.what;
  }
}

TEST_F(SkinControls, ResetButtonsClearsTheDownState) {
  ScriptedBox box;
  box.SetButtonCount(1);
  box.AddButton(307, 3, nullptr, 59);
  // Both start at the opposite of the expected value, so a step that never ran would fail the
  // test.
  BOOL downAfterReset = TRUE, hoverMode = FALSE;
  Pixel shown = 0;
  box.steps.push_back([](ScriptedBox& self) {
    self.GetRecord(0)->button.m_down = TRUE;
    self.ResetButtons();
  });
  // A separate step, so the modal loop runs once between the reset and the look at its effect.
  box.steps.push_back([&](ScriptedBox& self) {
    CHoverButtonV2& b = self.GetRecord(0)->button;
    downAfterReset = b.m_down;
    hoverMode = b.m_hoverMode;
    // Paints what is pending now; otherwise the pixels could still show the state before the
    // reset.
    UpdateWindow(self.m_hWnd);
    shown = PixelOf(b.m_hWnd, 100, 30);
  });
  EXPECT_EQ(box.DoModal(), ScriptedBox::kScriptEnded);
  EXPECT_FALSE(downAfterReset);
  EXPECT_TRUE(hoverMode);
  EXPECT_EQ(shown, kNormalColour);
}

// ---------------------------------------------------------------- hover button

// A dialog with one extra hover button (id 4000) that does not end it.
class HoverButtonTest : public SkinControls {
 protected:
  void Run(std::vector<ScriptedBox::Step> steps) {
    box_.SetBackgroundBitmap(kBackgroundA);  // the fixture's bitmaps exist now
    box_.steps.push_back([this](ScriptedBox& self) {
      // The height of 10 does not last: loading the pictures resizes the button to 174 x 45, so it
      // covers x 100 to 274 and y 100 to 145. The point (150, 120) used by the tests is inside
      // only because of that.
      button_.Create(u"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, RECT{100, 100, 200, 110}, &self, 4000);
      button_.LoadStateBitmaps(kButtonNormal, kButtonPressed, kButtonHover, GetModuleHandleW(nullptr));
      button_.m_hoverMode = TRUE;
      self.extraButton = &button_;
      // Gives the button its first paint within this step. The background test relies on it, since
      // that is when the button takes its copy of the dialog's pixels.
      UpdateWindow(self.m_hWnd);
    });
    for (auto& s : steps) box_.steps.push_back(std::move(s));
    EXPECT_EQ(box_.DoModal(), ScriptedBox::kScriptEnded);
  }
  // What the button shows in its middle, after painting what is pending.
  Pixel Shown() {
    UpdateWindow(box_.m_hWnd);
    return PixelOf(button_.m_hWnd, 100, 30);
  }

  ScriptedBox box_;
  // Declared after box_, so it is destroyed before its parent dialog.
  CHoverButtonV2 button_;
};

TEST_F(HoverButtonTest, TwoClicksShowPressedThenHoverAndTheToggleComesFirst) {
  std::vector<Pixel> shown;
  // No move is needed here: the script's first step already put the pointer on the button, and it
  // stays there.
  auto click = [](ScriptedBox& self) {
    SimulatePointer(self.m_hWnd, PointerAction::LeftDown, 150, 120);
    SimulatePointer(self.m_hWnd, PointerAction::LeftUp, 150, 120);
  };
  auto look = [&](ScriptedBox&) { shown.push_back(Shown()); };
  Run({[](ScriptedBox& self) { SimulatePointer(self.m_hWnd, PointerAction::Move, 150, 120); }, look, click, look,
       click, look});
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0], kHoverColour);    // the mouse rests on it
  EXPECT_EQ(shown[1], kPressedColour);  // first click: down
  EXPECT_EQ(shown[2], kHoverColour);    // second click: up again, still hovering
  // The parent heard of each click after the toggle.
  EXPECT_EQ(box_.clicksSeen, (std::vector<BOOL>{TRUE, FALSE}));
}

TEST_F(HoverButtonTest, ReleaseOutsideNeitherTogglesNorClicks) {
  BOOL down = TRUE;
  Run({[](ScriptedBox& self) {
         SimulatePointer(self.m_hWnd, PointerAction::Move, 150, 120);
         SimulatePointer(self.m_hWnd, PointerAction::LeftDown, 150, 120);
         // (20, 250) is left of and below the button, so the release happens outside it.
         SimulatePointer(self.m_hWnd, PointerAction::Move, 20, 250);
         SimulatePointer(self.m_hWnd, PointerAction::LeftUp, 20, 250);
       },
       [&](ScriptedBox&) { down = button_.m_down; }});
  // down started as TRUE, so this also proves that the second step ran.
  EXPECT_FALSE(down);
  EXPECT_TRUE(box_.clicksSeen.empty());
}

TEST_F(HoverButtonTest, LeavingShowsTheNormalImageAgain) {
  std::vector<Pixel> shown;
  // Each look is a step of its own, so the hover notices from the move before it have been
  // delivered by then.
  auto look = [&](ScriptedBox&) { shown.push_back(Shown()); };
  Run({[](ScriptedBox& self) { SimulatePointer(self.m_hWnd, PointerAction::Move, 150, 120); }, look,
       [](ScriptedBox& self) { SimulatePointer(self.m_hWnd, PointerAction::Move, 20, 250); }, look});
  EXPECT_EQ(shown, (std::vector<Pixel>{kHoverColour, kNormalColour}));
}

TEST_F(HoverButtonTest, DisabledShowsTheNormalImageWithTheDisabledCaptionColour) {
  constexpr COLORREF kDisabled = RGB(90, 91, 92);
  constexpr COLORREF kPressedText = RGB(250, 250, 0);
  int disabledInk = -1, pressedInk = -1;
  Pixel shown = 0;
  Run({[&](ScriptedBox&) {
         button_.SetCaption(u"HHHH");
         button_.SetTextStyle(36, u"DejaVu Sans", RGB(255, 255, 255), kPressedText, RGB(0, 255, 255), kDisabled,
                              TRUE, FALSE, FALSE, FALSE);
         // Down and disabled at once: the disabled state has to win for the picture as well as for
         // the caption colour.
         button_.m_down = TRUE;
         button_.EnableWindow(FALSE);
         button_.Invalidate();
       },
       [&](ScriptedBox&) {
         shown = Shown();
         Surface pixels;
         CopyWindowPixels(button_.m_hWnd, &pixels);
         // Reset from -1 only here, so if this step never ran, the check for zero pressed pixels
         // would fail too.
         disabledInk = pressedInk = 0;
         for (int y = 0; y < pixels.height(); ++y)
           for (int x = 0; x < pixels.width(); ++x) {
             // Each comparison adds 0 or 1. Only exact matches count, so blended pixels at the
             // edges of the letters are left out.
             disabledInk += pixels.at(x, y) == PixelFromColor(kDisabled);
             pressedInk += pixels.at(x, y) == PixelFromColor(kPressedText);
           }
       }});
  EXPECT_EQ(shown, kNormalColour);
  EXPECT_GT(disabledInk, 20);
  EXPECT_EQ(pressedInk, 0);
}

TEST_F(HoverButtonTest, BackgroundIsTakenAtTheFirstPaintAndShowsThroughMagenta) {
  Pixel corner = 0, dialog = 0;
  Run({[](ScriptedBox& self) {
         // The first paint of the button is done (Run's first step); now the
         // dialog changes its background.
         self.SetBackgroundBitmap(kBackgroundB);
         self.Invalidate(TRUE);
         // Invalidated as well, so that the button really paints again and the corner is not just
         // left over from the first paint.
         self.extraButton->Invalidate(TRUE);
       },
       [&](ScriptedBox& self) {
         UpdateWindow(self.m_hWnd);
         // (3, 3) lies in the magenta corner, where the button shows its copy of the background;
         // (20, 200) is bare dialog, which proves that the new background was painted.
         corner = PixelOf(button_.m_hWnd, 3, 3);
         dialog = PixelOf(self.m_hWnd, 20, 200);
       }});
  EXPECT_EQ(dialog, kColourB);
  EXPECT_EQ(corner, kColourA);  // the magenta corner shows the cached pixels
}

TEST_F(SkinControls, MissingNormalImageMakesAPlainZeroSizedButton) {
  ScriptedBox box;
  CHoverButtonV2 button;
  int width = -1, height = -1;
  DWORD style = BS_OWNERDRAW;
  box.steps.push_back([&](ScriptedBox& self) {
    button.Create(u"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, RECT{10, 100, 110, 110}, &self, 4000);
    // The pressed and hover pictures exist, but the normal one decides the size, so without it the
    // button shrinks to nothing.
    button.LoadStateBitmaps(kMissing, kButtonPressed, kButtonHover, GetModuleHandleW(nullptr));
    RECT r = ChildRect(button.m_hWnd);
    width = r.right - r.left;
    height = r.bottom - r.top;
    // Painted as an owner-drawn button once more.
    HDC dc = CreateCompatibleDC(nullptr);
    // Calls DrawItem directly with a memory DC, because a window of zero size would get no paint
    // of its own.
    DRAWITEMSTRUCT item{ODT_BUTTON, 4000, 0, ODA_DRAWENTIRE, 0, button.m_hWnd, dc, RECT{0, 0, 0, 0}, 0};
    button.DrawItem(&item);
    DeleteDC(dc);
    // The mask keeps only the button type and drops the window style bits. The variable starts as
    // BS_OWNERDRAW, so the check needs a real change.
    style = button.GetStyle() & BS_TYPEMASK;
  });
  EXPECT_EQ(box.DoModal(), ScriptedBox::kScriptEnded);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  EXPECT_EQ(style, BS_PUSHBUTTON);
}

// A worker changes the texts, the background and the bar while the UI
// thread paints, as the transfer worker does; the sanitizer builds check
// that this is free of data races.
TEST_F(SkinControls, WorkerUpdatesWhileTheDialogPaints) {
  ScriptedBox box;
  CBitmapProgressBarCtrl bar;
  std::thread worker;
  std::atomic<bool> done{false};
  // Static, because the text slots keep the pointers and the last check still reads one after the
  // dialog has closed.
  static const char16_t busy[] = u"Transfer in progress ...", note[] = u"Do not disconnect";
  WORD position = 0;
  Pixel background = 0;
  box.steps.push_back([&](ScriptedBox& self) {
    bar.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, RECT{6, 168, 16, 178}, &self, 1173);
    bar.LoadBarBitmaps(kBarBackground, kBarFill);
    bar.SetRange(0, 575);
    // Captures the locals by reference, so the thread has to be joined before any of them goes out
    // of scope.
    worker = std::thread([&] {
      for (int i = 0; i < 120; ++i) {
        if (i % 40 == 0) {
          // Switches at i = 0 to B, at 40 to A and at 80 to B again. The last switch therefore
          // leaves B.
          self.SetBackgroundBitmap(i % 80 == 0 ? kBackgroundB : kBackgroundA);
          self.ReloadBackground();
        }
        // The nulls leave slots 0 and 1 as they are; only the busy text and the note are set.
        self.SetTexts(nullptr, nullptr, busy, note);
        self.SetTextColors(RGB(229, 0, 64), RGB(229, 0, 64), RGB(229, 0, 64), RGB(229, 0, 64));
        bar.Step(1);
        bar.Invalidate(TRUE);
      }
      // Set last, so once the UI thread sees it, all 120 updates have been made.
      done = true;
    });
  });
  box.steps.push_back([&](ScriptedBox& self) {
    UpdateWindow(self.m_hWnd);  // paints while the worker runs
    // Repeats this step on each tick until the worker is done, so that painting and updates
    // overlap.
    if (!done) self.Again();
  });
  box.steps.push_back([&](ScriptedBox& self) {
    // Joined before the final paint and the reads, so nothing changes the position or the
    // background any more.
    worker.join();
    UpdateWindow(self.m_hWnd);
    position = bar.GetPosition();
    background = PixelOf(self.m_hWnd, 3, 340);
  });
  EXPECT_EQ(box.DoModal(), ScriptedBox::kScriptEnded);
  // Covers a dialog that ended before the join step: destroying a thread that is still joinable
  // terminates the program.
  if (worker.joinable()) worker.join();
  // 120 single steps are well below the maximum of 575, so a lost update would show as a smaller
  // number.
  EXPECT_EQ(position, 120);
  EXPECT_EQ(box.GetBackgroundId(), kBackgroundB);  // the last switch, at step 80
  EXPECT_EQ(background, kColourB);
  EXPECT_EQ(box.GetTextSlot(2).text.load(), busy);
}

// ---------------------------------------------------------------- progress bar

TEST_F(SkinControls, BarFillWidthFollowsThePosition) {
  struct Case {
    WORD minimum, maximum;
    int steps;
    WORD position;
    int width;  // over 488 pixels
  } cases[] = {
      {0, 575, 288, 288, 244},   // 488 * 288 / 575
      {0, 575, 575, 575, 488},   // full
      {0, 575, 700, 575, 488},   // held at the maximum
      {0, 256, 255, 255, 486},   // one block short
      {0, 256, 256, 256, 488},   // a 256-block transfer
      {0, 0, 5, 0, 0},           // maximum not above minimum: no fill
      {40, 30, 1, 30, 0},        // below the minimum: position jumps to the maximum
  };
  for (const Case& c : cases) {
    // Never created as a window: position and width are plain arithmetic and need no dialog.
    CBitmapProgressBarCtrl bar;
    bar.SetRange(c.minimum, c.maximum);
    for (int i = 0; i < c.steps; ++i) bar.Step(1);
    EXPECT_EQ(bar.GetPosition(), c.position) << c.minimum << ".." << c.maximum << " after " << c.steps;
    // The division rounds down: 488 * 288 / 575 is 244.4 and gives 244, and 488 * 255 / 256 is
    // 486.1 and gives 486. An empty or reversed range gives 0, so there is no division by zero.
    EXPECT_EQ(bar.FillWidthFor(488), c.width) << c.minimum << ".." << c.maximum << " after " << c.steps;
  }
}

TEST_F(SkinControls, BarPaintsTheFillOverItsBackground) {
  struct Case {
    WORD fillId;
    int steps;
    int fillWidth, fillTop, fillHeight;
  } cases[] = {
      {kBarFill, 0, 0, 0, 58},
      {kBarFill, 288, 244, 0, 58},
      {kBarFill, 575, 488, 0, 58},
      {kBarFillShort, 288, 244, 19, 20},  // (58 - 20) / 2
  };
  for (const Case& c : cases) {
    ScriptedBox box;
    CBitmapProgressBarCtrl bar;
    Surface pixels;
    SIZE size{};
    box.steps.push_back([&](ScriptedBox& self) {
      // The 10 x 10 rectangle is only a placeholder; the size checks below expect the bar to take
      // the 488 x 58 of its background picture.
      bar.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, RECT{6, 168, 16, 178}, &self, 1173);
      bar.LoadBarBitmaps(kBarBackground, c.fillId);
      bar.SetRangeMode(1);
      bar.SetRange(0, 575);
      for (int i = 0; i < c.steps; ++i) bar.Step(1);
      UpdateWindow(self.m_hWnd);
      // Copied while the window still exists; the checks run after the dialog is gone.
      CopyWindowPixels(bar.m_hWnd, &pixels);
      RECT r{};
      bar.GetClientRect(&r);
      size = SIZE{r.right, r.bottom};
    });
    EXPECT_EQ(box.DoModal(), ScriptedBox::kScriptEnded);
    EXPECT_EQ(size.cx, 488);
    EXPECT_EQ(size.cy, 58);
    // A fill picture shorter than the bar is centred: (58 - 20) / 2 = 19. One of full height
    // starts at 0.
    EXPECT_EQ(bar.GetFillY(), c.fillTop);
    // Asserted because the loop below reads 488 pixels of a row.
    ASSERT_EQ(pixels.width(), 488);
    int filled = 0;
    // Counts fill pixels along one row through the middle of the fill. That is row 29 for both
    // pictures: 0 + 58 / 2 and 19 + 20 / 2.
    for (int x = 0; x < 488; ++x) filled += pixels.at(x, c.fillTop + c.fillHeight / 2) == kFillColour;
    EXPECT_EQ(filled, c.fillWidth) << "steps " << c.steps;
    if (c.fillTop > 0) {
      // The row just above the short fill must still show the bar's background, so the fill is not
      // stretched to the full height.
      EXPECT_EQ(pixels.at(0, c.fillTop - 1), kBarColour);
    }
  }
}

}  // namespace
}  // namespace fu
