// Buttons: clicks with capture, owner drawing, states and styles; mouse
// hover and leave tracking on the clock.
#include <gtest/gtest.h>

#include <vector>

#include "platform/ui_host.h"
#include "ui_test_util.h"

namespace fu {
namespace {

using test::Drain;
using test::HookDialog;

// Sends simulated pointer input to a dialog with a button or tracking window in it and checks the
// parent's notices, the drawing and the hover timing. The fixture builds the dialog and button,
// and its Pointer helper drains the message queue after each action, so a test can read the
// recorded states, commands and events straight away. Hover times are read from the fixture's fake
// clock.
class RecordingButton : public CButton {
 public:
  std::vector<UINT> states;  // itemState of each DrawItem
  void DrawItem(LPDRAWITEMSTRUCT item) override {
    states.push_back(item->itemState);
    RECT r = item->rcItem;
    HBRUSH b = CreateSolidBrush(RGB(0, 0, 255));
    FillRect(item->hDC, &r, b);
    DeleteObject(b);
  }
};

class ControlsTest : public ::testing::Test {
 protected:
  FakeClock clock;
  // Declared after clock and before the windows: members go in reverse order, so the windows are
  // destroyed first and the clock outlives everything that refers to it.
  ScopedClock scoped{clock};
  HookDialog dlg;
  RecordingButton button;
  std::vector<WPARAM> commands;

  void SetUp() override {
    ASSERT_TRUE(dlg.Create(103));
    dlg.onCommand = [this](HookDialog&, WPARAM w, LPARAM) {
      commands.push_back(w);
      return true;
    };
    dlg.ShowWindow(SW_SHOW);
    // The right and bottom edges are exclusive, so the button covers x 100 to 199 and y 50 to 89.
    // The tests use (150, 70) as a point inside and (10, 10) or (250, 70) as points outside.
    ASSERT_TRUE(button.Create(u"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, RECT{100, 50, 200, 90}, &dlg, 2181));
    Drain();
  }
  void TearDown() override { dlg.DestroyWindow(); }
  void Pointer(PointerAction a, int x, int y) {
    SimulatePointer(dlg.m_hWnd, a, x, y);
    Drain();
  }
};

TEST_F(ControlsTest, ClickInsideNotifiesTheParentWithCaptureHeldBetween) {
  Pointer(PointerAction::Move, 150, 70);
  Pointer(PointerAction::LeftDown, 150, 70);
  EXPECT_EQ(GetCapture(), button.m_hWnd);
  EXPECT_EQ(button.GetState() & BST_PUSHED, BST_PUSHED);
  ASSERT_FALSE(button.states.empty());
  EXPECT_EQ(button.states.back() & ODS_SELECTED, ODS_SELECTED);
  // Moving away while pressed goes to the button (captured) and unpushes it.
  Pointer(PointerAction::Move, 10, 10);
  EXPECT_EQ(button.GetState() & BST_PUSHED, 0u);
  Pointer(PointerAction::Move, 150, 70);
  Pointer(PointerAction::LeftUp, 150, 70);
  EXPECT_EQ(GetCapture(), nullptr);
  // Exactly one notice is expected, with the control id 2181 in the low word and BN_CLICKED in the
  // high word.
  EXPECT_EQ(commands, (std::vector<WPARAM>{MAKEWPARAM(2181, BN_CLICKED)}));
}

TEST_F(ControlsTest, ReleaseOutsideSendsNoClick) {
  Pointer(PointerAction::LeftDown, 150, 70);
  Pointer(PointerAction::LeftUp, 250, 70);
  EXPECT_TRUE(commands.empty());
  // Capture must be given up even when no click results, or later input would still go to the
  // button.
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(ControlsTest, DisabledButtonTakesNoClickAndDrawsDisabled) {
  button.EnableWindow(FALSE);
  Drain();
  ASSERT_FALSE(button.states.empty());
  EXPECT_EQ(button.states.back() & ODS_DISABLED, ODS_DISABLED);
  Pointer(PointerAction::LeftDown, 150, 70);
  Pointer(PointerAction::LeftUp, 150, 70);
  EXPECT_TRUE(commands.empty());
}

TEST_F(ControlsTest, SetStateAndSetStyleRedraw) {
  // Forgets the drawing done during SetUp, so the counts below start at zero.
  button.states.clear();
  button.SetState(TRUE);
  Drain();
  // One state change must cause exactly one DrawItem, neither none nor a repeat.
  ASSERT_EQ(button.states.size(), 1u);
  EXPECT_EQ(button.states[0] & ODS_SELECTED, ODS_SELECTED);
  button.SetState(FALSE);
  Drain();
  ASSERT_EQ(button.states.size(), 2u);
  EXPECT_EQ(button.states[1] & ODS_SELECTED, 0u);
  // Owner drawing switched off: a plain push button, DrawItem no more.
  button.SetButtonStyle(button.GetButtonStyle() & ~BS_OWNERDRAW & ~BS_TYPEMASK, TRUE);
  Drain();
  EXPECT_EQ(button.states.size(), 2u);
  EXPECT_EQ(button.GetButtonStyle() & BS_TYPEMASK, BS_PUSHBUTTON);
}

class TrackingWnd : public CWnd {
 public:
  std::vector<UINT> events;
  std::vector<std::uint64_t> at;
  FakeClock* clock = nullptr;
  bool tracking = false;
  void OnMouseMove(UINT, CPoint) override {
    // One request covers hover and leave, so further moves do not repeat it and restart the hover
    // time. OnMouseLeave clears the flag, and the next move asks again.
    if (!tracking) {
      // The last field is the hover time, 1 millisecond, which the test's time limits build on.
      TRACKMOUSEEVENT t{sizeof(TRACKMOUSEEVENT), TME_HOVER | TME_LEAVE, m_hWnd, 1};
      EXPECT_TRUE(_TrackMouseEvent(&t));
      tracking = true;
    }
  }
  void OnMouseHover(UINT, CPoint p) override {
    events.push_back(WM_MOUSEHOVER);
    at.push_back(clock->NowMs());
    hoverPoint = p;
  }
  void OnMouseLeave() override {
    tracking = false;
    events.push_back(WM_MOUSELEAVE);
  }
  CPoint hoverPoint;
};

TEST_F(ControlsTest, HoverNoticeAfterTheHoverTimeAndLeaveWhenThePointerGoes) {
  TrackingWnd t;
  t.clock = &clock;
  ASSERT_TRUE(t.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, RECT{10, 150, 60, 200}, &dlg, 7));
  const std::uint64_t start = clock.NowMs();
  Pointer(PointerAction::Move, 20, 160);
  EXPECT_TRUE(t.events.empty());  // not before the hover time has passed
  // Let the loop wait: the hover time passes on the clock.
  dlg.SetTimer(1, 50);
  // WM_QUIT makes GetMessageW return 0, which ends the loop below after 50 ms on the clock even if
  // no hover notice came.
  dlg.onTimer = [](HookDialog& self, UINT_PTR) { self.PostMessage(WM_QUIT, 0, 0); };
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
  dlg.KillTimer(1);
  ASSERT_EQ(t.events, (std::vector<UINT>{WM_MOUSEHOVER}));
  EXPECT_GE(t.at[0], start + 1);
  // The notice has to come at least 1 ms after the move and before the timer fires at 50 ms.
  EXPECT_LT(t.at[0], start + 50);
  // The hover point is relative to the tracking window: (20, 160) less its corner (10, 150) gives
  // (10, 10).
  EXPECT_EQ(t.hoverPoint, CPoint(10, 10));
  Pointer(PointerAction::Move, 300, 20);
  EXPECT_EQ(t.events, (std::vector<UINT>{WM_MOUSEHOVER, WM_MOUSELEAVE}));
}

TEST_F(ControlsTest, InputToADisabledTopLevelWindowIsDropped) {
  // Only the dialog is disabled here, not the button, so the missing click comes from the
  // top-level window's state.
  dlg.EnableWindow(FALSE);
  Pointer(PointerAction::LeftDown, 150, 70);
  Pointer(PointerAction::LeftUp, 150, 70);
  EXPECT_TRUE(commands.empty());
  dlg.EnableWindow(TRUE);
}

}  // namespace
}  // namespace fu
