// What Windows shows of the two programs: each one's version block, read from
// the built FlashUpgrade.exe and FlashUpgradeCli.exe as Explorer and SCCM's
// file rule read it, and the icon (the test program carries the programs'
// resources, res/). Only the system's headers here: the layer's would clash
// with them.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

std::wstring VersionString(const std::vector<BYTE>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!::VerQueryValueW(info.data(), path.c_str(), &value, &length) || value == nullptr || length == 0) return L"";
  return std::wstring(static_cast<const wchar_t*>(value));
}

struct ProgramVersion {
  const char* name;
  const char* file;  // the built program
  const wchar_t* originalFilename;
  const wchar_t* internalName;
  const wchar_t* fileDescription;
};

void PrintTo(const ProgramVersion& p, std::ostream* os) { *os << p.file; }

class ProgramVersionBlock : public ::testing::TestWithParam<ProgramVersion> {};

TEST_P(ProgramVersionBlock, NamesItsOwnFileAtSevenFourEighteenWithTheCopyright) {
  const ProgramVersion& p = GetParam();
  const std::wstring program = std::filesystem::path(p.file).wstring();
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no VERSIONINFO in " << p.file;
  std::vector<BYTE> info(size);
  ASSERT_TRUE(::GetFileVersionInfoW(program.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwFileVersionMS, (7u << 16) | 4u);
  EXPECT_EQ(fixed->dwFileVersionLS, 18u << 16);
  EXPECT_EQ(fixed->dwProductVersionMS, (7u << 16) | 4u);
  EXPECT_EQ(fixed->dwProductVersionLS, 18u << 16);
  EXPECT_EQ(VersionString(info, L"ProductVersion"), L"7.4.18.0");
  EXPECT_EQ(VersionString(info, L"FileVersion"), L"7.4.18.0");
  EXPECT_EQ(VersionString(info, L"ProductName"), L"ZP Flash Upgrade");
  EXPECT_EQ(VersionString(info, L"CompanyName"), L"Brindle");
  EXPECT_EQ(VersionString(info, L"LegalCopyright"), L"Copyright (c) 2026-2027 The FlashUpgrade authors");
  EXPECT_EQ(VersionString(info, L"OriginalFilename"), p.originalFilename);
  EXPECT_EQ(VersionString(info, L"InternalName"), p.internalName);
  EXPECT_EQ(VersionString(info, L"FileDescription"), p.fileDescription);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramVersionBlock,
    ::testing::Values(ProgramVersion{"FlashUpgrade", FU_FLASH_UPGRADE, L"FlashUpgrade.exe", L"FlashUpgrade",
                                     L"Keyboard firmware upgrade"},
                      ProgramVersion{"FlashUpgradeCli", FU_FLASH_UPGRADE_CLI, L"FlashUpgradeCli.exe",
                                     L"FlashUpgradeCli", L"Keyboard firmware upgrade, command line"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramResources, TheIconLoadsAtEverySizeTheShellAsksFor) {
  for (int size : {16, 32, 48, 256}) {
    SCOPED_TRACE(size);
    HICON icon = static_cast<HICON>(
        ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(::GetIconInfo(icon, &info));
    BITMAP bm{};
    ASSERT_TRUE(::GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bm, &bm));
    EXPECT_EQ(bm.bmWidth, size);
    if (info.hbmColor) ::DeleteObject(info.hbmColor);
    if (info.hbmMask) ::DeleteObject(info.hbmMask);
    ::DestroyIcon(icon);
  }
}

}  // namespace
