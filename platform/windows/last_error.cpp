// The calling thread's last error is the system's own, so that a failed
// system call made by the layer reads back through fu::GetLastError.

#include "platform/win32types.h"

#include <windows.h>

namespace fu {

DWORD GetLastError() { return ::GetLastError(); }
void SetLastError(DWORD error) { ::SetLastError(error); }

}  // namespace fu
