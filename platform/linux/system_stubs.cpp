// What the system keeps on Windows and linux does not: resources of the
// executable (here every resource is in the layer's store) and a debugger
// output channel.
#include "common/system_backends.h"

namespace fu {

HRSRC FindSystemResource(LPCWSTR, LPCWSTR) { return nullptr; }
DWORD SizeofSystemResource(HRSRC) { return 0; }
void* LoadSystemResource(HRSRC) { return nullptr; }

void WriteSystemDebugOutput(const char*) {}

}  // namespace fu
