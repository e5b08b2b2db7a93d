// The registry calls made by the system (HKEY_LOCAL_MACHINE and the keys
// opened below it). Handles, access rights, value types and status codes
// are the system's, so they pass through unchanged.
//
// What it does not do: keep a store of the layer's (the system registry is
// the machine's store); honour the file backend's test hooks
// (SetRegistryFileForTesting does nothing); check or change what it is
// handed: the system's own rules and limits apply.

#include "common/registry_store.h"

#include <windows.h>

namespace fu {
namespace {

::HKEY Native(HKEY key) { return reinterpret_cast<::HKEY>(key); }
const wchar_t* Native(LPCWSTR text) { return reinterpret_cast<const wchar_t*>(text); }

class WindowsRegistry final : public registry::SystemRegistry {
 public:
  LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM desired,
                       const void* security, PHKEY result, LPDWORD disposition) override;
  LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                        LPDWORD dataSize) override;
  LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                      DWORD dataSize) override;
  LONG RegCloseKey(HKEY key) override;
};

}  // namespace

LONG WindowsRegistry::RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                                      REGSAM desired, const void* security, PHKEY result, LPDWORD disposition) {
  ::HKEY opened = nullptr;
  ::DWORD how = 0;
  const LONG status = ::RegCreateKeyExW(Native(key), Native(subKey), reserved, reinterpret_cast<wchar_t*>(keyClass),
                                        options, desired,
                                        static_cast<LPSECURITY_ATTRIBUTES>(const_cast<void*>(security)), &opened,
                                        &how);
  if (result != nullptr) *result = status == ERROR_SUCCESS ? reinterpret_cast<HKEY>(opened) : nullptr;
  if (disposition != nullptr && status == ERROR_SUCCESS) *disposition = how;
  return status;
}

LONG WindowsRegistry::RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                       LPDWORD dataSize) {
  return ::RegQueryValueExW(Native(key), Native(valueName), reinterpret_cast<::LPDWORD>(reserved),
                            reinterpret_cast<::LPDWORD>(type), data, reinterpret_cast<::LPDWORD>(dataSize));
}

LONG WindowsRegistry::RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                                     DWORD dataSize) {
  return ::RegSetValueExW(Native(key), Native(valueName), reserved, type, data, dataSize);
}

LONG WindowsRegistry::RegCloseKey(HKEY key) { return ::RegCloseKey(Native(key)); }

const registry::MachineSettings& registry::TheMachineSettings() {
  static const MachineSettings settings{nullptr, new WindowsRegistry};  // never destroyed: keys may close at exit
  return settings;
}

// The file backend's test hooks have no meaning here: the machine's store
// is the system registry.
void SetRegistryFileForTesting(const std::string&) {}
std::string RegistryFilePath() { return "HKEY_LOCAL_MACHINE"; }

}  // namespace fu
