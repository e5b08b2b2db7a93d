// FLASHUPGRADE_SIM: the simulated keyboards described from outside.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/sim_setting.h"
#include "test_env.h"

namespace fu::test {
namespace {

// Parses a text that the test expects to be valid. A failure is only recorded and the list is
// still returned, so callers assert its size before they index into it.
std::vector<SimKeyboardConfig> Parse(const std::string& text) {
  std::vector<SimKeyboardConfig> keyboards;
  std::string error;
  EXPECT_TRUE(ParseSimSetting(text, &keyboards, &error)) << text << ": " << error;
  return keyboards;
}

TEST(SimSetting, EveryKeyDescribesTheKeyboard) {
  const auto keyboards = Parse(
      "identity=3d18:25e0 version=7.4.16 model=16 serial=SN-1 latency=2 leave-delay=4000 "
      "return=0f2b:0076@100,3c51:2020@5000 old-version=yes refuse=block:40 garble=17 fail=30 vanish=300");
  ASSERT_EQ(keyboards.size(), 1u);
  const SimKeyboardConfig& k = keyboards[0];
  // The text gives just the two hex numbers of the identity. The third value, 2, is filled in by
  // the parser, for comeback identities as well.
  EXPECT_EQ(k.identity, (SimIdentity{0x3d18, 0x25e0, 2}));
  EXPECT_EQ(k.firmware[0], 7);
  EXPECT_EQ(k.firmware[1], 4);
  EXPECT_EQ(k.firmware[2], 16);
  EXPECT_EQ(k.modelCode, 16);
  EXPECT_EQ(k.factoryImage, 3044) << "model 16's package image";
  EXPECT_EQ(k.serial, "SN-1");
  EXPECT_EQ(k.latencyMs, 2u);
  EXPECT_EQ(k.leaveDelayMs, 4000u);
  // Asserted because the lines below index both entries. Each comma in return= starts another
  // identity, and the number after @ becomes its afterMs.
  ASSERT_EQ(k.comeback.size(), 2u);
  EXPECT_EQ(k.comeback[0].afterMs, 100u);
  EXPECT_EQ(k.comeback[0].identity, (SimIdentity{0x0f2b, 0x0076, 2}));
  EXPECT_EQ(k.comeback[1].afterMs, 5000u);
  EXPECT_TRUE(k.comesBackWithOldVersion);
  EXPECT_FALSE(k.neverComesBack);
  EXPECT_EQ(k.vanishAtBlock, 300);
  ASSERT_EQ(k.faults.size(), 3u);
  // Faults keep the order of the text: refuse, garble, fail. A "block:40" value turns into command
  // 9 with block 40, while a plain number such as garble=17 is the command itself.
  EXPECT_EQ(k.faults[0].kind, SimFaultKind::Refuse);
  EXPECT_EQ(k.faults[0].command, 9);
  EXPECT_EQ(k.faults[0].block, 40);
  EXPECT_EQ(k.faults[1].kind, SimFaultKind::BadCheckValue);
  EXPECT_EQ(k.faults[1].command, 17);
  EXPECT_EQ(k.faults[2].kind, SimFaultKind::ReadFailure);
  EXPECT_EQ(k.faults[2].command, 30);
}

TEST(SimSetting, UnsetKeysKeepTheBuiltInKeyboardAndASecondKeyboardIsAnotherDevice) {
  // The semicolon separates two keyboards. The first sets only return=, so its identity, version
  // and model below are the defaults.
  const auto keyboards = Parse("return=never ; identity=3c51:2020 version=7.4.18 return=3d18:25e0");
  ASSERT_EQ(keyboards.size(), 2u);
  EXPECT_TRUE(keyboards[0].neverComesBack);
  EXPECT_EQ(keyboards[0].identity, (SimIdentity{0x3c51, 0x2020, 2}));
  EXPECT_EQ(keyboards[0].firmware[2], 17);
  EXPECT_EQ(keyboards[0].modelCode, 5);
  EXPECT_EQ(keyboards[0].factoryImage, 3037);
  EXPECT_EQ(keyboards[1].firmware[2], 18);
  ASSERT_EQ(keyboards[1].comeback.size(), 1u);
  EXPECT_EQ(keyboards[1].comeback[0].afterMs, 3000u) << "the default time after leaving";
  // Neither text names a serial, yet the two must differ, or two simulated keyboards could not be
  // told apart.
  EXPECT_NE(keyboards[0].instance, keyboards[1].instance);
  EXPECT_NE(keyboards[0].serial, keyboards[1].serial);
}

TEST(SimSetting, BadValuesAreRefusedWithAReason) {
  // Several entries sit just past a limit or break a rule between values: 7.4.256 exceeds a byte,
  // the long serial has 33 characters, 70000 does not fit 16 bits, and the comeback times 500 then
  // 100 run backwards. The last text ends in a separator with no second keyboard after it.
  const char* const bad[] = {
      "identity=3d18",          "identity=3d18:25e0x", "identity=zz18:25e0", "version=7.4",
      "version=7.4.256",        "version=7.4.-1",      "model=300",          "serial=",
      "serial=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", "serial=A\tB",
      "latency=fast",           "leave-delay=-5",      "return=sometime",    "return=3c51:2020@x",
      "return=3c51:2020@500,3d18:25e0@100",            "old-version=maybe",  "refuse=18",
      "garble=block:",          "fail=block:70000",    "vanish=70000",       "colour=red",
      "model=5 model=6",        "model",               "=5",                 "a=1;b=2;c=3",
      "model=5;",
  };
  for (const char* text : bad) {
    std::vector<SimKeyboardConfig> keyboards;
    std::string error;
    EXPECT_FALSE(ParseSimSetting(text, &keyboards, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
    // Nothing half-parsed may be left behind: "model=5;" starts with a valid keyboard, and the
    // list must still be empty.
    EXPECT_TRUE(keyboards.empty()) << text;
  }
}

TEST(SimSetting, ProgramsStopOnABadSettingWithExitCode2) {
  // Holds for the whole test; the inner scopes change the setting, and the last one also overrides
  // this variable until its block ends.
  testenv::ScopedEnv hid("FLASHUPGRADE_HID", "sim");
  {
    testenv::ScopedEnv sim("FLASHUPGRADE_SIM", nullptr);
    EXPECT_EQ(CheckSimSetting("test"), 0);
  }
  {
    testenv::ScopedEnv sim("FLASHUPGRADE_SIM", "version=7.4.17 model=5");
    EXPECT_EQ(CheckSimSetting("test"), 0);
  }
  {
    testenv::ScopedEnv sim("FLASHUPGRADE_SIM", "version=seven");
    EXPECT_EQ(CheckSimSetting("test"), 2);
  }
  {
    // Without the simulated bus the setting would silently describe nothing.
    testenv::ScopedEnv real("FLASHUPGRADE_HID", nullptr);
    // This version is accepted above, so the 2 comes from the missing simulated bus and not from
    // the text.
    testenv::ScopedEnv sim("FLASHUPGRADE_SIM", "version=7.4.17");
    EXPECT_EQ(CheckSimSetting("test"), 2);
  }
}

}  // namespace
}  // namespace fu::test
