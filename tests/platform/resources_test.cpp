/*
 * Checks how resources are found by type and by name or number. Tests that need an entry register
 * it through ScopedResourceOverride, which serves it to FindResourceW until its scope ends.
 */
#include "platform/resources.h"

#include <gtest/gtest.h>

#include <cstring>

namespace fu {
namespace {

TEST(Resources, FindByHashNameAndByIntegerAlike) {
  const char text[] = ":00000001FF\r\n";
  // The size leaves out the terminating zero, so the resource is 13 bytes long.
  ScopedResourceOverride r(u"HEX", 3999, text, sizeof text - 1);
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC byName = FindResourceW(self, u"#3999", u"HEX");
  // The type is matched without regard to case.
  HRSRC byId = FindResourceW(self, MAKEINTRESOURCEW(3999), u"hex");
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byName, byId);
  EXPECT_EQ(SizeofResource(self, byName), sizeof text - 1);
  const void* bytes = LockResource(LoadResource(self, byName));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::memcmp(bytes, text, sizeof text - 1), 0);
}

TEST(Resources, MissingOrMalformedNamesAreNotFound) {
  HMODULE self = GetModuleHandleW(nullptr);
  EXPECT_EQ(FindResourceW(self, u"#65000", u"HEX"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // A trailing letter, no digits at all and a number beyond 32 bits each give null.
  EXPECT_EQ(FindResourceW(self, u"#12x", u"HEX"), nullptr);
  EXPECT_EQ(FindResourceW(self, u"#", u"HEX"), nullptr);
  EXPECT_EQ(FindResourceW(self, u"#99999999999", u"HEX"), nullptr);
  EXPECT_EQ(FindResourceW(self, nullptr, u"HEX"), nullptr);
}

TEST(Resources, OverrideHidesAndRestores) {
  const char a[] = "a";
  HMODULE self = GetModuleHandleW(nullptr);
  ScopedResourceOverride base(u"TEXTFILE", 3998, a, 1);
  {
    // Null data hides the entry beneath; it does not stand for an empty resource.
    ScopedResourceOverride hide(u"TEXTFILE", 3998, nullptr, 0);
    EXPECT_EQ(FindResourceW(self, u"#3998", u"TEXTFILE"), nullptr);
  }
  EXPECT_NE(FindResourceW(self, u"#3998", u"TEXTFILE"), nullptr);
  // A number counts only within its type: 3998 exists as TEXTFILE alone.
  EXPECT_EQ(FindResourceW(self, u"#3998", u"HEX"), nullptr);
  EXPECT_EQ(FindResourceW(self, MAKEINTRESOURCEW(3998), RT_BITMAP), nullptr);
}

}  // namespace
}  // namespace fu
