// The file calls of platform/files.h, made by the system.

#include "common/system_backends.h"
#include "platform/files.h"

#include <windows.h>

namespace fu {

// The leading :: matters in all four wrappers: without it the name would find the layer's own
// function and call itself. Nothing runs after the system's call, so its last error reaches the
// caller intact.
HANDLE CreateFileW(LPCWSTR path, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  return ::CreateFileW(reinterpret_cast<const wchar_t*>(path), desiredAccess, shareMode,
                       static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes), creationDisposition,
                       flagsAndAttributes, templateFile);
}

// distanceHigh is read and written: it brings in the upper 32 bits of the move and takes back
// those of the new position.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
  return ::SetFilePointer(file, distance, reinterpret_cast<PLONG>(distanceHigh), moveMethod);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* written, void* overlapped) {
  return ::WriteFile(file, buffer, bytesToWrite, reinterpret_cast<LPDWORD>(written),
                     static_cast<LPOVERLAPPED>(overlapped));
}

BOOL CloseSystemHandle(HANDLE handle) { return ::CloseHandle(handle); }

}  // namespace fu
