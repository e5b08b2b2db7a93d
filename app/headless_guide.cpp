/*
 * Follows the program's screens from a timer and tells them as text, so that a run without a
 * display can be read and can go on. Each tick looks up the current screen, takes a snapshot and
 * compares it with the last one; a change is printed and pictured, and a screen that stays still
 * gets one simulated click. The ticks share one heap state, made by StartGuide and freed by
 * StopGuide. The printing and picture helpers use that state unchecked, so they may run only
 * between the two.
 */
#include "app/headless_guide.h"

#include <cstdlib>
#include <filesystem>

#include "app/flash_upgrade_dlg.h"
#include "companion/instance.h"
#include "i18n/translation.h"
#include "platform/backend_world.h"
#include "platform/ui_host.h"
#include "platform/utf.h"

namespace fu {
namespace {

constexpr UINT kGuideTickMs = 100;
// Ticks a screen stays unchanged before the guide presses a button.
constexpr int kSettleTicks = 3;

struct GuideState {
  GuideOptions options;
  UINT_PTR timer = 0;
  bool haveLast = false;
  ScreenSnapshot last;
  HWND lastWindow = nullptr;
  int stableTicks = 0;
  bool pressed = false;
  int pictures = 0;
  // -1 matches no quarter, so the first progress reading is printed even at block 0.
  int lastQuarter = -1;
  bool waitingShown = false;
  std::string pendingPicture;  // the label of a picture not taken yet
};
GuideState* g_guide = nullptr;

std::u16string Text(LPCWSTR text) { return text != nullptr ? std::u16string(text) : std::u16string(); }

// The order decides: a visible progress bar wins over the finished and success states, and without
// a running transfer it counts as reprogramming.
const char* Label(const ScreenSnapshot& s, const CUpgradeDlg& screen) {
  if (s.progressShown) return TransferRunning.load() != 0 ? "transfer" : "reprogramming";
  if (screen.IsSuccess()) return "success";
  if (screen.IsFinished() == 0) return "offer";
  return "screen";
}

void Print(const std::string& line) {
  std::fputs(line.c_str(), g_guide->options.out);
  std::fflush(g_guide->options.out);
}

// Pictures are of painted screens only: one that cannot be taken yet (the
// screen has not been painted) is taken at a later tick.
void SavePicture(HWND window, const std::string& label) {
  if (g_guide->options.screenshotFolder.empty()) return;
  char name[64];
  // The number grows only when a picture is saved, so a failed try leaves no gap: after two
  // pictures, the third stays "03-" until it succeeds.
  std::snprintf(name, sizeof name, "%02d-%s.png", g_guide->pictures + 1, label.c_str());
  const std::string path = (std::filesystem::path(g_guide->options.screenshotFolder) / name).string();
  if (SaveWindowPng(window, path)) {
    ++g_guide->pictures;
    g_guide->pendingPicture.clear();
    Print("  (picture: " + path + ")\n");
  } else {
    // One label is kept; a newer failure replaces it.
    g_guide->pendingPicture = label;
  }
}

void GuideTick(HWND, UINT, UINT_PTR, DWORD) {
  if (g_guide == nullptr) return;
  GuideState& g = *g_guide;
  CUpgradeDlg* screen = FindVisibleScreen();
  if (screen == nullptr) {
    auto* main = dynamic_cast<CFlashUpgradeDlg*>(AfxGetMainWnd());
    // Told once per guide. The waiting window is no CUpgradeDlg, so its texts are read from the
    // main dialog's own slots.
    if (!g.waitingShown && main != nullptr && main->m_hWnd != nullptr && main->IsWaiting() &&
        IsWindowVisible(main->m_hWnd)) {
      g.waitingShown = true;
      ScreenSnapshot waiting;
      waiting.title = Text(main->WaitingText(1));
      waiting.version = Text(main->WaitingText(0));
      waiting.message = Text(main->WaitingText(3));
      Print("\n== The keyboard did not answer. The main window says:\n" + DescribeSnapshot(waiting));
      SavePicture(main->m_hWnd, "waiting");
    }
    return;
  }
  if (!screen->IsWindowVisible()) return;  // shown at its loop's first idle moment
  const ScreenSnapshot now = TakeSnapshot(*screen);
  if (!g.haveLast || screen->m_hWnd != g.lastWindow || !now.SameScreen(g.last)) {
    // Must be worked out before lastWindow is overwritten below; it only chooses the heading.
    const bool newWindow = screen->m_hWnd != g.lastWindow;
    g.haveLast = true;
    g.last = now;
    g.lastWindow = screen->m_hWnd;
    g.stableTicks = 0;
    g.pressed = false;
    g.lastQuarter = -1;
    Print(std::string(newWindow ? "\n== Screen \"ZP Flash Upgrade\"\n" : "\n== The screen changes\n") +
          DescribeSnapshot(now));
    SavePicture(screen->m_hWnd, Label(now, *screen));
    return;
  }
  if (!g.pendingPicture.empty()) SavePicture(screen->m_hWnd, g.pendingPicture);
  if (now.progressShown && now.progressMaximum > 0) {
    // Integer quarters limit the output to a few lines: with a maximum of 200, blocks 0 to 49 give
    // 0 and block 100 gives 2, where the halfway picture is taken.
    const int quarter = now.progress * 4 / now.progressMaximum;
    if (quarter != g.lastQuarter) {
      g.lastQuarter = quarter;
      Print("  progress: block " + std::to_string(now.progress) + " of " + std::to_string(now.progressMaximum) + "\n");
      if (quarter == 2) SavePicture(screen->m_hWnd, "transfer");
    }
  }
  // The tick that saw the change leaves the count at 0; the next two make it 1 and 2 and return,
  // and the third reaches 3 and goes on, about 300 ms after the change.
  if (g.pressed || ++g.stableTicks < kSettleTicks) return;
  if (!now.buttonEnabled && !now.closeEnabled) return;  // the upgrade is under way
  // Allows one click per screen state; only a change seen above clears it.
  g.pressed = true;
  if (g.options.pressButtons && now.buttonEnabled) {
    Print("> pressing \"" + Utf16ToUtf8(now.button) + "\"\n");
    ClickFirstButton(*screen);
  } else {
    Print("> no display to work on: closing the screen\n");
    ClickCloseButton(*screen);
  }
}

// Clicks the middle of a button through the screen window, as a pointer would: move, press,
// release. The rectangle is in desktop coordinates and is converted to the screen's client area
// first. A failed step skips the rest and returns false.
bool ClickAt(CUpgradeDlg& screen, CWnd& button) {
  if (button.m_hWnd == nullptr || screen.m_hWnd == nullptr) return false;
  RECT r{};
  button.GetWindowRect(&r);
  POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  screen.ScreenToClient(&centre);
  return SimulatePointer(screen.m_hWnd, PointerAction::Move, centre.x, centre.y) &&
         SimulatePointer(screen.m_hWnd, PointerAction::LeftDown, centre.x, centre.y) &&
         SimulatePointer(screen.m_hWnd, PointerAction::LeftUp, centre.x, centre.y);
}

// Adds a labelled text, with later lines indented under the first. Carriage returns and outer line
// breaks are dropped, so "A\r\n\r\nB" gives three lines, the middle one blank. An empty text or a
// single space adds nothing, not even the label.
void AppendLines(std::string& out, const char* label, const std::u16string& text) {
  std::string utf8;
  for (char c : Utf16ToUtf8(text)) {
    if (c != '\r') utf8.push_back(c);
  }
  while (!utf8.empty() && utf8.front() == '\n') utf8.erase(0, 1);
  while (!utf8.empty() && utf8.back() == '\n') utf8.pop_back();
  if (utf8.empty() || utf8 == " ") return;
  out += "  ";
  out += label;
  std::size_t start = 0;
  bool first = true;
  while (start <= utf8.size()) {
    const std::size_t end = utf8.find('\n', start);
    const std::string line = utf8.substr(start, end == std::string::npos ? std::string::npos : end - start);
    out += first ? "" : "           ";
    out += line;
    out += "\n";
    first = false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

}  // namespace

// Compares with progress set to 0 in both copies; otherwise every transferred block would count as
// a new screen, be printed in full and restart the settling count.
bool ScreenSnapshot::SameScreen(const ScreenSnapshot& other) const {
  ScreenSnapshot a = *this;
  ScreenSnapshot b = other;
  a.progress = b.progress = 0;
  return a == b;
}

// Copies the texts into strings of its own, so a snapshot can still be compared after the screen
// has changed or closed. A hidden button leaves its caption empty and counts as disabled.
ScreenSnapshot TakeSnapshot(CUpgradeDlg& screen) {
  ScreenSnapshot s;
  s.title = Text(screen.GetTextSlot(1).text.load());
  s.version = Text(screen.GetTextSlot(0).text.load());
  s.status = Text(screen.GetTextSlot(2).text.load());
  s.message = Text(screen.GetTextSlot(3).text.load());
  if (ButtonRecord* first = screen.GetRecord(0); first != nullptr && first->button.m_hWnd != nullptr) {
    if (first->button.IsWindowVisible()) s.button = first->button.GetCaption();
    s.buttonEnabled = first->button.IsWindowVisible() && first->button.IsWindowEnabled();
  }
  CHoverButtonV2& close = screen.GetCloseButton();
  s.closeEnabled = close.m_hWnd != nullptr && close.IsWindowVisible() && close.IsWindowEnabled();
  CBitmapProgressBarCtrl& bar = screen.ProgressBar();
  s.progressShown = bar.m_hWnd != nullptr && bar.IsWindowVisible();
  s.progress = bar.GetPosition();
  s.progressMaximum = bar.GetMaximum();
  s.background = screen.GetBackgroundId();
  return s;
}

std::string DescribeSnapshot(const ScreenSnapshot& s) {
  std::string out;
  AppendLines(out, "title:   ", s.title);
  AppendLines(out, "version: ", s.version);
  AppendLines(out, "status:  ", s.status);
  AppendLines(out, "message: ", s.message);
  if (!s.button.empty()) out += "  button:  [ " + Utf16ToUtf8(s.button) + " ]" + (s.buttonEnabled ? "" : " (disabled)") + "\n";
  if (s.progressShown) out += "  progress bar shown\n";
  return out;
}

// Finds the window by its title, which other windows of the program carry at times; the cast turns
// those into null. Visibility is left for the caller to test.
CUpgradeDlg* FindVisibleScreen() {
  HWND window = FindWindowW(nullptr, kMainWindowTitle);
  if (window == nullptr) return nullptr;
  return dynamic_cast<CUpgradeDlg*>(CWnd::FromHandlePermanent(window));
}

bool ClickFirstButton(CUpgradeDlg& screen) {
  ButtonRecord* first = screen.GetRecord(0);
  return first != nullptr && ClickAt(screen, first->button);
}

bool ClickCloseButton(CUpgradeDlg& screen) { return ClickAt(screen, screen.GetCloseButton()); }

// Ends an earlier guide first, so there is one state and one timer. A folder that cannot be
// created raises no exception, and the guide runs on.
void StartGuide(const GuideOptions& options) {
  StopGuide();
  g_guide = new GuideState;
  g_guide->options = options;
  if (!options.screenshotFolder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(options.screenshotFolder, error);
  }
  // With no window given, the system picks the timer's id, which StopGuide needs; ticks arrive
  // through this thread's message loop, modal dialogs included.
  g_guide->timer = SetTimer(nullptr, 0, kGuideTickMs, &GuideTick);
}

// May be called with no guide running. The timer goes before the state its ticks use, and the
// cleared pointer makes a late tick return at once.
void StopGuide() {
  if (g_guide == nullptr) return;
  if (g_guide->timer != 0) KillTimer(nullptr, g_guide->timer);
  delete g_guide;
  g_guide = nullptr;
}

bool StartHeadlessGuide() {
  if (ActivePresenterKind() != PresenterKind::Headless) return false;
  GuideOptions options;
  // Buttons are pressed only in the simulated world; in any other, the guide closes the offer
  // instead of starting an upgrade.
  options.pressButtons = ChosenBackendWorld() == BackendWorld::Simulated;
  if (const char* folder = std::getenv("FLASHUPGRADE_SCREENSHOTS"); folder != nullptr) {
    options.screenshotFolder = folder;
  }
  std::fputs(options.pressButtons
                 ? "No display: the screens are shown here, and the buttons are pressed for you.\n"
                 : "No display: the screens are shown here; no upgrade is started without one.\n",
             stdout);
  StartGuide(options);
  return true;
}

}  // namespace fu
