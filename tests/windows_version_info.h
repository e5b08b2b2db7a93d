// A built Windows program's version block, read as Explorer and SCCM's file
// rule read it (GetFileVersionInfoW). Windows only; include <windows.h>
// first.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fu::test {

struct ProgramVersionInfo {
  std::vector<BYTE> data;
  VS_FIXEDFILEINFO fixed{};

  // A value of its US English string table ("" when it has none).
  std::wstring String(const wchar_t* name) const {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!::VerQueryValueW(data.data(), path.c_str(), &value, &length) || value == nullptr || length == 0) return L"";
    return std::wstring(static_cast<const wchar_t*>(value));
  }

  // FILEVERSION as "a.b.c.d".
  std::string FileVersion() const {
    return std::to_string(HIWORD(fixed.dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed.dwFileVersionMS)) + "." +
           std::to_string(HIWORD(fixed.dwFileVersionLS)) + "." + std::to_string(LOWORD(fixed.dwFileVersionLS));
  }
};

// Nothing when the file has no readable VERSIONINFO.
inline std::optional<ProgramVersionInfo> ReadProgramVersionInfo(const std::filesystem::path& file) {
  const std::wstring program = file.wstring();
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  ProgramVersionInfo info;
  info.data.resize(size);
  if (!::GetFileVersionInfoW(program.c_str(), 0, size, info.data.data())) return std::nullopt;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(info.data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr) {
    return std::nullopt;
  }
  info.fixed = *fixed;
  return info;
}

}  // namespace fu::test
