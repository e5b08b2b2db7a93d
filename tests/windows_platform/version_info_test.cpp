// What Windows shows of the two programs: each one's version block, read from
// the built FlashUpgrade.exe and FlashUpgradeCli.exe as Explorer and SCCM's
// file rule read it, and the icon (the test program carries the programs'
// resources, res/). Only the system's headers here: the layer's would clash
// with them.
#include <windows.h>

#include <gtest/gtest.h>

#include "windows_version_info.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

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
  const std::optional<fu::test::ProgramVersionInfo> info = fu::test::ReadProgramVersionInfo(p.file);
  ASSERT_TRUE(info.has_value()) << "no VERSIONINFO in " << p.file;
  const VS_FIXEDFILEINFO* fixed = &info->fixed;
  EXPECT_EQ(fixed->dwFileVersionMS, (7u << 16) | 4u);
  EXPECT_EQ(fixed->dwFileVersionLS, 18u << 16);
  EXPECT_EQ(fixed->dwProductVersionMS, (7u << 16) | 4u);
  EXPECT_EQ(fixed->dwProductVersionLS, 18u << 16);
  EXPECT_EQ(info->String(L"ProductVersion"), L"7.4.18.0");
  EXPECT_EQ(info->String(L"FileVersion"), L"7.4.18.0");
  EXPECT_EQ(info->String(L"ProductName"), L"ZP Flash Upgrade");
  EXPECT_EQ(info->String(L"CompanyName"), L"Brindle");
  EXPECT_EQ(info->String(L"LegalCopyright"), L"Copyright (c) 2026-2027 The FlashUpgrade authors");
  EXPECT_EQ(info->String(L"OriginalFilename"), p.originalFilename);
  EXPECT_EQ(info->String(L"InternalName"), p.internalName);
  EXPECT_EQ(info->String(L"FileDescription"), p.fileDescription);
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
    // A monochrome icon has no colour bitmap, only a mask with two images stacked in it. Its width
    // is still that of the icon, so only the width is compared.
    ASSERT_TRUE(::GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bm, &bm));
    EXPECT_EQ(bm.bmWidth, size);
    // GetIconInfo creates these bitmaps for the caller, who has to delete them apart from the
    // icon.
    if (info.hbmColor) ::DeleteObject(info.hbmColor);
    if (info.hbmMask) ::DeleteObject(info.hbmMask);
    ::DestroyIcon(icon);
  }
}

}  // namespace
