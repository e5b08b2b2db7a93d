// The machine-wide registry file: /etc/flashupgrade/registry.reg.
//
// Everyone may read it; changing it needs write access to the file and its
// folder (root). A change rewrites the whole file: the new content goes to
// a temporary file in the same folder, which then replaces the old one, so
// readers see the old file or the new one, never a part.
//
// What it does not do: keep more than one hive (HKEY_LOCAL_MACHINE; no
// per-user keys); hold keys or values beyond the registry's limits or a file
// over 4 MiB; rewrite a file it cannot parse; watch the file for changes
// made by others (a change is seen at the next read).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/registry_store.h"
#include "platform/registry.h"

namespace fu {
namespace {

constexpr const char* kDefaultPath = "/etc/flashupgrade/registry.reg";

std::mutex g_pathMutex;
std::string g_path = kDefaultPath;

std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool MayWrite(const std::string& path) {
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOENT:
      return ERROR_PATH_NOT_FOUND;
    default:
      return ERROR_WRITE_FAULT;
  }
}

class FileBackend final : public registry::Store {
 public:
  FileBackend() {
    Empty();
    Unusable();
  }

  DWORD Load(std::shared_ptr<const registry::Hive>& hive) override {
    try {
      return LoadFile(hive);
    } catch (const std::bad_alloc&) {
      // More than this process can hold: like a file that is not a
      // registry, it shows no values and is never rewritten.
      hive = Unusable();
      return ERROR_SUCCESS;
    }
  }

  DWORD CheckWrite() override {
    const std::string path = RegistryFilePath();
    const std::string folder = Folder(path);
    struct stat st{};
    if (stat(path.c_str(), &st) == 0) {
      return MayWrite(path) && MayWrite(folder) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    }
    if (stat(folder.c_str(), &st) == 0) return MayWrite(folder) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    // The folder itself may be created (one level only).
    return MayWrite(Folder(folder)) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  }

  DWORD Save(const registry::Hive& hive) override {
    const std::string path = RegistryFilePath();
    const std::string folder = Folder(path);
    if (mkdir(folder.c_str(), 0755) == 0) {
      chmod(folder.c_str(), 0755);  // readable by everyone, whatever the umask
    } else if (errno != EEXIST) {
      return ErrorFromErrno(errno);
    }

    mode_t mode = 0644;
    struct stat st{};
    if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 0777;

    const std::vector<std::uint8_t> bytes = registry::FormatRegFile(hive);
    if (bytes.size() > registry::kMaxFileBytes) return ERROR_NOT_ENOUGH_MEMORY;
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return ErrorFromErrno(errno);
    int error = fchmod(fd, mode) == 0 ? 0 : errno;
    std::size_t done = 0;
    while (error == 0 && done < bytes.size()) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : EIO;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
      unlink(temp.c_str());
      return ErrorFromErrno(error);
    }
    return ERROR_SUCCESS;
  }

 private:
  // Made before any load, so that telling of a failure needs no memory.
  static std::shared_ptr<const registry::Hive> Empty() {
    static const auto empty = std::make_shared<const registry::Hive>();
    return empty;
  }
  static std::shared_ptr<const registry::Hive> Unusable() {
    static const auto unusable = [] {
      registry::Hive hive;
      hive.clean = false;
      return std::make_shared<const registry::Hive>(std::move(hive));
    }();
    return unusable;
  }

  // Load, not guarded against running out of memory.
  DWORD LoadFile(std::shared_ptr<const registry::Hive>& hive) {
    hive = nullptr;
    const std::string path = RegistryFilePath();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) {
        hive = Empty();  // no file: no keys
        return ERROR_SUCCESS;
      }
      return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_READ_FAULT;
    }
    struct Closer {
      int fd;
      ~Closer() { close(fd); }
    } closer{fd};
    struct stat st{};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<std::uint64_t>(st.st_size) <= registry::kMaxFileBytes;
    std::vector<std::uint8_t> bytes;
    if (ok) {
      // Up to one byte over the limit, so that a file grown since fstat is
      // still seen as too long.
      const std::size_t limit = registry::kMaxFileBytes + 1;
      bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
      std::size_t have = 0;
      while (true) {
        if (have == bytes.size()) {
          if (bytes.size() == limit) break;
          bytes.resize(std::min(limit, bytes.size() * 2));
        }
        const ssize_t n = read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          ok = false;
          break;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
      }
      bytes.resize(have);
    }
    if (!ok) {
      hive = Unusable();  // unreadable: no values
      return ERROR_SUCCESS;
    }
    // Parsing costs more than reading: the same bytes as last time give the
    // same content, shared by every caller until the file changes.
    std::lock_guard<std::mutex> guard(cacheMutex_);
    if (!cachedHive_ || bytes != cachedBytes_) {
      cachedHive_ = nullptr;
      cachedBytes_.clear();
      registry::Hive parsed;
      if (registry::ParseRegFile(bytes.data(), bytes.size(), parsed)) {
        cachedHive_ = std::make_shared<const registry::Hive>(std::move(parsed));
      } else {
        cachedHive_ = Unusable();  // not a registry file: no values
      }
      cachedBytes_ = std::move(bytes);
    }
    hive = cachedHive_;
    return ERROR_SUCCESS;
  }

  std::mutex cacheMutex_;
  std::vector<std::uint8_t> cachedBytes_;
  std::shared_ptr<const registry::Hive> cachedHive_;  // null: nothing cached
};

}  // namespace

const registry::MachineSettings& registry::TheMachineSettings() {
  static FileBackend store;
  static const MachineSettings settings{&store, nullptr};
  return settings;
}

void SetRegistryFileForTesting(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_pathMutex);
  g_path = path.empty() ? kDefaultPath : path;
}

std::string RegistryFilePath() {
  std::lock_guard<std::mutex> guard(g_pathMutex);
  return g_path;
}

}  // namespace fu
