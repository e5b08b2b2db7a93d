// FLASHUPGRADE_SIM: the simulated keyboards described from outside, what
// each key sets, and the keyboard each key makes on the bus.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "device/hid_access_hint.h"
#include "keyboard_transfer.h"
#include "platform/hid_open_failure.h"
#include "platform/little_endian.h"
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
      "return=0f2b:0076@100,3c51:2020@5000 old-version=yes refuse=block:40 garble=17 fail=30 vanish=300 "
      "interface=4 access=denied return-serial=SN-2 wrong-type=8 wrong-sequence=19 fail-write=20");
  ASSERT_EQ(keyboards.size(), 1u);
  const SimKeyboardConfig& k = keyboards[0];
  EXPECT_EQ(k.identity, (SimIdentity{0x3d18, 0x25e0, 4}));
  EXPECT_EQ(k.firmware[0], 7);
  EXPECT_EQ(k.firmware[1], 4);
  EXPECT_EQ(k.firmware[2], 16);
  EXPECT_EQ(k.modelCode, 16);
  EXPECT_EQ(k.factoryImage, 3044) << "model 16's package image";
  EXPECT_EQ(k.serial, "SN-1");
  EXPECT_EQ(k.serialAfterReprogram, "SN-2");
  EXPECT_TRUE(k.accessDenied);
  EXPECT_EQ(k.latencyMs, 2u);
  EXPECT_EQ(k.leaveDelayMs, 4000u);
  ASSERT_EQ(k.comeback.size(), 2u);
  EXPECT_EQ(k.comeback[0].afterMs, 100u);
  EXPECT_EQ(k.comeback[0].identity, (SimIdentity{0x0f2b, 0x0076, 4}));
  EXPECT_EQ(k.comeback[1].afterMs, 5000u);
  EXPECT_TRUE(k.comesBackWithOldVersion);
  EXPECT_FALSE(k.neverComesBack);
  EXPECT_EQ(k.vanishAtBlock, 300);
  ASSERT_EQ(k.faults.size(), 6u);
  EXPECT_EQ(k.faults[0].kind, SimFaultKind::Refuse);
  EXPECT_EQ(k.faults[0].command, 9);
  EXPECT_EQ(k.faults[0].block, 40);
  EXPECT_EQ(k.faults[1].kind, SimFaultKind::BadCheckValue);
  EXPECT_EQ(k.faults[1].command, 17);
  EXPECT_EQ(k.faults[2].kind, SimFaultKind::ReadFailure);
  EXPECT_EQ(k.faults[2].command, 30);
  EXPECT_EQ(k.faults[3].kind, SimFaultKind::WrongReportType);
  EXPECT_EQ(k.faults[3].command, 8);
  EXPECT_EQ(k.faults[4].kind, SimFaultKind::WrongSequence);
  EXPECT_EQ(k.faults[4].command, 19);
  EXPECT_EQ(k.faults[5].kind, SimFaultKind::WriteFailure);
  EXPECT_EQ(k.faults[5].command, 20);
}

TEST(SimSetting, UnsetKeysKeepTheBuiltInKeyboardAndASecondKeyboardIsAnotherDevice) {
  const auto keyboards = Parse("return=never ; identity=3c51:2020 version=7.4.18 return=3d18:25e0");
  ASSERT_EQ(keyboards.size(), 2u);
  EXPECT_TRUE(keyboards[0].neverComesBack);
  EXPECT_EQ(keyboards[0].identity, (SimIdentity{0x3c51, 0x2020, 2}));
  EXPECT_EQ(keyboards[0].firmware[2], 17);
  EXPECT_EQ(keyboards[0].modelCode, 5);
  EXPECT_EQ(keyboards[0].factoryImage, 3037);
  EXPECT_FALSE(keyboards[0].accessDenied);
  EXPECT_FALSE(keyboards[0].serialAfterReprogram.has_value());
  EXPECT_FALSE(keyboards[0].serialUnreadableAfterReprogram);
  EXPECT_EQ(keyboards[1].firmware[2], 18);
  ASSERT_EQ(keyboards[1].comeback.size(), 1u);
  EXPECT_EQ(keyboards[1].comeback[0].afterMs, 3000u) << "the default time after leaving";
  EXPECT_NE(keyboards[0].instance, keyboards[1].instance);
  EXPECT_NE(keyboards[0].serial, keyboards[1].serial);
}

// The keys of a user's situation beyond the keyboard's identity and
// firmware: each setting, and what the parsed keyboards hold.
TEST(SimSetting, EachKeyHoldsWhatItSays) {
  using Keyboards = std::vector<SimKeyboardConfig>;
  const auto fault = [](const SimKeyboardConfig& k, std::size_t i) {
    return i < k.faults.size() ? k.faults[i] : SimFault{.kind = SimFaultKind::Refuse, .command = -99};
  };
  const struct {
    const char* text;
    std::function<void(const Keyboards&)> check;
  } kCases[] = {
      {"access=denied", [](const Keyboards& k) { EXPECT_TRUE(k[0].accessDenied); }},
      {"access=granted", [](const Keyboards& k) { EXPECT_FALSE(k[0].accessDenied); }},
      {"return-serial=BK20-RETURNED",
       [](const Keyboards& k) {
         EXPECT_EQ(k[0].serialAfterReprogram, "BK20-RETURNED");
         EXPECT_FALSE(k[0].serialUnreadableAfterReprogram);
         EXPECT_EQ(k[0].serial, "BK20-7F3A91C2-0042-5D8E6B10FA37") << "its serial until then";
       }},
      {"return-serial=none",
       [](const Keyboards& k) {
         EXPECT_TRUE(k[0].serialUnreadableAfterReprogram);
         EXPECT_FALSE(k[0].serialAfterReprogram.has_value());
       }},
      {"wrong-type=17",
       [&](const Keyboards& k) {
         ASSERT_EQ(k[0].faults.size(), 1u);
         EXPECT_EQ(fault(k[0], 0).kind, SimFaultKind::WrongReportType);
         EXPECT_EQ(fault(k[0], 0).command, 17);
         EXPECT_EQ(fault(k[0], 0).phase, SimPhase::Any);
         EXPECT_EQ(fault(k[0], 0).times, kSimForever);
         EXPECT_EQ(fault(k[0], 0).reportType, 0x7e) << "neither 20 nor 21 nor an idle keyboard's 0";
       }},
      {"wrong-type=block:5",
       [&](const Keyboards& k) {
         ASSERT_EQ(k[0].faults.size(), 1u);
         EXPECT_EQ(fault(k[0], 0).command, 9);
         EXPECT_EQ(fault(k[0], 0).block, 5);
       }},
      {"wrong-sequence=8 wrong-sequence=block:0",
       [&](const Keyboards& k) {
         ASSERT_EQ(k[0].faults.size(), 2u);
         EXPECT_EQ(fault(k[0], 0).kind, SimFaultKind::WrongSequence);
         EXPECT_EQ(fault(k[0], 0).command, 8);
         EXPECT_EQ(fault(k[0], 0).block, -1);
         EXPECT_EQ(fault(k[0], 1).kind, SimFaultKind::WrongSequence);
         EXPECT_EQ(fault(k[0], 1).command, 9);
         EXPECT_EQ(fault(k[0], 1).block, 0);
       }},
      {"fail-write=20 fail-write=block:7 fail-write=30",
       [&](const Keyboards& k) {
         ASSERT_EQ(k[0].faults.size(), 3u);
         for (std::size_t i = 0; i < 3; ++i) {
           EXPECT_EQ(fault(k[0], i).kind, SimFaultKind::WriteFailure);
           EXPECT_EQ(fault(k[0], i).error, static_cast<DWORD>(ERROR_GEN_FAILURE));
         }
         EXPECT_EQ(fault(k[0], 0).command, 20) << "the final acknowledgement";
         EXPECT_EQ(fault(k[0], 1).command, 9);
         EXPECT_EQ(fault(k[0], 1).block, 7);
         EXPECT_EQ(fault(k[0], 2).command, 30);
       }},
      {"interface=0",
       [](const Keyboards& k) {
         EXPECT_EQ(k[0].identity, (SimIdentity{0x3c51, 0x2020, 0}));
         EXPECT_TRUE(k[0].comeback.empty()) << "it comes back as itself, interface 0 too";
       }},
      // The interface holds for the identities it comes back as, whichever
      // key comes first.
      {"return=0f2b:0076@100,3d18:25e0 interface=15",
       [](const Keyboards& k) {
         ASSERT_EQ(k[0].comeback.size(), 2u);
         EXPECT_EQ(k[0].comeback[0].identity, (SimIdentity{0x0f2b, 0x0076, 15}));
         EXPECT_EQ(k[0].comeback[1].identity, (SimIdentity{0x3d18, 0x25e0, 15}));
         EXPECT_EQ(k[0].identity.interfaceNumber, 15);
       }},
      {"interface=1 identity=3d18:25e0",
       [](const Keyboards& k) { EXPECT_EQ(k[0].identity, (SimIdentity{0x3d18, 0x25e0, 1})); }},
      // Each keyboard of two is its own.
      {"interface=3 return-serial=none; access=denied return-serial=OTHER",
       [](const Keyboards& k) {
         ASSERT_EQ(k.size(), 2u);
         EXPECT_EQ(k[0].identity.interfaceNumber, 3);
         EXPECT_FALSE(k[0].accessDenied);
         EXPECT_TRUE(k[0].serialUnreadableAfterReprogram);
         EXPECT_EQ(k[1].identity.interfaceNumber, 2);
         EXPECT_TRUE(k[1].accessDenied);
         EXPECT_EQ(k[1].serialAfterReprogram, "OTHER");
         EXPECT_FALSE(k[1].serialUnreadableAfterReprogram);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const Keyboards keyboards = Parse(c.text);
    ASSERT_FALSE(keyboards.empty());
    c.check(keyboards);
  }
}

TEST(SimSetting, BadValuesAreRefusedWithAReason) {
  const std::string tooLong = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456";  // 33 characters
  const std::string kFault = " needs a command (8, 9, 17, 19, 30) or block:K";
  const std::string kBlock = "=block:K needs a block number from 0 to 65535";
  const struct {
    std::string text;
    std::string error;
  } kCases[] = {
      {"identity=3d18", "keyboard 1: identity must be vendor:product in hexadecimal, like 3d18:25e0"},
      {"identity=3d18:25e0x", "keyboard 1: identity must be vendor:product in hexadecimal, like 3d18:25e0"},
      {"identity=zz18:25e0", "keyboard 1: identity must be vendor:product in hexadecimal, like 3d18:25e0"},
      {"version=7.4", "keyboard 1: version must be major.minor.patch, each 0 to 255"},
      {"version=7.4.256", "keyboard 1: version must be major.minor.patch, each 0 to 255"},
      {"version=7.4.-1", "keyboard 1: version must be major.minor.patch, each 0 to 255"},
      {"model=300", "keyboard 1: model must be a number from 0 to 255"},
      {"serial=", "keyboard 1: serial must be 1 to 32 characters"},
      {"serial=" + tooLong, "keyboard 1: serial must be 1 to 32 characters"},
      {"serial=A\tB", "keyboard 1: serial must be printable ASCII without blanks"},
      {"latency=fast", "keyboard 1: latency must be milliseconds from 0 to 3600000"},
      {"leave-delay=-5", "keyboard 1: leave-delay must be milliseconds from 0 to 3600000"},
      {"return=sometime", "keyboard 1: return must be never, or identities like 3c51:2020@3000 separated by ','"},
      {"return=3c51:2020@x", "keyboard 1: return must be never, or identities like 3c51:2020@3000 separated by ','"},
      {"return=3c51:2020@500,3d18:25e0@100", "keyboard 1: return: the times after leaving must not go backwards"},
      {"old-version=maybe", "keyboard 1: old-version must be yes or no"},
      {"refuse=18", "keyboard 1: refuse" + kFault},
      {"garble=block:", "keyboard 1: garble" + kBlock},
      {"fail=block:70000", "keyboard 1: fail" + kBlock},
      {"fail=20", "keyboard 1: fail" + kFault},
      {"vanish=70000", "keyboard 1: vanish must be a block number from 0 to 65535"},
      {"colour=red", "keyboard 1: unknown key \"colour\""},
      {"model=5 model=6", "keyboard 1: model is given twice"},
      {"model", "keyboard 1: \"model\" is not key=value"},
      {"=5", "keyboard 1: \"=5\" is not key=value"},
      {"a=1;b=2;c=3", "at most two keyboards (one ';')"},
      {"model=5;", "keyboard 2 is described by nothing"},
      {"access=yes", "keyboard 1: access must be denied or granted"},
      {"access=", "keyboard 1: access must be denied or granted"},
      {"access=denied access=denied", "keyboard 1: access is given twice"},
      {"return-serial=", "keyboard 1: return-serial must be 1 to 32 characters, or none"},
      {"return-serial=" + tooLong, "keyboard 1: return-serial must be 1 to 32 characters, or none"},
      {"return-serial=A\tB", "keyboard 1: return-serial must be printable ASCII without blanks, or none"},
      {"return-serial=A return-serial=none", "keyboard 1: return-serial is given twice"},
      {"wrong-type=20", "keyboard 1: wrong-type" + kFault},
      {"wrong-type=block:x", "keyboard 1: wrong-type" + kBlock},
      {"wrong-sequence=31", "keyboard 1: wrong-sequence" + kFault},
      {"wrong-sequence=", "keyboard 1: wrong-sequence" + kFault},
      {"fail-write=21",
       "keyboard 1: fail-write needs a command (8, 9, 17, 19, 30), 20 (the final acknowledgement) or block:K"},
      {"fail-write=block:-1", "keyboard 1: fail-write" + kBlock},
      {"interface=16", "keyboard 1: interface must be a number from 0 to 15"},
      {"interface=-1", "keyboard 1: interface must be a number from 0 to 15"},
      {"interface=two", "keyboard 1: interface must be a number from 0 to 15"},
      {"interface=", "keyboard 1: interface must be a number from 0 to 15"},
      {"interface=2 interface=2", "keyboard 1: interface is given twice"},
      {"access=denied; interface=99", "keyboard 2: interface must be a number from 0 to 15"},
  };
  for (const auto& c : kCases) {
    std::vector<SimKeyboardConfig> keyboards;
    std::string error;
    EXPECT_FALSE(ParseSimSetting(c.text, &keyboards, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_TRUE(keyboards.empty()) << c.text;
  }
}

TEST(SimSetting, ProgramsStopOnABadSettingWithExitCode2) {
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
    testenv::ScopedEnv sim("FLASHUPGRADE_SIM", "access=maybe");
    EXPECT_EQ(CheckSimSetting("test"), 2);
  }
  {
    // Without the simulated bus the setting would silently describe nothing.
    testenv::ScopedEnv real("FLASHUPGRADE_HID", nullptr);
    testenv::ScopedEnv sim("FLASHUPGRADE_SIM", "version=7.4.17");
    EXPECT_EQ(CheckSimSetting("test"), 2);
  }
}

// --- The keyboard a key makes, on the bus --------------------------------------------

class SimSettingOnTheBus : public KeyboardTransferTest {
 protected:
  // The one keyboard `text` describes, on the test's bus.
  std::shared_ptr<SimKeyboard> AddDescribed(const std::string& text) {
    const std::vector<SimKeyboardConfig> keyboards = Parse(text);
    EXPECT_EQ(keyboards.size(), 1u) << text;
    return keyboards.empty() ? nullptr : AddKeyboard(keyboards[0]);
  }

  // Reads the serial over the open link; "" with readStatus set when the
  // exchange fails.
  std::string ReadSerial() {
    BYTE scratch[kPayloadLength] = {};
    if (DeviceTransaction(&link, CMD_READ_SERIAL, scratch, kPayloadLength) != 0) return {};
    return std::string(reinterpret_cast<const char*>(link.replyReport + 4));
  }

  // Upgrades the keyboard with a sound image, waits until it is back under
  // its own identity, then opens and unlocks it again.
  void ReprogramAndReopen(const std::shared_ptr<SimKeyboard>& keyboard) {
    const std::string path = keyboard->Path();
    const std::vector<BYTE> image = MakeImage(keyboard->Flash());
    ASSERT_EQ(Transfer(image, 0x1000, 57, ComputeCheckValue(image.data(), image.size())), -1);
    clock.Advance(3000);
    bus.Update();
    ASSERT_EQ(keyboard->Stats().reprograms, 1);
    ASSERT_EQ(keyboard->Path(), path);
    ASSERT_TRUE(OpenLink(path));
    ASSERT_EQ(Unlock(), 0u);
  }
};

// access=denied: the node of a hidraw device the udev rule has not reached.
// The keyboard is listed and its attributes read; opening it to talk fails,
// and the programs' words name the node as simulated, with the rule's fix.
TEST_F(SimSettingOnTheBus, AccessDeniedRefusesEveryOpenThatWouldTalkToIt) {
  auto keyboard = AddDescribed("access=denied");
  const std::string path = keyboard->Path();

  HidDeviceInfo query;
  ASSERT_TRUE(OpenHidDevice(path.c_str(), false, false, false, false, &query)) << "a query-only open, as sysfs";
  EXPECT_EQ(query.attributes.VendorID, 0x3c51);
  CloseHidDevice(&query);

  for (const bool exclusive : {false, true}) {
    HidDeviceInfo record;
    EXPECT_FALSE(OpenHidDevice(path.c_str(), true, true, true, exclusive, &record));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  EXPECT_FALSE(OpenLink(path));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(keyboard->Stats().framesReceived, 0);

  EXPECT_EQ(DescribeHidOpenFailure(path),
            "simulated node " + path + ": permission denied, as a hidraw node no udev rule has given this user");
  EXPECT_TRUE(HidOpenFailedOnSimulatedNode(path));
  const std::string line = HidAccessHint(path.c_str(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(line.rfind("flash-upgrade: the keyboard is connected but this user may not open it (simulated node " +
                           path + ": permission denied",
                       0),
            0u)
      << line;
  EXPECT_NE(line.find(kUdevRuleName), std::string::npos) << line;
  EXPECT_NE(line.find("then unplug and re-plug the keyboard.\n"), std::string::npos) << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";

  // The window program's line on standard error is that line.
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(ReportHidOpenFailure(path.c_str(), ERROR_ACCESS_DENIED, out));
  std::rewind(out);
  std::string written(4096, '\0');
  written.resize(std::fread(written.data(), 1, written.size(), out));
  std::fclose(out);
  EXPECT_EQ(written, line);

  // The words are those of the last failed open of that node only.
  const std::string other = MakeHidInterfacePath(0x3c51, 0x2020, 2, "9&0&0&0009");
  EXPECT_FALSE(HidOpenFailedOnSimulatedNode(other));
#ifdef _WIN32
  EXPECT_EQ(HidAccessHint(other.c_str(), ERROR_ACCESS_DENIED), "") << "a machine's node: Windows grants access";
#endif
  bus.SetOpenFault(keyboard, 0);
  ASSERT_TRUE(OpenLink(path));
  EXPECT_EQ(DescribeHidOpenFailure(path), "");
  EXPECT_FALSE(HidOpenFailedOnSimulatedNode(path));
}

TEST_F(SimSettingOnTheBus, AccessGrantedOpens) {
  auto keyboard = AddDescribed("access=granted");
  ASSERT_TRUE(OpenLink(keyboard->Path()));
  EXPECT_EQ(Unlock(), 0u);
}

// return-serial: the serial it tells once reprogrammed, or none at all.
TEST_F(SimSettingOnTheBus, ReturnSerialIsWhatItTellsOnceReprogrammed) {
  const struct {
    const char* text;
    const char* after;  // "": command 30 refused
  } kCases[] = {
      {"return-serial=BK20-RETURNED", "BK20-RETURNED"},
      {"return-serial=none", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto keyboard = AddDescribed(c.text);
    OpenAndUnlock(keyboard);
    EXPECT_EQ(ReadSerial(), "BK20-7F3A91C2-0042-5D8E6B10FA37") << "its own serial until then";
    ReprogramAndReopen(keyboard);
    EXPECT_EQ(ReadSerial(), c.after);
    if (c.after[0] == '\0') {
      EXPECT_EQ(link.readStatus, LINK_DEVICE_REFUSED);
      EXPECT_EQ(ReadUint16Le(link.replyReport + 4), kSimStatusUnknownCommand);
    }
    BYTE scratch[kPayloadLength] = {};
    EXPECT_EQ(DeviceTransaction(&link, CMD_GET_INFO, scratch, kPayloadLength), 0u) << "it answers otherwise";
    EXPECT_EQ(link.replyReport[6], 18);
    CloseHidDevice(&link);
    bus.RemoveKeyboard(keyboard);
  }
}

// wrong-type, wrong-sequence, fail-write: the exchange they name fails the
// way the host sees that fault; the exchanges before it go through.
TEST_F(SimSettingOnTheBus, FaultKeysHitTheExchangeTheyName) {
  enum class Exchange { Unlock, GetInfo, Transfer };
  const struct {
    const char* text;
    Exchange exchange;
    int failedBlock;  // Transfer: the block whose exchange fails
    DWORD readStatus;
    DWORD writeStatus;
  } kCases[] = {
      {"wrong-type=19", Exchange::Unlock, 0, LINK_UNEXPECTED_REPORT, LINK_OK},
      {"wrong-type=17", Exchange::GetInfo, 0, LINK_UNEXPECTED_REPORT, LINK_OK},
      {"wrong-type=block:3", Exchange::Transfer, 3, LINK_UNEXPECTED_REPORT, LINK_OK},
      {"wrong-sequence=19", Exchange::Unlock, 0, LINK_SEQUENCE_MISMATCH, LINK_OK},
      {"wrong-sequence=block:2", Exchange::Transfer, 2, LINK_SEQUENCE_MISMATCH, LINK_OK},
      {"fail-write=19", Exchange::Unlock, 0, LINK_OK, LINK_COMMAND_WRITE_FAILED},
      {"fail-write=20", Exchange::GetInfo, 0, LINK_OK, LINK_FINAL_ACK_WRITE_FAILED},
      {"fail-write=block:4", Exchange::Transfer, 4, LINK_OK, LINK_COMMAND_WRITE_FAILED},
      {"fail-write=8", Exchange::Transfer, -2, LINK_OK, LINK_COMMAND_WRITE_FAILED},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto keyboard = AddDescribed(c.text);
    ASSERT_TRUE(OpenLink(keyboard->Path()));
    if (c.exchange == Exchange::Unlock) {
      EXPECT_NE(Unlock(), 0u);
    } else {
      ASSERT_EQ(Unlock(), 0u);
      if (c.exchange == Exchange::GetInfo) {
        EXPECT_NE(GetInfo(), 0u);
        EXPECT_EQ(keyboard->Stats().finalAcks, 0);
      } else {
        const std::vector<BYTE> image = MakeImage(keyboard->Flash());
        EXPECT_EQ(Transfer(image, 0x1000, 57, ComputeCheckValue(image.data(), image.size())), c.failedBlock);
        EXPECT_EQ(keyboard->Stats().blocksAccepted, std::max(c.failedBlock, 0) + (c.writeStatus == LINK_OK))
            << "a reply fault hits a block the keyboard took; a write fault one it never saw";
      }
    }
    EXPECT_EQ(link.readStatus, c.readStatus);
    EXPECT_EQ(link.writeStatus, c.writeStatus);
    EXPECT_EQ(link.exchangeComplete == 1, c.writeStatus == LINK_FINAL_ACK_WRITE_FAILED)
        << "only the final acknowledgement comes after a completed exchange";
    CloseHidDevice(&link);
    bus.RemoveKeyboard(keyboard);
  }
}

// interface=N: a keyboard whose HID interface is not 2 is on the bus, and
// is not the interface 2 the programs look for.
TEST_F(SimSettingOnTheBus, InterfaceOtherThan2IsNotTheKeyboardsInterface) {
  auto keyboard = AddDescribed("interface=1");
  EXPECT_NE(keyboard->Path().find("vid_3c51&pid_2020&mi_01#"), std::string::npos) << keyboard->Path();
  ASSERT_TRUE(OpenLink(keyboard->Path())) << "it is there and answers";
  EXPECT_EQ(Unlock(), 0u);
  CloseHidDevice(&link);

  HidDeviceInfo* list = nullptr;
  DWORD count = 0;
  EXPECT_TRUE(EnumerateHidDevices(&list, &count, 0x3c51, 0x2020, 1));
  CloseHidDeviceList(list, count);
  FreeHidDeviceList(list);
  list = nullptr;
  EXPECT_FALSE(EnumerateHidDevices(&list, &count, 0x3c51, 0x2020, 2));
  CloseHidDeviceList(list, count);
  FreeHidDeviceList(list);
}

}  // namespace
}  // namespace fu::test
