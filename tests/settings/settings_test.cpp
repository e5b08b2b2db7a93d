// ReadSettings and SaveSettings against the registry file (linux; on
// Windows see system_registry_test.cpp) and the memory store.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/settings.h"
#include "settings/registry_fixture.h"
#include "test_env.h"

namespace fu {
namespace {

#ifndef _WIN32
using testing::RegistryFileTest;
using testing::SettingsFile;
namespace fs = std::filesystem;

// Copies up to the terminator, so comparisons ignore whatever lies behind it in the array.
std::u16string Text(const WCHAR* text) { return std::u16string(text); }
// Widens char by char, which is right for the ASCII names used here and not for UTF-8 text.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Complete entries from..to-1: "Language%d"="lang%d" and so on.
std::string Entries(int from, int to) {
  std::string lines;
  // The four lines of an entry take 125 characters for a two-digit number, so 256 is enough.
  // Longer names in the format need this checked again, since snprintf cuts what does not fit.
  char line[256];
  for (int i = from; i < to; ++i) {
    std::snprintf(line, sizeof line,
                  "\"Language%d\"=\"lang%d\"\r\n\"TranslationFile%d\"=\"file%d.log\"\r\n"
                  "\"TranslationDefaultFont%d\"=\"face%d\"\r\n\"TranslationFont%d\"=\"tface%d\"\r\n",
                  i, i, i, i, i, i, i, i);
    lines += line;
  }
  return lines;
}

// One flag for each of the four texts, as the list can end in the middle of an entry. False means
// the text must be empty, not merely different.
void ExpectEntry(int i, bool name, bool file, bool face, bool tface) {
  SCOPED_TRACE(i);
  const LanguageEntry& e = LanguageList[i];
  const std::string n = std::to_string(i);
  EXPECT_EQ(Text(e.languageName), name ? Wide("lang" + n) : u"");
  EXPECT_EQ(Text(e.translationFile), file ? Wide("file" + n + ".log") : u"");
  EXPECT_EQ(Text(e.defaultFont), face ? Wide("face" + n) : u"");
  EXPECT_EQ(Text(e.translationFont), tface ? Wide("tface" + n) : u"");
}

// A REG_SZ written as hex: units of 'A', with or without a terminator.
std::string HexString(std::size_t units, bool terminated, bool oddByte = false) {
  // HexString(2, true) gives "hex(1):41,00,41,00,00,00". The parts after the loop start with a
  // comma, so units must be at least 1.
  std::string data = "hex(1):";
  for (std::size_t i = 0; i < units; ++i) data += i ? ",41,00" : "41,00";
  if (terminated) data += ",00,00";
  if (oddByte) data += ",42";
  return data;
}

// With no Translation value in the file, the language chosen beforehand stays. The list comes out
// empty to its last entry.
TEST_F(RegistryFileTest, NoLanguageValues) {
  Write(SettingsFile("\"InstallDir\"=\"/opt/flashupgrade/\"\r\n\"TranslationMode\"=dword:00000001\r\n"));
  CurrentLanguage = 9;  // from SelectLanguage
  ReadSettings();
  EXPECT_EQ(Text(InstallDir), u"/opt/flashupgrade/");
  EXPECT_EQ(TranslationMode, 1u);
  EXPECT_EQ(CurrentLanguage, 9u);
  for (int i = 0; i < kLanguageEntryCount; ++i) ExpectEntry(i, false, false, false, false);
}

// The opposite case: the 7 in the file wins over the 9 set before the read. Values the file does
// not name are 0 or empty.
TEST_F(RegistryFileTest, TranslationValueOverridesTheChosenLanguage) {
  Write(SettingsFile("\"Translation\"=dword:00000007\r\n"));
  CurrentLanguage = 9;
  ReadSettings();
  EXPECT_EQ(CurrentLanguage, 7u);
  EXPECT_EQ(TranslationMode, 0u);
  EXPECT_EQ(Text(InstallDir), u"");
}

TEST_F(RegistryFileTest, ListEndsAtTheFirstMissingValue) {
  // Entry 4 has a name but no file, so reading stops after its name. Entries 5 to 9 are complete
  // in the file and must still not appear.
  Write(SettingsFile(Entries(0, 4) + "\"Language4\"=\"lang4\"\r\n" + Entries(5, 10)));
  ReadSettings();
  for (int i = 0; i < 4; ++i) ExpectEntry(i, true, true, true, true);
  ExpectEntry(4, true, false, false, false);
  for (int i = 5; i < kLanguageEntryCount; ++i) ExpectEntry(i, false, false, false, false);
}

TEST_F(RegistryFileTest, SixtyEntriesReadAsFifty) {
  // Entries 0 to 59 are in the file; the list must be filled to its last place,
  // kLanguageEntryCount - 1.
  Write(SettingsFile(Entries(0, 60)));
  ReadSettings();
  for (int i = 0; i < kLanguageEntryCount; ++i) ExpectEntry(i, true, true, true, true);
}

// A registry string need not end in a terminator, while the rest of the program reads these arrays
// up to one. Up to 520 bytes are taken, and 260 units without a terminator lose the last to make
// room for it. A longer value, such as 260 units with one (522 bytes), counts as missing and
// leaves the old text.
TEST_F(RegistryFileTest, StringsAreAlwaysTerminated) {
  const std::u16string full(259, u'A');
  const struct {
    const char* what;
    std::string data;
    std::u16string installDir;
  } cases[] = {
      {"fills 520 bytes, no terminator: cut to 259", HexString(260, false), full},
      {"259 units and terminator", HexString(259, true), full},
      {"short, no terminator", HexString(3, false), u"AAA"},
      {"odd byte count", HexString(3, false, true), u"AAA"},
      {"terminator inside", "hex(1):41,00,00,00,42,00", u"A"},
      {"empty", "hex(1):", u""},
      {"longer than 520 bytes: missing", HexString(260, true), u"before"},
      {"far longer: missing", HexString(2000, false), u"before"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetSettingsStoreForTesting();
    // Six letters and the terminator, 7 units of 2 bytes. This text must survive when the value
    // counts as missing.
    std::memcpy(InstallDir, u"before", 14);
    // Fills the array from unit 7 to its end with non-zero units, so a terminator that
    // ReadSettings failed to write would show as extra text.
    std::memset(InstallDir + 7, 0x41, sizeof InstallDir - 14);  // junk after the terminator
    Write(SettingsFile("\"InstallDir\"=" + c.data + "\r\n"));
    ReadSettings();
    EXPECT_EQ(Text(InstallDir), c.installDir);
  }
  // The same rules hold for the list.
  Write(SettingsFile("\"Language0\"=" + HexString(260, false) + "\r\n"));
  ReadSettings();
  EXPECT_EQ(Text(LanguageList[0].languageName), full);
}

// The type decides, not whether the bytes would make sense: TranslationMode has the right four
// bytes but is binary. Language2 has a type other than REG_SZ, so the list ends there although
// entries 3 and 4 follow.
TEST_F(RegistryFileTest, ValuesOfTheWrongTypeAreMissing) {
  Write(SettingsFile(
      "\"InstallDir\"=dword:00000001\r\n"
      "\"Translation\"=\"7\"\r\n"
      "\"TranslationMode\"=hex:01,00,00,00\r\n" +
      Entries(0, 2) +
      "\"Language2\"=hex(2):41,00,00,00\r\n"  // REG_EXPAND_SZ
      + Entries(3, 5)));
  CurrentLanguage = 9;
  ReadSettings();
  EXPECT_EQ(Text(InstallDir), u"");
  EXPECT_EQ(CurrentLanguage, 9u);
  EXPECT_EQ(TranslationMode, 0u);
  ExpectEntry(1, true, true, true, true);
  ExpectEntry(2, false, false, false, false);

  // Now the type is right and the size is wrong: dwords of 2 and of 5 bytes are missing values
  // too. CurrentLanguage still has the 9 set above.
  Write(SettingsFile("\"Translation\"=hex(4):07,00\r\n\"TranslationMode\"=hex(4):01,00,00,00,00\r\n"));
  ReadSettings();
  EXPECT_EQ(CurrentLanguage, 9u);
  EXPECT_EQ(TranslationMode, 0u);
}

TEST_F(RegistryFileTest, UnreadableKeyKeepsTheInitialValues) {
  CurrentLanguage = 4;
  // The second file has a sound Translation line before the broken one. Its 7 must not be taken
  // over, because a file is used whole or not at all.
  for (const std::string& file : {std::string("garbage"), SettingsFile("\"Translation\"=dword:7\r\n\"X\"=what\r\n")}) {
    Write(file);
    ReadSettings();
    EXPECT_EQ(CurrentLanguage, 4u);
    EXPECT_EQ(TranslationMode, 0u);
    EXPECT_EQ(Text(InstallDir), u"");
    EXPECT_EQ(SaveSettings(), static_cast<LONG>(ERROR_BADDB));  // never overwritten
    EXPECT_EQ(Bytes(), std::vector<std::uint8_t>(file.begin(), file.end()));
  }
}

// Saving must add the language to the key and keep the other values, which the second read checks
// one by one.
TEST_F(RegistryFileTest, SaveSettingsWritesTheLanguage) {
  Write(SettingsFile("\"InstallDir\"=\"/opt/fu/\"\r\n\"TranslationMode\"=dword:00000001\r\n" + Entries(0, 1)));
  CurrentLanguage = 4;
  EXPECT_EQ(SaveSettings(), 0);
  EXPECT_EQ(Text(InstallDir), u"/opt/fu/");  // read again on the way
  // After this reset the checks rest on what the file holds, not on what SaveSettings left in the
  // variables.
  ResetSettingsStoreForTesting();
  ReadSettings();
  EXPECT_EQ(CurrentLanguage, 4u);
  EXPECT_EQ(TranslationMode, 1u);
  EXPECT_EQ(Text(InstallDir), u"/opt/fu/");
  ExpectEntry(0, true, true, true, true);
  EXPECT_EQ(FilesInFolder(), 1u);
}

TEST_F(RegistryFileTest, AnOrdinaryUsersSaveSettingsIsRefused) {
  Write(SettingsFile("\"Translation\"=dword:00000009\r\n\"TranslationMode\"=dword:00000002\r\n"));
  const std::vector<std::uint8_t> before = Bytes();
  // Under root this runs in a child process, so the variables it reads and changes are not the
  // parent's. That is why TranslationMode is checked inside, with 100 for a failed read.
  const int saved = AsOrdinaryUser([] {
    ReadSettings();  // reading works
    if (TranslationMode != 2) return 100;
    CurrentLanguage = 4;
    // The result passes through an exit status of 8 bits; ERROR_ACCESS_DENIED is 5 and fits.
    return static_cast<int>(SaveSettings());
  });
  EXPECT_EQ(saved, static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Bytes(), before);
  EXPECT_EQ(FilesInFolder(), 1u);
}

#endif  // _WIN32

// Here the store is picked from the environment, not set by the test: FLASHUPGRADE_HID=sim must
// lead to the memory store even though a file path is set.
TEST(SettingsMemory, TheSimulatorUsesAStoreInMemory) {
  testenv::ScopedEnv hid("FLASHUPGRADE_HID", "sim");
  SetRegistryBackendForTesting(RegistryBackendKind::FromEnvironment);
  SetRegistryFileForTesting("/nonexistent/registry.reg");  // must not be used
  ResetMemoryRegistryForTesting();
  ResetSettingsStoreForTesting();

  CurrentLanguage = 4;
  EXPECT_EQ(SaveSettings(), 0);
  // A different value, so that the 4 expected below can only have come from the store.
  CurrentLanguage = 9;
  ReadSettings();
  EXPECT_EQ(CurrentLanguage, 4u);
  SetMemoryRegistryWritableForTesting(false);
  EXPECT_EQ(SaveSettings(), static_cast<LONG>(ERROR_ACCESS_DENIED));

  // Made writable and emptied again for the tests that follow in the same process, before the
  // choice of store is handed back.
  SetMemoryRegistryWritableForTesting(true);
  ResetMemoryRegistryForTesting();
  ResetSettingsStoreForTesting();
  SetRegistryFileForTesting("");
  SetRegistryBackendForTesting(RegistryBackendKind::FromEnvironment);
}

}  // namespace
}  // namespace fu
