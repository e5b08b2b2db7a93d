#include "engine/keyboard_lock.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "platform/debug.h"
#include "platform/hid.h"
#include "platform/utf.h"

// The system's headers come last: <windows.h> defines the layer's constant
// names as macros.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fu {
namespace {

// How much of the named text a key shows before its hash.
constexpr std::size_t kReadableLength = 24;

// FNV-1a, 64 bits: the same in every build and process.
std::uint64_t Fnv1a(std::string_view text, std::uint64_t hash = 14695981039346656037ull) {
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string Hex16(std::uint64_t value) {
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

bool IsKeyCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// kind, then the text's first characters with anything but letters and
// digits as '_', then a hash of kind and the whole text.
std::string MakeKey(const char* kind, const std::string& text) {
  std::string key = kind;
  key += '-';
  for (std::size_t i = 0; i < text.size() && i < kReadableLength; ++i) {
    const char c = text[i];
    key += IsKeyCharacter(c) && c != '-' ? c : '_';
  }
  key += '-';
  key += Hex16(Fnv1a(text, Fnv1a(std::string_view(kind, std::strlen(kind) + 1))));
  return key;
}

bool IsKey(const std::string& key) {
  if (key.empty() || key.size() > kMaxKeyboardLockKeyLength) return false;
  for (const char c : key) {
    if (!IsKeyCharacter(c)) return false;
  }
  return true;
}

// The USB serial number string of an open interface; empty when it has none.
std::string SerialOf(HANDLE handle) {
  // A USB string holds at most 126 UTF-16 units; HID.DLL takes buffers of
  // up to 4093 bytes. The last unit stays the terminator.
  WCHAR buffer[1024] = {};
  if (!HidD_GetSerialNumberString(handle, buffer, sizeof buffer - sizeof(WCHAR))) return {};
  return Utf16ToUtf8(std::u16string_view(buffer, std::char_traits<char16_t>::length(buffer)));
}

// The keys taken in this process: the system's locks alone would let a
// second Take of a Windows mutex in through its owner's thread.
struct TakenKeys {
  std::mutex mutex;  // held through a whole Take (nothing there waits)
  std::set<std::string> names;
};

TakenKeys& Taken() {
  static auto* taken = new TakenKeys;  // never destroyed: locks may be released at exit
  return *taken;
}

const char* LockDirSetting() {
  const char* dir = std::getenv("FLASHUPGRADE_LOCK_DIR");
  return dir != nullptr && dir[0] != '\0' ? dir : nullptr;
}

void Report(KeyboardLock::Outcome* outcome, std::string* detail, KeyboardLock::Outcome value, std::string text) {
  if (outcome != nullptr) *outcome = value;
  if (detail != nullptr) *detail = std::move(text);
}

}  // namespace

std::string KeyboardLockKey(const DeviceLink& link) {
  if (const std::string serial = SerialOf(link.handle); !serial.empty()) return MakeKey("sn", serial);
  const char* path = link.devicePath ? link.devicePath.get() : nullptr;
  if (const std::string port = HidHandleUsbPort(link.handle, path); !port.empty()) return MakeKey("port", port);
  if (path == nullptr || path[0] == '\0') return {};
  return MakeKey("path", path);
}

#ifdef _WIN32

struct KeyboardLock::System {
  ::HANDLE mutex = nullptr;
  ::DWORD owner = 0;  // the thread that owns it
};

std::string KeyboardLockName(const std::string& key) {
  std::string name = "Global\\FlashUpgrade-keyboard-";
  if (const char* dir = LockDirSetting()) name += Hex16(Fnv1a(dir)) + "-";
  return name + key;
}

KeyboardLock::~KeyboardLock() {
  if (::GetCurrentThreadId() == system_->owner) ::ReleaseMutex(system_->mutex);
  ::CloseHandle(system_->mutex);
  DebugLine("keyboard lock %s: released", name_.c_str());
  std::lock_guard<std::mutex> guard(Taken().mutex);
  Taken().names.erase(name_);
}

std::unique_ptr<KeyboardLock> KeyboardLock::Take(const std::string& key, Outcome* outcome, std::string* detail) {
  if (!IsKey(key)) {
    Report(outcome, detail, Outcome::Unavailable, "\"" + key + "\" is not a keyboard's lock key");
    return nullptr;
  }
  const std::string name = KeyboardLockName(key);
  std::lock_guard<std::mutex> guard(Taken().mutex);
  auto held = [&](const std::string& why) {
    DebugLine("keyboard lock %s: held: %s", name.c_str(), why.c_str());
    Report(outcome, detail, Outcome::Held, why);
    return nullptr;
  };
  if (Taken().names.count(name) != 0) return held("this program already holds the keyboard's lock " + name);

  const std::u16string wide = Utf8ToUtf16(name);
  const ::HANDLE mutex = ::CreateMutexW(nullptr, TRUE, reinterpret_cast<const wchar_t*>(wide.c_str()));
  const ::DWORD error = ::GetLastError();
  if (mutex == nullptr) {
    if (error == ERROR_ACCESS_DENIED) {
      return held("another user's program holds the keyboard's lock " + name);
    }
    if (error == ERROR_INVALID_HANDLE) {  // the name belongs to an object of another kind
      return held("another program took the name of the keyboard's lock " + name);
    }
    const std::string why = "the keyboard's lock " + name + " cannot be made: system error " + std::to_string(error);
    DebugLine("keyboard lock %s: %s", name.c_str(), why.c_str());
    Report(outcome, detail, Outcome::Unavailable, why);
    return nullptr;
  }
  if (error == ERROR_ALREADY_EXISTS) {
    // Made owned, so a mutex nobody owns was released (or its holder died)
    // while another program still had it open.
    const ::DWORD wait = ::WaitForSingleObject(mutex, 0);
    if (wait == WAIT_ABANDONED) {
      DebugLine("keyboard lock %s: its last holder ended without releasing it", name.c_str());
    } else if (wait != WAIT_OBJECT_0) {
      ::CloseHandle(mutex);
      return held("another program (maybe of another user) is using this keyboard; its lock is " + name);
    }
  }
  auto system = std::make_unique<System>();
  system->mutex = mutex;
  system->owner = ::GetCurrentThreadId();
  Taken().names.insert(name);
  DebugLine("keyboard lock %s: taken", name.c_str());
  Report(outcome, detail, Outcome::Taken, "this program holds the keyboard's lock " + name);
  return std::unique_ptr<KeyboardLock>(new KeyboardLock(key, name, std::move(system)));
}

#else

struct KeyboardLock::System {
  int fd = -1;
};

std::string KeyboardLockName(const std::string& key) {
  std::string dir;
  if (const char* chosen = LockDirSetting()) {
    dir = chosen;
  } else {
    // Every process must choose the same folder, whoever runs it: only a
    // machine without /run/lock uses /tmp.
    struct stat st {};
    dir = ::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode) ? "/run/lock" : "/tmp";
  }
  return dir + "/flashupgrade-keyboard-" + key + ".lock";
}

KeyboardLock::~KeyboardLock() {
  // The file stays: removing it would let a program that opened it just
  // before lock a file nobody else finds any more.
  ::close(system_->fd);  // drops the flock
  DebugLine("keyboard lock %s: released", name_.c_str());
  std::lock_guard<std::mutex> guard(Taken().mutex);
  Taken().names.erase(name_);
}

std::unique_ptr<KeyboardLock> KeyboardLock::Take(const std::string& key, Outcome* outcome, std::string* detail) {
  if (!IsKey(key)) {
    Report(outcome, detail, Outcome::Unavailable, "\"" + key + "\" is not a keyboard's lock key");
    return nullptr;
  }
  const std::string name = KeyboardLockName(key);
  std::lock_guard<std::mutex> guard(Taken().mutex);
  auto held = [&](const std::string& why) {
    DebugLine("keyboard lock %s: held: %s", name.c_str(), why.c_str());
    Report(outcome, detail, Outcome::Held, why);
    return nullptr;
  };
  auto unavailable = [&](const std::string& what, int error) {
    const std::string why = "the keyboard's lock " + name + " cannot be " + what + ": " + std::strerror(error);
    DebugLine("keyboard lock %s: %s", name.c_str(), why.c_str());
    Report(outcome, detail, Outcome::Unavailable, why);
    return nullptr;
  };
  if (Taken().names.count(name) != 0) return held("this program already holds the keyboard's lock " + name);

  // The folder is everybody's (sticky, world-writable): no link is
  // followed, opening never blocks (a FIFO), and an existing file is opened
  // without O_CREAT, which fs.protected_regular refuses on another user's
  // file there. Another process may make or take the file in between.
  constexpr int kOpen = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = -1;
  int error = 0;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    fd = ::open(name.c_str(), kOpen);
    if (fd >= 0) break;
    error = errno;
    if (error == EINTR) continue;
    if (error != ENOENT) break;
    fd = ::open(name.c_str(), kOpen | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      // Whatever the umask says: every user must be able to open it.
      ::fchmod(fd, 0644);
      break;
    }
    error = errno;
    if (error != EEXIST && error != EINTR) return unavailable("made", error);
  }
  if (fd < 0) {
    switch (error) {
      case ELOOP:
        return held(name + " is a symbolic link, which is never followed; counted as held");
      case EACCES:
      case EPERM:
        return held(name + " belongs to another user and cannot be opened; counted as held");
      case ENXIO:
      case ENODEV:
      case EISDIR:
        return held(name + " is not a regular file; counted as held");
      default:
        return unavailable("opened", error);
    }
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = errno;
    ::close(fd);
    return unavailable("opened", error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return held(name + " is not a regular file; counted as held");
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      return held("another program (maybe of another user) is using this keyboard; its lock is " + name);
    }
    return unavailable("taken", error);
  }
  auto system = std::make_unique<System>();
  system->fd = fd;
  Taken().names.insert(name);
  DebugLine("keyboard lock %s: taken", name.c_str());
  Report(outcome, detail, Outcome::Taken, "this program holds the keyboard's lock " + name);
  return std::unique_ptr<KeyboardLock>(new KeyboardLock(key, name, std::move(system)));
}

#endif

KeyboardLock::KeyboardLock(std::string key, std::string name, std::unique_ptr<System> system)
    : key_(std::move(key)), name_(std::move(name)), system_(std::move(system)) {}

}  // namespace fu
