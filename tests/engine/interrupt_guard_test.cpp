// The stop guard under real signals. Each case runs in a child process (this
// program again, filtered to InterruptGuardChild.Play, FU_GUARD_CHILD naming
// the case): a signal's default action has to be able to end it. A child
// that hangs is ended by its own alarm and the case fails on SIGALRM.
//
// - A storm of 1,000 stops, every one taken by the writing thread itself,
//   while the message descriptor is a full pipe nobody reads: the thread
//   goes through its steps to EndWriting, and what piled up is said once,
//   with its count, when the pipe has room again.
// - WritingOnly: before BeginWriting and after EndWriting a stop does what
//   it did before the guard (the default ends the process; a handler of the
//   program's own is called); in between it is refused and the child lives.
// - WholeRun: a stop before the header is taken and BeginWriting says no;
//   while writing it is refused; after EndWriting it is taken again.
//
// On Windows (under Wine) the same for Ctrl+C in a console of the test's
// own: refused while writing with a full pipe for the messages, handed on
// to the program's own handler outside the writing of WritingOnly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "engine/interrupt_guard.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "test_env.h"
#endif

namespace fu {
namespace {

using Scope = InterruptGuard::Scope;

constexpr char kRefusalStart[] = ": the firmware is being written; stopping now could leave the keyboard unusable. ";

// How many refusals a text accounts for: one per full message, plus the
// counts of the "N more stops refused" lines.
struct Said {
  int full = 0;
  int counted = 0;
  int Total() const { return full + counted; }
};

Said CountSaid(const std::string& program, const std::string& text) {
  Said said;
  for (std::size_t at = text.find(program + kRefusalStart); at != std::string::npos;
       at = text.find(program + kRefusalStart, at + 1)) {
    ++said.full;
  }
  const std::regex more(program + ": ([0-9]+) more stops? refused; the transfer goes on\\.\n");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), more); it != std::sregex_iterator(); ++it) {
    said.counted += std::stoi((*it)[1]);
  }
  return said;
}

#ifdef _WIN32
int ReadSome(int fd, char* buffer, std::size_t size) { return ::_read(fd, buffer, static_cast<unsigned>(size)); }
#else
int ReadSome(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<int>(n);
  }
}
#endif

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const int n = ReadSome(fd, buffer, sizeof buffer);
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// Reads exactly what FillPipe put in.
void ReadFiller(int fd, std::size_t filled) {
  std::string filler;
  while (filler.size() < filled) {
    char buffer[4096];
    const int n = ReadSome(fd, buffer, std::min(sizeof buffer, filled - filler.size()));
    ASSERT_GT(n, 0);
    filler.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(filler, std::string(filled, 'x'));
}

#ifndef _WIN32

constexpr int kStops[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr unsigned kChildAlarmSeconds = 60;

// ------------------------------------------------------------------ the children

// Fills a pipe to the brim; returns how many bytes it holds. Its write end
// stays blocking, as standard error is.
std::size_t FillPipe(int writeFd) {
  const int flags = ::fcntl(writeFd, F_GETFL);
  ::fcntl(writeFd, F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(512, 'x');
  std::size_t filled = 0;
  for (;;) {
    const ssize_t n = ::write(writeFd, chunk.data(), chunk.size());
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::fcntl(writeFd, F_SETFL, flags);
  return filled;
}

void PlayStorm(Scope scope) {
  FakeClock clock;
  ScopedClock useClock(clock);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::size_t filled = FillPipe(fds[1]);
  ASSERT_GT(filled, 0u);
  {
    InterruptGuard guard(scope, "fu-storm", fds[1]);
    std::atomic<bool> reachedTheEnd{false};
    std::thread writing([&] {
      if (!guard.BeginWriting()) return;
      for (int i = 0; i < 1000; ++i) {
        // Taken on this very thread: a handler that waits for the pipe
        // never comes back (and the child's alarm ends it).
        ::pthread_kill(::pthread_self(), kStops[i % 4]);
        while (InterruptGuard::Refused() <= i) ::sched_yield();
        GetClock().SleepMs(1);  // a step of the transfer
      }
      guard.EndWriting();
      reachedTheEnd = true;
    });
    writing.join();
    ASSERT_TRUE(reachedTheEnd);
    EXPECT_EQ(InterruptGuard::Refused(), 1000);
    EXPECT_FALSE(InterruptGuard::Interrupted());
    EXPECT_EQ(clock.PauseCount(), 1000u);
    // Nobody read the pipe until now: what the guard says comes after this.
    ReadFiller(fds[0], filled);
  }
  ::close(fds[1]);
  const std::string said = ReadAll(fds[0]);
  ::close(fds[0]);
  const Said counted = CountSaid("fu-storm", said);
  EXPECT_EQ(counted.full, 1) << said;
  EXPECT_EQ(counted.counted, 999) << said;
  EXPECT_NE(said.find("fu-storm: 999 more stops refused; the transfer goes on.\n"), std::string::npos) << said;
}

std::atomic<int> g_ownHandlerCalls{0};
void OwnHandler(int) { g_ownHandlerCalls.fetch_add(1); }

// Ends by the signal (before and after the writing); lives through all four
// while writing, the program's own handler untouched until EndWriting.
void PlayWritingOnly(const std::string& phase, int stop) {
  if (phase == "during") {
    struct sigaction own {};
    own.sa_handler = &OwnHandler;
    sigemptyset(&own.sa_mask);
    ASSERT_EQ(sigaction(SIGTERM, &own, nullptr), 0);
  }
  InterruptGuard guard(Scope::WritingOnly, "flash-upgrade", 2);
  ::raise(SIGPIPE);  // ignored while the guard lives
  if (phase == "before") {
    ::raise(stop);
    ADD_FAILURE() << "lived through signal " << stop << " before the writing";
    return;
  }
  // The transfer's thread begins and ends the writing; the stops come to
  // the process.
  bool began = false;
  std::thread([&] { began = guard.BeginWriting(); }).join();
  ASSERT_TRUE(began);
  if (phase == "after") {
    std::thread([&] { guard.EndWriting(); }).join();
    ::kill(::getpid(), stop);
    ADD_FAILURE() << "lived through signal " << stop << " after the writing";
    return;
  }
  for (const int each : kStops) ::kill(::getpid(), each);
  EXPECT_EQ(InterruptGuard::Refused(), 4);
  EXPECT_FALSE(InterruptGuard::Interrupted());
  EXPECT_EQ(g_ownHandlerCalls.load(), 0);
  std::thread([&] { guard.EndWriting(); }).join();
  ::kill(::getpid(), SIGTERM);
  EXPECT_EQ(g_ownHandlerCalls.load(), 1);
  EXPECT_EQ(InterruptGuard::Refused(), 4);
}

// Each of the four stops, before, during and after the writing.
void PlayWholeRun() {
  for (const int stop : kStops) {
    SCOPED_TRACE(stop);
    {
      InterruptGuard guard(Scope::WholeRun, "flash-upgrade-cli", 2);
      ::kill(::getpid(), stop);
      EXPECT_TRUE(InterruptGuard::Interrupted());
      EXPECT_FALSE(guard.BeginWriting());
      EXPECT_EQ(InterruptGuard::Refused(), 0);
    }
    InterruptGuard guard(Scope::WholeRun, "flash-upgrade-cli", 2);
    EXPECT_FALSE(InterruptGuard::Interrupted());
    ASSERT_TRUE(guard.BeginWriting());
    ::kill(::getpid(), stop);
    EXPECT_FALSE(InterruptGuard::Interrupted());
    EXPECT_EQ(InterruptGuard::Refused(), 1);
    guard.EndWriting();
    ::kill(::getpid(), stop);
    EXPECT_TRUE(InterruptGuard::Interrupted());
  }
  // The guard gone, the signals are the system's again.
  for (const int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    struct sigaction now {};
    sigaction(stop, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << stop;
  }
}

TEST(InterruptGuardChild, Play) {
  const char* name = std::getenv("FU_GUARD_CHILD");
  if (name == nullptr) GTEST_SKIP() << "the child of the InterruptGuard tests";
  ::alarm(kChildAlarmSeconds);
  const std::string child(name);
  const std::size_t colon = child.find(':');
  const std::string kind = child.substr(0, colon);
  const std::string rest = colon == std::string::npos ? std::string() : child.substr(colon + 1);
  if (kind == "storm") {
    PlayStorm(rest == "whole-run" ? Scope::WholeRun : Scope::WritingOnly);
  } else if (kind == "writing-only") {
    const std::size_t second = rest.find(':');
    PlayWritingOnly(rest.substr(0, second), second == std::string::npos ? 0 : std::stoi(rest.substr(second + 1)));
  } else if (kind == "whole-run") {
    PlayWholeRun();
  } else {
    FAIL() << "unknown child " << child;
  }
}

// ------------------------------------------------------------------ the tests

struct ChildEnd {
  bool exited = false;
  int code = -1;
  int signal = 0;
  std::string out;  // the child's test report
  std::string err;  // what the guard said
};

std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ChildEnd RunChild(const std::string& name) {
  ChildEnd end;
  const std::filesystem::path folder = testenv::MakeTempDir("fu-guard-");
  EXPECT_FALSE(folder.empty());
  testenv::ChildProcess child;
  const bool started =
      child.Start(testenv::SelfPath(), {"--gtest_filter=InterruptGuardChild.Play"}, {"FU_GUARD_CHILD=" + name}, {},
                  (folder / "out").string(), (folder / "err").string());
  EXPECT_TRUE(started) << name;
  if (started) {
    child.Wait();
    end.exited = child.Exited();
    end.code = child.ExitCode();
    end.signal = child.EndSignal();
  }
  end.out = ReadFileText(folder / "out");
  end.err = ReadFileText(folder / "err");
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return end;
}

class InterruptGuardStorm : public ::testing::TestWithParam<const char*> {};

TEST_P(InterruptGuardStorm, NeverStallsTheWritingThreadAndIsSaidOnceWithItsCount) {
  const ChildEnd end = RunChild(std::string("storm:") + GetParam());
  EXPECT_NE(end.signal, SIGALRM) << "the writing thread stalled\n" << end.out;
  EXPECT_TRUE(end.exited) << "signal " << end.signal << "\n" << end.out;
  EXPECT_EQ(end.code, 0) << end.out;
}

INSTANTIATE_TEST_SUITE_P(Scopes, InterruptGuardStorm, ::testing::Values("whole-run", "writing-only"),
                         [](const auto& info) {
                           return std::string(info.param) == "whole-run" ? std::string("WholeRun")
                                                                         : std::string("WritingOnly");
                         });

struct OutsideCase {
  const char* phase;
  int stop;
  const char* name;
};

void PrintTo(const OutsideCase& c, std::ostream* os) { *os << c.name; }

class InterruptGuardWritingOnly : public ::testing::TestWithParam<OutsideCase> {};

TEST_P(InterruptGuardWritingOnly, AStopOutsideTheWritingDoesWhatItDidBefore) {
  const OutsideCase& c = GetParam();
  const ChildEnd end = RunChild(std::string("writing-only:") + c.phase + ":" + std::to_string(c.stop));
  EXPECT_FALSE(end.exited) << end.out;
  EXPECT_EQ(end.signal, c.stop) << end.out;
  EXPECT_EQ(end.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, InterruptGuardWritingOnly,
                         ::testing::Values(OutsideCase{"before", SIGTERM, "TermBefore"},
                                           OutsideCase{"before", SIGHUP, "HupBefore"},
                                           OutsideCase{"before", SIGINT, "IntBefore"},
                                           OutsideCase{"after", SIGTERM, "TermAfter"},
                                           OutsideCase{"after", SIGHUP, "HupAfter"},
                                           OutsideCase{"after", SIGINT, "IntAfter"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InterruptGuardWritingOnly, EveryStopWhileWritingIsRefusedNamingTheProgram) {
  const ChildEnd end = RunChild("writing-only:during");
  EXPECT_TRUE(end.exited) << "signal " << end.signal << "\n" << end.out;
  EXPECT_EQ(end.code, 0) << end.out;
  EXPECT_EQ(end.err.rfind(
                "\nflash-upgrade: the firmware is being written; stopping now could leave the keyboard unusable. "
                "Requests to stop are refused until the transfer has ended.\n",
                0),
            0u)
      << end.err;
  const Said said = CountSaid("flash-upgrade", end.err);
  EXPECT_EQ(said.full, 1) << end.err;
  EXPECT_EQ(said.Total(), 4) << end.err;
}

TEST(InterruptGuardWholeRun, StopsBeforeTheHeaderRefusesWhileWritingStopsAfter) {
  const ChildEnd end = RunChild("whole-run");
  EXPECT_TRUE(end.exited) << "signal " << end.signal << "\n" << end.out;
  EXPECT_EQ(end.code, 0) << end.out;
  // One writing span per stop, each with its one refusal said in full.
  const Said said = CountSaid("flash-upgrade-cli", end.err);
  EXPECT_EQ(said.full, 4) << end.err;
  EXPECT_EQ(said.counted, 0) << end.err;
  EXPECT_NE(end.err.find("Ctrl+C is refused until the transfer has ended.\n"), std::string::npos) << end.err;
}

#else  // _WIN32

constexpr int kConsoleStops = 200;

// A console of the test's own, where Ctrl+C can be made.
bool OwnConsole() {
  ::FreeConsole();
  return ::AllocConsole() != FALSE;
}

// Fills a pipe to the brim; returns how many bytes it holds. Its write end
// stays blocking.
std::size_t FillPipe(int writeFd) {
  const ::HANDLE pipe = reinterpret_cast<::HANDLE>(::_get_osfhandle(writeFd));
  ::DWORD mode = PIPE_NOWAIT;
  if (!::SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) return 0;
  const std::string chunk(512, 'x');
  std::size_t filled = 0;
  for (;;) {
    ::DWORD written = 0;
    if (!::WriteFile(pipe, chunk.data(), static_cast<::DWORD>(chunk.size()), &written, nullptr) || written == 0) break;
    filled += written;
  }
  mode = PIPE_WAIT;
  ::SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  return filled;
}

// Ctrl+C to the console; returns once `done` says the guard has it.
template <typename Done>
void CtrlC(Done done) {
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  while (!done()) std::this_thread::yield();
}

TEST(InterruptGuardConsole, CtrlCWhileWritingIsRefusedAndAFullPipeHoldsUpNothing) {
  if (!OwnConsole()) GTEST_SKIP() << "no console to press Ctrl+C in";
  int fds[2];
  ASSERT_EQ(::_pipe(fds, 4096, _O_BINARY), 0);
  const std::size_t filled = FillPipe(fds[1]);
  ASSERT_GT(filled, 0u);
  {
    InterruptGuard guard(Scope::WholeRun, "fu-storm", fds[1]);
    ASSERT_TRUE(guard.BeginWriting());
    for (int i = 0; i < kConsoleStops; ++i) CtrlC([i] { return InterruptGuard::Refused() > i; });
    guard.EndWriting();
    EXPECT_FALSE(InterruptGuard::Interrupted());
    CtrlC([] { return InterruptGuard::Interrupted(); });
    EXPECT_EQ(InterruptGuard::Refused(), kConsoleStops);
    ReadFiller(fds[0], filled);
  }
  ::_close(fds[1]);
  const std::string said = ReadAll(fds[0]);
  ::_close(fds[0]);
  const Said counted = CountSaid("fu-storm", said);
  EXPECT_EQ(counted.full, 1) << said;
  EXPECT_EQ(counted.Total(), kConsoleStops) << said;
}

std::atomic<int> g_ownHandlerCalls{0};
::BOOL WINAPI OwnHandler(::DWORD) {
  g_ownHandlerCalls.fetch_add(1);
  return TRUE;
}

TEST(InterruptGuardConsole, WritingOnlyHandsCtrlCOnOutsideTheWriting) {
  if (!OwnConsole()) GTEST_SKIP() << "no console to press Ctrl+C in";
  ASSERT_TRUE(::SetConsoleCtrlHandler(&OwnHandler, TRUE));
  {
    InterruptGuard guard(Scope::WritingOnly, "flash-upgrade", 2);
    CtrlC([] { return g_ownHandlerCalls.load() == 1; });
    EXPECT_EQ(InterruptGuard::Refused(), 0);
    // The program was told to stop: no writing begins now.
    EXPECT_FALSE(guard.BeginWriting());
  }
  {
    InterruptGuard guard(Scope::WritingOnly, "flash-upgrade", 2);
    ASSERT_TRUE(guard.BeginWriting());
    CtrlC([] { return InterruptGuard::Refused() == 1; });
    EXPECT_EQ(g_ownHandlerCalls.load(), 1);
    guard.EndWriting();
    CtrlC([] { return g_ownHandlerCalls.load() == 2; });
    EXPECT_EQ(InterruptGuard::Refused(), 1);
  }
  ::SetConsoleCtrlHandler(&OwnHandler, FALSE);
}

#endif  // _WIN32

}  // namespace
}  // namespace fu
