// What Windows shows of the program: its version resource and its icon (the
// test program carries the program's resources, res/). Only the system's
// headers here: the layer's would clash with them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reads the version block and the icon from the running test executable and compares them with
// fixed values. The block is loaded whole into a buffer, and lookups return pointers into it, so
// the buffer must outlive them. VersionString copies its text out and returns an empty string if
// the entry is missing; it searches only the table for language 0409 (US English) and code page
// 04B0 (Unicode).
std::wstring VersionString(const std::vector<BYTE>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!::VerQueryValueW(info.data(), path.c_str(), &value, &length) || value == nullptr || length == 0) return L"";
  return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(ProgramResources, VersionIsSevenFourEighteenWithTheProductsNames) {
  wchar_t self[MAX_PATH] = {};
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(self, &ignored);
  ASSERT_GT(size, 0u) << "no VERSIONINFO";
  std::vector<BYTE> info(size);
  ASSERT_TRUE(::GetFileVersionInfoW(self, 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_NE(fixed, nullptr);
  // Each field packs two 16-bit numbers, the higher one first: 0x00070004 and 0x00120000 together
  // read 7.4.18.0.
  EXPECT_EQ(fixed->dwFileVersionMS, (7u << 16) | 4u);
  EXPECT_EQ(fixed->dwFileVersionLS, 18u << 16);
  EXPECT_EQ(fixed->dwProductVersionMS, (7u << 16) | 4u);
  EXPECT_EQ(fixed->dwProductVersionLS, 18u << 16);
  EXPECT_EQ(VersionString(info, L"ProductVersion"), L"7.4.18.0");
  EXPECT_EQ(VersionString(info, L"FileVersion"), L"7.4.18.0");
  EXPECT_EQ(VersionString(info, L"ProductName"), L"ZP Flash Upgrade");
  EXPECT_FALSE(VersionString(info, L"FileDescription").empty());
}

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
