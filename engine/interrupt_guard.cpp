#include "engine/interrupt_guard.h"

#include "platform/clock.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace fu {
namespace {

enum State : int { kOpen = 0, kWriting = 1, kInterrupted = 2 };

// The one guard's state, touched by the handlers: lock-free atomics only.
std::atomic<int> g_state{kOpen};
std::atomic<int> g_refused{0};
std::atomic<int> g_spans{0};  // writing spans begun; each one's first refusal is said in full
std::atomic<bool> g_wholeRun{true};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// BeginWriting and EndWriting, from whichever threads call them.
std::mutex g_spanMutex;

std::string Refusal(const std::string& program, bool wholeRun) {
  return "\n" + program + ": the firmware is being written; stopping now could leave the keyboard unusable. " +
         (wholeRun ? "Ctrl+C is refused" : "Requests to stop are refused") + " until the transfer has ended.\n";
}

std::string MoreRefused(const std::string& program, int count) {
  return program + ": " + std::to_string(count) + (count == 1 ? " more stop" : " more stops") +
         " refused; the transfer goes on.\n";
}

// Wakes the speaker; never blocks (a signal handler calls it).
void WakeSpeaker();

// True when the stop was taken (not refused).
bool AskToStop() {
  int state = g_state.load();
  for (;;) {
    if (state == kWriting) {
      g_refused.fetch_add(1);
      WakeSpeaker();
      return false;
    }
    if (state == kInterrupted) return true;
    if (g_state.compare_exchange_weak(state, kInterrupted)) return true;
  }
}

// What the speaker says next: the refusals up to `refused` not said yet,
// in full for the first of a writing span, else as a count.
struct Words {
  std::string program;
  std::string refusal;
  int said = 0;
  int spanSeen = 0;

  std::string Next(int refused, int spans) {
    const int count = refused - said;
    if (count <= 0) return std::string();
    said = refused;
    if (spans != spanSeen) {
      spanSeen = spans;
      return count == 1 ? refusal : refusal + MoreRefused(program, count - 1);
    }
    return "\n" + MoreRefused(program, count);
  }
};

#ifdef _WIN32

// Lives as long as the process: a console handler thread may still wait on
// it while a guard goes. Signalled while no transfer is written.
HANDLE NotWritingEvent() {
  static const HANDLE event = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
  return event;
}

// Lives as long as the process: wakes the speaker.
HANDLE WakeEvent() {
  static const HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

void WakeSpeaker() {
  if (WakeEvent() != nullptr) ::SetEvent(WakeEvent());
}

// Runs on a thread the system makes for each event; whatever it waits for,
// the transfer's thread never waits for it.
::BOOL WINAPI ConsoleHandler(::DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    if (g_wholeRun.load()) {
      AskToStop();
      return TRUE;
    }
    // Outside the writing the next handler has it (by default the process
    // ends), and no writing begins after that.
    return AskToStop() ? FALSE : TRUE;
  }
  // The console is closing or the session ends: the system ends the process
  // when this returns (or when its time is up). A running transfer is waited
  // for; none begins after.
  for (;;) {
    int state = g_state.load();
    if (state == kWriting) {
      if (NotWritingEvent() != nullptr) {
        ::WaitForSingleObject(NotWritingEvent(), INFINITE);
      } else {
        fu::Sleep(100);
      }
      continue;
    }
    if (state == kInterrupted || g_state.compare_exchange_weak(state, kInterrupted)) break;
  }
  return FALSE;
}

#else

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction g_previous[kSignalCount];  // under g_spanMutex for WritingOnly
struct sigaction g_previousPipe;

// The wake pipe, made once and kept for the process: a handler that still
// runs on another thread when its guard goes writes to a descriptor that
// is still ours.
std::atomic<int> g_wakeWrite{-1};
static_assert(std::atomic<int>::is_always_lock_free);

int WakeReadFd() {
  static const int fd = [] {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
    g_wakeWrite.store(fds[1]);
    return fds[0];
  }();
  return fd;
}

void WakeSpeaker() {
  const int fd = g_wakeWrite.load();
  if (fd < 0) return;
  const char byte = 0;
  const ssize_t ignored = ::write(fd, &byte, 1);  // full: the speaker wakes anyway
  (void)ignored;
}

void SignalHandler(int) {
  const int savedErrno = errno;
  AskToStop();
  errno = savedErrno;
}

void InstallHandlers(int flags) {
  struct sigaction action {};
  action.sa_handler = &SignalHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  for (std::size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

void RestoreHandlers() {
  for (std::size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

#endif

}  // namespace

#ifdef _WIN32

// The speaker's thread is let go when the guard ends: a write that waits on
// a full pipe holds nothing of the guard, only its own copy of the handle
// and of what it says.
struct InterruptGuard::Speaker {
  struct Shared {
    HANDLE out = nullptr;
    Words words;
    std::atomic<bool> closing{false};
    int finalRefused = 0;  // set before closing
    int finalSpans = 0;
  };
  std::shared_ptr<Shared> shared;

  Speaker(std::string_view program, bool wholeRun, int messageFd) {
    const intptr_t osHandle = ::_get_osfhandle(messageFd);
    HANDLE out = nullptr;
    if (osHandle == -1 || osHandle == -2 || WakeEvent() == nullptr ||
        !::DuplicateHandle(::GetCurrentProcess(), reinterpret_cast<HANDLE>(osHandle), ::GetCurrentProcess(), &out,
                           0, FALSE, DUPLICATE_SAME_ACCESS)) {
      return;  // nowhere to say it: the refusals are only counted
    }
    shared = std::make_shared<Shared>();
    shared->out = out;
    shared->words.program = std::string(program);
    shared->words.refusal = Refusal(shared->words.program, wholeRun);
    std::thread([s = shared] { Run(*s); }).detach();
  }

  static void Say(Shared& s, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      ::DWORD written = 0;
      if (!::WriteFile(s.out, text.data() + done, static_cast<::DWORD>(text.size() - done), &written, nullptr) ||
          written == 0) {
        return;
      }
      done += written;
    }
  }

  static void Run(Shared& s) {
    for (;;) {
      if (s.closing.load()) {
        Say(s, s.words.Next(s.finalRefused, s.finalSpans));
        ::CloseHandle(s.out);
        return;
      }
      ::WaitForSingleObject(WakeEvent(), INFINITE);
      if (s.closing.load()) continue;
      Say(s, s.words.Next(g_refused.load(), g_spans.load()));
    }
  }

  void Stop() {
    if (!shared) return;
    shared->finalRefused = g_refused.load();
    shared->finalSpans = g_spans.load();
    shared->closing.store(true);
    ::SetEvent(WakeEvent());
  }
};

#else

// The speaker's thread waits in poll() for a stop (the wake pipe) and for
// room on the message descriptor, so that it can always be told to end:
// when the guard goes, it says only what fits at once.
struct InterruptGuard::Speaker {
  int fd;
  Words words;
  std::atomic<bool> closing{false};
  std::thread thread;

  Speaker(std::string_view program, bool wholeRun, int messageFd) : fd(messageFd) {
    words.program = std::string(program);
    words.refusal = Refusal(words.program, wholeRun);
    if (WakeReadFd() < 0) return;  // no way to wake it: the refusals are only counted
    // The thread takes no signal: they go to the program's own threads
    // (a question waiting for the user's answer ends on Ctrl+C).
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    thread = std::thread([this] { Run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  void Say(bool once) {
    const std::string text = words.Next(g_refused.load(), g_spans.load());
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a closed pipe, a dead terminal: the words are lost, not retried
      done += static_cast<std::size_t>(n);
      if (once) return;
    }
  }

  void DrainWake() {
    char bytes[256];
    while (::read(WakeReadFd(), bytes, sizeof bytes) > 0) {
    }
  }

  void Run() {
    for (;;) {
      const bool pending = g_refused.load() > words.said;
      pollfd fds[2] = {{WakeReadFd(), POLLIN, 0}, {fd, POLLOUT, 0}};
      if (closing.load()) {
        if (pending && ::poll(&fds[1], 1, 0) > 0) Say(true);
        return;
      }
      const int n = ::poll(fds, pending ? 2 : 1, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // cannot wait: nothing more is said
      }
      if (fds[0].revents != 0) DrainWake();
      if (pending && fds[1].revents != 0) Say(false);
    }
  }

  void Stop() {
    if (!thread.joinable()) return;
    closing.store(true);
    WakeSpeaker();
    thread.join();
  }
};

#endif

InterruptGuard::InterruptGuard(Scope scope, std::string_view program, int messageFd) : scope_(scope) {
  g_state.store(kOpen);
  g_refused.store(0);
  g_spans.store(0);
  g_wholeRun.store(scope == Scope::WholeRun);
  speaker_ = std::make_unique<Speaker>(program, scope == Scope::WholeRun, messageFd);
#ifdef _WIN32
  if (NotWritingEvent() != nullptr) ::SetEvent(NotWritingEvent());
  // WritingOnly too: outside the writing the handler hands every event on.
  ::SetConsoleCtrlHandler(&ConsoleHandler, TRUE);
#else
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &g_previousPipe);
  // No SA_RESTART: a question waiting for the user's answer ends on Ctrl+C.
  if (scope == Scope::WholeRun) InstallHandlers(0);
#endif
}

InterruptGuard::~InterruptGuard() {
  EndWriting();
#ifdef _WIN32
  ::SetConsoleCtrlHandler(&ConsoleHandler, FALSE);
#else
  if (scope_ == Scope::WholeRun) RestoreHandlers();
  sigaction(SIGPIPE, &g_previousPipe, nullptr);
#endif
  speaker_->Stop();
  g_state.store(kOpen);
}

bool InterruptGuard::Interrupted() { return g_state.load() == kInterrupted; }

bool InterruptGuard::BeginWriting() {
  std::lock_guard<std::mutex> lock(g_spanMutex);
#ifdef _WIN32
  // Reset first: a console handler that sees the writing always waits.
  if (NotWritingEvent() != nullptr) ::ResetEvent(NotWritingEvent());
#endif
  int expected = kOpen;
  if (!g_state.compare_exchange_strong(expected, kWriting)) {
#ifdef _WIN32
    if (expected != kWriting && NotWritingEvent() != nullptr) ::SetEvent(NotWritingEvent());
#endif
    return expected == kWriting;
  }
  g_spans.fetch_add(1);
#ifndef _WIN32
  // A stop before this line still ends the process: nothing is written yet.
  // SA_RESTART: the window program's calls go on after a refused stop.
  if (scope_ == Scope::WritingOnly) InstallHandlers(SA_RESTART);
#endif
  return true;
}

void InterruptGuard::EndWriting() {
  std::lock_guard<std::mutex> lock(g_spanMutex);
  if (g_state.load() != kWriting) return;
#ifndef _WIN32
  // What the stops did before comes back first: one in between is refused.
  if (scope_ == Scope::WritingOnly) RestoreHandlers();
#endif
  g_state.store(kOpen);
#ifdef _WIN32
  if (NotWritingEvent() != nullptr) ::SetEvent(NotWritingEvent());
#endif
}

int InterruptGuard::Refused() { return g_refused.load(); }

}  // namespace fu
