// This user's program files on linux: POSIX calls relative to an open
// folder descriptor, never following a symbolic link.
#include "platform/user_files.h"

#include "common/system_backends.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fu {
namespace {

// Last part of the path in both cases of UserStateFolder: HOME=/home/u gives
// /home/u/.local/state/flashupgrade.
constexpr const char* kFolderName = "flashupgrade";

std::string Why(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// Owns one descriptor and closes it on any return from the functions below; -1 stands for none. It
// cannot be copied, since two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // An argument is evaluated before the body runs, so in reset(OpenForAppend(...)) the new file is
  // already open when the old one is closed.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool Absolute(const char* path) { return path != nullptr && path[0] == '/'; }

// A file name of the folder: no separators, not "." or "..".
bool PlainName(const std::string& name) {
  // An embedded zero byte is refused because c_str() would end the name there, and the system call
  // would act on a shorter name than the one checked.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Creates every missing folder of an absolute path (new ones 0700), then
// opens the last one without following a link there. The last folder must
// belong to this user; it is closed to everybody else.
int OpenStateFolder(const std::string& folder, std::string* error) {
  if (folder.empty() || folder[0] != '/') {
    *error = "the folder " + folder + " is not an absolute path";
    return -1;
  }
  // The search begins after the leading slash, so /a/b/c makes /a and then /a/b here, and the
  // folder itself below. Parents that exist give EEXIST and keep their mode.
  for (std::size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1)) {
    const std::string parent = folder.substr(0, at);
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = Why(("cannot create " + parent).c_str(), errno);
      return -1;
    }
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = Why(("cannot create " + folder).c_str(), errno);
    return -1;
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = errno == ELOOP || errno == ENOTDIR ? folder + " is not a folder (a symbolic link?)"
                                                 : Why(("cannot open " + folder).c_str(), errno);
    return -1;
  }
  // The checks use the open descriptor rather than the path, so they hold for the very folder the
  // caller goes on to use, even if the path is renamed meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    *error = folder + " does not belong to this user";
    return -1;
  }
  // Any bit for group or others counts: 0755 & 077 is 055, so the mode becomes 0700, while a
  // folder already at 0700 is left alone.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    ::close(fd);
    *error = Why(("cannot close " + folder + " to other users").c_str(), errno);
    return -1;
  }
  return fd;
}

// The file must be a plain file of this user with no other name.
bool UsableFile(int fd, const std::string& name, struct stat* st, std::string* error) {
  if (::fstat(fd, st) != 0) {
    *error = Why(name.c_str(), errno);
    return false;
  }
  // A link count above 1 means the file has a second name, and appending here would change what is
  // seen under that name too.
  if (!S_ISREG(st->st_mode) || st->st_uid != ::geteuid() || st->st_nlink != 1) {
    *error = name + " is not a plain file of this user";
    return false;
  }
  return true;
}

// Read and write: the last byte is read to see whether the file ends a line.
int OpenForAppend(int dir, const std::string& name, std::string* error) {
  const int fd = ::openat(dir, name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          0600);
  if (fd < 0) {
    *error = errno == ELOOP ? name + " is a symbolic link" : Why(("cannot open " + name).c_str(), errno);
  }
  return fd;
}

// Whether the file of `size` bytes ends in a line break. A byte that cannot
// be read counts as another one: an empty line costs the reader nothing.
bool EndsALine(int fd, off_t size) {
  if (size == 0) return true;
  char last = 0;
  ssize_t n;
  do {
    n = ::pread(fd, &last, 1, size - 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 && last == '\n';
}

// Writes all of data at the file's end. False with errno set (ENOSPC when
// the file system took only part of it).
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string UserStateFolder(std::string* why) {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative or empty value is passed over as if unset, and HOME gets its turn.
  if (Absolute(state)) return std::string(state) + "/" + kFolderName;
  const char* home = std::getenv("HOME");
  if (Absolute(home)) return std::string(home) + "/.local/state/" + kFolderName;
  if (why != nullptr) *why = "neither XDG_STATE_HOME nor HOME names an absolute folder";
  return {};
}

std::string MachineStateFolder(std::string* why) {
  (void)why;
  const char* folder = std::getenv("FLASHUPGRADE_MACHINE_STATE_DIR");
  if (Absolute(folder)) return folder;
  return std::string("/var/lib/") + kFolderName;
}

bool AccountIsAdministrator() { return ::geteuid() == 0; }

// Both kinds of folder are their owner's alone (0700): the machine-wide one
// is root's, which is who makes it.
bool AppendUserRecord(const std::string& folder, const std::string& name, std::string_view record,
                      std::uint64_t rotateAtBytes, std::string* error, FolderAccess) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (!PlainName(name)) {
    *error = "not a file name: " + name;
    return false;
  }
  Fd dir(OpenStateFolder(folder, error));
  if (dir.get() < 0) return false;
  Fd file(OpenForAppend(dir.get(), name, error));
  if (file.get() < 0) return false;
  struct stat st {};
  if (!UsableFile(file.get(), name, &st, error)) return false;
  // O_NONBLOCK only kept the open from hanging on a FIFO planted there.
  ::fcntl(file.get(), F_SETFL, O_APPEND);

  bool folderChanged = st.st_size == 0;
  // A record starts a line of its own, even after a line that a power loss
  // cut short: the line break goes in the same write as the record.
  std::string data;
  if (!EndsALine(file.get(), st.st_size)) data = "\n";
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) + data.size() + record.size() > rotateAtBytes) {
    const std::string older = name + ".1";
    if (::renameat(dir.get(), name.c_str(), dir.get(), older.c_str()) != 0) {
      *error = Why(("cannot rotate " + name).c_str(), errno);
      return false;
    }
    file.reset(OpenForAppend(dir.get(), name, error));
    if (file.get() < 0) return false;
    if (!UsableFile(file.get(), name, &st, error)) return false;
    ::fcntl(file.get(), F_SETFL, O_APPEND);
    folderChanged = true;
    data.clear();
    if (!EndsALine(file.get(), st.st_size)) data = "\n";
  }
  data.append(record);

  // A record that is not wholly on the disk is not there at all: the file is
  // cut back to its size before the write (only one copy of the programs
  // runs at a time, so nobody else's record follows ours).
  const off_t before = st.st_size;
  const auto undo = [&](const std::string& why) {
    int cut;
    do {
      cut = ::ftruncate(file.get(), before);
    } while (cut != 0 && errno == EINTR);
    *error = cut == 0 ? why : why + "; " + Why("cannot cut off what was written", errno);
    ::fsync(file.get());
    return false;
  };
  if (!WriteAll(file.get(), data)) {
    const int err = errno;
    return undo(err == ENOSPC || err == EFBIG || err == EDQUOT ? "the disk is full: " + name
                                                               : Why(("cannot write " + name).c_str(), err));
  }
  if (::fsync(file.get()) != 0) return undo(Why(("cannot flush " + name).c_str(), errno));
  if (folderChanged) ::fsync(dir.get());  // the new name lasts too
  return true;
}

bool ReadUserFile(const std::string& folder, const std::string& name, std::uint64_t maxBytes, std::string* content,
                  bool* exists, bool* truncated, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  content->clear();
  *exists = false;
  *truncated = false;
  if (!PlainName(name) || folder.empty() || folder[0] != '/') {
    *error = "not a file of the state folder: " + name;
    return false;
  }
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) {
    // A missing folder is no error: the result is true with *exists false, the same as for a
    // missing file below.
    if (errno == ENOENT) return true;
    *error = Why(("cannot open " + folder).c_str(), errno);
    return false;
  }
  // O_NONBLOCK lets the open return at once even for a FIFO, which the S_ISREG test then refuses.
  Fd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) return true;
    *error = errno == ELOOP ? name + " is a symbolic link" : Why(("cannot open " + name).c_str(), errno);
    return false;
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = name + " is not a plain file";
    return false;
  }
  *exists = true;
  std::vector<char> buffer(64 * 1024);
  // Whole chunks are appended, so content can pass the limit and is cut afterwards: with maxBytes
  // 100000, two full reads give 131072 bytes, of which the first 100000 stay.
  while (content->size() < maxBytes) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = Why(("cannot read " + name).c_str(), errno);
      return false;
    }
    if (n == 0) return true;
    content->append(buffer.data(), static_cast<std::size_t>(n));
  }
  if (content->size() > maxBytes) content->resize(maxBytes);
  *truncated = static_cast<std::uint64_t>(st.st_size) > maxBytes;
  return true;
}

}  // namespace fu
