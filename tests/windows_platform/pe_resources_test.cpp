// The resources FlashUpgrade.exe carries are real PE resources (windres),
// found through the layer's FindResourceW and byte for byte the files of
// res/. BITMAP resources hold the file without its 14-byte file header.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/resources.h"

namespace fu {
namespace {

struct Listed {
  const char* type;
  WORD id;
  const char* file;  // on the build machine, seen through Wine's Z: drive
};

const Listed kListed[] = {
#include "resource_list.inc"
};

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(PeResources, EveryListedFileIsAResourceWithItsBytes) {
  HMODULE self = GetModuleHandleW(nullptr);
  ASSERT_GE(std::size(kListed), 28u);
  for (const Listed& r : kListed) {
    SCOPED_TRACE(std::string(r.type) + " " + std::to_string(r.id));
    const std::string type(r.type);
    LPCWSTR typeName = type == "BITMAP" ? RT_BITMAP : nullptr;
    std::u16string typeText(type.begin(), type.end());
    HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(r.id), typeName ? typeName : typeText.c_str());
    ASSERT_NE(found, nullptr);
    const auto* bytes = static_cast<const std::uint8_t*>(LockResource(LoadResource(self, found)));
    ASSERT_NE(bytes, nullptr);
    std::vector<std::uint8_t> expected = ReadFile(r.file);
    ASSERT_FALSE(expected.empty()) << r.file;
    if (typeName != nullptr) expected.erase(expected.begin(), expected.begin() + 14);
    ASSERT_EQ(SizeofResource(self, found), expected.size());
    EXPECT_EQ(std::memcmp(bytes, expected.data(), expected.size()), 0);
  }
}

// The skin loads from the PE resources like from the linux store.
TEST(PeResources, SkinBitmapsLoad) {
  HBITMAP background = static_cast<HBITMAP>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(648), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
  ASSERT_NE(background, nullptr);
  BITMAP info{};
  ASSERT_NE(GetObjectW(background, sizeof info, &info), 0);
  EXPECT_EQ(info.bmWidth, 500);
  EXPECT_EQ(info.bmHeight, 353);
  DeleteObject(background);
}

// A test override still comes before the executable's own resource, and
// hiding one hides the PE resource too.
TEST(PeResources, OverridesComeFirst) {
  HMODULE self = GetModuleHandleW(nullptr);
  const char text[] = ":00000001FF\r\n";
  {
    ScopedResourceOverride replaced(u"HEX", 3032, text, sizeof text - 1);
    HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(3032), u"HEX");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(SizeofResource(self, found), sizeof text - 1);
  }
  {
    ScopedResourceOverride hidden(u"HEX", 3032, nullptr, 0);
    EXPECT_EQ(FindResourceW(self, MAKEINTRESOURCEW(3032), u"HEX"), nullptr);
  }
  HRSRC own = FindResourceW(self, MAKEINTRESOURCEW(3032), u"HEX");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(SizeofResource(self, own), 26964u);  // res/firmware/3032.hex
  EXPECT_EQ(FindResourceW(self, MAKEINTRESOURCEW(3034), u"HEX"), nullptr);
}

}  // namespace
}  // namespace fu
