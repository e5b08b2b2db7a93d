// The file calls of platform/files.h over POSIX file descriptors.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "common/system_backends.h"
#include "platform/utf.h"

namespace fu {
namespace {

// Maps the handles given out here to POSIX descriptors. A handle is just a number and is not
// dereferenced; the mutex guards both the map and the counter.
struct FileTable {
  std::mutex mutex;
  std::map<HANDLE, int> files;  // handle -> descriptor
  std::uintptr_t next = 0x46000000;  // never a pointer of the HID layer
};

FileTable& Files() {
  static auto* table = new FileTable;  // never destroyed: handles may close at exit
  return *table;
}

// Turns errno into the nearest Win32 code. ELOOP is what O_NOFOLLOW yields for a symbolic link, so
// a refused link reads as access denied.
DWORD ErrorOf(int err) {
  switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ELOOP: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
  }
}

// Gives -1 for a handle not in the table, such as a closed one or INVALID_HANDLE_VALUE. The lock
// covers the lookup only, so slow I/O does not hold up other files.
int Descriptor(HANDLE file) {
  FileTable& t = Files();
  std::lock_guard<std::mutex> g(t.mutex);
  auto it = t.files.find(file);
  return it == t.files.end() ? -1 : it->second;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD desiredAccess, DWORD, void*, DWORD creationDisposition, DWORD, HANDLE) {
  std::string native;
  // The strict conversion refuses a lone surrogate; the lenient one would put U+FFFD in its place
  // and so name a different file.
  if (path == nullptr || path[0] == 0 || !Utf16ToUtf8Strict(std::u16string(path), native)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const bool read = (desiredAccess & GENERIC_READ) != 0;
  const bool write = (desiredAccess & GENERIC_WRITE) != 0;
  // A symlink as the last component is not followed: whoever may make one
  // where the file is expected would otherwise choose what gets written.
  int flags = O_CLOEXEC | O_NOFOLLOW | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
  switch (creationDisposition) {
    // O_TRUNC empties an existing file during open itself, before the fstat check below.
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  const int fd = open(native.c_str(), flags, 0644);  // readable by all, written by its owner
  if (fd < 0) {
    SetLastError(ErrorOf(errno));
    return INVALID_HANDLE_VALUE;
  }
  struct stat st {};
  // open with O_RDONLY succeeds on a directory, so the type has to be checked on the descriptor.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  FileTable& t = Files();
  std::lock_guard<std::mutex> g(t.mutex);
  HANDLE handle = reinterpret_cast<HANDLE>(t.next);
  // Numbers are not reused after a close: 0x46000000 is followed by 0x46000004, so a stale handle
  // fails the lookup instead of reaching a newer file.
  t.next += 4;
  t.files[handle] = fd;
  return handle;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
  const int fd = Descriptor(file);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  off_t offset = distance;
  // With a high half the two form one signed 64-bit offset: high 1, low 0 is 4 GiB; high -1, low
  // -16 is -16. The low half goes through uint32_t so that its sign bit does not overwrite the
  // high half.
  if (distanceHigh != nullptr) offset = static_cast<off_t>((static_cast<std::uint64_t>(*distanceHigh) << 32) | static_cast<std::uint32_t>(distance));
  const int whence = moveMethod == FILE_BEGIN ? SEEK_SET : moveMethod == FILE_CURRENT ? SEEK_CUR : moveMethod == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  const off_t at = lseek(fd, offset, whence);
  if (at < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh != nullptr) *distanceHigh = static_cast<LONG>(static_cast<std::uint64_t>(at) >> 32);
  return static_cast<DWORD>(at & 0xFFFFFFFF);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* written, void*) {
  if (written != nullptr) *written = 0;
  const int fd = Descriptor(file);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (buffer == nullptr && bytesToWrite != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  DWORD done = 0;
  // write may take fewer bytes than asked: after 4 of 10, the next call sends the remaining 6 from
  // bytes + 4.
  while (done < bytesToWrite) {
    const ssize_t n = write(fd, bytes + done, bytesToWrite - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno and would loop forever, so it counts as a write fault. The
    // caller still learns how many bytes went out.
    if (n <= 0) {
      if (written != nullptr) *written = done;
      SetLastError(n < 0 ? ErrorOf(errno) : ERROR_WRITE_FAULT);
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (written != nullptr) *written = done;
  return TRUE;
}

BOOL CloseSystemHandle(HANDLE handle) {
  FileTable& t = Files();
  int fd = -1;
  {
    std::lock_guard<std::mutex> g(t.mutex);
    auto it = t.files.find(handle);
    // Erasing under the lock lets just one of two racing closers get the descriptor; the other
    // fails with ERROR_INVALID_HANDLE.
    if (it != t.files.end()) {
      fd = it->second;
      t.files.erase(it);
    }
  }
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  close(fd);
  return TRUE;
}

}  // namespace fu
