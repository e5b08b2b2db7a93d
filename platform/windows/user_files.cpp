// This user's program files on Windows: the system's own file calls. The
// folder lies under %LOCALAPPDATA%, which only its user may open; a
// reparse point (a symbolic link, a junction) is never followed, neither
// for the folder nor for the file.

#include "platform/user_files.h"
#include "platform/utf.h"

#include <windows.h>

#include <cwctype>
#include <vector>

namespace fu {
namespace {

std::wstring Wide(const std::string& utf8) {
  const std::u16string text = Utf8ToUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

std::string Narrow(const std::wstring& wide) {
  return Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

std::string Why(const std::string& what, DWORD error) { return what + ": system error " + std::to_string(error); }

// "C:\..." or "\\server\share\...".
bool Absolute(const std::wstring& path) {
  if (path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) {
    return true;
  }
  return path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\';
}

bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:*?\"<>|") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Creates the folder (its parent must exist) and checks it is a real folder.
bool MakeStateFolder(const std::wstring& folder, std::string* error) {
  if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    *error = Why("cannot create " + Narrow(folder), ::GetLastError());
    return false;
  }
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    *error = Narrow(folder) + " is not a folder (a link?)";
    return false;
  }
  return true;
}

// Opens the file without following a reparse point, and refuses one.
HANDLE OpenFile(const std::wstring& path, DWORD access, DWORD disposition, std::string* error, bool* missing) {
  HANDLE file = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (missing != nullptr) *missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    *error = Why("cannot open " + Narrow(path), code);
    return INVALID_HANDLE_VALUE;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    ::CloseHandle(file);
    *error = Narrow(path) + " is not a plain file";
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

std::uint64_t SizeOf(HANDLE file) {
  LARGE_INTEGER size{};
  return ::GetFileSizeEx(file, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

bool Seek(HANDLE file, std::int64_t offset, DWORD from, std::uint64_t* at = nullptr) {
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(file, distance, &position, from)) return false;
  if (at != nullptr) *at = static_cast<std::uint64_t>(position.QuadPart);
  return true;
}

// Moves to the file's end; *size is where that is and *endsALine whether
// the last byte there is a line break (a byte that cannot be read counts as
// another one: an empty line costs the reader nothing).
bool SeekEnd(HANDLE file, std::uint64_t* size, bool* endsALine) {
  if (!Seek(file, 0, FILE_END, size)) return false;
  *endsALine = true;
  if (*size == 0) return true;
  char last = 0;
  DWORD n = 0;
  if (!Seek(file, -1, FILE_END) || !::ReadFile(file, &last, 1, &n, nullptr) || n != 1 || last != '\n') {
    *endsALine = false;
  }
  return Seek(file, 0, FILE_END, size);
}

// Writes all of data where the file's pointer is. False with the system's
// error in *code (ERROR_DISK_FULL when it took only part of it).
bool WriteAll(HANDLE file, std::string_view data, DWORD* code) {
  while (!data.empty()) {
    DWORD written = 0;
    if (!::WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) {
      *code = ::GetLastError();
      return false;
    }
    if (written == 0) {
      *code = ERROR_DISK_FULL;
      return false;
    }
    data.remove_prefix(written);
  }
  return true;
}

}  // namespace

std::string UserStateFolder(std::string* why) {
  wchar_t buffer[32768];
  const DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, 32768);
  if (n > 0 && n < 32768 && Absolute(std::wstring(buffer, n))) {
    return Narrow(std::wstring(buffer, n)) + "\\FlashUpgrade";
  }
  if (why != nullptr) *why = "LOCALAPPDATA does not name an absolute folder";
  return {};
}

bool AppendUserRecord(const std::string& folder, const std::string& name, std::string_view record,
                      std::uint64_t rotateAtBytes, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  const std::wstring wideFolder = Wide(folder);
  if (!PlainName(name) || !Absolute(wideFolder)) {
    *error = "not a file of the state folder: " + name;
    return false;
  }
  if (!MakeStateFolder(wideFolder, error)) return false;
  const std::wstring path = wideFolder + L"\\" + Wide(name);
  // Read and write: the last byte is read to see whether the file ends a
  // line, and a write that fails is cut off again (SetEndOfFile).
  HANDLE file = OpenFile(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, error, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::uint64_t size = 0;
  bool endsALine = true;
  if (!SeekEnd(file, &size, &endsALine)) {
    *error = Why("cannot find the end of " + name, ::GetLastError());
    ::CloseHandle(file);
    return false;
  }
  // A record starts a line of its own, even after a line that a power loss
  // cut short: the line break goes in the same write as the record.
  std::string data = endsALine ? "" : "\n";
  if (size > 0 && size + data.size() + record.size() > rotateAtBytes) {
    ::CloseHandle(file);
    const std::wstring older = path + L".1";
    if (!::MoveFileExW(path.c_str(), older.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      *error = Why("cannot rotate " + name, ::GetLastError());
      return false;
    }
    file = OpenFile(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, error, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    if (!SeekEnd(file, &size, &endsALine)) {
      *error = Why("cannot find the end of " + name, ::GetLastError());
      ::CloseHandle(file);
      return false;
    }
    data = endsALine ? "" : "\n";
  }
  data.append(record);

  // A record that is not wholly on the disk is not there at all: the file is
  // cut back to its size before the write (the file is opened for writing
  // by one handle at a time, so nobody else's record follows ours).
  DWORD code = 0;
  std::string failure;
  if (!WriteAll(file, data, &code)) {
    const bool full = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || code == ERROR_FILE_TOO_LARGE;
    failure = full ? "the disk is full: " + name : Why("cannot write " + name, code);
  } else if (!::FlushFileBuffers(file)) {
    failure = Why("cannot flush " + name, ::GetLastError());
  }
  if (!failure.empty()) {
    if (!Seek(file, static_cast<std::int64_t>(size), FILE_BEGIN) || !::SetEndOfFile(file)) {
      failure += "; " + Why("cannot cut off what was written", ::GetLastError());
    }
    ::FlushFileBuffers(file);
  }
  ::CloseHandle(file);
  if (!failure.empty()) {
    *error = failure;
    return false;
  }
  return true;
}

bool ReadUserFile(const std::string& folder, const std::string& name, std::uint64_t maxBytes, std::string* content,
                  bool* exists, bool* truncated, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  content->clear();
  *exists = false;
  *truncated = false;
  const std::wstring wideFolder = Wide(folder);
  if (!PlainName(name) || !Absolute(wideFolder)) {
    *error = "not a file of the state folder: " + name;
    return false;
  }
  const DWORD attributes = ::GetFileAttributesW(wideFolder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    *error = folder + " is not a folder (a link?)";
    return false;
  }
  bool missing = false;
  HANDLE file = OpenFile(wideFolder + L"\\" + Wide(name), GENERIC_READ, OPEN_EXISTING, error, &missing);
  if (file == INVALID_HANDLE_VALUE) return missing;
  *exists = true;
  const std::uint64_t size = SizeOf(file);
  std::vector<char> buffer(64 * 1024);
  bool ok = true;
  while (content->size() < maxBytes) {
    DWORD n = 0;
    if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      *error = Why("cannot read " + name, ::GetLastError());
      ok = false;
      break;
    }
    if (n == 0) break;
    content->append(buffer.data(), n);
  }
  ::CloseHandle(file);
  if (content->size() > maxBytes) content->resize(maxBytes);
  *truncated = ok && size > maxBytes;
  return ok;
}

}  // namespace fu
