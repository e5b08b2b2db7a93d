// A window of this layer in another process: found by class and title,
// answers its private message, and refuses system messages whose
// parameters would be pointers into the receiver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/afxwin.h"
#include "platform/clock.h"
#include "test_env.h"

namespace fu {
namespace {

constexpr UINT kQuestion = WM_USER + 101;
constexpr UINT kStop = WM_USER + 2;
constexpr LRESULT kAnswer = 0x5A17;

LRESULT ProbeProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == kQuestion) return kAnswer;
  if (m == kStop) {
    PostQuitMessage(0);
    return 1;
  }
  return DefWindowProcW(h, m, w, l);
}

// Runs only as the helper process of the test below.
TEST(RemoteWindow, Helper) {
  const char* title = std::getenv("FU_UI_REMOTE_HELPER");
  if (title == nullptr) GTEST_SKIP() << "helper of RemoteWindow.SystemMessagesFromOtherProcessesAreRefused";
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &ProbeProc;
  wc.lpszClassName = u"FuRemoteProbe";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  const std::string t(title);
  const std::u16string wide(t.begin(), t.end());
  HWND h = CreateWindowExW(0, u"FuRemoteProbe", wide.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
  WCHAR buffer[64];
  GetWindowTextW(h, buffer, 64);
  EXPECT_EQ(std::u16string(buffer), wide);  // WM_SETTEXT from outside changed nothing
  DestroyWindow(h);
}

TEST(RemoteWindow, SystemMessagesFromOtherProcessesAreRefused) {
  const std::string title = "FU remote probe " + std::to_string(testenv::ProcessId());
  const std::string self = testenv::SelfPath();
  ASSERT_FALSE(self.empty());
  testenv::ChildProcess helper;
  ASSERT_TRUE(helper.Start(self, {"--gtest_filter=RemoteWindow.Helper"}, {"FU_UI_REMOTE_HELPER=" + title}));

  const std::u16string wide(title.begin(), title.end());
  HWND remote = nullptr;
  for (int i = 0; i < 1000 && remote == nullptr; ++i) {
    remote = FindWindowW(u"FuRemoteProbe", wide.c_str());
    if (remote == nullptr) Sleep(10);
  }
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(SendMessageW(remote, kQuestion, 0, 0), kAnswer);
  EXPECT_EQ(SendMessageW(remote, WM_SETTEXT, 0, 0x1234), 0);
  EXPECT_EQ(SendMessageW(remote, WM_GETTEXT, 64, 0x1234), 0);
  EXPECT_EQ(SendMessageW(remote, WM_DEVICECHANGE, 0x8000, 0x1234), 0);
  EXPECT_EQ(SendMessageW(remote, kQuestion, 0, 0), kAnswer);  // still alive
  EXPECT_EQ(SendMessageW(remote, kStop, 0, 0), 1);
  helper.Wait();
  EXPECT_TRUE(helper.Exited());
  EXPECT_EQ(helper.ExitCode(), 0);
}

}  // namespace
}  // namespace fu
