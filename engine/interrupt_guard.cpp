#include "engine/interrupt_guard.h"

#include "platform/clock.h"

#include <atomic>
#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace fu {
namespace {

enum State : int { kOpen = 0, kWriting = 1, kInterrupted = 2 };

std::atomic<int> g_state{kOpen};
std::atomic<int> g_refused{0};
std::atomic<int> g_messageFd{2};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr char kRefusal[] =
    "\nflash-upgrade-cli: the firmware is being written; stopping now could leave the keyboard unusable. "
    "Ctrl+C is refused until the transfer has ended.\n";

void WriteRefusal() {
#ifdef _WIN32
  ::DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), kRefusal, sizeof kRefusal - 1, &written, nullptr);
#else
  const int fd = g_messageFd.load();
  const ssize_t ignored = ::write(fd, kRefusal, sizeof kRefusal - 1);
  (void)ignored;
#endif
}

// True when the stop was taken (not refused).
bool AskToStop() {
  int state = g_state.load();
  for (;;) {
    if (state == kWriting) {
      g_refused.fetch_add(1);
      WriteRefusal();
      return false;
    }
    if (state == kInterrupted) return true;
    if (g_state.compare_exchange_weak(state, kInterrupted)) return true;
  }
}

#ifdef _WIN32
::BOOL WINAPI ConsoleHandler(::DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    AskToStop();
    return TRUE;
  }
  // The console is closing or the session ends: the system ends the process
  // when this returns, so a running transfer is waited for (as long as the
  // system allows).
  while (g_state.load() == kWriting) fu::Sleep(100);
  return FALSE;
}
#else
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];
struct sigaction g_previousPipe;

void SignalHandler(int) {
  const int savedErrno = errno;
  AskToStop();
  errno = savedErrno;
}
#endif

}  // namespace

InterruptGuard::InterruptGuard(int messageFd) {
  g_state.store(kOpen);
  g_refused.store(0);
  g_messageFd.store(messageFd);
#ifdef _WIN32
  (void)messageFd;
  ::SetConsoleCtrlHandler(&ConsoleHandler, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = &SignalHandler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a question waiting for the user's answer ends on Ctrl+C.
  action.sa_flags = 0;
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    sigaction(kSignals[i], &action, &g_previous[i]);
  }
  // A closed pipe on standard output must not end a transfer either.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &g_previousPipe);
#endif
}

InterruptGuard::~InterruptGuard() {
#ifdef _WIN32
  ::SetConsoleCtrlHandler(&ConsoleHandler, FALSE);
#else
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    sigaction(kSignals[i], &g_previous[i], nullptr);
  }
  sigaction(SIGPIPE, &g_previousPipe, nullptr);
#endif
  g_state.store(kOpen);
}

bool InterruptGuard::Interrupted() { return g_state.load() == kInterrupted; }

bool InterruptGuard::BeginWriting() {
  int expected = kOpen;
  return g_state.compare_exchange_strong(expected, kWriting) || expected == kWriting;
}

void InterruptGuard::EndWriting() {
  int expected = kWriting;
  g_state.compare_exchange_strong(expected, kOpen);
}

int InterruptGuard::Refused() { return g_refused.load(); }

}  // namespace fu
