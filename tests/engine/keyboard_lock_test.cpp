// The keyboard lock: one holder per key across processes (of every user,
// where the test can act as two), freed when its holder dies; a lock file
// that is a link or not a regular file is never followed and counts as
// held; and the key of a keyboard: its serial, else its port, else its
// path, always a safe name.
//
// The processes that contend are this program again, running
// KeyboardLockChild.Run with FU_KEYBOARD_LOCK_CHILD saying what to do.
#include "engine/keyboard_lock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device/hid_device.h"
#include "platform/clock.h"
#include "platform/hid.h"
#include "platform/hid_backend.h"
#include "sim/sim_bus.h"
#include "test_env.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fu {
namespace {

namespace fs = std::filesystem;
using Outcome = KeyboardLock::Outcome;

// The child's exit codes.
constexpr int kChildTaken = 10;
constexpr int kChildHeld = 11;
constexpr int kChildUnavailable = 12;
constexpr int kChildBroken = 13;

int ExitCodeOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::Taken: return kChildTaken;
    case Outcome::Held: return kChildHeld;
    case Outcome::Unavailable: return kChildUnavailable;
  }
  return kChildBroken;
}

// The key of the keyboard at path on the HID world in use; "" when it does
// not open.
std::string KeyOfPath(const std::string& path) {
  DeviceLink link;
  if (!OpenHidDevice(path.c_str(), true, true, false, false, &link)) return {};
  const std::string key = KeyboardLockKey(link);
  CloseHidDevice(&link);
  return key;
}

void EndChild(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// The other process of the tests below:
//   probe:<key>  takes the lock and ends, its exit code saying how it went
//   hold:<key>   takes it, prints "taken" and keeps it until it is killed
//   probe-sim    probe:<the key of the simulated keyboard of FLASHUPGRADE_HID=sim>
TEST(KeyboardLockChild, Run) {
  const char* job = std::getenv("FU_KEYBOARD_LOCK_CHILD");
  if (job == nullptr) GTEST_SKIP() << "the other process of the keyboard lock tests";
  std::string task = job;
  if (task == "probe-sim") {
    const std::vector<std::shared_ptr<SimKeyboard>> keyboards = DefaultSimHidBus().Keyboards();
    if (keyboards.empty()) EndChild(kChildBroken);
    task = "probe:" + KeyOfPath(keyboards.front()->Path());
  }
  const std::size_t colon = task.find(':');
  if (colon == std::string::npos) EndChild(kChildBroken);
  const std::string what = task.substr(0, colon), key = task.substr(colon + 1);
  Outcome outcome = Outcome::Unavailable;
  std::string detail;
  std::unique_ptr<KeyboardLock> lock = KeyboardLock::Take(key, &outcome, &detail);
  std::printf("%s\n", detail.c_str());
  if (what == "hold" && lock) {
    std::printf("taken\n");
    std::fflush(stdout);
    for (int i = 0; i < 600; ++i) Sleep(1000);  // ends by itself should the test be gone
  }
  EndChild(ExitCodeOf(outcome));
}

// A private lock folder (FLASHUPGRADE_LOCK_DIR) per test, shared with the
// children it starts.
class KeyboardLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testenv::MakeTempDir("fu-keyboard-lock-");
    ASSERT_FALSE(dir_.empty());
    lockDir_ = std::make_unique<testenv::ScopedEnv>("FLASHUPGRADE_LOCK_DIR", dir_.string().c_str());
  }
  void TearDown() override {
    lockDir_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  static std::unique_ptr<KeyboardLock> Take(const std::string& key, Outcome* outcome, std::string* detail = nullptr) {
    std::string ignored;
    return KeyboardLock::Take(key, outcome, detail != nullptr ? detail : &ignored);
  }

  // Runs the child with a job and returns its exit code (-1: it did not run).
  int RunChild(const std::string& job, std::vector<std::string> env = {}) {
    testenv::ChildProcess child;
    env.push_back("FU_KEYBOARD_LOCK_CHILD=" + job);
    const std::string output = (dir_ / "child-output.txt").string();
    if (!child.Start(testenv::SelfPath(), {"--gtest_filter=KeyboardLockChild.Run"}, env, {"FLASHUPGRADE_SIM"},
                     output)) {
      return -1;
    }
    child.Wait();
    return child.Exited() ? child.ExitCode() : -1;
  }

  // Starts a child that holds key; true once it says it has taken it.
  bool StartHolder(testenv::ChildProcess& child, const std::string& key) {
    const std::string output = (dir_ / "holder-output.txt").string();
    if (!child.Start(testenv::SelfPath(), {"--gtest_filter=KeyboardLockChild.Run"},
                     {"FU_KEYBOARD_LOCK_CHILD=hold:" + key}, {}, output)) {
      return false;
    }
    // The child's start is what is waited for here, never a duration.
    for (int look = 0; look < 30000; ++look) {
      std::ifstream in(output, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find("taken\n") != std::string::npos || text.find("taken\r\n") != std::string::npos) return true;
      if (child.Poll()) return false;
      Sleep(2);
    }
    return false;
  }

  fs::path dir_;
  std::unique_ptr<testenv::ScopedEnv> lockDir_;
};

constexpr char kKey[] = "sn-TESTKEY-0123456789abcdef";

TEST_F(KeyboardLockTest, AnotherProcessSeesTheLockHeldUntilItIsReleased) {
  Outcome outcome = Outcome::Unavailable;
  std::string detail;
  std::unique_ptr<KeyboardLock> lock = Take(kKey, &outcome, &detail);
  ASSERT_NE(lock, nullptr) << detail;
  EXPECT_EQ(outcome, Outcome::Taken);
  EXPECT_EQ(lock->Key(), kKey);
  EXPECT_EQ(lock->Name(), KeyboardLockName(kKey));

  EXPECT_EQ(RunChild(std::string("probe:") + kKey), kChildHeld);
  EXPECT_EQ(RunChild("probe:sn-OTHER-0123456789abcdef"), kChildTaken) << "another key is another lock";
  lock.reset();
  EXPECT_EQ(RunChild(std::string("probe:") + kKey), kChildTaken) << "released with the object";
}

TEST_F(KeyboardLockTest, TheHoldersDeathFreesTheLock) {
  testenv::ChildProcess holder;
  ASSERT_TRUE(StartHolder(holder, kKey));
  Outcome outcome = Outcome::Taken;
  std::string detail;
  EXPECT_EQ(Take(kKey, &outcome, &detail), nullptr);
  EXPECT_EQ(outcome, Outcome::Held);
  EXPECT_NE(detail.find("another program"), std::string::npos) << detail;

  holder.Kill();  // SIGKILL / TerminateProcess: nothing of its own runs
  std::unique_ptr<KeyboardLock> lock = Take(kKey, &outcome, &detail);
  EXPECT_NE(lock, nullptr) << detail;
  EXPECT_EQ(outcome, Outcome::Taken);
}

TEST_F(KeyboardLockTest, OneProcessTakesAKeyOnce) {
  Outcome outcome = Outcome::Unavailable;
  std::unique_ptr<KeyboardLock> first = Take(kKey, &outcome);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Take(kKey, &outcome), nullptr);
  EXPECT_EQ(outcome, Outcome::Held);
  first.reset();
  EXPECT_NE(Take(kKey, &outcome), nullptr);
  EXPECT_EQ(outcome, Outcome::Taken);
}

TEST_F(KeyboardLockTest, WhatNoKeyCouldBeIsRefused) {
  for (const std::string& key : {std::string(), std::string("../x"), std::string("a/b"), std::string("a.b"),
                                std::string("a\\b"), std::string(kMaxKeyboardLockKeyLength + 1, 'k')}) {
    SCOPED_TRACE(key);
    Outcome outcome = Outcome::Taken;
    std::string detail;
    EXPECT_EQ(Take(key, &outcome, &detail), nullptr);
    EXPECT_EQ(outcome, Outcome::Unavailable);
    EXPECT_FALSE(detail.empty());
  }
}

TEST_F(KeyboardLockTest, TheLockFolderSettingGivesEachFolderItsOwnLocks) {
  Outcome outcome = Outcome::Unavailable;
  std::unique_ptr<KeyboardLock> here = Take(kKey, &outcome);
  ASSERT_NE(here, nullptr);
  const fs::path other = testenv::MakeTempDir("fu-keyboard-lock-other-");
  ASSERT_FALSE(other.empty());
  EXPECT_EQ(RunChild(std::string("probe:") + kKey, {"FLASHUPGRADE_LOCK_DIR=" + other.string()}), kChildTaken);
  std::error_code ignored;
  fs::remove_all(other, ignored);
}

#ifndef _WIN32

TEST_F(KeyboardLockTest, TheLockFileLiesInTheFolderAndAnyUserMayOpenIt) {
  const mode_t old = umask(077);
  Outcome outcome = Outcome::Unavailable;
  std::unique_ptr<KeyboardLock> lock = Take(kKey, &outcome);
  umask(old);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(fs::path(lock->Name()).parent_path(), dir_);
  EXPECT_EQ(fs::path(lock->Name()).filename().string(), std::string("flashupgrade-keyboard-") + kKey + ".lock");
  struct stat st {};
  ASSERT_EQ(lstat(lock->Name().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The lock is the flock itself, seen by anyone who opens the file.
  const int fd = open(lock->Name().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
  lock.reset();
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
  EXPECT_EQ(access(KeyboardLockName(kKey).c_str(), F_OK), 0) << "the file stays for the next one";
}

TEST_F(KeyboardLockTest, WhatIsNotARegularFileAtTheLocksNameIsNeverFollowedAndCountsAsHeld) {
  const std::string path = KeyboardLockName(kKey);
  const std::string target = (dir_ / "target").string();
  struct Case {
    const char* what;
    std::function<void()> make;
    bool targetIsAFile;  // then it must not be locked through the link
  };
  const Case cases[] = {
      {"a symbolic link to a missing file", [&] { ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0); }, false},
      {"a symbolic link to a file",
       [&] {
         std::ofstream(target) << "x";
         ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
       },
       true},
      {"a symbolic link to a folder",
       [&] {
         ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
         ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
       },
       false},
      {"a folder", [&] { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }, false},
      {"a FIFO nobody writes to", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }, false},
      {"a UNIX socket",
       [&] {
         const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(path.size(), sizeof address.sun_path);
         std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
         ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         close(s);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool targetExisted = fs::exists(fs::symlink_status(target));
    c.make();
    const bool targetMade = !targetExisted && fs::exists(fs::symlink_status(target));
    Outcome outcome = Outcome::Taken;
    std::string detail;
    EXPECT_EQ(Take(kKey, &outcome, &detail), nullptr);
    EXPECT_EQ(outcome, Outcome::Held);
    EXPECT_NE(detail.find(path), std::string::npos) << detail;
    if (!targetMade) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "nothing made through the link";
    }
    if (c.targetIsAFile) {
      const int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
      EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "not locked through the link";
      close(fd);
    }
    std::error_code ignored;
    fs::remove(path, ignored);
    fs::remove(target, ignored);
  }
  Outcome outcome = Outcome::Unavailable;
  EXPECT_NE(Take(kKey, &outcome), nullptr) << "made afresh once the name is free";
}

// Runs fn in a forked child as another user; its exit status.
int AsNobody(const std::function<int()>& fn) {
  constexpr uid_t kNobody = 65534;
  const pid_t pid = fork();
  if (pid == 0) {
    if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) _exit(kChildBroken);
    _exit(fn());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

int ProbeExitCode(const char* key) {
  Outcome outcome = Outcome::Unavailable;
  std::string detail;
  const std::unique_ptr<KeyboardLock> lock = KeyboardLock::Take(key, &outcome, &detail);
  return ExitCodeOf(outcome);
}

// The lock folder as /run/lock is: sticky and writable by everybody. A
// user's lock holds against root and root's against the user; a file of
// another user is opened, not made anew; one it made unreadable is held.
TEST_F(KeyboardLockTest, UsersContendForOneLockInASharedFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
  const std::string path = KeyboardLockName(kKey);

  Outcome outcome = Outcome::Unavailable;
  std::unique_ptr<KeyboardLock> rootsLock = Take(kKey, &outcome);
  ASSERT_NE(rootsLock, nullptr);
  EXPECT_EQ(AsNobody([] { return ProbeExitCode(kKey); }), kChildHeld) << "root holds it";
  rootsLock.reset();
  EXPECT_EQ(AsNobody([] { return ProbeExitCode(kKey); }), kChildTaken) << "root's file, opened by the user";

  // The user holds it (in a file of its own) while root asks.
  ASSERT_EQ(unlink(path.c_str()), 0);
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t user = fork();
  if (user == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(kChildBroken);
    Outcome taken = Outcome::Unavailable;
    std::string ignored;
    const std::unique_ptr<KeyboardLock> lock = KeyboardLock::Take(kKey, &taken, &ignored);
    const char c = taken == Outcome::Taken ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(kChildBroken);
    char wait;
    if (read(done[0], &wait, 1) < 0) _exit(kChildBroken);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(Take(kKey, &outcome), nullptr);
  EXPECT_EQ(outcome, Outcome::Held) << "the user holds it";
  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  waitpid(user, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
  EXPECT_NE(Take(kKey, &outcome), nullptr) << "the user's file, opened by root";

  // A file root made unreadable: the user cannot use it, and waits.
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_NE(Take(kKey, &outcome), nullptr);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(AsNobody([] { return ProbeExitCode(kKey); }), kChildHeld);
}

#endif  // !_WIN32

// ---------------------------------------------------------------- keys

// A simulated bus installed as the HID backend.
class KeyboardLockKeyTest : public KeyboardLockTest {
 protected:
  void SetUp() override {
    KeyboardLockTest::SetUp();
    SetHidBackend(&bus_);
  }
  void TearDown() override {
    SetHidBackend(nullptr);
    KeyboardLockTest::TearDown();
  }

  std::string KeyOf(SimKeyboardConfig config) {
    const std::shared_ptr<SimKeyboard> keyboard = bus_.AddKeyboard(std::move(config));
    const std::string key = KeyOfPath(keyboard->Path());
    bus_.RemoveKeyboard(keyboard);
    return key;
  }

  static SimKeyboardConfig Keyboard(const std::string& serial, const std::string& instance,
                                    SimIdentity identity = {}) {
    SimKeyboardConfig config;
    config.identity = identity;
    config.serial = serial;
    config.instance = instance;
    return config;
  }

  static bool IsSafeName(const std::string& key) {
    if (key.empty() || key.size() > kMaxKeyboardLockKeyLength) return false;
    for (const char c : key) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
      if (!ok) return false;
    }
    return true;
  }

  SimHidBus bus_;
};

constexpr SimIdentity kOtherIdentity{0x3d18, 0x25e0, 2};
constexpr SimIdentity kReprogramming{0x0f2b, 0x0076, 2};

TEST_F(KeyboardLockKeyTest, ASimulatedKeyboardIsKeyedByItsSerial) {
  const std::string key = KeyOf(Keyboard("BK20-7F3A91C2", "1&aaaa&0&0002"));
  EXPECT_EQ(key.rfind("sn-BK20_7F3A91C2-", 0), 0u) << key;
  EXPECT_EQ(KeyOf(Keyboard("BK20-7F3A91C2", "2&bbbb&0&0002", kOtherIdentity)), key)
      << "the same serial elsewhere, under another identity";
  EXPECT_NE(KeyOf(Keyboard("BK20-7F3A91C3", "1&aaaa&0&0002")), key) << "another serial at the same place";
}

TEST_F(KeyboardLockKeyTest, WithoutASerialTheKeyIsThePortThenThePath) {
  const std::string key = KeyOf(Keyboard("", "1&aaaa&0&0002"));
  EXPECT_EQ(key.rfind("port-1_aaaa_0_0002-", 0), 0u) << key;
  EXPECT_EQ(KeyOf(Keyboard("", "1&aaaa&0&0002", kReprogramming)), key)
      << "the same port while it restarts under another identity";
  EXPECT_NE(KeyOf(Keyboard("", "1&aaaa&0&0003")), key) << "another port";

  const std::string byPath = KeyOf(Keyboard("", ""));
  EXPECT_EQ(byPath.rfind("path-", 0), 0u) << byPath;
  EXPECT_NE(KeyOf(Keyboard("", "", kOtherIdentity)), byPath);

  const DeviceLink nothing;
  EXPECT_EQ(KeyboardLockKey(nothing), "") << "no device, no key";
}

TEST_F(KeyboardLockKeyTest, KeysOfHostileSerialsAreSafeNamesOfTheirOwn) {
  const std::string serials[] = {
      "a/b",
      "../../../etc/passwd",
      "..",
      ".",
      "\\\\?\\hid#x#y",
      "C:\\Windows",
      std::string(300, 'S'),
      std::string(300, 'S') + "T",
      "\x01\x02\x1b[31m\n\r\t\x7f",
      "serial with blanks",
      "\xe5\x90\x8d\xe5\x89\x8d",  // non-ASCII
      "\xff\xfe",                  // not UTF-8
      "CON",
      "a*b?c|d<e>f\"g:h",
  };
  std::set<std::string> keys;
  for (const std::string& serial : serials) {
    SCOPED_TRACE(serial);
    const std::string key = KeyOf(Keyboard(serial, "1&aaaa&0&0002"));
    EXPECT_TRUE(IsSafeName(key)) << key;
    EXPECT_EQ(key.rfind("sn-", 0), 0u) << key;
    EXPECT_TRUE(keys.insert(key).second) << "two serials, one key: " << key;
    Outcome outcome = Outcome::Unavailable;
    std::string detail;
    const std::unique_ptr<KeyboardLock> lock = Take(key, &outcome, &detail);
    EXPECT_NE(lock, nullptr) << detail;
#ifndef _WIN32
    if (lock) {
      EXPECT_EQ(fs::path(lock->Name()).parent_path(), dir_);
    }
#endif
  }
}

// FLASHUPGRADE_HID=sim in two processes: the same built-in keyboard, one lock.
TEST_F(KeyboardLockKeyTest, TwoProcessesOfTheSimulatedWorldContendForItsKeyboard) {
  const std::string key = KeyOf(SimKeyboardConfig{});
  ASSERT_EQ(key.rfind("sn-", 0), 0u) << key;
  Outcome outcome = Outcome::Unavailable;
  std::unique_ptr<KeyboardLock> lock = Take(key, &outcome);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(RunChild("probe-sim", {"FLASHUPGRADE_HID=sim"}), kChildHeld);
  lock.reset();
  EXPECT_EQ(RunChild("probe-sim", {"FLASHUPGRADE_HID=sim"}), kChildTaken);
}

}  // namespace
}  // namespace fu
