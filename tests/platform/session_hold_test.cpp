// Holding off sleep and shutdown on linux during the critical work: the
// logind inhibitor lock, against a private D-Bus daemon whose
// org.freedesktop.login1 is a stand-in that records each Inhibit call and
// hands out one end of a pipe (the lock lasts while our end stays open).
// Skipped where dbus-daemon is not installed.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/session.h"
#include "test_env.h"

namespace fu {
namespace {

bool WaitUntil(const std::function<bool()>& done, int seconds = 10) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < limit) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// A dbus-daemon of the test's own; its address is the "system bus".
class PrivateBus {
 public:
  bool Start() {
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      freopen("/dev/null", "w", stderr);  // its notes on file limits
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    char buf[512];
    std::string address;
    ssize_t n;
    while (address.find('\n') == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0) {
      address.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (address.empty()) return false;
    address.erase(address.find('\n'));
    address_ = address;
    return true;
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// org.freedesktop.login1.Manager.Inhibit as logind answers it: a descriptor
// whose closing ends the lock.
class StandInLogind {
 public:
  struct Call {
    std::string what, who, why, mode;
    int ours = -1;  // our end of the pipe: POLLHUP once the lock is let go
  };

  bool Start(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0) {
      return false;
    }
    static const sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", &StandInLogind::Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                 kVtable, this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0) {
      return false;
    }
    thread_ = std::thread([this] {
      while (!stop_) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) break;
        if (r == 0) sd_bus_wait(bus_, 50'000);
      }
    });
    return true;
  }
  ~StandInLogind() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (const Call& c : calls_) {
      if (c.ours >= 0) close(c.ours);
    }
    sd_bus_flush_close_unref(bus_);
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> g(mutex_);
    return calls_;
  }

 private:
  static int Inhibit(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* me = static_cast<StandInLogind*>(self);
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
    int fds[2];
    if (pipe(fds) != 0) return -errno;
    const int r = sd_bus_reply_method_return(m, "h", fds[1]);
    close(fds[1]);  // the reply carries a copy
    std::lock_guard<std::mutex> g(me->mutex_);
    me->calls_.push_back(Call{what, who, why, mode, fds[0]});
    return r;
  }

  sd_bus* bus_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Call> calls_;
};

bool Released(int ours) {
  pollfd p{ours, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

class SessionHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system("command -v dbus-daemon >/dev/null 2>&1") != 0) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(bus_.Start());
    env_ = std::make_unique<testenv::ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str());
  }
  void TearDown() override { SetCriticalWork(nullptr, u""); }

  PrivateBus bus_;
  std::unique_ptr<testenv::ScopedEnv> env_;
};

TEST_F(SessionHoldTest, TheLockIsHeldWhileTheWorkRunsAndLetGoWhenItEnds) {
  StandInLogind logind;
  ASSERT_TRUE(logind.Start(bus_.address()));
  std::atomic<bool> running{false};
  SetCriticalWork([&] { return running.load(); }, u"A firmware upgrade is running.");

  NoteCriticalWork();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(logind.Calls().empty()) << "no lock while nothing runs";

  running = true;
  NoteCriticalWork();
  NoteCriticalWork();  // looking again changes nothing
  ASSERT_TRUE(WaitUntil([&] { return logind.Calls().size() == 1; }));
  const StandInLogind::Call call = logind.Calls()[0];
  EXPECT_EQ(call.what, "sleep:shutdown");
  EXPECT_EQ(call.mode, "block");
  EXPECT_EQ(call.why, "A firmware upgrade is running.");
  EXPECT_FALSE(call.who.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(Released(call.ours)) << "held while the work runs";

  running = false;
  NoteCriticalWork();
  EXPECT_TRUE(WaitUntil([&] { return Released(call.ours); })) << "let go when the work ends";
  EXPECT_EQ(logind.Calls().size(), 1u);
}

TEST_F(SessionHoldTest, WithoutLogindTheWorkGoesOnWithoutALock) {
  // The bus is there; nobody owns org.freedesktop.login1.
  std::atomic<bool> running{true};
  SetCriticalWork([&] { return running.load(); }, u"A firmware upgrade is running.");
  NoteCriticalWork();
  running = false;
  NoteCriticalWork();
  // Once more with logind there: the holder still works after the failure.
  StandInLogind logind;
  ASSERT_TRUE(logind.Start(bus_.address()));
  running = true;
  NoteCriticalWork();
  EXPECT_TRUE(WaitUntil([&] { return logind.Calls().size() == 1; }));
  running = false;
  NoteCriticalWork();
}

}  // namespace
}  // namespace fu
