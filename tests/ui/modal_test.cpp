// Modal runs: nesting, the quit message, EndDialog, owners, showing, keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui_host.h"
#include "ui_test_util.h"

namespace fu {
namespace {

using test::HookDialog;

constexpr UINT kOpenInner = WM_USER + 1;

class ModalTest : public ::testing::Test {
 protected:
  FakeClock clock;
  ScopedClock scoped{clock};
  void TearDown() override {
    // Leave no quit message behind for the next test.
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
};

TEST_F(ModalTest, QuitEndsNestedModalRunsOneByOneWithMinusOne) {
  std::vector<std::string> ended;
  HookDialog outer, middle, inner;
  auto opensNext = [](HookDialog& next, std::vector<std::string>& log, const char* name) {
    return [&next, &log, name](HookDialog& self, UINT m, WPARAM, LPARAM, LRESULT*) {
      if (m != kOpenInner) return false;
      INT_PTR r = next.DoModal();
      log.push_back(std::string(name) + "=" + std::to_string(r));
      // The quit message is pending again: this run ends next.
      (void)self;
      return true;
    };
  };
  outer.onInit = [](HookDialog& d) { d.PostMessage(kOpenInner); };
  outer.onMessage = opensNext(middle, ended, "middle");
  middle.onInit = [](HookDialog& d) { d.PostMessage(kOpenInner); };
  middle.onMessage = opensNext(inner, ended, "inner");
  inner.onInit = [](HookDialog&) { PostQuitMessage(0); };

  EXPECT_EQ(outer.DoModal(), -1);
  EXPECT_EQ(ended, (std::vector<std::string>{"inner=-1", "middle=-1"}));
  EXPECT_EQ(outer.m_hWnd, nullptr);
  EXPECT_EQ(inner.m_hWnd, nullptr);
  // The last run posted the quit message again for whoever comes next.
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
}

TEST_F(ModalTest, QuitPostedBeforeAnyWindowEndsTheFirstRunUnshown) {
  // As the main dialog does: its constructor posts the quit message through
  // its not-yet-created window; its modal run and a screen opened from its
  // initialisation both end at once, never shown.
  HookDialog main(nullptr, 665), screen;
  ASSERT_TRUE(main.PostMessage(WM_QUIT, 0, 0));
  INT_PTR screenResult = 99;
  bool initRan = false;
  main.onInit = [&](HookDialog& d) {
    initRan = true;
    EXPECT_FALSE(d.IsWindowEnabled());  // template 665 is created disabled
    screenResult = screen.DoModal();
  };
  EXPECT_EQ(main.DoModal(), -1);
  EXPECT_TRUE(initRan);
  EXPECT_EQ(screenResult, -1);
  for (UINT m : main.seen) EXPECT_NE(m, static_cast<UINT>(WM_SHOWWINDOW));
  for (UINT m : screen.seen) EXPECT_NE(m, static_cast<UINT>(WM_SHOWWINDOW));
}

TEST_F(ModalTest, InitRunsBeforeShowingAndTheResultIsEndDialogs) {
  HookDialog d;
  bool visibleInInit = true, visibleLater = false;
  RECT client{};
  d.onInit = [&](HookDialog& self) {
    visibleInInit = self.IsWindowVisible();
    self.GetClientRect(&client);
    self.SetTimer(1, 10);
  };
  d.onTimer = [&](HookDialog& self, UINT_PTR) {
    visibleLater = self.IsWindowVisible();
    self.EndDialog(1234);
  };
  EXPECT_EQ(d.DoModal(), 1234);
  EXPECT_FALSE(visibleInInit);
  EXPECT_TRUE(visibleLater);
  // 254 x 156 dialog units of "MS Shell Dlg" 8.
  EXPECT_EQ(client.right, 381);
  EXPECT_EQ(client.bottom, 254);
}

TEST_F(ModalTest, DialogWithoutParentIsOwnedByTheMainWindowWhichIsDisabledMeanwhile) {
  CWinApp app;
  HookDialog mainDlg;
  ASSERT_TRUE(mainDlg.Create(103));
  app.m_pMainWnd = &mainDlg;
  HookDialog screen;
  HWND owner = nullptr;
  BOOL mainEnabledDuringRun = TRUE;
  screen.onInit = [&](HookDialog& self) {
    owner = ::fu::GetParent(self.m_hWnd);
    mainEnabledDuringRun = mainDlg.IsWindowEnabled();
    self.EndDialog(3);
  };
  EXPECT_EQ(screen.DoModal(), 3);
  EXPECT_EQ(owner, mainDlg.m_hWnd);
  EXPECT_FALSE(mainEnabledDuringRun);
  EXPECT_TRUE(mainDlg.IsWindowEnabled());
  app.m_pMainWnd = nullptr;
  mainDlg.DestroyWindow();

  // Without a main window there is no owner.
  HookDialog alone;
  alone.onInit = [&](HookDialog& self) {
    owner = ::fu::GetParent(self.m_hWnd);
    self.EndDialog(0);
  };
  alone.DoModal();
  EXPECT_EQ(owner, nullptr);
}

struct KeyCase {
  UINT key;
  bool okCloses;
  INT_PTR expected;
};

class ModalKeyTest : public ModalTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ModalKeyTest, EnterAndEscapeGoToOnOKAndOnCancel) {
  const KeyCase c = GetParam();
  HookDialog d;
  d.okCloses = c.okCloses;
  d.onInit = [&](HookDialog& self) {
    SimulateKey(self.m_hWnd, c.key, true);
    SimulateKey(self.m_hWnd, c.key, false);
    self.SetTimer(9, 100);  // ends the run when the key left it open
  };
  d.onTimer = [](HookDialog& self, UINT_PTR) { self.EndDialog(77); };
  EXPECT_EQ(d.DoModal(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Keys, ModalKeyTest,
                         ::testing::Values(KeyCase{VK_RETURN, true, IDOK}, KeyCase{VK_ESCAPE, true, IDCANCEL},
                                           KeyCase{VK_RETURN, false, 77}, KeyCase{VK_ESCAPE, false, 77},
                                           KeyCase{'A', true, 77}));

TEST_F(ModalTest, CloseRequestActsLikeCancel) {
  HookDialog d;
  d.onInit = [](HookDialog& self) { SimulateCloseRequest(self.m_hWnd); };
  EXPECT_EQ(d.DoModal(), IDCANCEL);
}

TEST_F(ModalTest, PreTranslateMessageCanConsumeInput) {
  struct Guarded : HookDialog {
    int consumed = 0;
    BOOL PreTranslateMessage(MSG* msg) override {
      if (msg->hwnd == m_hWnd && msg->message >= WM_KEYDOWN && msg->message <= WM_SYSKEYUP) {
        ++consumed;
        return TRUE;
      }
      return HookDialog::PreTranslateMessage(msg);
    }
  } d;
  d.onInit = [](HookDialog& self) {
    SimulateKey(self.m_hWnd, VK_ESCAPE, true);
    self.SetTimer(1, 50);
  };
  d.onTimer = [](HookDialog& self, UINT_PTR) { self.EndDialog(5); };
  EXPECT_EQ(d.DoModal(), 5);
  EXPECT_EQ(d.consumed, 1);
}

}  // namespace
}  // namespace fu

namespace fu {
namespace {

// The entry point runs InitInstance once; FALSE ends the program with
// ExitInstance's code, TRUE runs the loop until the quit message's code.
class EntryApp : public CWinApp {
 public:
  BOOL result = FALSE;
  int calls = 0;
  BOOL InitInstance() override {
    ++calls;
    if (result) PostQuitMessage(7);
    return result;
  }
  int ExitInstance() override { return result ? CWinApp::ExitInstance() : 3; }
};

TEST(EntryPoint, InitInstanceOnceThenExitOrLoop) {
  for (BOOL result : {FALSE, TRUE}) {
    EntryApp app;
    app.result = result;
    ASSERT_EQ(AfxGetApp(), &app);
    EXPECT_EQ(AfxWinMain(), result ? 7 : 3);
    EXPECT_EQ(app.calls, 1);
    EXPECT_NE(app.m_hInstance, nullptr);
  }
  EXPECT_EQ(AfxGetApp(), nullptr);
}

// Where a modal dialog opens: centred on the work area of the monitor under
// the pointer, unless its initialisation placed it or an enabled owner is
// there to centre it over.
struct PlacementCase {
  const char* name;
  RECT workArea;
  bool movedInInit;
  bool owner;
  POINT expected;  // top-left corner of the 381 x 254 dialog
};

class DialogPlacementTest : public ::testing::TestWithParam<PlacementCase> {
 protected:
  FakeClock clock;
  ScopedClock scoped{clock};
  void TearDown() override { ClearHeadlessScreen(); }
};

TEST_P(DialogPlacementTest, OpensCentredUnlessPlaced) {
  const PlacementCase& c = GetParam();
  SetHeadlessScreen(c.workArea, POINT{c.workArea.left + 5, c.workArea.top + 5});
  HookDialog owner;
  if (c.owner) {
    ASSERT_TRUE(owner.Create(103));
    owner.SetWindowPos(nullptr, 1000, 600, 200, 100, SWP_NOZORDER);
    owner.ShowWindow(SW_SHOW);
  }
  HookDialog d(c.owner ? &owner : nullptr);
  RECT shown{};
  d.onInit = [&](HookDialog& self) {
    if (c.movedInInit) self.SetWindowPos(nullptr, 7, 9, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    self.SetTimer(1, 10);
  };
  d.onTimer = [&](HookDialog& self, UINT_PTR) {
    self.GetWindowRect(&shown);
    self.EndDialog(1);
  };
  EXPECT_EQ(d.DoModal(), 1);
  EXPECT_EQ(shown.left, c.expected.x);
  EXPECT_EQ(shown.top, c.expected.y);
  EXPECT_EQ(shown.right - shown.left, 381);
  if (c.owner) owner.DestroyWindow();
}

INSTANTIATE_TEST_SUITE_P(
    Placement, DialogPlacementTest,
    ::testing::Values(
        // (1280 - 381) / 2 = 449, (800 - 254) / 2 = 273 from the work area's corner.
        PlacementCase{"WorkArea", RECT{100, 50, 1380, 850}, false, false, POINT{549, 323}},
        PlacementCase{"SecondMonitor", RECT{1920, 0, 3840, 1040}, false, false, POINT{2689, 393}},
        // Smaller than the dialog: its top-left corner stays inside.
        PlacementCase{"TinyWorkArea", RECT{10, 20, 300, 200}, false, false, POINT{10, 20}},
        PlacementCase{"PlacedInInit", RECT{100, 50, 1380, 850}, true, false, POINT{7, 9}},
        // Over the owner's centre (1100, 650), inside the work area.
        PlacementCase{"OverEnabledOwner", RECT{0, 0, 1920, 1040}, false, true, POINT{910, 523}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fu
