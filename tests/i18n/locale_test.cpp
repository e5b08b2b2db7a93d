// The user's LANGID from the locale environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "platform/locale.h"
#include "test_env.h"

namespace fu {
namespace {

// Checks how locale names become LANGIDs, first by direct calls over a table of names, then
// through the environment variables. Those variables belong to the whole process, so the fixture
// saves and clears them before the test body and puts them back afterwards.
TEST(Locale, NamesMapToLangIds) {
  const struct {
    const char* name;
    // A LANGID is the sublanguage times 1024 plus the primary language: zh_CN is 2 * 1024 + 4 =
    // 2052, de_AT is 3 * 1024 + 7 = 3079.
    LANGID id;
  } cases[] = {
      {"zh_CN.UTF-8", 2052}, {"zh_SG.UTF-8", 4100}, {"zh_TW.UTF-8", 1028}, {"zh_HK", 3076},
      {"en_US.UTF-8", 1033}, {"en_GB.UTF-8", 2057}, {"de_DE.UTF-8", 1031}, {"de_AT@euro", 3079},
      {"fr_FR", 1036},       {"fr_CA.UTF-8", 3084}, {"pt_PT", 2070},       {"ja_JP.eucJP", 1041},
      // language only, or a country not listed: the language's main country
      {"zh", 2052}, {"de", 1031}, {"de_XX.UTF-8", 1031}, {"en_ZZ", 1033},
      // letter case and "-" as written by some tools
      {"ZH_cn", 2052}, {"zh-TW", 1028},
      // nothing usable: English (United States)
      {"C", 1033}, {"C.UTF-8", 1033}, {"POSIX", 1033}, {"", 1033}, {"xx_YY", 1033}, {"zh_", 2052},
      {"_CN", 1033}, {"1234", 1033}, {"zh_CN_extra", 2052}, {"\xe4\xb8\xad\xe6\x96\x87", 1033},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LangIdFromLocaleName(c.name), c.id) << c.name;
  }
  EXPECT_EQ(LangIdFromLocaleName(nullptr), 1033);
  const std::string huge(100000, 'z');
  EXPECT_EQ(LangIdFromLocaleName(huge.c_str()), 1033);
}

class LocaleEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // The skip returns from SetUp with saved_ still empty, so TearDown has nothing to restore.
    GTEST_SKIP() << "on Windows the user's language is the system's, not the locale environment's";
#endif
    for (const char* v : kVariables) {
      const char* value = std::getenv(v);
      // nullopt keeps a variable that was unset apart from one set to an empty string.
      saved_[v] = value ? std::optional<std::string>(value) : std::nullopt;
      testenv::UnsetEnv(v);
    }
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) {
        testenv::SetEnv(name.c_str(), value->c_str());
      } else {
        testenv::UnsetEnv(name.c_str());
      }
    }
  }
  static constexpr const char* kVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::map<std::string, std::optional<std::string>> saved_;
};

// Variables are added from the weakest to the strongest and the earlier ones stay set, so each new
// id shows that the later variable overrides them.
TEST_F(LocaleEnvironment, FirstSetVariableWins) {
  EXPECT_EQ(GetUserDefaultLangID(), 1033);  // nothing set
  testenv::SetEnv("LANG", "de_DE.UTF-8");
  EXPECT_EQ(GetUserDefaultLangID(), 1031);
  testenv::SetEnv("LC_MESSAGES", "zh_TW.UTF-8");
  EXPECT_EQ(GetUserDefaultLangID(), 1028);
  testenv::SetEnv("LC_ALL", "zh_CN.UTF-8");
  EXPECT_EQ(GetUserDefaultLangID(), 2052);
  testenv::SetEnv("LC_ALL", "");  // empty counts as not set
  EXPECT_EQ(GetUserDefaultLangID(), 1028);
}

}  // namespace
}  // namespace fu
