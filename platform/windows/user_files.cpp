// The program's files on Windows: the system's own file calls. This user's
// folder lies under %LOCALAPPDATA%, which only its user may open; the
// machine-wide one under %ProgramData%, which every user may read, so it
// gets an access list of its own (SYSTEM and Administrators only, nothing
// inherited). A reparse point (a symbolic link, a junction) is never
// followed, neither for the folder nor for the file.

#include "platform/user_files.h"
#include "platform/utf.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cwctype>
#include <vector>

namespace fu {

// common/system_backends.h asks this of the backend (its header's types
// would clash with the system's here).
bool AccountIsAdministrator();

namespace {

// wchar_t holds 16 bits on Windows, so each UTF-16 unit is copied as it stands and surrogate pairs
// survive.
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
  // The separator in third place is required: "C:logs" would be relative to the current folder of
  // that drive.
  if (path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) {
    return true;
  }
  return path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\';
}

// Accepts a single path component only. Separators would lead out of the folder, a colon could
// name a drive or an alternate data stream, and an embedded null would cut the path short once it
// is passed as a C string.
bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:*?\"<>|") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// SYSTEM and the Administrators group, full access, passed on to what the
// folder holds; protected: nothing inherited from the folder above.
constexpr const wchar_t kAdministratorsOnly[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// The administrators-only security descriptor (LocalFree it).
PSECURITY_DESCRIPTOR AdministratorsOnly(std::string* error) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdministratorsOnly, SDDL_REVISION_1, &descriptor,
                                                             nullptr)) {
    *error = Why("cannot make the administrators' access list", ::GetLastError());
    return nullptr;
  }
  return descriptor;
}

// Gives the open folder or file (opened with WRITE_DAC) the
// administrators-only access list.
bool RestrictToAdministrators(HANDLE handle, const std::string& what, std::string* error) {
  PSECURITY_DESCRIPTOR descriptor = AdministratorsOnly(error);
  if (descriptor == nullptr) return false;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  DWORD code = ERROR_INVALID_SECURITY_DESCR;
  if (::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present) {
    code = ::SetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                             nullptr, nullptr, dacl, nullptr);
  }
  ::LocalFree(descriptor);
  if (code != ERROR_SUCCESS) {
    *error = Why("cannot close " + what + " to all but administrators", code);
    return false;
  }
  return true;
}

// Creates the folder (its parent must exist) and checks it is a real folder;
// for administrators, with (or given again) their access list only.
bool MakeStateFolder(const std::wstring& folder, FolderAccess access, std::string* error) {
  SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof security;
  if (access == FolderAccess::Administrators) {
    security.lpSecurityDescriptor = AdministratorsOnly(error);
    if (security.lpSecurityDescriptor == nullptr) return false;
  }
  const BOOL made = ::CreateDirectoryW(folder.c_str(), access == FolderAccess::Administrators ? &security : nullptr);
  const DWORD code = ::GetLastError();
  if (security.lpSecurityDescriptor != nullptr) ::LocalFree(security.lpSecurityDescriptor);
  if (!made && code != ERROR_ALREADY_EXISTS) {
    *error = Why("cannot create " + Narrow(folder), code);
    return false;
  }
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    *error = Narrow(folder) + " is not a folder (a link?)";
    return false;
  }
  if (made || access != FolderAccess::Administrators) return true;
  // A folder that was there already: its access list is set again, on the
  // folder itself (a reparse point put there meanwhile is not followed).
  HANDLE handle = ::CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = Why("cannot open " + Narrow(folder), ::GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  bool ok = ::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (!ok) *error = Narrow(folder) + " is not a folder (a link?)";
  ok = ok && RestrictToAdministrators(handle, Narrow(folder), error);
  ::CloseHandle(handle);
  return ok;
}

// Opens the file without following a reparse point, and refuses one.
HANDLE OpenFile(const std::wstring& path, DWORD access, DWORD disposition, std::string* error, bool* missing) {
  // Others may read the file while it is open here, but an attempt to open it for writing fails.
  // The reparse flag opens a link itself instead of its target, so the check below can recognise
  // it.
  HANDLE file = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    // Lets the caller tell an absent file from one that cannot be opened. It is written only when
    // the open fails.
    if (missing != nullptr) *missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    *error = Why("cannot open " + Narrow(path), code);
    return INVALID_HANDLE_VALUE;
  }
  // The handle is asked, not the path, so the answer concerns the very object that was opened even
  // if the name has been replaced since.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    ::CloseHandle(file);
    *error = Narrow(path) + " is not a plain file";
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

// A failed query gives 0, which AppendUserRecord treats like an empty file: it does not rotate.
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
  // The call returns 0 for an unset variable and the needed size when the buffer is too small, so
  // only a count between the two means that the buffer holds the value.
  if (n > 0 && n < 32768 && Absolute(std::wstring(buffer, n))) {
    return Narrow(std::wstring(buffer, n)) + "\\FlashUpgrade";
  }
  if (why != nullptr) *why = "LOCALAPPDATA does not name an absolute folder";
  return {};
}

std::string MachineStateFolder(std::string* why) {
  wchar_t buffer[32768];
  DWORD n = ::GetEnvironmentVariableW(L"FLASHUPGRADE_MACHINE_STATE_DIR", buffer, 32768);
  if (n > 0 && n < 32768 && Absolute(std::wstring(buffer, n))) return Narrow(std::wstring(buffer, n));
  n = ::GetEnvironmentVariableW(L"ProgramData", buffer, 32768);
  if (n > 0 && n < 32768 && Absolute(std::wstring(buffer, n))) {
    return Narrow(std::wstring(buffer, n)) + "\\FlashUpgrade";
  }
  if (why != nullptr) *why = "ProgramData does not name an absolute folder";
  return {};
}

bool AccountIsAdministrator() {
  // The Administrators group counts only where it is enabled in the token:
  // in SYSTEM's and in an elevated administrator's, not in the filtered
  // token an administrator's programs get without elevation.
  for (const WELL_KNOWN_SID_TYPE type : {WinBuiltinAdministratorsSid, WinLocalSystemSid}) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    BOOL member = FALSE;
    if (::CreateWellKnownSid(type, nullptr, sid, &size) && ::CheckTokenMembership(nullptr, sid, &member) && member) {
      return true;
    }
  }
  return false;
}

bool AppendUserRecord(const std::string& folder, const std::string& name, std::string_view record,
                      std::uint64_t rotateAtBytes, std::string* error, FolderAccess access) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  const std::wstring wideFolder = Wide(folder);
  if (!PlainName(name) || !Absolute(wideFolder)) {
    *error = "not a file of the state folder: " + name;
    return false;
  }
  if (!MakeStateFolder(wideFolder, access, error)) return false;
  const std::wstring path = wideFolder + L"\\" + Wide(name);
  // Read and write: the last byte is read to see whether the file ends a
  // line, and a write that fails is cut off again (SetEndOfFile). The
  // administrators' file gets their access list too (a file put there
  // before the folder was closed keeps none of its own).
  const DWORD fileAccess =
      GENERIC_READ | GENERIC_WRITE | (access == FolderAccess::Administrators ? READ_CONTROL | WRITE_DAC : 0);
  HANDLE file = OpenFile(path, fileAccess, OPEN_ALWAYS, error, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  if (access == FolderAccess::Administrators && !RestrictToAdministrators(file, name, error)) {
    ::CloseHandle(file);
    return false;
  }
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
    file = OpenFile(path, fileAccess, OPEN_ALWAYS, error, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    if (access == FolderAccess::Administrators && !RestrictToAdministrators(file, name, error)) {
      ::CloseHandle(file);
      return false;
    }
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
  // A folder that does not exist yet counts as success with *exists false.
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    *error = folder + " is not a folder (a link?)";
    return false;
  }
  bool missing = false;
  HANDLE file = OpenFile(wideFolder + L"\\" + Wide(name), GENERIC_READ, OPEN_EXISTING, error, &missing);
  // An absent file is also success with *exists false, although the error text has been filled in
  // by then; other failures return false.
  if (file == INVALID_HANDLE_VALUE) return missing;
  *exists = true;
  const std::uint64_t size = SizeOf(file);
  std::vector<char> buffer(64 * 1024);
  bool ok = true;
  // Whole chunks are appended, so the content can overshoot and is trimmed afterwards. With
  // maxBytes 100000, two full reads of 65536 give 131072 bytes, cut to 100000.
  while (content->size() < maxBytes) {
    DWORD n = 0;
    if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      *error = Why("cannot read " + name, ::GetLastError());
      ok = false;
      break;
    }
    // A successful read of zero bytes marks the end of the file.
    if (n == 0) break;
    content->append(buffer.data(), n);
  }
  ::CloseHandle(file);
  if (content->size() > maxBytes) content->resize(maxBytes);
  *truncated = ok && size > maxBytes;
  // After a failed read the content keeps what was read so far, and *truncated stays false.
  return ok;
}

}  // namespace fu
