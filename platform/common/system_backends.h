// What common/ asks of the real platform backend (linux/ or windows/).
// Private to platform/.
#pragma once

#include <memory>
#include <string>

#include "platform/hid_backend.h"
#include "platform/resources.h"

namespace fu {

// The backend for the machine's real HID interfaces (FLASHUPGRADE_HID unset
// or not "sim").
std::unique_ptr<HidBackend> CreateSystemHidBackend();

// Closes a handle that is not one of the HID layer's: a file handle of
// platform/files.h. FALSE with ERROR_INVALID_HANDLE for an unknown one.
BOOL CloseSystemHandle(HANDLE handle);

// Resources of the executable kept by the system (PE resources on Windows;
// linux has none: everything is registered in the layer's store).
HRSRC FindSystemResource(LPCWSTR name, LPCWSTR type);
DWORD SizeofSystemResource(HRSRC resource);
void* LoadSystemResource(HRSRC resource);

// The debugger's output channel of the system (Windows); nothing on linux.
void WriteSystemDebugOutput(const char* text);

// Holds off sleep and shutdown while `hold` (the critical work of
// platform/session.h runs), giving `reason`; called on each change. On
// linux a logind inhibitor lock; on Windows nothing here (its window
// system's own thread does it).
void HoldSystemSession(bool hold, const std::u16string& reason);

}  // namespace fu
