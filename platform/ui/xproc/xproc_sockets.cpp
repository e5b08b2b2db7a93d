// Windows findable from other processes (ui/core/xproc.h) on linux: the
// rendezvous directory, the server that answers for this process's windows,
// and the client side.
//
// The rendezvous is a per-user directory "flashupgrade" in the first of:
// $XDG_RUNTIME_DIR, /run/user/<uid> (each when it is a directory of ours),
// for root /run itself, as /run/flashupgrade; else /tmp/flashupgrade-<uid>.
// It is created 0700 and used only while it is a real directory owned by us
// and closed to everybody else. When something else has that name (another
// user took it first in /tmp, a symbolic link, a file, a folder open to
// others), the next of "<name>.1" ... "<name>.9" that is ours or that we can
// make is used instead, and standard error says so once: the first of them
// that is ours already, so that every copy of the same user meets in the
// same one however the names were taken.
// Each process that publishes a window owns one UNIX stream socket there,
// served by one thread of this module, and a list file that names its
// windows (id, class, title; no file while it has none). A lookup reads the
// list files and never waits on a window's thread. Peers are checked both
// ways: the server answers only clients of its own user, the client talks
// only to servers of its own user (SO_PEERCRED). A process that died
// leaves files behind whose socket refuses connections; the next lookup
// removes them. The server keeps up to 64 connections; when more come, the
// one idle longest makes room, and a connection idle for kAnswerLimitMs is
// closed.
//
// What it does not do: reach windows of other users, of other machines or
// of processes outside this program's family (the X server's own windows,
// other programs); carry pointers or buffers behind a message's parameters;
// keep a window findable once its process died.
#include "ui/core/xproc.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "ui/xproc/wire.h"

namespace fu::xproc {
namespace {

constexpr std::uintptr_t kRemoteTag = std::uintptr_t{0x7F5C} << 48;
constexpr std::uintptr_t kTagMask = std::uintptr_t{0xFFFF} << 48;
// Connections one server keeps open at once; a new one beyond them closes
// the one idle longest.
constexpr std::size_t kMaxConnections = 64;
// A wait on a socket looks at the clock at least this often (real time), so
// that a test's clock decides when a deadline has passed.
constexpr int kWaitSliceMs = 50;
// How long the process's end waits for answers under way.
constexpr std::uint64_t kExitAnswerWaitMs = 500;
// Between tries to reach a server whose queue of new connections is full.
constexpr int kConnectRetryMs = 10;

// ---------------------------------------------------------------- helpers

bool FitsSocketPath(const std::string& path) {
  return path.size() < sizeof(sockaddr_un{}.sun_path);
}

sockaddr_un SocketAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

bool PeerUid(int fd, uid_t* uid, pid_t* pid) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) {
    return false;
  }
  *uid = cred.uid;
  if (pid != nullptr) *pid = cred.pid;
  return true;
}

// Waits until fd is ready for events (fd -1: for nothing, one slice), or
// the clock reaches deadlineMs. False at the deadline or on an error of poll.
bool WaitFor(int fd, short events, std::uint64_t deadlineMs, int sliceMs = kWaitSliceMs) {
  for (;;) {
    const std::uint64_t now = GetClock().NowMs();
    if (now >= deadlineMs) return false;
    pollfd p{fd, events, 0};
    const int rc = poll(&p, 1, static_cast<int>(std::min<std::uint64_t>(deadlineMs - now, sliceMs)));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
    if (fd < 0) return true;
  }
}

// Sends all bytes on a non-blocking socket before the deadline.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t deadlineMs) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLOUT, deadlineMs)) return false;
      continue;
    }
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads exactly size bytes from a non-blocking socket before the deadline.
// False on end of stream, error or the deadline.
bool ReadAll(int fd, std::uint8_t* data, std::size_t size, std::uint64_t deadlineMs) {
  while (size > 0) {
    ssize_t n = recv(fd, data, size, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLIN, deadlineMs)) return false;
      continue;
    }
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A process's entry in the directory: "<pid>-<16 hex digits>".
bool ParseEntryName(const std::string& name, pid_t* pid) {
  const std::size_t dash = name.find('-');
  if (dash == std::string::npos || dash == 0 || dash > 10 || name.size() != dash + 17) return false;
  long long value = 0;
  for (std::size_t i = 0; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    value = value * 10 + (name[i] - '0');
  }
  for (std::size_t i = dash + 1; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  if (value <= 0 || value > 0x7FFFFFFF) return false;
  *pid = static_cast<pid_t>(value);
  return true;
}

std::string RandomHex16() {
  std::random_device rd;
  std::uint64_t v = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// ---------------------------------------------------------------- server

struct PublishedWindow {
  std::uint64_t id = 0;
  std::u16string className;
  std::u16string title;
  Deliver deliver;
};

struct Connection {
  int fd = -1;
  std::uint64_t lastActiveMs = 0;  // accepted, or bytes received or answered
  std::size_t have = 0;
  std::uint8_t buffer[wire::kRequestSize] = {};
};

class Server {
 public:
  bool Publish(HWND local, std::u16string className, std::u16string title, Deliver deliver) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!StartLocked()) return false;
    auto it = windows_.find(local);
    if (it == windows_.end()) {
      it = windows_.emplace(local, PublishedWindow{}).first;
      it->second.id = nextId_++;
    }
    it->second.className = std::move(className);
    it->second.title = std::move(title);
    it->second.deliver = std::move(deliver);
    WriteListLocked();
    return true;
  }

  void Retitle(HWND local, std::u16string title) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = windows_.find(local);
    if (it == windows_.end()) return;
    it->second.title = std::move(title);
    WriteListLocked();
  }

  void Unpublish(HWND local) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (windows_.erase(local) == 0) return;
    WriteListLocked();
  }

  // This process's entry name, empty before the server started.
  std::string EntryName() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_ ? name_ : std::string();
  }

  // Removes this process's files; called at exit. Answers under way are
  // sent first (kExitAnswerWaitMs at most): a window that handled another
  // process's message just before the end still gives its answer. The
  // server thread keeps running until the process ends.
  void RemoveFiles() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_ || owner_ != getpid()) return;
    const std::uint64_t deadline = GetClock().NowMs() + kExitAnswerWaitMs;
    while (answering_ > 0 && GetClock().NowMs() < deadline) {
      answered_.wait_for(lock, std::chrono::milliseconds(kWaitSliceMs));
    }
    unlink(listPath_.c_str());
    unlink(socketPath_.c_str());
  }

 private:
  bool StartLocked() {
    if (started_ && owner_ == getpid()) return true;
    // A child made by fork inherits the parent's state but not its thread;
    // it starts a server of its own.
    started_ = false;
    // Descriptors of an earlier start: a forked child's copies of its
    // parent's, or those of a start that failed.
    for (int* fd : {&heldList_, &wake_[0], &wake_[1]}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    for (const int fd : retired_) close(fd);
    retired_.clear();
    answering_ = 0;
    const std::string dir = RendezvousDirectory();
    if (dir.empty()) return false;
    owner_ = getpid();
    name_ = std::to_string(owner_) + "-" + RandomHex16();
    const std::string base = dir + "/" + name_;
    socketPath_ = base + ".sock";
    listPath_ = base + ".win";
    const std::string pending = socketPath_ + ".new";
    if (!FitsSocketPath(pending)) return false;

    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      wake_[0] = wake_[1] = -1;
      return false;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const sockaddr_un addr = SocketAddress(pending);
    unlink(pending.c_str());
    // The socket is announced under its final name only once it listens, so
    // that a refused connection always means a dead process.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        chmod(pending.c_str(), 0600) != 0 || listen(fd, SOMAXCONN) != 0 ||
        rename(pending.c_str(), socketPath_.c_str()) != 0) {
      close(fd);
      unlink(pending.c_str());
      return false;
    }
    started_ = true;
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit([] { Instance().RemoveFiles(); }); });
    std::thread([this, fd, wakeFd = wake_[0]] { Serve(fd, wakeFd); }).detach();
    return true;
  }

  // The list is replaced whole (a new file renamed over it), so a reader
  // sees the old list or the new one, never a mix. The file replaced stays
  // open until the server thread closes it: freeing a file can take a
  // fraction of a millisecond (more where the file system discards what it
  // frees), which the window's thread that made the change does not wait
  // for. A process without windows has no list.
  void WriteListLocked() {
    if (windows_.empty()) {
      unlink(listPath_.c_str());
      RetireLocked(heldList_);
      heldList_ = -1;
      return;
    }
    std::vector<wire::ListedWindow> list;
    for (const auto& [hwnd, w] : windows_) list.push_back({w.id, w.className, w.title});
    std::sort(list.begin(), list.end(),
              [](const auto& a, const auto& b) { return a.id < b.id; });
    const std::vector<std::uint8_t> bytes = wire::EncodeList(list);
    const std::string pending = listPath_ + ".new";
    const int fd = open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (done == bytes.size() && rename(pending.c_str(), listPath_.c_str()) == 0) {
      RetireLocked(heldList_);
      heldList_ = fd;
    } else {
      unlink(pending.c_str());
      close(fd);
    }
  }

  // Hands a descriptor to the server thread to close.
  void RetireLocked(int fd) {
    if (fd < 0) return;
    retired_.push_back(fd);
    const char wake = 1;
    // A full pipe already wakes the server thread.
    (void)!write(wake_[1], &wake, 1);
  }

  void CloseRetired(int wakeFd) {
    char drain[64];
    while (read(wakeFd, drain, sizeof drain) > 0) {
    }
    std::vector<int> fds;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fds.swap(retired_);
    }
    for (const int fd : fds) close(fd);
  }

  void Serve(int listenFd, int wakeFd) {
    std::vector<Connection> connections;
    std::vector<pollfd> fds;
    for (;;) {
      fds.clear();
      fds.push_back({listenFd, POLLIN, 0});
      fds.push_back({wakeFd, POLLIN, 0});
      for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
      // While connections are open, their time limit is looked at in slices.
      const int timeout = connections.empty() ? -1 : kWaitSliceMs;
      if (poll(fds.data(), fds.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Connections first, so that fds and connections still line up.
      for (std::size_t i = connections.size(); i-- > 0;) {
        if (fds[i + 2].revents == 0) continue;
        if (!ReadFrom(connections[i])) Drop(connections, i);
      }
      if (fds[1].revents != 0) CloseRetired(wakeFd);
      // A client waits the answer limit for its answer; after that it has
      // given up, and its connection only takes room. (No connection, no
      // look at the clock: a wake-up for closing files asks for none.)
      if (!connections.empty()) {
        const std::uint64_t now = GetClock().NowMs();
        for (std::size_t i = connections.size(); i-- > 0;) {
          if (now - connections[i].lastActiveMs >= kAnswerLimitMs) Drop(connections, i);
        }
      }
      if (fds[0].revents != 0) Accept(listenFd, connections);
    }
  }

  static void Drop(std::vector<Connection>& connections, std::size_t i) {
    close(connections[i].fd);
    connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
  }

  void Accept(int listenFd, std::vector<Connection>& connections) {
    for (;;) {
      const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;  // EAGAIN: nothing more waiting
      }
      uid_t uid = 0;
      if (!PeerUid(fd, &uid, nullptr) || uid != geteuid()) {
        close(fd);
        continue;
      }
      if (connections.size() >= kMaxConnections) {
        // Full: the connection idle longest makes room, so that connections
        // held open cannot keep a new client out.
        const auto oldest =
            std::min_element(connections.begin(), connections.end(), [](const Connection& a, const Connection& b) {
              return a.lastActiveMs < b.lastActiveMs;
            });
        Drop(connections, static_cast<std::size_t>(oldest - connections.begin()));
      }
      Connection c;
      c.fd = fd;
      c.lastActiveMs = GetClock().NowMs();
      // A client sends its request as soon as it is connected: answer it
      // now, before later connections could push it out.
      if (ReadFrom(c)) {
        connections.push_back(c);
      } else {
        close(fd);
      }
    }
  }

  // Reads what has arrived; handles a complete request. False when the
  // connection is to be closed (end of stream, error, malformed request).
  bool ReadFrom(Connection& c) {
    ssize_t n = recv(c.fd, c.buffer + c.have, sizeof c.buffer - c.have, 0);
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) return false;
    c.have += static_cast<std::size_t>(n);
    c.lastActiveMs = GetClock().NowMs();
    if (c.have < sizeof c.buffer) return true;
    c.have = 0;
    const std::optional<wire::Request> request = wire::DecodeRequest(c.buffer, sizeof c.buffer);
    if (!request) return false;
    bool delivered = false;
    const wire::Reply reply = Handle(*request, &delivered);
    const auto bytes = wire::EncodeReply(reply);
    c.lastActiveMs = GetClock().NowMs();
    // A client that does not read its replies fills its buffer and is dropped
    // at once (deadline 0) instead of stalling every other client.
    const bool sent = WriteAll(c.fd, bytes.data(), bytes.size(), 0);
    if (delivered) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        --answering_;
      }
      answered_.notify_all();
    }
    return sent;
  }

  // *delivered: the request went to its window, and counts as an answer
  // under way until its reply is sent.
  wire::Reply Handle(const wire::Request& request, bool* delivered) {
    Deliver deliver;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& [hwnd, w] : windows_) {
        if (w.id == request.window) {
          deliver = w.deliver;
          break;
        }
      }
      if (deliver) ++answering_;
    }
    *delivered = static_cast<bool>(deliver);
    wire::Reply reply;
    if (!deliver) {
      reply.status = wire::Status::kNoWindow;
      return reply;
    }
    const UINT message = request.kind == wire::Kind::kRaise ? kRaiseMessage : request.message;
    reply.result = deliver(message, static_cast<WPARAM>(request.wParam),
                           static_cast<LPARAM>(request.lParam));
    return reply;
  }

 public:
  static Server& Instance() {
    // Never destroyed: the server thread runs until the process ends.
    static Server* server = new Server;
    return *server;
  }

 private:
  std::mutex mutex_;
  std::map<HWND, PublishedWindow> windows_;
  std::uint64_t nextId_ = 1;
  bool started_ = false;
  pid_t owner_ = 0;
  std::string name_;
  std::string socketPath_;
  std::string listPath_;
  int answering_ = 0;  // requests delivered whose replies are not sent yet
  std::condition_variable answered_;
  int heldList_ = -1;         // the list under its name, kept open (above)
  std::vector<int> retired_;  // for the server thread to close
  int wake_[2] = {-1, -1};    // wakes the server thread for them
};

// ---------------------------------------------------------------- client

struct RemoteWindow {
  std::string socketPath;
  pid_t pid = 0;
  std::uint64_t id = 0;
};

std::mutex remoteMutex;
std::vector<RemoteWindow>& Remotes() {
  static auto* remotes = new std::vector<RemoteWindow>;
  return *remotes;
}

HWND HandleFor(const std::string& socketPath, pid_t pid, std::uint64_t id) {
  std::lock_guard<std::mutex> lock(remoteMutex);
  std::vector<RemoteWindow>& remotes = Remotes();
  std::size_t index = 0;
  while (index < remotes.size() &&
         !(remotes[index].socketPath == socketPath && remotes[index].id == id)) {
    ++index;
  }
  if (index == remotes.size()) remotes.push_back({socketPath, pid, id});
  return reinterpret_cast<HWND>(kRemoteTag | (index + 1));
}

bool RemoteFor(HWND window, RemoteWindow* out) {
  if (!IsRemote(window)) return false;
  const std::size_t index = (reinterpret_cast<std::uintptr_t>(window) & ~kTagMask) - 1;
  std::lock_guard<std::mutex> lock(remoteMutex);
  if (index >= Remotes().size()) return false;
  *out = Remotes()[index];
  return true;
}

enum class Peer { kOurs, kStale, kForeign, kUnknown };

// Connects to a server socket and checks that it belongs to our user. The
// socket is non-blocking. A server whose queue of new connections is full is
// tried again until the clock reaches deadlineMs (0: not at all).
Peer ConnectToPeer(const std::string& path, std::uint64_t deadlineMs, int* fdOut, pid_t* pidOut) {
  *fdOut = -1;
  if (!FitsSocketPath(path)) return Peer::kUnknown;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Peer::kUnknown;
  const sockaddr_un addr = SocketAddress(path);
  for (;;) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EAGAIN && WaitFor(-1, 0, deadlineMs, kConnectRetryMs)) continue;
    close(fd);
    return (error == ECONNREFUSED || error == ENOENT) ? Peer::kStale : Peer::kUnknown;
  }
  uid_t uid = 0;
  pid_t pid = 0;
  if (!PeerUid(fd, &uid, &pid)) {
    close(fd);
    return Peer::kUnknown;
  }
  if (uid != geteuid()) {
    close(fd);
    return Peer::kForeign;
  }
  *fdOut = fd;
  if (pidOut != nullptr) *pidOut = pid;
  return Peer::kOurs;
}

// Reads a list file of our own user; nullopt when missing or malformed.
std::optional<std::vector<wire::ListedWindow>> ReadList(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      st.st_size < 0 || static_cast<std::size_t>(st.st_size) > wire::kMaxListBytes) {
    close(fd);
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  if (done != bytes.size()) return std::nullopt;
  return wire::DecodeList(bytes.data(), bytes.size());
}

bool Matches(LPCWSTR wanted, const std::u16string& have) {
  return wanted == nullptr || have == wanted;
}

// Where the rendezvous directory may be; tests point these elsewhere.
std::mutex rootsMutex;
std::string runRoot = "/run";
std::string tmpRoot = "/tmp";

// A directory of ours (not a symlink) that nobody else may change.
bool PrivateFolder(const std::string& path, uid_t uid) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 022) == 0;
}

// Names the rendezvous may take after its first one: "<first>.1" ...
constexpr int kRendezvousAlternatives = 9;

// What is at a candidate for the rendezvous directory.
enum class Candidate { kMissing, kOurs, kNotOurs };
Candidate Inspect(const std::string& path, uid_t uid, std::string* why) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Candidate::kMissing;
    *why = std::string("cannot be looked at (") + std::strerror(errno) + ")";
  } else if (S_ISLNK(st.st_mode)) {
    *why = "is a symbolic link";
  } else if (!S_ISDIR(st.st_mode)) {
    *why = "is not a folder";
  } else if (st.st_uid != uid) {
    *why = "belongs to another user";
  } else if ((st.st_mode & 077) != 0) {
    *why = "is open to other users";
  } else {
    return Candidate::kOurs;
  }
  return Candidate::kNotOurs;
}

// Says once per folder, on standard error, that it is passed over.
void TellPassedOver(const std::string& folder, const std::string& why, const std::string& instead) {
  static std::mutex toldMutex;
  static auto* told = new std::set<std::string>;  // never destroyed: used until the end
  {
    std::lock_guard<std::mutex> lock(toldMutex);
    if (!told->insert(folder).second) return;
  }
  const std::string line =
      instead.empty() ? "flash-upgrade: " + folder + " " + why +
                            ", and no other name for it could be used; other copies of the program will not be found\n"
                      : "flash-upgrade: " + folder + " " + why + "; using " + instead + " instead\n";
  std::fputs(line.c_str(), stderr);
}

// Where this user's rendezvous directory is. Every copy of the same user
// makes the same choice; /tmp, where another user may have taken the name
// first, comes last.
std::string RendezvousPath(uid_t uid) {
  std::string run, tmp;
  {
    std::lock_guard<std::mutex> lock(rootsMutex);
    run = runRoot;
    tmp = tmpRoot;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (runtime != nullptr && runtime[0] == '/' && lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == uid) {
    return std::string(runtime) + "/flashupgrade";
  }
  const std::string userRuntime = run + "/user/" + std::to_string(uid);
  if (PrivateFolder(userRuntime, uid)) return userRuntime + "/flashupgrade";
  if (uid == 0 && PrivateFolder(run, 0)) return run + "/flashupgrade";  // only root makes folders in /run
  return tmp + "/flashupgrade-" + std::to_string(uid);
}

}  // namespace

std::string RendezvousDirectory() {
  const uid_t uid = geteuid();
  const std::string first = RendezvousPath(uid);
  std::vector<std::string> candidates = {first};
  for (int i = 1; i <= kRendezvousAlternatives; ++i) candidates.push_back(first + "." + std::to_string(i));

  // The first that is ours already; else the first we can make.
  std::string passedOver, why;
  auto note = [&](const std::string& path, const std::string& reason) {
    if (passedOver.empty()) {
      passedOver = path;
      why = reason;
    }
  };
  std::string chosen;
  for (const std::string& path : candidates) {
    std::string reason;
    const Candidate c = Inspect(path, uid, &reason);
    if (c == Candidate::kOurs) {
      chosen = path;
      break;
    }
    if (c == Candidate::kNotOurs) note(path, reason);
  }
  for (std::size_t i = 0; chosen.empty() && i < candidates.size(); ++i) {
    const std::string& path = candidates[i];
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      if (errno == EACCES || errno == EROFS || errno == ENOENT) break;  // nowhere to make any of them
      continue;
    }
    std::string reason;
    const Candidate c = Inspect(path, uid, &reason);  // another may have made it meanwhile
    if (c == Candidate::kOurs) chosen = path;
    if (c == Candidate::kNotOurs) note(path, reason);
  }
  if (!passedOver.empty() && passedOver == first) TellPassedOver(passedOver, why, chosen);
  return chosen;
}

void SetRendezvousRootsForTesting(const std::string& run, const std::string& tmp) {
  std::lock_guard<std::mutex> lock(rootsMutex);
  runRoot = run.empty() ? "/run" : run;
  tmpRoot = tmp.empty() ? "/tmp" : tmp;
}

bool Publish(HWND local, std::u16string className, std::u16string title, Deliver deliver) {
  return Server::Instance().Publish(local, std::move(className), std::move(title),
                                    std::move(deliver));
}

void Retitle(HWND local, std::u16string title) {
  Server::Instance().Retitle(local, std::move(title));
}

void Unpublish(HWND local) { Server::Instance().Unpublish(local); }

HWND FindRemote(LPCWSTR className, LPCWSTR title) {
  const std::string dir = RendezvousDirectory();
  if (dir.empty()) return nullptr;
  std::set<std::string> entries;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      for (const char* suffix : {".sock", ".win"}) {
        const std::size_t n = std::strlen(suffix);
        if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) {
          entries.insert(name.substr(0, name.size() - n));
        }
      }
    }
    closedir(d);
  }
  for (const std::string& entry : entries) {
    pid_t pid = 0;
    if (!ParseEntryName(entry, &pid) || pid == getpid()) continue;
    const std::string base = dir + "/" + entry;
    const std::string socketPath = base + ".sock";
    int fd = -1;
    const Peer peer = ConnectToPeer(socketPath, 0, &fd, nullptr);
    if (peer == Peer::kStale) {
      // The process is gone: its socket refuses connections (or was removed
      // first on the way out). Clear the entry for everybody after us.
      unlink((base + ".win").c_str());
      unlink((base + ".win.new").c_str());
      unlink(socketPath.c_str());
      continue;
    }
    if (peer != Peer::kOurs) continue;
    close(fd);
    const auto windows = ReadList(base + ".win");
    if (!windows) continue;
    for (const wire::ListedWindow& w : *windows) {
      if (Matches(className, w.className) && Matches(title, w.title)) {
        return HandleFor(socketPath, pid, w.id);
      }
    }
  }
  return nullptr;
}

bool IsRemote(HWND window) {
  const auto value = reinterpret_cast<std::uintptr_t>(window);
  return (value & kTagMask) == kRemoteTag && (value & ~kTagMask) != 0;
}

namespace {

// One request and its reply, all within the answer limit: a peer that is
// stopped, or accepts and never answers, gives no reply.
std::optional<wire::Reply> Exchange(HWND window, const wire::Request& request) {
  RemoteWindow remote;
  if (!RemoteFor(window, &remote)) return std::nullopt;
  const std::uint64_t deadline = GetClock().NowMs() + kAnswerLimitMs;
  int fd = -1;
  if (ConnectToPeer(remote.socketPath, deadline, &fd, nullptr) != Peer::kOurs) return std::nullopt;
  std::optional<wire::Reply> reply;
  wire::Request r = request;
  r.window = remote.id;
  const auto bytes = wire::EncodeRequest(r);
  std::uint8_t answer[wire::kReplySize];
  if (WriteAll(fd, bytes.data(), bytes.size(), deadline) && ReadAll(fd, answer, sizeof answer, deadline)) {
    reply = wire::DecodeReply(answer, sizeof answer);
  }
  close(fd);
  return reply;
}

}  // namespace

LRESULT SendRemote(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool* delivered) {
  wire::Request request;
  request.kind = wire::Kind::kSend;
  request.message = message;
  request.wParam = wParam;
  request.lParam = lParam;
  const std::optional<wire::Reply> reply = Exchange(window, request);
  const bool handled = reply && reply->status == wire::Status::kHandled;
  if (delivered != nullptr) *delivered = handled;
  return handled ? static_cast<LRESULT>(reply->result) : 0;
}

BOOL SetForegroundRemote(HWND window) {
  wire::Request request;
  request.kind = wire::Kind::kRaise;
  const std::optional<wire::Reply> reply = Exchange(window, request);
  return (reply && reply->status == wire::Status::kHandled) ? TRUE : FALSE;
}

}  // namespace fu::xproc
