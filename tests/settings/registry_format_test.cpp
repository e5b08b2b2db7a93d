// The registry file's reader and writer on their own, on every platform:
// the registry's limits on key names, what a file may make the hive hold,
// values found by name and kept in order, keys removed with those below.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/registry_store.h"

namespace fu::registry {
namespace {

std::string Header() { return "Windows Registry Editor Version 5.00\r\n"; }

bool Parse(const std::string& text, Hive& hive) {
  return ParseRegFile(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), hive);
}

// HKEY_LOCAL_MACHINE and `levels` parts of `partLength` letters.
std::string DeepPath(std::size_t levels, std::size_t partLength, char letter = 'k') {
  std::string path = "HKEY_LOCAL_MACHINE";
  for (std::size_t i = 0; i < levels; ++i) path += "\\" + std::string(partLength, letter);
  return path;
}

// The keys of a hive by path, in the order they are written.
std::vector<std::u16string> KeyPaths(const Hive& hive) {
  std::vector<std::u16string> paths;
  for (const auto& [folded, key] : hive.keys) paths.push_back(key.path);
  return paths;
}

std::vector<std::u16string> ValueNames(const Key& key) {
  std::vector<std::u16string> names;
  for (const Value* v : key.Values()) names.push_back(v->name);
  return names;
}

TEST(RegistryFormat, KeyNamesWithinTheRegistrysLimits) {
  // The longest full path: the root, 127 parts of 255 units, one of 236.
  std::string longest = DeepPath(127, 255) + "\\" + std::string(236, 'z');
  ASSERT_EQ(longest.size(), kMaxKeyPathUnits);
  const struct {
    const char* what;
    std::string path;
    bool usable;
  } cases[] = {
      {"512 levels", DeepPath(512, 1), true},
      {"513 levels", DeepPath(513, 1), false},
      {"20,000 levels (a 40 KB file)", DeepPath(20000, 1), false},
      {"a path of 32,767 units", longest, true},
      {"a path of 32,768 units", longest + "z", false},
      {"a part of 255 units", DeepPath(1, 255), true},
      {"a part of 256 units", DeepPath(1, 256), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Hive hive;
    EXPECT_EQ(Parse(Header() + "[" + c.path + "]\r\n\"V\"=dword:00000001\r\n", hive), c.usable);
    EXPECT_EQ(hive.clean, c.usable);
    if (c.usable) {
      const Key* key = hive.FindKey(std::u16string(c.path.begin(), c.path.end()));
      ASSERT_NE(key, nullptr);
      EXPECT_EQ(ValueNames(*key), std::vector<std::u16string>{u"V"});
      EXPECT_EQ(hive.keys.size(), KeyDepth(key->path)) << "every key above it is listed";
    } else {
      EXPECT_TRUE(hive.keys.empty());
    }
  }
}

// A key lists the keys above it; a file that names many deep keys without
// listing those makes the hive hold far more than the file. Each key below
// takes about 3.9 M units with the keys above it: one is fine, two are more
// than any file of the largest size could list.
TEST(RegistryFormat, KeysAboveTheListedOnesCountAgainstTheFilesBound) {
  const std::string one = "[" + DeepPath(512, 30, 'a') + "]\r\n";
  const std::string two = "[" + DeepPath(512, 30, 'b') + "]\r\n";
  Hive hive;
  EXPECT_TRUE(Parse(Header() + one, hive));
  EXPECT_EQ(hive.keys.size(), 512u);
  EXPECT_FALSE(Parse(Header() + one + two, hive));
  EXPECT_FALSE(hive.clean);
  EXPECT_TRUE(hive.keys.empty());
  // The same key again adds nothing.
  EXPECT_TRUE(Parse(Header() + one + one + one, hive));
}

TEST(RegistryFormat, RemovingAKeyRemovesExactlyTheKeysBelowIt) {
  const std::string file = Header() +
                           "[HKEY_LOCAL_MACHINE\\Software\\A\\B\\C]\r\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\A B]\r\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\AB]\r\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\A!]\r\n"
                           "[-HKEY_LOCAL_MACHINE\\software\\a]\r\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\AB\\C]\r\n";
  Hive hive;
  ASSERT_TRUE(Parse(file, hive));
  EXPECT_EQ(KeyPaths(hive),
            (std::vector<std::u16string>{u"HKEY_LOCAL_MACHINE\\Software", u"HKEY_LOCAL_MACHINE\\Software\\A B",
                                         u"HKEY_LOCAL_MACHINE\\Software\\A!", u"HKEY_LOCAL_MACHINE\\Software\\AB",
                                         u"HKEY_LOCAL_MACHINE\\Software\\AB\\C"}));
  // A key made again after its parents were removed lists them again.
  ASSERT_TRUE(Parse(file + "[HKEY_LOCAL_MACHINE\\Software\\A\\B\\C\\D]\r\n", hive));
  EXPECT_TRUE(hive.FindKey(u"HKEY_LOCAL_MACHINE\\Software\\A") != nullptr);
  EXPECT_TRUE(hive.FindKey(u"HKEY_LOCAL_MACHINE\\Software\\A\\B") != nullptr);
  EXPECT_TRUE(hive.FindKey(u"HKEY_LOCAL_MACHINE\\Software\\A\\B\\C") != nullptr);
  EXPECT_EQ(hive.keys.size(), 9u);
}

TEST(RegistryFormat, ValuesAreFoundByNameAndKeepTheirOrder) {
  Key key(u"HKEY_LOCAL_MACHINE\\Software");
  for (const char16_t* name : {u"One", u"Two", u"Three", u"Four", u"Five"}) key.SetValue(name, 1, {1});
  key.SetValue(u"TWO", 4, {2, 0, 0, 0});  // the same value: changed in place
  key.RemoveValue(u"one");
  key.RemoveValue(u"Three");
  key.RemoveValue(u"Missing");
  key.SetValue(u"One", 1, {3});  // set again: now the last
  EXPECT_EQ(ValueNames(key), (std::vector<std::u16string>{u"Two", u"Four", u"Five", u"One"}));
  ASSERT_NE(key.FindValue(u"two"), nullptr);
  EXPECT_EQ(key.FindValue(u"two")->type, 4u);
  EXPECT_EQ(key.FindValue(u"Three"), nullptr);

  // Many removals close the gaps they leave; the rest keep their order.
  auto name = [](int i) {
    const std::string n = "V" + std::to_string(i);
    return std::u16string(n.begin(), n.end());
  };
  for (int i = 0; i < 1000; ++i) key.SetValue(name(i), 1, {});
  for (int i = 0; i < 1000; ++i) {
    if (i % 10 != 7) key.RemoveValue(name(i));
  }
  const std::vector<std::u16string> names = ValueNames(key);
  ASSERT_EQ(names.size(), 4u + 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(names[4 + i], name(i * 10 + 7));
  for (const std::u16string& n : names) EXPECT_NE(key.FindValue(n), nullptr);

  // The file written from it reads back the same.
  Hive hive;
  hive.CreateKey(key.path) = key;
  const std::vector<std::uint8_t> bytes = FormatRegFile(hive);
  Hive again;
  ASSERT_TRUE(ParseRegFile(bytes.data(), bytes.size(), again));
  ASSERT_NE(again.FindKey(key.path), nullptr);
  EXPECT_EQ(ValueNames(*again.FindKey(key.path)), names);
}

}  // namespace
}  // namespace fu::registry
