// Windows findable across processes: lookups and messages between real
// processes, peers of other users, dead peers, garbled input, and the tray
// notice with the stand-in tray application.
#include "ui/core/xproc.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "companion/tray_notify.h"
#include "platform/clock.h"
#include "platform/user.h"
#include "ui/xproc/wire.h"

namespace fu {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr LRESULT kInstanceAnswer = 0x5A50F1A5;

// A helper process with its stdin and one output stream on pipes.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { Kill(SIGKILL); }

  // Starts args[0]; reads its stderr instead of stdout when asked.
  bool Start(const std::vector<std::string>& args, bool readStderr = false) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], readStderr ? 2 : 1);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    return pid_ > 0;
  }

  // One line of output without its newline; "<eof>" when the stream ended.
  std::string ReadLine() {
    std::string line;
    char c;
    for (;;) {
      const ssize_t n = read(out_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return "<eof>";
      if (c == '\n') return line;
      line += c;
    }
  }
  // Skips lines until one equals want (sanitizer reports may come first).
  bool WaitFor(const std::string& want) {
    for (;;) {
      const std::string line = ReadLine();
      if (line == want) return true;
      if (line == "<eof>") return false;
    }
  }
  std::string Command(const std::string& line) {
    const std::string text = line + "\n";
    if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "<eof>";
    return ReadLine();
  }
  void Kill(int sig) {
    if (pid_ > 0) {
      kill(pid_, sig);
      Wait();
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    in_ = out_ = -1;
  }
  // Waits for the end of the process; its wait status.
  int Wait() {
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

// Every test gets a runtime directory of its own, so that tests running at
// the same time (and real copies of the program) never see each other.
class XprocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fu-xproc-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    runtime_ = pattern;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old != nullptr) oldRuntime_ = old;
    hadRuntime_ = old != nullptr;
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    if (hadRuntime_) {
      setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    std::error_code ec;
    fs::remove_all(runtime_, ec);
  }

  std::string Dir() const { return runtime_ + "/flashupgrade"; }

  // Starts fu-xproc-peer with one window and waits until it is findable.
  void StartPeer(Child& child, const std::string& cls, const std::string& title,
                 std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {FU_XPROC_PEER, "--class", cls, "--title", title};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(child.Start(args));
    ASSERT_TRUE(child.WaitFor("ready"));
  }

  // The files of the rendezvous directory, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Dir(), ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> FilesOf(pid_t pid) const {
    std::vector<std::string> names;
    for (const std::string& n : Files()) {
      if (n.rfind(std::to_string(pid) + "-", 0) == 0) names.push_back(n);
    }
    return names;
  }
  std::string SocketOf(pid_t pid) const {
    for (const std::string& n : FilesOf(pid)) {
      if (n.size() > 5 && n.compare(n.size() - 5, 5, ".sock") == 0) return Dir() + "/" + n;
    }
    return {};
  }

  std::string runtime_;
  std::string oldRuntime_;
  bool hadRuntime_ = false;
};

int ConnectTo(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Everything the peer sends until it closes the connection.
std::vector<std::uint8_t> ReadToEnd(int fd) {
  std::vector<std::uint8_t> all;
  std::uint8_t buf[256];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return all;
    all.insert(all.end(), buf, buf + n);
  }
}

std::vector<std::uint8_t> Request(std::uint64_t window, UINT message) {
  xproc::wire::Request r;
  r.window = window;
  r.message = message;
  const auto bytes = xproc::wire::EncodeRequest(r);
  return {bytes.begin(), bytes.end()};
}

TEST_F(XprocTest, FindsPeersByClassAndTitleAndGetsTheirAnswers) {
  Child marker, other;
  StartPeer(marker, "ZP_Flash_Upgrade_UI", "ZP Flash Upgrade UI",
            {"--message", "1125", "--answer", std::to_string(kInstanceAnswer)});
  StartPeer(other, "OtherClass", "ZP Flash Upgrade", {"--message", "1125", "--answer", "7"});

  struct Case {
    const char16_t* cls;
    const char16_t* title;
    LRESULT answer;  // 0: not found
  };
  const Case cases[] = {
      {u"ZP_Flash_Upgrade_UI", u"ZP Flash Upgrade UI", kInstanceAnswer},
      {u"ZP_Flash_Upgrade_UI", nullptr, kInstanceAnswer},
      {nullptr, u"ZP Flash Upgrade UI", kInstanceAnswer},
      {nullptr, u"ZP Flash Upgrade", 7},
      {u"OtherClass", u"ZP Flash Upgrade", 7},
      {u"ZP_Flash_Upgrade_UI", u"ZP Flash Upgrade", 0},  // right class, wrong title
      {u"OtherClass", u"ZP Flash Upgrade UI", 0},        // right title, wrong class
      {nullptr, u"zp flash upgrade ui", 0},               // case matters
      {nullptr, u"ZP Flash Upgrade U", 0},                // no prefix match
      {u"ZP_Flash_Upgrade_UI ", nullptr, 0},
      {u"", u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.cls ? "class" : "any class") << ", answer " << c.answer);
    const HWND found = xproc::FindRemote(c.cls, c.title);
    if (c.answer == 0) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(xproc::IsRemote(found));
    EXPECT_EQ(xproc::FindRemote(c.cls, c.title), found) << "same window, same handle";
    bool delivered = false;
    EXPECT_EQ(xproc::SendRemote(found, 1125, 0, 0, &delivered), c.answer);
    EXPECT_TRUE(delivered);
    // Another message number reaches the window and gets its own answer.
    EXPECT_EQ(xproc::SendRemote(found, 1126, 0, 0, &delivered), 0);
    EXPECT_TRUE(delivered);
  }
  EXPECT_TRUE(xproc::FindRemote(nullptr, nullptr) != nullptr);
  EXPECT_FALSE(xproc::IsRemote(nullptr));
  EXPECT_FALSE(xproc::IsRemote(reinterpret_cast<HWND>(std::uintptr_t{0x1000})));
}

TEST_F(XprocTest, RetitleAndUnpublishAreSeenByTheNextLookup) {
  Child peer;
  StartPeer(peer, "C", "Before", {"--message", "1125", "--answer", "5"});
  const HWND before = xproc::FindRemote(u"C", u"Before");
  ASSERT_NE(before, nullptr);

  ASSERT_EQ(peer.Command("retitle After"), "ok");
  EXPECT_EQ(xproc::FindRemote(u"C", u"Before"), nullptr);
  EXPECT_EQ(xproc::FindRemote(u"C", u"After"), before) << "a retitled window is the same window";

  ASSERT_EQ(peer.Command("unpublish"), "ok");
  EXPECT_EQ(xproc::FindRemote(u"C", nullptr), nullptr);
  bool delivered = true;
  EXPECT_EQ(xproc::SendRemote(before, 1125, 0, 0, &delivered), 0);
  EXPECT_FALSE(delivered);
}

// Each change replaces the list file; the file replaced is closed by the
// peer's server thread, so changes do not pile up open files. A peer whose
// last window went has no list but is alive: its entry stays.
TEST_F(XprocTest, ReplacedListsAreClosedAndAPeerWithoutWindowsHasNone) {
  Child peer;
  StartPeer(peer, "C", "T0");
  const auto openFiles = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(peer.pid()) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
      ++n;
    }
    return n;
  };
  const std::size_t before = openFiles();
  for (int i = 1; i <= 40; ++i) ASSERT_EQ(peer.Command("retitle T" + std::to_string(i)), "ok");
  EXPECT_NE(xproc::FindRemote(u"C", u"T40"), nullptr);
  // The closes happen on the peer's server thread, a moment later.
  std::size_t after = openFiles();
  for (int i = 0; i < 500 && after > before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    after = openFiles();
  }
  EXPECT_LE(after, before);

  ASSERT_EQ(peer.Command("unpublish"), "ok");
  const std::vector<std::string> files = FilesOf(peer.pid());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Dir() + "/" + files[0], SocketOf(peer.pid()));
  EXPECT_EQ(xproc::FindRemote(nullptr, nullptr), nullptr);
  EXPECT_EQ(FilesOf(peer.pid()), files) << "a live peer without windows is not stale";
}

TEST_F(XprocTest, DeadPeerIsNotFoundAndItsEntryIsRemoved) {
  Child peer;
  StartPeer(peer, "C", "T", {"--message", "1125", "--answer", "5"});
  const pid_t pid = peer.pid();
  const HWND found = xproc::FindRemote(u"C", u"T");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(FilesOf(pid).size(), 2u) << "socket and window list";

  peer.Kill(SIGKILL);
  EXPECT_EQ(FilesOf(pid).size(), 2u) << "a killed process leaves its files";
  EXPECT_EQ(xproc::FindRemote(u"C", u"T"), nullptr);
  EXPECT_TRUE(FilesOf(pid).empty()) << "the lookup removed the stale entry";
  bool delivered = true;
  EXPECT_EQ(xproc::SendRemote(found, 1125, 0, 0, &delivered), 0);
  EXPECT_FALSE(delivered);
  EXPECT_EQ(xproc::SetForegroundRemote(found), FALSE);

  // A new window of the same class and title is found again.
  Child again;
  StartPeer(again, "C", "T", {"--message", "1125", "--answer", "6"});
  const HWND second = xproc::FindRemote(u"C", u"T");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, found);
  EXPECT_EQ(xproc::SendRemote(second, 1125, 0, 0), 6);
}

TEST_F(XprocTest, WindowListWithoutSocketIsStale) {
  // A process that died between removing its socket and its list.
  Child peer;
  StartPeer(peer, "C", "T");
  const pid_t pid = peer.pid();
  const std::string socketPath = SocketOf(pid);
  ASSERT_FALSE(socketPath.empty());
  peer.Kill(SIGKILL);
  ASSERT_EQ(unlink(socketPath.c_str()), 0);
  EXPECT_EQ(xproc::FindRemote(u"C", u"T"), nullptr);
  EXPECT_TRUE(FilesOf(pid).empty());
}

TEST_F(XprocTest, PeerDyingDuringTheCallEndsTheCall) {
  Child peer;
  StartPeer(peer, "C", "T", {"--die-on", "1125"});
  const HWND found = xproc::FindRemote(u"C", u"T");
  ASSERT_NE(found, nullptr);
  bool delivered = true;
  EXPECT_EQ(xproc::SendRemote(found, 1125, 0, 0, &delivered), 0);
  EXPECT_FALSE(delivered);
  const int status = peer.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the peer died in its handler";
}

TEST_F(XprocTest, SetForegroundAsksTheOwner) {
  Child peer;
  StartPeer(peer, "C", "T");
  const HWND found = xproc::FindRemote(u"C", u"T");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(xproc::SetForegroundRemote(found), TRUE);
  EXPECT_EQ(xproc::SetForegroundRemote(reinterpret_cast<HWND>(std::uintptr_t{0x1000})), FALSE);
}

TEST_F(XprocTest, GarbledRequestsAreDroppedAndTheServerLives) {
  Child peer;
  StartPeer(peer, "C", "T", {"--message", "1125", "--answer", "5"});
  const std::string socketPath = SocketOf(peer.pid());
  ASSERT_FALSE(socketPath.empty());

  const std::vector<std::uint8_t> valid = Request(1, 1125);
  auto edited = [&](std::size_t at, std::uint8_t value) {
    auto b = valid;
    b[at] = value;
    return b;
  };
  std::vector<std::uint8_t> noise(4096);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 131 + 7);
  std::vector<std::uint8_t> validThenNoise = valid;
  validThenNoise.insert(validThenNoise.end(), noise.begin(), noise.begin() + 40);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<xproc::wire::Status> replies;  // what comes back before the close
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"one byte", {0x46}, {}},
      {"half a record", std::vector<std::uint8_t>(valid.begin(), valid.begin() + 20), {}},
      {"wrong magic", edited(0, 0), {}},
      {"wrong version", edited(4, 2), {}},
      {"unknown kind", edited(6, 9), {}},
      {"reserved bits", edited(23, 0x80), {}},
      {"noise", noise, {}},
      {"valid, then noise", validThenNoise, {xproc::wire::Status::kHandled}},
      {"unknown window", Request(999, 1125), {xproc::wire::Status::kNoWindow}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = ConnectTo(socketPath);
    ASSERT_GE(fd, 0);
    if (!c.bytes.empty()) {
      ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(c.bytes.size()));
    }
    shutdown(fd, SHUT_WR);
    const std::vector<std::uint8_t> got = ReadToEnd(fd);
    close(fd);
    ASSERT_EQ(got.size(), c.replies.size() * xproc::wire::kReplySize);
    for (std::size_t i = 0; i < c.replies.size(); ++i) {
      const auto reply = xproc::wire::DecodeReply(got.data() + i * xproc::wire::kReplySize,
                                                  xproc::wire::kReplySize);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, c.replies[i]);
      if (c.replies[i] == xproc::wire::Status::kHandled) {
        EXPECT_EQ(reply->result, 5);
      }
    }
  }
  const HWND found = xproc::FindRemote(u"C", u"T");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(xproc::SendRemote(found, 1125, 0, 0), 5) << "the server still answers";
}

// A listening socket made by the test under an entry name of another pid,
// with a list file of our choosing next to it.
class FakeEntry {
 public:
  FakeEntry(const std::string& dir, const std::string& name) : base_(dir + "/" + name) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = base_ + ".sock";
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 64) == 0;
  }
  ~FakeEntry() { close(fd_); }
  bool ok() const { return ok_; }
  std::string ListPath() const { return base_ + ".win"; }
  void WriteList(const std::vector<std::uint8_t>& bytes) const {
    std::ofstream(ListPath(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  std::string base_;
  int fd_ = -1;
  bool ok_ = false;
};

TEST_F(XprocTest, MalformedWindowListsAreSkipped) {
  ASSERT_FALSE(xproc::RendezvousDirectory().empty());
  const FakeEntry entry(Dir(), "1-00000000000000aa");
  ASSERT_TRUE(entry.ok());
  const auto good = xproc::wire::EncodeList({{1, u"C", u"T"}});
  const std::string elsewhere = runtime_ + "/list";

  struct Case {
    const char* name;
    std::function<void()> make;
    bool found;
  };
  const Case cases[] = {
      {"valid list", [&] { entry.WriteList(good); }, true},
      {"empty file", [&] { entry.WriteList({}); }, false},
      {"truncated", [&] { entry.WriteList({good.begin(), good.end() - 1}); }, false},
      {"noise", [&] { entry.WriteList(std::vector<std::uint8_t>(300, 0xEE)); }, false},
      {"symlink to a valid list",
       [&] {
         std::ofstream(elsewhere, std::ios::binary)
             .write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(good.size()));
         unlink(entry.ListPath().c_str());
         ASSERT_EQ(symlink(elsewhere.c_str(), entry.ListPath().c_str()), 0);
       },
       false},
      {"a directory", [&] { unlink(entry.ListPath().c_str()); mkdir(entry.ListPath().c_str(), 0700); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    EXPECT_EQ(xproc::FindRemote(u"C", u"T") != nullptr, c.found);
    EXPECT_EQ(access(entry.ListPath().c_str(), F_OK), 0) << "a live entry is kept";
    rmdir(entry.ListPath().c_str());
    unlink(entry.ListPath().c_str());
  }
}

// Whatever has the rendezvous directory's name without being a private
// folder of ours is left alone, and the next name is used: "<dir>.1", or
// "<dir>.2" when that one is taken too.
TEST_F(XprocTest, UnsafeRendezvousDirectoryIsPassedOverForTheNextName) {
  const std::string dir = Dir(), next = Dir() + ".1", after = Dir() + ".2";
  const std::string real = runtime_ + "/real";
  auto linkTo = [&](const std::string& name) {
    mkdir(real.c_str(), 0700);
    ASSERT_EQ(symlink(real.c_str(), name.c_str()), 0);
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string want;
    bool needsRoot;
  };
  const Case cases[] = {
      {"open to others", [&] { mkdir(dir.c_str(), 0700); chmod(dir.c_str(), 0755); }, next, false},
      {"open to the group", [&] { mkdir(dir.c_str(), 0700); chmod(dir.c_str(), 0770); }, next, false},
      {"a symlink", [&] { linkTo(dir); }, next, false},
      {"a file", [&] { std::ofstream(dir) << "x"; }, next, false},
      {"owned by another user",
       [&] { mkdir(dir.c_str(), 0700); ASSERT_EQ(chown(dir.c_str(), kNobody, kNobody), 0); }, next, true},
      {"the next name taken too",
       [&] {
         linkTo(dir);
         std::ofstream(next) << "x";
       },
       after, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) continue;
    c.make();
    struct stat before {};
    ASSERT_EQ(lstat(dir.c_str(), &before), 0);
    EXPECT_EQ(xproc::RendezvousDirectory(), c.want);
    EXPECT_TRUE(xproc::Publish(reinterpret_cast<HWND>(std::uintptr_t{0x2000}), u"C", u"T",
                               [](UINT, WPARAM, LPARAM) -> LRESULT { return 0; }));
    xproc::Unpublish(reinterpret_cast<HWND>(std::uintptr_t{0x2000}));
    struct stat st {};
    ASSERT_EQ(lstat(c.want.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    struct stat now {};
    ASSERT_EQ(lstat(dir.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode, before.st_mode) << "left alone";
    EXPECT_EQ(now.st_uid, before.st_uid) << "left alone";
    EXPECT_TRUE(!fs::exists(real) || fs::is_empty(real)) << "nothing made through the link";
    std::error_code ec;
    for (const std::string& path : {dir, next, after, real}) fs::remove_all(path, ec);
  }
  EXPECT_EQ(xproc::RendezvousDirectory(), dir) << "made afresh once the way is clear";
  struct stat st {};
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A name that is ours already comes before one that would have to be made:
// copies that started while the first name was taken still meet after it
// became free.
TEST_F(XprocTest, ANextNameInUseKeepsBeingChosen) {
  ASSERT_EQ(mkdir((Dir() + ".1").c_str(), 0700), 0);
  EXPECT_EQ(xproc::RendezvousDirectory(), Dir() + ".1");
  EXPECT_NE(access(Dir().c_str(), F_OK), 0) << "the first name is not made meanwhile";
}

TEST_F(XprocTest, WithEveryNameTakenNoDirectoryIsUsed) {
  std::ofstream(Dir()) << "x";
  for (int i = 1; i <= 9; ++i) std::ofstream(Dir() + "." + std::to_string(i)) << "x";
  testing::internal::CaptureStderr();
  EXPECT_EQ(xproc::RendezvousDirectory(), "");
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find("flash-upgrade: " + Dir() + " is not a folder"), std::string::npos) << told;
  EXPECT_NE(told.find("will not be found"), std::string::npos) << told;
  EXPECT_EQ(xproc::FindRemote(nullptr, nullptr), nullptr);
  EXPECT_FALSE(xproc::Publish(reinterpret_cast<HWND>(std::uintptr_t{0x2000}), u"C", u"T",
                              [](UINT, WPARAM, LPARAM) -> LRESULT { return 0; }));
}

// The single-instance handshake survives a taken rendezvous directory: this
// process and a second copy both pass it over for the same next name, and
// standard error says so once.
TEST_F(XprocTest, PassedOverDirectoryIsToldOnceAndASecondCopyStillFindsTheFirst) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* told;
    bool needsRoot;
  };
  const Case cases[] = {
      {"a symlink",
       [&](const std::string& dir) {
         const std::string real = dir + "-real";
         ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
         ASSERT_EQ(symlink(real.c_str(), dir.c_str()), 0);
       },
       "is a symbolic link", false},
      {"open to others",
       [&](const std::string& dir) {
         ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
         ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
       },
       "is open to other users", false},
      {"owned by another user",
       [&](const std::string& dir) {
         ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
         ASSERT_EQ(chown(dir.c_str(), kNobody, kNobody), 0);
       },
       "belongs to another user", true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) continue;
    // A runtime directory per case: each is a folder told of for the first time.
    const std::string runtime = runtime_ + "/case" + std::to_string(index++);
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string dir = runtime + "/flashupgrade";
    c.make(dir);

    testing::internal::CaptureStderr();
    EXPECT_EQ(xproc::RendezvousDirectory(), dir + ".1");
    EXPECT_EQ(xproc::RendezvousDirectory(), dir + ".1");
    const std::string told = testing::internal::GetCapturedStderr();
    const std::string line = "flash-upgrade: " + dir + " " + c.told + "; using " + dir + ".1 instead\n";
    EXPECT_EQ(told, line);

    Child first;
    StartPeer(first, "FlashUpgradeMainWindow", "ZP Flash Upgrade",
              {"--message", "1125", "--answer", std::to_string(kInstanceAnswer)});
    const HWND found = xproc::FindRemote(nullptr, u"ZP Flash Upgrade");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(xproc::SendRemote(found, 1125, 0, 0), kInstanceAnswer);
    EXPECT_TRUE(fs::is_empty(dir)) << "nothing of either copy in the passed-over folder";
    EXPECT_FALSE(fs::is_empty(dir + ".1"));
  }
  setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
}

TEST_F(XprocTest, SocketPathTooLongIsRefused) {
  const std::string deep = runtime_ + "/" + std::string(100, 'd');
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  EXPECT_FALSE(xproc::Publish(reinterpret_cast<HWND>(std::uintptr_t{0x2000}), u"C", u"T",
                              [](UINT, WPARAM, LPARAM) -> LRESULT { return 0; }));
  EXPECT_EQ(xproc::FindRemote(nullptr, nullptr), nullptr);
}

// Runs fn in a forked child; its exit status.
int InChild(const std::function<int()>& fn) {
  const pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// XDG_RUNTIME_DIR unset (as under sudo): the rendezvous directory is looked
// for in /run/user/<uid>, for root in /run, and only then in /tmp, where
// another user may have made the folder first. Two copies of root then
// still meet, however /tmp looks.
TEST_F(XprocTest, WithoutARuntimeDirectoryRunComesBeforeATakenTmpFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  unsetenv("XDG_RUNTIME_DIR");  // TearDown restores it
  ASSERT_EQ(chmod(runtime_.c_str(), 0755), 0);
  const std::string run = runtime_ + "/run", tmp = runtime_ + "/tmp";
  ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((run + "/user").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(tmp.c_str(), 0777), 0);
  ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
  // Each user's name in /tmp, taken first by the other user.
  const std::string takenFromRoot = tmp + "/flashupgrade-0", takenFromNobody = tmp + "/flashupgrade-65534";
  ASSERT_EQ(mkdir(takenFromRoot.c_str(), 0700), 0);
  ASSERT_EQ(chown(takenFromRoot.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(mkdir(takenFromNobody.c_str(), 0700), 0);
  xproc::SetRendezvousRootsForTesting(run, tmp);

  struct Case {
    const char* what;
    uid_t user;
    bool userRuntime;  // /run/user/<uid> exists
    std::string want;
  };
  const Case cases[] = {
      {"root: a folder of its own in /run", 0, false, run + "/flashupgrade"},
      {"root with /run/user/0", 0, true, run + "/user/0/flashupgrade"},
      {"a user with /run/user/<uid>", kNobody, true, run + "/user/65534/flashupgrade"},
      {"a user without it: /tmp, taken, and the next name", kNobody, false, tmp + "/flashupgrade-65534.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string userRuntime = run + "/user/" + std::to_string(c.user);
    if (c.userRuntime) {
      ASSERT_EQ(mkdir(userRuntime.c_str(), 0700), 0);
      ASSERT_EQ(chown(userRuntime.c_str(), c.user, c.user), 0);
    }
    const int result = InChild([&] {
      if (c.user != 0 && (setresgid(c.user, c.user, c.user) != 0 || setresuid(c.user, c.user, c.user) != 0)) {
        return 10;
      }
      if (xproc::RendezvousDirectory() != c.want) return 1;
      if (c.want.empty()) return 0;
      struct stat st {};
      return lstat(c.want.c_str(), &st) == 0 && st.st_uid == c.user && (st.st_mode & 0777) == 0700 ? 0 : 2;
    });
    EXPECT_EQ(result, 0);
    std::error_code ec;
    fs::remove_all(userRuntime, ec);
  }
  struct stat st {};
  ASSERT_EQ(lstat(takenFromRoot.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody) << "the taken folder is left alone";

  // Two copies of root find each other.
  Child peer;
  StartPeer(peer, "C", "T", {"--message", "1125", "--answer", "5", "--run-root", run, "--tmp-root", tmp});
  const HWND found = xproc::FindRemote(u"C", u"T");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(xproc::SendRemote(found, 1125, 0, 0), 5);
  xproc::SetRendezvousRootsForTesting("", "");
}

// ---------------------------------------------------------------- silent peers and floods

// A peer that does not answer -- stopped (Ctrl+Z, a debugger) or accepting
// and never replying -- is no answer once the answer limit has passed on the
// clock: the caller goes on as if no copy ran.
TEST_F(XprocTest, SilentPeerIsNoAnswerAfterTheLimit) {
  static FakeClock clock;  // outlives the call's thread
  ScopedClock use(clock);
  const std::vector<std::string> cases = {"stopped", "never accepts"};
  for (const std::string& which : cases) {
    SCOPED_TRACE(which);
    Child peer;
    StartPeer(peer, "C", "T", {"--message", "1125", "--answer", "5"});
    std::unique_ptr<FakeEntry> silent;
    HWND found = nullptr;
    if (which == "stopped") {
      found = xproc::FindRemote(u"C", u"T");
      ASSERT_NE(found, nullptr);
      ASSERT_EQ(kill(peer.pid(), SIGSTOP), 0);
      // kill() returns before every thread of the peer has stopped.
      int status = 0;
      ASSERT_EQ(waitpid(peer.pid(), &status, WUNTRACED), peer.pid());
      ASSERT_TRUE(WIFSTOPPED(status));
    } else {
      silent = std::make_unique<FakeEntry>(Dir(), "1-00000000000000cc");
      ASSERT_TRUE(silent->ok());
      silent->WriteList(xproc::wire::EncodeList({{1, u"Silent", u"T"}}));
      found = xproc::FindRemote(u"Silent", u"T");
      ASSERT_NE(found, nullptr);
    }

    const std::uint64_t start = clock.NowMs();
    std::atomic<bool> done{false};
    bool delivered = true;
    LRESULT result = -1;
    std::uint64_t endedAt = 0;
    std::thread call([&] {
      result = xproc::SendRemote(found, 1125, 0, 0, &delivered);
      endedAt = clock.NowMs();
      done = true;
    });
    // Time on the clock passes only here, while the call waits.
    while (!done) {
      clock.Advance(100);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    call.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(delivered);
    EXPECT_GE(endedAt - start, xproc::kAnswerLimitMs) << "waited for the limit, not less";

    if (which == "stopped") {
      ASSERT_EQ(kill(peer.pid(), SIGCONT), 0);
      EXPECT_EQ(xproc::SendRemote(found, 1125, 0, 0), 5) << "answers again once it runs";
    }
  }
}

// Connections held open by another process of the user, far more than the
// server keeps: a new client still gets its answer.
TEST_F(XprocTest, FloodOfHeldConnectionsLeavesRoomForTheAnswer) {
  Child peer;
  StartPeer(peer, "C", "T", {"--message", "1125", "--answer", "5"});
  const std::string socketPath = SocketOf(peer.pid());
  ASSERT_FALSE(socketPath.empty());
  const HWND found = xproc::FindRemote(u"C", u"T");
  ASSERT_NE(found, nullptr);
  for (const bool halfRequest : {false, true}) {
    SCOPED_TRACE(halfRequest ? "each sent half a request" : "silent");
    std::vector<int> flood;
    const std::vector<std::uint8_t> request = Request(1, 1125);
    for (int i = 0; i < 200; ++i) {
      const int fd = ConnectTo(socketPath);
      ASSERT_GE(fd, 0);
      if (halfRequest) {
        ASSERT_EQ(send(fd, request.data(), 20, MSG_NOSIGNAL), 20);
      }
      flood.push_back(fd);
    }
    EXPECT_EQ(xproc::SendRemote(found, 1125, 0, 0), 5);
    EXPECT_EQ(SetForegroundWindow(found), TRUE);
    for (int fd : flood) close(fd);
  }
}

// A connection that sends nothing is closed once the answer limit has
// passed: it takes no room for longer than a client waits.
TEST_F(XprocTest, IdleConnectionIsClosedAfterTheLimit) {
  static FakeClock clock;  // the server thread keeps using it
  ScopedClock use(clock);
  ASSERT_TRUE(xproc::Publish(reinterpret_cast<HWND>(std::uintptr_t{0x2000}), u"C", u"T",
                             [](UINT, WPARAM, LPARAM) -> LRESULT { return 0; }));
  const std::string socketPath = SocketOf(getpid());
  ASSERT_FALSE(socketPath.empty());
  const int idle = ConnectTo(socketPath);
  ASSERT_GE(idle, 0);
  // One request answered (the server has taken the connection), then half
  // of another, and nothing more.
  const std::vector<std::uint8_t> request = Request(1, WM_USER);
  ASSERT_EQ(send(idle, request.data(), request.size(), MSG_NOSIGNAL), 40);
  std::uint8_t reply[xproc::wire::kReplySize];
  ASSERT_EQ(recv(idle, reply, sizeof reply, MSG_WAITALL), static_cast<ssize_t>(sizeof reply));
  ASSERT_EQ(send(idle, request.data(), 20, MSG_NOSIGNAL), 20);
  const std::uint64_t start = clock.NowMs();
  pollfd p{idle, POLLIN, 0};
  while (poll(&p, 1, 1) == 0) clock.Advance(100);  // time passes only here
  EXPECT_GE(clock.NowMs() - start, xproc::kAnswerLimitMs) << "not closed before the limit";
  EXPECT_TRUE(ReadToEnd(idle).empty()) << "closed without a reply";
  close(idle);
  xproc::Unpublish(reinterpret_cast<HWND>(std::uintptr_t{0x2000}));
}

// ---------------------------------------------------------------- other users

TEST_F(XprocTest, ServerOfAnotherUserIsNotTalkedTo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
  ASSERT_FALSE(xproc::RendezvousDirectory().empty());
  for (const bool otherUser : {false, true}) {
    SCOPED_TRACE(otherUser ? "server of another user" : "server of our user");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::string dir = Dir();
    const pid_t server = fork();
    if (server == 0) {
      // Bound and listed as root in our directory, listening as nobody: only
      // the credentials on the socket tell it apart.
      const std::string base = dir + "/" + std::to_string(getpid()) + "-00000000000000bb";
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, (base + ".sock").c_str(), sizeof addr.sun_path - 1);
      if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(1);
      const auto list = xproc::wire::EncodeList({{1, u"C", u"T"}});
      std::ofstream(base + ".win", std::ios::binary)
          .write(reinterpret_cast<const char*>(list.data()), static_cast<std::streamsize>(list.size()));
      if (otherUser && (setresgid(kNobody, kNobody, kNobody) != 0 ||
                        setresuid(kNobody, kNobody, kNobody) != 0)) {
        _exit(2);
      }
      if (listen(fd, 8) != 0) _exit(3);
      if (write(ready[1], "r", 1) != 1) _exit(4);
      for (;;) {
        const int c = accept(fd, nullptr, nullptr);
        std::uint8_t request[xproc::wire::kRequestSize];
        if (c >= 0 && recv(c, request, sizeof request, MSG_WAITALL) == sizeof request) {
          const auto reply = xproc::wire::EncodeReply({xproc::wire::Status::kHandled, 77});
          send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        if (c >= 0) close(c);
      }
    }
    close(ready[1]);
    char r = 0;
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    close(ready[0]);

    const HWND found = xproc::FindRemote(u"C", u"T");
    if (otherUser) {
      EXPECT_EQ(found, nullptr);
      EXPECT_EQ(FilesOf(server).size(), 2u) << "a live foreign entry is not stale";
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(xproc::SendRemote(found, 1125, 0, 0), 77);
    }
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    for (const std::string& n : FilesOf(server)) unlink((dir + "/" + n).c_str());
  }
}

TEST_F(XprocTest, ClientOfAnotherUserGetsNoAnswer) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Child peer;
  StartPeer(peer, "C", "T", {"--message", "1125", "--answer", "5"});
  const std::string socketPath = SocketOf(peer.pid());
  ASSERT_FALSE(socketPath.empty());
  for (const bool otherUser : {false, true}) {
    SCOPED_TRACE(otherUser ? "client of another user" : "client of our user");
    // The child keeps root's file access (fsuid 0) so that it reaches the
    // socket; its effective user, which the server sees, is nobody.
    const int result = InChild([&] {
      if (otherUser) {
        if (setresuid(kNobody, kNobody, 0) != 0) return 10;
        setfsuid(0);
        if (static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) != 0) return 11;
      }
      const int fd = ConnectTo(socketPath);
      if (fd < 0) return 12;
      const auto request = Request(1, 1125);
      // A refusing server may have closed the connection already.
      if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != 40) return 1;
      shutdown(fd, SHUT_WR);
      const auto got = ReadToEnd(fd);
      if (got.empty()) return 1;  // closed without an answer
      const auto reply = xproc::wire::DecodeReply(got.data(), got.size());
      return reply && reply->result == 5 ? 0 : 14;
    });
    EXPECT_EQ(result, otherUser ? 1 : 0);
  }
  const HWND found = xproc::FindRemote(u"C", u"T");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(xproc::SendRemote(found, 1125, 0, 0), 5);
}

// ---------------------------------------------------------------- the tray

class TrayTest : public XprocTest {
 protected:
  void StartTray(Child& tray) {
    output_ = runtime_ + "/tray.log";
    ASSERT_TRUE(tray.Start({FU_TRAY, "--output", output_}, /*readStderr=*/true));
    ASSERT_TRUE(tray.WaitFor("fu-tray: ready"));
  }
  std::string Output() const {
    std::ifstream in(output_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string output_;
};

TEST_F(TrayTest, StandInTrayPrintsTheMessagesItReceives) {
  Child tray;
  StartTray(tray);
  const HWND window = FindWindowW(u"FlashUpgradeTrayClass", u"FlashUpgradeTrayHwnd");
  ASSERT_NE(window, nullptr);
  SendMessageW(window, WM_USER + 14, 0, 0);
  SendMessageW(window, WM_USER + 1, 3, -1);
  // Each line is written before the answer goes back.
  EXPECT_EQ(Output(),
            "message 1038 (WM_USER+14) wParam 0 lParam 0\n"
            "message 1025 (WM_USER+1) wParam 3 lParam -1\n");

  // Ended by SIGTERM, it removes its entry.
  const pid_t pid = tray.pid();
  kill(pid, SIGTERM);
  const int status = tray.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(FilesOf(pid).empty());
  EXPECT_EQ(FindWindowW(u"FlashUpgradeTrayClass", u"FlashUpgradeTrayHwnd"), nullptr);
}

TEST_F(TrayTest, NotifyTrayWindowReachesTheTray) {
  Child tray;
  StartTray(tray);
  NotifyTrayWindow(14);
  EXPECT_EQ(Output(), "message 1038 (WM_USER+14) wParam 0 lParam 0\n");
}

// A stopped tray application is given up after the answer limit, so the
// transfer that sends the notice goes on; once it runs again it is reached.
TEST_F(TrayTest, StoppedTrayIsGivenUpAfterTheLimit) {
  static FakeClock clock;  // outlives the call's thread
  ScopedClock use(clock);
  Child tray;
  StartTray(tray);
  ASSERT_EQ(kill(tray.pid(), SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(tray.pid(), &status, WUNTRACED), tray.pid());
  const std::uint64_t start = clock.NowMs();
  std::atomic<bool> done{false};
  std::thread notify([&] {
    NotifyTrayWindow(14);
    done = true;
  });
  while (!done) {
    clock.Advance(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  notify.join();
  EXPECT_GE(clock.NowMs() - start, xproc::kAnswerLimitMs);
  EXPECT_LT(clock.NowMs() - start, xproc::kAnswerLimitMs + 5000) << "given up, not waited on";

  ASSERT_EQ(kill(tray.pid(), SIGCONT), 0);
  NotifyTrayWindow(1);
  EXPECT_NE(Output().find("message 1025 (WM_USER+1) wParam 0 lParam 0\n"), std::string::npos);
}

TEST_F(TrayTest, WithoutTheTrayNotifyReturnsAtOnce) {
  FakeClock clock;
  ScopedClock use(clock);
  NotifyTrayWindow(14);
  EXPECT_EQ(clock.PauseCount(), 0u);
  EXPECT_EQ(clock.NowMs(), 0u);
}

TEST_F(TrayTest, WindowWithOnlyOneOfTheNamesIsNotNotified) {
  // Each would end at once if it received the notice.
  Child wrongTitle, wrongClass;
  StartPeer(wrongTitle, "FlashUpgradeTrayClass", "FlashUpgradeTray", {"--die-on", "1038"});
  StartPeer(wrongClass, "FlashUpgradeTray", "FlashUpgradeTrayHwnd", {"--die-on", "1038"});
  NotifyTrayWindow(14);
  EXPECT_EQ(wrongTitle.Command("ping"), "ok");
  EXPECT_EQ(wrongClass.Command("ping"), "ok");
}

// The single-instance handshake between two copies, through the window
// system on both sides: the marker window, the titled main window answering
// 1125, and bringing it to the front.
TEST_F(XprocTest, SingleInstanceHandshakeBetweenRealWindows) {
  Child marker, main;
  StartPeer(marker, "ZP_Flash_Upgrade_UI", "ZP Flash Upgrade UI", {"--window"});
  StartPeer(main, "FlashUpgradeMainWindow", "ZP Flash Upgrade",
            {"--window", "--message", "1125", "--answer", std::to_string(kInstanceAnswer)});

  ASSERT_NE(FindWindowW(u"ZP_Flash_Upgrade_UI", u"ZP Flash Upgrade UI"), nullptr);
  const HWND found = FindWindowW(nullptr, u"ZP Flash Upgrade");
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(IsWindow(found));
  EXPECT_EQ(SendMessageW(found, 1125, 0, 0), kInstanceAnswer);
  EXPECT_EQ(SetForegroundWindow(found), TRUE);
  // The marker window passes 1125 to the default procedure: no answer.
  EXPECT_EQ(SendMessageW(FindWindowW(u"ZP_Flash_Upgrade_UI", nullptr), 1125, 0, 0), 0);

  // SetWindowTextW and DestroyWindow in the other process are seen here.
  ASSERT_EQ(main.Command("retitle ZP Flash Upgrade 2"), "ok");
  EXPECT_EQ(FindWindowW(nullptr, u"ZP Flash Upgrade"), nullptr);
  EXPECT_EQ(FindWindowW(nullptr, u"ZP Flash Upgrade 2"), found);
  ASSERT_EQ(main.Command("unpublish"), "ok");
  EXPECT_EQ(FindWindowW(nullptr, u"ZP Flash Upgrade 2"), nullptr);
  EXPECT_EQ(SendMessageW(found, 1125, 0, 0), 0);
}

}  // namespace
}  // namespace fu
