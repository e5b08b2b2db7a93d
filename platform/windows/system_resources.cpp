// The executable's own resources (compiled in with windres), and the
// debugger output channel.

#include "common/system_backends.h"

#include <windows.h>

namespace fu {

HRSRC FindSystemResource(LPCWSTR name, LPCWSTR type) {
  // A null module name yields the executable that started the process, so resources of a loaded
  // DLL are not searched. The casts only change the character type of the pointers.
  HRSRC found = reinterpret_cast<HRSRC>(::FindResourceW(::GetModuleHandleW(nullptr), reinterpret_cast<const wchar_t*>(name),
                                                        reinterpret_cast<const wchar_t*>(type)));
  return found;
}

DWORD SizeofSystemResource(HRSRC resource) {
  return ::SizeofResource(::GetModuleHandleW(nullptr), reinterpret_cast<::HRSRC>(resource));
}

void* LoadSystemResource(HRSRC resource) {
  HGLOBAL loaded = ::LoadResource(::GetModuleHandleW(nullptr), reinterpret_cast<::HRSRC>(resource));
  // LockResource takes no real lock: the pointer stays valid while the executable is loaded, and
  // nothing has to be freed.
  return loaded != nullptr ? ::LockResource(loaded) : nullptr;
}

void WriteSystemDebugOutput(const char* text) { ::OutputDebugStringA(text); }

}  // namespace fu
