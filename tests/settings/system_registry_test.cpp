// Windows: ReadSettings and SaveSettings through the system registry,
// HKEY_LOCAL_MACHINE "Software\Brindle\FlashUpgrade". Values are put in
// place and read back with the system's own calls.
//
// The key is only ever touched when it is missing or was made by these
// tests (it then holds the marker value): real settings on a machine that
// runs them are left alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/settings.h"
#include "i18n/settings_store.h"
#include "platform/registry.h"

#include <windows.h>

namespace {
// Written outside namespace fu, where HKEY is the system's.
const HKEY kMachine = HKEY_LOCAL_MACHINE;
}  // namespace

namespace fu {
namespace {

const wchar_t* const kKeyPath = L"Software\\Brindle\\FlashUpgrade";
const wchar_t* const kMarker = L"MadeByFlashUpgradeTests";

std::u16string Text(const WCHAR* text) { return std::u16string(text); }

std::vector<BYTE> Units(const std::u16string& text, bool terminated) {
  std::vector<BYTE> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

std::vector<BYTE> Dword(DWORD value) {
  return {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
          static_cast<BYTE>(value >> 24)};
}

class SystemRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::HKEY existing = nullptr;
    if (::RegOpenKeyExW(kMachine, kKeyPath, 0, KEY_READ, &existing) == ERROR_SUCCESS) {
      const LONG marked = ::RegQueryValueExW(existing, kMarker, nullptr, nullptr, nullptr, nullptr);
      ::RegCloseKey(existing);
      if (marked != ERROR_SUCCESS) GTEST_SKIP() << "this machine has FlashUpgrade settings of its own";
    }
    DeleteKey();
    ASSERT_EQ(::RegCreateKeyExW(kMachine, kKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
              ERROR_SUCCESS)
        << "HKEY_LOCAL_MACHINE is not writable here";
    Put(kMarker, REG_DWORD, Dword(1));
    SetRegistryBackendForTesting(RegistryBackendKind::File);  // the machine's store: the system registry
    ResetSettingsStoreForTesting();
  }
  void TearDown() override {
    if (key_ != nullptr) {
      ::RegCloseKey(key_);
      DeleteKey();
    }
    SetRegistryBackendForTesting(RegistryBackendKind::FromEnvironment);
    ResetSettingsStoreForTesting();
  }

  static void DeleteKey() {
    ::RegDeleteKeyW(kMachine, kKeyPath);
    ::RegDeleteKeyW(kMachine, L"Software\\Brindle");  // only when nothing else is under it
  }

  // Stores exactly these bytes. A text whose counted units lack the
  // terminator while the unit after them is 0 would get that terminator
  // counted in by the system: a unit of 'Z' follows the data instead.
  void Put(const wchar_t* name, DWORD type, const std::vector<BYTE>& data) {
    std::vector<BYTE> padded = data;
    padded.insert(padded.end(), {'Z', 0});
    ASSERT_EQ(::RegSetValueExW(key_, name, 0, type, padded.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
    ::DWORD size = 0;
    ASSERT_EQ(::RegQueryValueExW(key_, name, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    ASSERT_EQ(size, data.size()) << "stored as given";
  }

  ::HKEY key_ = nullptr;
};

TEST_F(SystemRegistryTest, SaveSettingsAndReadSettingsRoundTrip) {
  Put(L"InstallDir", REG_SZ, Units(u"C:\\Program Files\\Brindle\\", true));
  Put(L"TranslationMode", REG_DWORD, Dword(1));
  Put(L"Language0", REG_SZ, Units(u"Chinese", true));
  Put(L"TranslationFile0", REG_SZ, Units(u"chinese.log", true));
  Put(L"TranslationDefaultFont0", REG_SZ, Units(u"SimSun", true));
  Put(L"TranslationFont0", REG_SZ, Units(u"\u5b8b\u4f53", true));

  CurrentLanguage = 4;
  EXPECT_EQ(SaveSettings(), 0);
  ::DWORD type = 0;
  BYTE stored[8] = {};
  ::DWORD size = sizeof stored;
  ASSERT_EQ(::RegQueryValueExW(key_, L"Translation", nullptr, &type, stored, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<::DWORD>(REG_DWORD));
  EXPECT_EQ(std::vector<BYTE>(stored, stored + size), Dword(4));

  ResetSettingsStoreForTesting();
  CurrentLanguage = 9;
  ReadSettings();
  EXPECT_EQ(CurrentLanguage, 4u);
  EXPECT_EQ(TranslationMode, 1u);
  EXPECT_EQ(Text(InstallDir), u"C:\\Program Files\\Brindle\\");
  EXPECT_EQ(Text(LanguageList[0].languageName), u"Chinese");
  EXPECT_EQ(Text(LanguageList[0].translationFile), u"chinese.log");
  EXPECT_EQ(Text(LanguageList[0].defaultFont), u"SimSun");
  EXPECT_EQ(Text(LanguageList[0].translationFont), u"\u5b8b\u4f53");
  EXPECT_EQ(Text(LanguageList[1].languageName), u"") << "the list ends at the first missing value";
}

TEST_F(SystemRegistryTest, TextsAreAlwaysTerminated) {
  const std::u16string full(259, u'A');
  const struct {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
    std::u16string installDir;
  } cases[] = {
      {"fills 520 bytes, no terminator: cut to 259", REG_SZ, Units(std::u16string(260, u'A'), false), full},
      {"259 units and terminator", REG_SZ, Units(full, true), full},
      {"short, no terminator", REG_SZ, Units(u"AAA", false), u"AAA"},
      {"terminator inside", REG_SZ, Units(std::u16string(u"A\0B", 3), false), u"A"},
      {"longer than 520 bytes: missing", REG_SZ, Units(std::u16string(260, u'A'), true), u"before"},
      {"another type: missing", REG_EXPAND_SZ, Units(u"AAA", true), u"before"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetSettingsStoreForTesting();
    std::memcpy(InstallDir, u"before", 14);
    std::memset(InstallDir + 7, 0x41, sizeof InstallDir - 14);  // junk after the terminator
    Put(L"InstallDir", c.type, c.data);
    ReadSettings();
    EXPECT_EQ(Text(InstallDir), c.installDir);
  }
}

}  // namespace
}  // namespace fu
