// Resources carried inside the executable.
//
// The Windows API looks resources up by type and name (FindResourceW) and
// hands out their bytes in place (LoadResource, LockResource, SizeofResource).
// On linux and in the simulator the files under res/ are compiled into the
// binary at build time (see cmake/FuEmbed.cmake) and registered in a store
// that does the same; nothing is read from disk at run time.
//
// Types and names follow the Windows rules: a name or type is either an
// integer made with MAKEINTRESOURCEW or a text; a text "#123" stands for the
// integer 123; text comparison ignores ASCII letter case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32types.h"

namespace fu {

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;

inline LPCWSTR const RT_BITMAP = MAKEINTRESOURCEW(2);
inline LPCWSTR const RT_DIALOG = MAKEINTRESOURCEW(5);

constexpr WORD kResourceLanguageEnUs = 1033;

// The module handle of the program itself (name must be null).
HMODULE GetModuleHandleW(LPCWSTR name);
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
DWORD SizeofResource(HMODULE module, HRSRC resource);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);

// One embedded resource. The generated table (cmake/FuEmbed.cmake) is made
// of these; tests may register more at run time.
struct EmbeddedResource {
  const char* type;        // type name ("HEX", "TEXTFILE") or nullptr when typeId is used
  std::uint16_t typeId;    // numeric type (2 = BITMAP, 5 = DIALOG) when type is nullptr
  std::uint16_t id;        // resource id
  std::uint16_t language;  // 1033
  const std::uint8_t* data;
  std::uint32_t size;
};

// Adds a table of resources to the store (the generated code calls this
// from a static initialiser). Later registrations of the same type and id
// take precedence over earlier ones.
void RegisterEmbeddedResources(const EmbeddedResource* table, std::size_t count);

// For tests: replaces (or, with data == nullptr, hides) one resource while
// the object lives. The bytes are copied.
class ScopedResourceOverride {
 public:
  ScopedResourceOverride(LPCWSTR type, WORD id, const void* data, std::size_t size);
  ~ScopedResourceOverride();
  ScopedResourceOverride(const ScopedResourceOverride&) = delete;
  ScopedResourceOverride& operator=(const ScopedResourceOverride&) = delete;

 private:
  std::size_t token_;
};

}  // namespace fu
