// Language choice, lookup, translator's mode and its log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "i18n/settings_store.h"
#include "i18n/translation.h"
#include "platform/resources.h"
#include "test_env.h"

namespace fu {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Zero-filling first leaves a terminator behind the text, and the length check keeps room for it.
// A failed ASSERT returns from this helper only; the test that called it runs on.
void Put(WCHAR (&dest)[kSettingTextUnits], const std::u16string& text) {
  ASSERT_LT(text.size(), static_cast<std::size_t>(kSettingTextUnits));
  std::memset(dest, 0, sizeof dest);
  std::memcpy(dest, text.data(), text.size() * sizeof(WCHAR));
}

// Widens byte by byte, so it is right for ASCII only. Temporary folder paths and file names that
// pass through here have to be ASCII.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Low byte first: u'A' becomes 41 00 and u'退' (U+9000) becomes 00 90. No byte order mark is added;
// tests that build a table put FF FE in front themselves.
std::vector<std::uint8_t> Utf16Le(const std::u16string& text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return bytes;
}

// A file that can't be opened reads as an empty vector, so a log that was never written shows up
// as a failed comparison with the expected bytes.
std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Translation : public ::testing::Test {
 protected:
  // The language, table and settings state is global to the process, so it is reset both before
  // and after each test, whatever ran earlier.
  void SetUp() override {
    ResetLocalisationForTesting();
    ResetSettingsStoreForTesting();
    dir_ = testenv::MakeTempDir("fu-i18n-");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    ResetLocalisationForTesting();
    ResetSettingsStoreForTesting();
    std::error_code ignored;
    // The error_code overload keeps a failed clean-up from throwing out of TearDown.
    fs::remove_all(dir_, ignored);
  }

  // What start-up does, for a user with that LANGID.
  void StartUp(DWORD langId) {
    // Set before SelectLanguage, which replaces the LANGID here with a language number: 2052 (2 *
    // 1024 + 4) becomes 4, 1033 (1 * 1024 + 9) becomes 9. The table must exist before its slots
    // are filled; slot 1 stays unused.
    CurrentLanguage = langId;
    ASSERT_TRUE(InitLanguageTable(12));
    ASSERT_TRUE(SetLanguageSlot(0, 2052, 4008));
    ASSERT_TRUE(SetLanguageSlot(2, 1033, 4000));
    SelectLanguage();
  }

  // The translator's mode with the log at dir_/name for CurrentLanguage.
  void TranslatorMode(const std::string& name) {
    TranslationMode = 1;
    // The trailing slash is needed because the log path is the folder and the file name simply
    // joined.
    Put(InstallDir, Wide(dir_.string() + "/"));
    // Call StartUp first: until then CurrentLanguage may still hold a LANGID such as 1033, far
    // outside the 50 entries of LanguageList.
    ASSERT_LT(CurrentLanguage, 50u);
    Put(LanguageList[CurrentLanguage].translationFile, Wide(name));
  }

  fs::path dir_;
};

// The low ten bits alone don't decide: 1028 (1 * 1024 + 4) and 3076 (3 * 1024 + 4) share the 4 of
// 2052, yet end at language 9 with the English slot.
TEST_F(Translation, LanguageChoice) {
  const struct {
    DWORD langId;
    DWORD language;
    int slot;
  } cases[] = {
      {2052, 4, 0},  // Chinese (PRC)
      {4100, 4, 0},  // Chinese (Singapore)
      {1028, 9, 2},  // Chinese (Taiwan): traditional, English table
      {3076, 9, 2},  // Chinese (Hong Kong)
      {1031, 9, 2},  // German
      {2057, 9, 2},  // English (UK)
      {1033, 9, 2},  // English (US)
      {3084, 9, 2},  // French (Canada): keeps its sublanguage, no slot
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.langId);
    // Without this reset the second StartUp would fail, since InitLanguageTable refuses while a
    // table exists.
    ResetLocalisationForTesting();
    StartUp(c.langId);
    EXPECT_EQ(CurrentLanguage, c.language);
    EXPECT_EQ(SelectedLanguageSlot(), c.slot);
  }
}

TEST_F(Translation, LanguageFromTheEnvironmentWhenNoneIsSet) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows the user's language is the system's, not the locale environment's";
#endif
  // LC_ALL takes precedence over the other locale variables, so the machine's own settings can't
  // change the result. It has to be in place before StartUp(0), where 0 means that no language is
  // set.
  testenv::ScopedEnv language("LC_ALL", "zh_SG.UTF-8");
  StartUp(0);
  EXPECT_EQ(CurrentLanguage, 4u);
  EXPECT_EQ(std::u16string(TranslateText(u"EXIT")), u"退出");
}

TEST_F(Translation, LanguageTableRefusals) {
  EXPECT_FALSE(SetLanguageSlot(0, 2052, 4008));  // no table yet
  EXPECT_FALSE(InitLanguageTable(-1));
  // Succeeds only because the refused call with -1 left no table behind. Three slots means that 0
  // to 2 are valid, so 3 and -1 are refused below.
  ASSERT_TRUE(InitLanguageTable(3));
  EXPECT_FALSE(InitLanguageTable(3));  // exists already
  EXPECT_FALSE(SetLanguageSlot(3, 1033, 4000));
  EXPECT_FALSE(SetLanguageSlot(-1, 1033, 4000));
  EXPECT_TRUE(SetLanguageSlot(2, 1033, 4000));
}

TEST_F(Translation, WithoutSlotsEveryTextIsShownUnchanged) {
  CurrentLanguage = 2052;
  // Zero slots is a valid table, unlike -1. The LANGID is still reduced to language 4, but no slot
  // matches, so the selected slot is -1.
  ASSERT_TRUE(InitLanguageTable(0));
  SelectLanguage();
  EXPECT_EQ(CurrentLanguage, 4u);
  EXPECT_EQ(SelectedLanguageSlot(), -1);
  EXPECT_EQ(std::u16string(TranslateText(u"EXIT")), u"EXIT");
}

// Lookup compares the whole text exactly, including trailing blanks and case. The texts shown have
// lost the trailing blank that their keys carry, and a key without a match comes back as it was
// given.
TEST_F(Translation, PairsOfTheBuiltInTables) {
  const std::u16string version = u"Your TX PANEL 6.0\r\nis currently on\r\nVersion ";
  const struct {
    DWORD langId;
    std::u16string text;
    std::u16string shown;
  } cases[] = {
      {1033, u"\n\nFIRMWARE UPGRADE ", u"\n\nFIRMWARE UPGRADE"},
      {2052, u"\n\nFIRMWARE UPGRADE ", u"\n\n固件升级"},
      {1033, version, u"Your NV 3R\r\nis currently on\r\nversion"},
      {2052, version, u"您的 NV 3R\r\n正在使用\r\n版本"},
      // without its trailing blank it is another text
      {1033, version.substr(0, version.size() - 1), version.substr(0, version.size() - 1)},
      {1033, u"EXIT", u"EXIT"},
      {2052, u"UPGRADE NOW", u"点击升级"},
      // item 15: its translation line has no CR LF, so it is not in the
      // built-in table; the supplementary table holds its Chinese
      {1033, u"Transfer completed. Reprogramming the device now.\r\n",
       u"Transfer completed. Reprogramming the device now.\r\n"},
      {2052, u"Transfer completed. Reprogramming the device now.\r\n", u"传送结束，现在设备进行再编程。\r\n"},
      {2052, u"Transfer completed. Please unplug the device now.\r\n", u"传送结束，现在请断开设备\r\n"},
      // case-sensitive
      {1033, u"exit", u"exit"},
  };
  for (const auto& c : cases) {
    // The trace narrows each unit to a char, which is readable because the source texts are all
    // ASCII; only the translations hold Chinese.
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    ResetLocalisationForTesting();
    StartUp(c.langId);
    EXPECT_EQ(std::u16string(TranslateText(c.text.c_str())), c.shown);
    EXPECT_EQ(std::u16string(TranslateText(c.text.c_str())), c.shown);  // every time
  }
}

// The texts the program shows beyond the built-in tables come from the
// supplementary table of the same language; the built-in pairs win.
TEST_F(Translation, TextsBeyondTheBuiltInTablesComeFromTheSupplementaryTable) {
  const std::u16string another = u"Another keyboard is in the way: unplug it.";
  StartUp(2052);
  EXPECT_EQ(std::u16string(TranslateText(another.c_str())), u"另一个键盘妨碍识别：请拔下它。");
  ResetLocalisationForTesting();
  StartUp(1033);
  EXPECT_EQ(std::u16string(TranslateText(another.c_str())), another);

  // A table is a byte order mark followed by pairs of lines, source then translation, each ended
  // by CR LF. EXIT is given a rival translation here to show that the built-in pair wins, while
  // Hello exists only in this table.
  const std::vector<std::uint8_t> table = [] {
    std::vector<std::uint8_t> b = {0xFF, 0xFE};
    const std::vector<std::uint8_t> body = Utf16Le(u"EXIT\r\nLEAVE\r\nHello\r\nNi hao\r\n");
    b.insert(b.end(), body.begin(), body.end());
    return b;
  }();
  ResetLocalisationForTesting();
  // Resource 4108 supplements the built-in table 4008 of slot 0. The override stands before
  // StartUp so that the table can't be read without it, and it is destroyed before the bytes it
  // was given.
  ScopedResourceOverride over(u"TEXTFILE", 4108, table.data(), table.size());
  StartUp(2052);
  EXPECT_EQ(std::u16string(TranslateText(u"EXIT")), u"退出");
  EXPECT_EQ(std::u16string(TranslateText(u"Hello")), u"Ni hao");
}

// Callers may keep the returned pointers, so these checks compare addresses as well as text.
TEST_F(Translation, ResultsKeepTheirAddressForTheWholeRun) {
  StartUp(1033);
  const WCHAR* exit = TranslateText(u"EXIT");
  const WCHAR* missing = TranslateText(u"not in the table");
  std::u16string buffer = u"not in the table";
  EXPECT_NE(missing, buffer.c_str());  // a copy, not the caller's text
  // Adds 5000 new records, enough that storage which moves its elements as it grows would change
  // the two addresses taken above.
  for (int i = 0; i < 5000; ++i) TranslateText(Wide("text " + std::to_string(i)).c_str());
  EXPECT_EQ(TranslateText(u"EXIT"), exit);
  // The same text from a different buffer finds the same record: lookup goes by content, not by
  // pointer.
  EXPECT_EQ(TranslateText(buffer.c_str()), missing);
  buffer.assign(u"changed by the caller");
  EXPECT_EQ(std::u16string(exit), u"EXIT");
  EXPECT_EQ(std::u16string(missing), u"not in the table");
}

// Numbers are given in the order in which texts are first asked for, starting at 1. Asking for A
// again reuses its record, so the log holds two records for three calls.
TEST_F(Translation, TranslatorsModeMarksAndLogsEachTextOnce) {
  StartUp(1033);
  TranslatorMode("english.log");
  EXPECT_EQ(std::u16string(TranslateText(u"A")), u"[1] NOT TRANSLATED YET\n");
  EXPECT_EQ(std::u16string(TranslateText(u"B")), u"[2] NOT TRANSLATED YET\n");
  EXPECT_EQ(std::u16string(TranslateText(u"A")), u"[1] NOT TRANSLATED YET\n");
  EXPECT_EQ(std::u16string(TranslateText(u"EXIT")), u"EXIT");  // translated texts are not logged
  // Each record is the text, CR LF, the marker, CR LF. The marker has its own LF at the end, which
  // is why "\n\r\n" appears.
  EXPECT_EQ(ReadBytes(dir_ / "english.log"),
            Utf16Le(u"A\r\n[1] NOT TRANSLATED YET\n\r\nB\r\n[2] NOT TRANSLATED YET\n\r\n"));
}

TEST_F(Translation, LogRecordsEncodeTheMarkers) {
  StartUp(2052);
  TranslatorMode("chinese.log");
  TranslateText(u"");
  // In the logged text CR becomes '*', LF becomes '|' and a real '*' becomes '^', so that it can't
  // be taken for a CR: "a*b\r\nc\nd" is logged as "a^b*|c|d". A text thus stays on one line; the
  // marker's LF is not encoded. The empty text before it counts as a record too.
  TranslateText(u"a*b\r\nc\nd");
  EXPECT_EQ(ReadBytes(dir_ / "chinese.log"),
            Utf16Le(u"\r\n[1] NOT TRANSLATED YET\n\r\na^b*|c|d\r\n[2] NOT TRANSLATED YET\n\r\n"));
}

TEST_F(Translation, LogIsAppendedToAnExistingFile) {
  StartUp(1033);
  TranslatorMode("english.log");
  // The temporary stream closes at the end of this statement, so "old" is on disk before the log
  // is opened. The record follows directly after these three bytes, with no byte order mark or
  // padding.
  std::ofstream(dir_ / "english.log", std::ios::binary) << "old";
  TranslateText(u"A");
  std::vector<std::uint8_t> expected = {'o', 'l', 'd'};
  const std::vector<std::uint8_t> record = Utf16Le(u"A\r\n[1] NOT TRANSLATED YET\n\r\n");
  expected.insert(expected.end(), record.begin(), record.end());
  EXPECT_EQ(ReadBytes(dir_ / "english.log"), expected);
}

TEST_F(Translation, NormalModeTouchesNoFile) {
  StartUp(1033);
  TranslatorMode("english.log");
  // The log path stays set, so a write made in normal mode would leave a file in dir_ for the
  // is_empty check to find.
  TranslationMode = 0;
  EXPECT_EQ(std::u16string(TranslateText(u"A")), u"A");
  EXPECT_EQ(std::u16string(TranslateText(u"A")), u"A");
  EXPECT_TRUE(fs::is_empty(dir_));
  // The record made in normal mode keeps its number in the translator's mode.
  TranslationMode = 1;
  EXPECT_EQ(std::u16string(TranslateText(u"A")), u"[1] NOT TRANSLATED YET\n");
  EXPECT_EQ(std::u16string(TranslateText(u"B")), u"[2] NOT TRANSLATED YET\n");
}

// The limit applies to folder and file name together: a folder of 20 units leaves 239 for the
// name. Entry 9 is the one in use because StartUp(1033) selects language 9.
TEST_F(Translation, LogPathLimit) {
  StartUp(1033);
  TranslatorMode("x");
  const std::string folder = dir_.string() + "/";
  // 259 units: written. 260 units: nothing written, the marker still shown.
  const std::string fits(259 - folder.size(), 'f');
  Put(LanguageList[9].translationFile, Wide(fits));
  TranslateText(u"A");
  EXPECT_TRUE(fs::exists(dir_ / fits));
  Put(LanguageList[9].translationFile, Wide(fits + "g"));
  EXPECT_EQ(std::u16string(TranslateText(u"B")), u"[2] NOT TRANSLATED YET\n");
  EXPECT_FALSE(fs::exists(dir_ / (fits + "g")));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// A failed write must not disturb the numbering: each case asks for a new text, and its marker
// still counts up by one. The last file name holds an unpaired surrogate, which has no valid UTF-8
// form.
TEST_F(Translation, UnwritableLogPathsWriteNothing) {
  StartUp(1033);
  TranslatorMode("x");
  fs::create_directory(dir_ / "folder");
  const struct {
    std::u16string installDir;
    std::u16string file;
  } cases[] = {
      {u"", u""},                                     // empty path
      {Wide(dir_.string() + "/"), u"folder"},          // a folder
      {Wide(dir_.string() + "/missing/"), u"x.log"},  // missing folder
      {Wide(dir_.string() + "/"), u"\xD800x.log"},    // not a valid name
  };
  int n = 1;
  for (const auto& c : cases) {
    Put(InstallDir, c.installDir);
    Put(LanguageList[9].translationFile, c.file);
    const std::u16string text = u"text " + Wide(std::to_string(n));
    EXPECT_EQ(std::u16string(TranslateText(text.c_str())),
              u"[" + Wide(std::to_string(n)) + u"] NOT TRANSLATED YET\n");
    ++n;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // only "folder"
  EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
}

TEST_F(Translation, LanguageWithoutSettingsEntryLogsNowhere) {
  StartUp(1033);
  TranslatorMode("english.log");
  // Changed only after TranslatorMode, which asserts an index below 50. 50 is the first number
  // past the end of LanguageList.
  CurrentLanguage = 50;  // no per-language strings: the path is the folder itself
  EXPECT_EQ(std::u16string(TranslateText(u"A")), u"[1] NOT TRANSLATED YET\n");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(Translation, TableEntriesMarkedUntranslated) {
  // A table made from a translator's log: its marker lines mean "no
  // translation yet".
  const std::vector<std::uint8_t> table = [] {
    std::vector<std::uint8_t> b = {0xFF, 0xFE};
    const std::vector<std::uint8_t> body = Utf16Le(u"Hello\r\n[7] NOT TRANSLATED YET\n\r\nEXIT\r\nQUIT\r\n");
    b.insert(b.end(), body.begin(), body.end());
    return b;
  }();
  ScopedResourceOverride over(u"TEXTFILE", 4000, table.data(), table.size());
  StartUp(1033);
  // In normal mode a marker found in the table counts as no translation, so the source text is
  // shown; the translator's mode further down shows the marker itself.
  EXPECT_EQ(std::u16string(TranslateText(u"Hello")), u"Hello");
  EXPECT_EQ(std::u16string(TranslateText(u"EXIT")), u"QUIT");
  TranslationMode = 1;
  // Here the marker has no LF at the end, unlike a fresh one: it was read from the table as a
  // line. Its 7 doesn't affect the counter either, so the next new text gets 1.
  EXPECT_EQ(std::u16string(TranslateText(u"Hello")), u"[7] NOT TRANSLATED YET");
  EXPECT_EQ(std::u16string(TranslateText(u"new")), u"[1] NOT TRANSLATED YET\n");
}

TEST_F(Translation, MissingTableIsReadOnce) {
  // Held in an optional so that the override can be lifted in the middle of the test.
  std::optional<ScopedResourceOverride> hidden;
  hidden.emplace(u"TEXTFILE", 4000, nullptr, 0);
  StartUp(1033);
  EXPECT_EQ(std::u16string(TranslateText(u"UPGRADE NOW")), u"UPGRADE NOW");
  hidden.reset();  // the table is there now, but the empty one stays
  // A different text from the one above, which already has a record of its own. With the real
  // table it would lose its trailing blank, so an unchanged result proves that the table was not
  // read again.
  EXPECT_EQ(std::u16string(TranslateText(u"\n\nFIRMWARE UPGRADE ")), u"\n\nFIRMWARE UPGRADE ");
}

TEST_F(Translation, TranslationFont) {
  EXPECT_EQ(std::u16string(DefaultFontName), u"Arial");
  StartUp(2052);
  Put(LanguageList[4].defaultFont, u"Noto Sans CJK SC");
  ApplyTranslationFont();
  EXPECT_EQ(std::u16string(DefaultFontName), u"Noto Sans CJK SC");
  CurrentLanguage = 9;  // no face for English: left to the platform
  ApplyTranslationFont();
  EXPECT_EQ(std::u16string(DefaultFontName), u"");
  // A number outside LanguageList gives an empty name, and changing entry 4 meanwhile has no
  // effect until language 4 is current again.
  CurrentLanguage = 7000;
  Put(LanguageList[4].defaultFont, std::u16string(259, u'f'));
  ApplyTranslationFont();
  EXPECT_EQ(std::u16string(DefaultFontName), u"");
  CurrentLanguage = 4;
  ApplyTranslationFont();
  EXPECT_EQ(std::u16string(DefaultFontName), std::u16string(259, u'f'));
}

TEST_F(Translation, TwoThreadsAtOnce) {
  StartUp(2052);
  TranslatorMode("chinese.log");
  const WCHAR* const exit = TranslateText(u"EXIT");
  constexpr int kTexts = 300;
  std::vector<const WCHAR*> results[2];
  // Each thread appends to its own vector, so the test needs no lock and the only state shared is
  // that of the translation code.
  auto run = [&](int thread) {
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < kTexts; ++i) {
        const std::u16string text = u"text " + Wide(std::to_string(i));
        results[thread].push_back(TranslateText(text.c_str()));
        // A wrong address is recorded as an extra nullptr, which the size check reports after the
        // threads have joined.
        if (TranslateText(u"EXIT") != exit) results[thread].push_back(nullptr);
      }
    }
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  // Both threads got the same record for each text, and every text one number.
  std::set<std::u16string> markers;
  for (int t = 0; t < 2; ++t) {
    ASSERT_EQ(results[t].size(), 3u * kTexts);
    for (std::size_t k = 0; k < results[t].size(); ++k) {
      ASSERT_NE(results[t][k], nullptr);
      // Each round asks for the texts in the same order, so k % 300 finds the first result for
      // that text: entry 601 must equal entry 1 of thread 0.
      EXPECT_EQ(results[t][k], results[0][k % kTexts]);
      markers.insert(results[t][k]);
    }
  }
  EXPECT_EQ(markers.size(), static_cast<std::size_t>(kTexts));
  // With 300 different markers, finding 1 and 300 among them shows that EXIT, being translated,
  // took no number.
  EXPECT_TRUE(markers.count(u"[1] NOT TRANSLATED YET\n") && markers.count(u"[300] NOT TRANSLATED YET\n"));
  // One whole record per text: 300 records, none torn.
  const std::vector<std::uint8_t> log = ReadBytes(dir_ / "chinese.log");
  std::size_t lines = 0;
  // Steps by whole UTF-16 units, so a record torn at an odd byte would spoil the count. Writing
  // the bound as i + 3 also keeps an empty log from wrapping below zero.
  for (std::size_t i = 0; i + 3 < log.size(); i += 2) {
    if (log[i] == '\r' && log[i + 1] == 0 && log[i + 2] == '\n' && log[i + 3] == 0) ++lines;
  }
  // Two CR LF pairs per record, one after the text and one after the marker; the marker's own LF
  // has no CR before it and isn't counted. 300 records give 600.
  EXPECT_EQ(lines, 2u * kTexts);
}

}  // namespace
}  // namespace fu
