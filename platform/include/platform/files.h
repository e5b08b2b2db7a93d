// Files, in the shape of the Windows file API: CreateFileW, SetFilePointer,
// WriteFile and CloseHandle (platform/hid.h; it closes HID and file handles
// alike). Used for the translator's log file.
//
// On linux paths are UTF-16 here and UTF-8 on disk; a handle is an open file
// descriptor kept by the layer (close-on-exec); a symlink as the last
// component of a path is refused (ERROR_ACCESS_DENIED), and a file created
// gets mode 0644 (less the umask). On Windows these are the system's own
// calls.
#pragma once

#include "platform/hid.h"
#include "platform/win32types.h"

namespace fu {

constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

// Opens or creates a file. desiredAccess: GENERIC_READ and/or GENERIC_WRITE.
// creationDisposition: CREATE_ALWAYS (create or truncate), OPEN_EXISTING,
// OPEN_ALWAYS. INVALID_HANDLE_VALUE on failure (GetLastError tells why:
// ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ...).
HANDLE CreateFileW(LPCWSTR path, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
// Moves the file position; returns the low 32 bits of the new position or
// INVALID_SET_FILE_POINTER.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod);
// Writes all bytes or fails; *written tells how many went out.
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* written, void* overlapped);

}  // namespace fu
