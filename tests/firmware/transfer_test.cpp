// TransferFirmware against the simulated keyboard, with the wire recorded.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_commands.h"
#include "device/device_transaction.h"
#include "device/hid_device.h"
#include "firmware/image.h"
#include "firmware/standin_guard.h"
#include "platform/debug.h"
#include "firmware/transfer.h"
#include "platform/clock.h"
#include "platform/hid_backend.h"
#include "platform/resources.h"
#include "platform/ui_host.h"
#include "platform/user.h"
#include "recording_backend.h"
#include "resource_text.h"
#include "sim/sim_bus.h"

namespace {
// The tray test makes a window; windows here live on the headless presenter.
struct HeadlessEnvironment : testing::Environment {
  // A fatal failure here makes gtest skip the tests, so none of them tries to make a window
  // without the presenter.
  void SetUp() override { ASSERT_TRUE(fu::UseHeadlessPresenter()); }
};
// gtest takes ownership of the environment and deletes it, so nothing here may. The initializer
// registers it before main starts the tests.
const auto* const kEnv = testing::AddGlobalTestEnvironment(new HeadlessEnvironment);
}  // namespace

namespace fu {
namespace {

using Frame = std::array<BYTE, kReportLength>;

using test::RecordingBackend;

// The main window's side of the transfer.
class FakeHost final : public FirmwareHost {
 public:
  BYTE ModelCode() const override { return model; }
  FirmwareVersion PreviousVersion() const override { return previous; }
  // ExpectedImage passes the same 7.4.18 to FinishImage. The two must change together, or the
  // expected trailer and check values no longer match what is sent.
  FirmwareVersion PackageVersion() const override { return {7, 4, 18}; }
  CommandScratchSpan CommandScratch() override { return CommandScratchSpan(scratch); }
  DeviceLink* KeyboardLink() override { return keyboardLink; }
  void UpdateWindow() override { events.push_back('U'); }

  BYTE model = 0;
  // Connect copies the model and this version into the simulated keyboard, so a test that needs
  // other values sets them before it connects.
  FirmwareVersion previous{7, 4, 17};
  DeviceLink* keyboardLink = nullptr;
  std::array<BYTE, kCommandScratchSize> scratch{};
  // FakeProgress appends to this same string, so it shows how window updates ('U') and progress
  // steps ('S') interleave, which two counters could not.
  std::string events;
};

class FakeProgress final : public ProgressTarget {
 public:
  explicit FakeProgress(std::string& events) : events_(events) {}
  void SetProgressRange(WORD lower, WORD upper) override {
    ++rangeCalls;
    this->lower = lower;
    this->upper = upper;
  }
  void StepProgress() override {
    ++steps;
    events_.push_back('S');
  }
  int rangeCalls = 0;
  // The lower bound starts at 0xFFFF so that a 0 found later proves that SetProgressRange was
  // called with it.
  WORD lower = 0xFFFF, upper = 0;
  int steps = 0;

 private:
  // Refers to the host's string and doesn't own it, so the host has to outlive this object.
  std::string& events_;
};

// The finished image the transfer builds for a resource and profile, with
// the given stamp.
std::unique_ptr<FirmwareImage> ExpectedImage(const ImageProfile& profile, BYTE stamp) {
  const std::string text = test::HexResourceText(profile.resourceId);
  auto image = std::make_unique<FirmwareImage>();
  // The stamp is a global that the transfer under test reads and advances. It is swapped in for
  // this one build and put back below, so that building an expected image doesn't shift the stamp
  // of the next Run.
  const BYTE saved = ImageStamp.exchange(stamp);
  const bool parsed = ParseIntelHex(text.data(), static_cast<DWORD>(text.size()), *image);
  FinishImage(*image, profile, {7, 4, 18}, parsed);
  ImageStamp = saved;
  return image;
}

// Reads a little-endian 16-bit field: bytes 0x7D 0x04 give 0x047D, which is 1149. In a recorded
// frame the payload starts at index 4, after the type and the sequence number.
WORD Le16(const Frame& f, int at) { return static_cast<WORD>(f[at] | f[at + 1] << 8); }

// Fixture with a simulated keyboard on a simulated bus, a recorder between it and the code under
// test, and a fake clock. A test sets up host_, calls Connect, then Run, and reads the results
// from the recorder, the progress target, the clock and the keyboard's statistics.
class Transfer : public testing::Test {
 protected:
  // The stamp outlives a single test, so each one starts again from a known value.
  void SetUp() override { ImageStamp = 0xA0; }

  void TearDown() override {
    // The link is closed while its backend is still installed. The backend pointer is then cleared
    // because recording_ is a member and is destroyed with the fixture.
    CloseHidDevice(&link_);
    SetHidBackend(nullptr);
  }

  // Puts a keyboard on the bus, opens and unlocks it as the detection does.
  void Connect(SimKeyboardConfig config) {
    // Overwrites whatever version and model the caller put into config, so the keyboard and the
    // host always agree when the link is opened.
    config.firmware[0] = host_.previous.major;
    config.firmware[1] = host_.previous.minor;
    config.firmware[2] = host_.previous.patch;
    config.modelCode = host_.model;
    keyboard_ = bus_.AddKeyboard(std::move(config));
    // Has to come before the open, so that the device handle is obtained through the recorder.
    SetHidBackend(&recording_);
    ASSERT_TRUE(OpenHidDevice(keyboard_->Path().c_str(), true, true, false, false, &link_));
    link_.isOpen = 1;
    // The unlock is the keyboard's first exchange. Tests that aim a fault at a numbered exchange
    // count from it.
    ASSERT_EQ(DeviceTransaction(&link_, CMD_UNLOCK, reinterpret_cast<const BYTE*>(UnlockCode), kUnlockCodeLength),
              0u);
    host_.keyboardLink = &link_;
    // From here on the records hold the transfer alone: the unlock's frames, statistics and pauses
    // are dropped, which lets tests expect exact counts, including zero.
    recording_.Clear();
    keyboard_->ResetStats();
    clock_.ClearPauses();
  }

  bool Run() { return TransferFirmware(&host_, &link_, &progress_); }

  // The order of these members matters. useClock_ refers to clock_, recording_ to bus_ and
  // progress_ to host_.events, and each has to be constructed after, and destroyed before, what it
  // refers to.
  FakeClock clock_;
  ScopedClock useClock_{clock_};
  SimHidBus bus_;
  RecordingBackend recording_{bus_};
  std::shared_ptr<SimKeyboard> keyboard_;
  DeviceLink link_;
  FakeHost host_;
  FakeProgress progress_{host_.events};
};

// One kind of image and how it splits into blocks. The block count is the bytes from start to the
// end of the image divided by the block size, rounded up, and lastBlockBytes is what remains for
// the last block.
struct Shape {
  const char* name;
  BYTE model;
  FirmwareVersion previous;
  DWORD imageSize;
  WORD start;
  int blocks;
  int lastBlockBytes;
};

class TransferShape : public Transfer, public testing::WithParamInterface<Shape> {};

TEST_P(TransferShape, ReachesTheKeyboardWhichComesBackWithTheNewVersion) {
  const Shape& shape = GetParam();
  host_.model = shape.model;
  host_.previous = shape.previous;
  const ImageProfile profile = SelectImageProfile(shape.model, shape.previous, 0x2020);
  ASSERT_EQ(profile.imageSize, shape.imageSize);
  ASSERT_EQ(profile.startOffset, shape.start);
  const auto expected = ExpectedImage(profile, 0xA0);

  SimKeyboardConfig config;
  // What the keyboard holds below the start offset is its boot loader,
  // which the whole-image check value covers too.
  config.flash.assign(expected->begin(), expected->begin() + shape.start);
  Connect(std::move(config));

  ASSERT_TRUE(Run());

  EXPECT_EQ(progress_.rangeCalls, 1);
  EXPECT_EQ(progress_.lower, 0);
  EXPECT_EQ(progress_.upper, shape.blocks);
  EXPECT_EQ(progress_.steps, shape.blocks);
  std::string alternating;
  // One update and one step for each block, with the update first.
  for (int i = 0; i < shape.blocks; ++i) alternating += "US";
  EXPECT_EQ(host_.events, alternating);

  // On the wire: the header once, then each block once, in order.
  ASSERT_EQ(recording_.Commands(CMD_TRANSFER_BEGIN).size(), 1u);
  const std::vector<Frame> blocks = recording_.Commands(CMD_TRANSFER_BLOCK);
  ASSERT_EQ(blocks.size(), static_cast<std::size_t>(shape.blocks));
  for (int k = 0; k < shape.blocks; ++k) ASSERT_EQ(Le16(blocks[k], 4), k);
  const Frame& last = blocks.back();
  EXPECT_EQ(std::memcmp(&last[6], expected->data() + shape.imageSize - shape.lastBlockBytes,
                        shape.lastBlockBytes), 0);
  // The unused rest of the last block is zero. The loop stops before index 63, where the frame's
  // own check value begins.
  for (int i = 6 + shape.lastBlockBytes; i < 63; ++i) EXPECT_EQ(last[i], 0) << i;

  // The pauses: the header's exchange, 2000 ms, then each block's.
  const std::vector<std::uint32_t> pauses = clock_.Pauses();
  // Two pauses for the header's exchange, the long one, and two for each block: 256 blocks give 3
  // + 512 = 515.
  ASSERT_EQ(pauses.size(), 3u + 2u * shape.blocks);
  EXPECT_EQ(pauses[2], 2000u);
  // An exchange pauses 5 ms, then 2 ms. The first block's pair sits at indices 3 and 4, so odd
  // indices hold the 5s.
  for (std::size_t i = 3; i < pauses.size(); ++i) ASSERT_EQ(pauses[i], i % 2 ? 5u : 2u) << i;

  // The keyboard found the image sound, reprograms and comes back. The
  // exchanges kept their numbering and every final acknowledgement had a
  // response to go with.
  const SimKeyboardStats stats = keyboard_->Stats();
  EXPECT_EQ(stats.lastTransfer, SimTransferOutcome::Sound);
  EXPECT_EQ(stats.blocksAccepted, shape.blocks);
  EXPECT_EQ(stats.outOfOrderSequences, 0);
  EXPECT_EQ(stats.unexpectedFinalAcks, 0);
  // The keyboard restarts on fake time, so the clock is moved first and the bus then updated to
  // let the keyboard act on it.
  clock_.Advance(10000);
  bus_.Update();
  EXPECT_TRUE(keyboard_->IsAttached());
  BYTE version[3] = {};
  keyboard_->Firmware(version);
  EXPECT_EQ(version[0], 7);
  EXPECT_EQ(version[1], 4);
  EXPECT_EQ(version[2], 18);
  const std::vector<std::uint8_t> flash = keyboard_->Flash();
  // Guards the comparison below, which would read past the end of a shorter flash.
  ASSERT_GE(flash.size(), shape.imageSize);
  EXPECT_TRUE(std::equal(expected->begin(), expected->begin() + shape.imageSize, flash.begin()));
}

// With 57-byte blocks, 0x8000 bytes are 574 full blocks and 50 bytes, 0x7000 bytes are 503 and 1,
// and 0x10000 bytes are 1149 and 43. The 8K image goes in 32-byte blocks instead: 256 * 32 =
// 0x2000, so its last block is full.
INSTANTIATE_TEST_SUITE_P(FourShapes, TransferShape,
                         testing::Values(Shape{"Image8K", 10, {7, 4, 17}, 0x2000, 0, 256, 32},
                                         Shape{"Image32KFrom0", 5, {4, 0, 197}, 0x8000, 0, 575, 50},
                                         Shape{"Image32KFrom0x1000", 5, {7, 4, 17}, 0x8000, 0x1000, 504, 1},
                                         Shape{"Image64K", 16, {7, 4, 17}, 0x10000, 0, 1150, 43}),
                         [](const testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

TEST_F(Transfer, HeaderAndLastBlockOfA64KImage) {
  host_.model = 16;
  Connect({});
  ASSERT_TRUE(Run());
  const auto expected = ExpectedImage(SelectImageProfile(16, host_.previous, 0), 0xA0);
  const std::vector<Frame> headers = recording_.Commands(CMD_TRANSFER_BEGIN);
  ASSERT_EQ(headers.size(), 1u);
  const Frame& h = headers[0];
  // Bytes 1 and 2 are the size, where 0x10000 doesn't fit into 16 bits and reads 0x0000. Bytes 3
  // and 4 are the block count, 0x047E = 1150, and byte 7 is the block size, 0x39 = 57.
  const BYTE fixed[] = {0x01, 0x00, 0x00, 0x7E, 0x04, 0x00, 0x00, 0x39};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(h[4 + i], fixed[i]) << "header byte " << i;
  EXPECT_EQ(Le16(h, 12), ComputeCheckValue(expected->data(), 0x10000));
  for (int i = 10; i < 59; ++i) EXPECT_EQ(h[4 + i], 0) << "header byte " << i;
  // The trailer: stamp, size 0x0000, check value of 0 .. 0xFFF9, version.
  EXPECT_EQ((*expected)[0xFFF0], 0xA0);
  EXPECT_EQ((*expected)[0xFFF9], 0x00);
  EXPECT_EQ((*expected)[0xFFFA], 0x00);
  // The length 0xFFFA ends the sum at 0xFFF9, so the stored check value doesn't cover itself or
  // the version behind it. The header's value covers all 0x10000 bytes, these included.
  EXPECT_EQ((*expected)[0xFFFB] | (*expected)[0xFFFC] << 8, ComputeCheckValue(expected->data(), 0xFFFA));

  const Frame last = recording_.Commands(CMD_TRANSFER_BLOCK).back();
  EXPECT_EQ(Le16(last, 4), 1149);
  // Block 1149 starts at 1149 * 57 = 65493 (0xFFD5), which leaves 43 bytes up to 0xFFFF.
  EXPECT_EQ(std::memcmp(&last[6], expected->data() + 1149 * 57, 43), 0);
  EXPECT_EQ(last[6 + 42], 18);  // the last byte of the image: the version's build
}

TEST_F(Transfer, BlocksFromStartOffset0x1000) {
  host_.model = 5;
  host_.previous = {7, 4, 17};
  const auto expected = ExpectedImage(SelectImageProfile(5, host_.previous, 0), 0xA0);
  SimKeyboardConfig config;
  config.flash.assign(expected->begin(), expected->begin() + 0x1000);
  Connect(std::move(config));
  ASSERT_TRUE(Run());
  const Frame header = recording_.Commands(CMD_TRANSFER_BEGIN).at(0);
  EXPECT_EQ(Le16(header, 5), 0x7000);   // 28,672 bytes
  EXPECT_EQ(Le16(header, 7), 504);
  EXPECT_EQ(header[11], 57);
  const std::vector<Frame> blocks = recording_.Commands(CMD_TRANSFER_BLOCK);
  ASSERT_EQ(blocks.size(), 504u);
  EXPECT_EQ(Le16(blocks[0], 4), 0);
  EXPECT_EQ(std::memcmp(&blocks[0][6], expected->data() + 0x1000, 57), 0);  // 0x1000..0x1038
  EXPECT_EQ(Le16(blocks[503], 4), 503);
  // 0x1000 + 503 * 57 = 0x7FFF, so the last block carries just the image's final byte, the last
  // part of the version.
  EXPECT_EQ(blocks[503][6], (*expected)[0x7FFF]);
  EXPECT_EQ(blocks[503][6], 18);
  for (int i = 7; i < 63; ++i) EXPECT_EQ(blocks[503][i], 0) << i;
}

TEST_F(Transfer, RefusedHeaderSendsNoBlock) {
  host_.model = 10;
  SimKeyboardConfig config;
  config.faults.push_back({.kind = SimFaultKind::Refuse, .command = CMD_TRANSFER_BEGIN, .status = 5});
  Connect(std::move(config));
  EXPECT_FALSE(Run());
  // The range is set before the header goes out, so it is there even though the keyboard refuses.
  EXPECT_EQ(progress_.rangeCalls, 1);
  EXPECT_EQ(progress_.upper, 256);
  EXPECT_EQ(progress_.steps, 0);
  // Not an exact count, because a refused command may be sent more than once.
  EXPECT_FALSE(recording_.Commands(CMD_TRANSFER_BEGIN).empty());
  EXPECT_TRUE(recording_.Commands(CMD_TRANSFER_BLOCK).empty());
  // The long pause belongs to an accepted header, so a refused one must not cost it.
  for (std::uint32_t pause : clock_.Pauses()) EXPECT_NE(pause, 2000u);
}

TEST_F(Transfer, FailedBlockEndsTheTransfer) {
  host_.model = 5;
  host_.previous = {4, 0, 197};  // 575 blocks from offset 0
  SimKeyboardConfig config;
  // Exchange 1 was the unlock, 2 the header: block 100 is exchange 103.
  config.faults.push_back({.kind = SimFaultKind::Refuse, .command = CMD_TRANSFER_BLOCK, .exchange = 103,
                           .status = 6});
  Connect(std::move(config));
  EXPECT_FALSE(Run());
  EXPECT_EQ(progress_.upper, 575);
  // Blocks 0 to 99 each made a step, and the refused block 100 made none.
  EXPECT_EQ(progress_.steps, 100);
  const std::vector<Frame> blocks = recording_.Commands(CMD_TRANSFER_BLOCK);
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(Le16(blocks.back(), 4), 100);  // nothing after the failed block
  EXPECT_EQ(keyboard_->Stats().blocksAccepted, 100);
}

TEST_F(Transfer, NoImageSendsNothing) {
  struct {
    const char* name;
    BYTE model;
    WORD productId;
  } const cases[] = {
      {"model 3: resource 3031 not in the package", 3, 0x2020},
      {"model 0: resource 3011 not in the package", 0, 0x2020},
      {"model 4 with a product id of no image", 4, 0x2020},
      {"unknown model", 1, 0x2020},
  };
  host_.model = 5;
  Connect({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.model = c.model;
    // The product id is changed in the open link's attributes, so one connection serves all the
    // cases.
    link_.attributes.ProductID = c.productId;
    EXPECT_FALSE(Run());
    EXPECT_EQ(recording_.CommandCount(), 0u);
    EXPECT_EQ(progress_.rangeCalls, 0);
  }
  // The stamp moves only when an image was parsed.
  EXPECT_EQ(ImageStamp.load(), 0xA0);
}

// Model 10 has an image and the link is open, so each refusal here comes from the one argument
// that is wrong.
TEST_F(Transfer, OnlyTheKeyboardLinkAndOnlyWithAProgressTarget) {
  host_.model = 10;
  Connect({});
  DeviceLink other;
  EXPECT_FALSE(TransferFirmware(&host_, &other, &progress_));
  EXPECT_FALSE(TransferFirmware(&host_, nullptr, &progress_));
  EXPECT_FALSE(TransferFirmware(&host_, &link_, nullptr));
  EXPECT_FALSE(TransferFirmware(nullptr, &link_, &progress_));
  EXPECT_EQ(recording_.CommandCount(), 0u);
  EXPECT_EQ(progress_.rangeCalls, 0);
}

TEST_F(Transfer, MalformedImageIsNeverSent) {
  // Three bytes at 0x0030. The record's bytes add up to 0xE2, and the checksum 0x1E brings the sum
  // to 0x100, which is 0 in a byte.
  const std::string good = ":0300300002337A1E\r\n";
  const std::string end = ":00000001FF\r\n";
  // Apart from the random bytes and the empty text, each case spoils one thing in otherwise
  // well-formed text. The random bytes are given with their length because they contain a zero
  // byte. The empty resource stays last: it may or may not move the stamp, so no stamp could be
  // predicted after it.
  struct {
    const char* name;
    std::string text;
    bool checkStamp;
  } const cases[] = {
      {"random bytes", std::string("\x17\xe3\x00\x8a:\xff\x13\r\n\xd0", 10), true},
      {"no end record", good, true},
      {"wrong record checksum", ":0300300002337A1F\r\n" + end, true},
      {"non-hex digits", ":03003000023X7A1E\r\n" + end, true},
      {"lone LF", ":0300300002337A1E\n:0300300002337A1E\r\n" + end, true},
      {"lone CR", ":0300300002337A1E\r:0100000011EE\r\n" + end, true},
      {"huge count", ":FF0030000233\r\n" + end, true},
      {"line too long", ":00000000" + std::string(2000, '0') + "\r\n" + end, true},
      {"empty resource", "", false},
  };
  host_.model = 10;
  Connect({});
  BYTE stamp = 0xA0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the image resource of model 10 until the end of this iteration.
    ScopedResourceOverride replace(u"HEX", 3032, c.text.data(), c.text.size());
    EXPECT_FALSE(Run());
    EXPECT_EQ(recording_.CommandCount(), 0u);
    EXPECT_EQ(progress_.rangeCalls, 0);
    if (!c.checkStamp) continue;  // an empty resource may or may not reach the parser
    // The stamp runs through 0xA0 to 0xA3 and then starts over, so the eight checked cases go
    // round twice.
    stamp = stamp == 0xA3 ? 0xA0 : stamp + 1;
    EXPECT_EQ(ImageStamp.load(), stamp);  // a failed parse still advances the stamp
  }
  ScopedResourceOverride missing(u"HEX", 3032, nullptr, 0);
  EXPECT_FALSE(Run());
  EXPECT_EQ(recording_.CommandCount(), 0u);
  EXPECT_EQ(keyboard_->Stats().framesReceived, 0);
}

TEST_F(Transfer, StampChangesTheWholeImageCheckValue) {
  host_.model = 10;  // T = 56: the stored image check value stays, the stamp does not
  SimKeyboardConfig config;
  // Without an exchange number the fault meets both runs. Each stops at the header, so the
  // keyboard never reprograms and can be asked again on the same link.
  config.faults.push_back({.kind = SimFaultKind::Refuse, .command = CMD_TRANSFER_BEGIN});
  Connect(std::move(config));
  EXPECT_FALSE(Run());
  EXPECT_FALSE(Run());
  const std::vector<Frame> headers = recording_.Commands(CMD_TRANSFER_BEGIN);
  ASSERT_GE(headers.size(), 2u);
  // A refused header may be repeated within a run, so the first frame stands for the first run and
  // the last frame for the second.
  const WORD first = Le16(headers.front(), 12);
  const WORD second = Le16(headers.back(), 12);
  const ImageProfile profile = SelectImageProfile(10, host_.previous, 0);
  EXPECT_EQ(first, ComputeCheckValue(ExpectedImage(profile, 0xA0)->data(), 0x2000));
  EXPECT_EQ(second, ComputeCheckValue(ExpectedImage(profile, 0xA1)->data(), 0x2000));
  EXPECT_NE(first, second);
}

// The images of this build are stand-ins: they reach the simulated keyboard
// and tests' devices, and a device behind the system's HID stack only when
// it names itself as the project's emulated keyboard.
TEST_F(Transfer, StandInImageNeverReachesARealKeyboard) {
  // The refusals expected below depend on this, so the test stops here in a build that carries
  // other images.
  ASSERT_TRUE(BuildCarriesStandInFirmware());
  struct {
    const char* name;
    bool system;
    std::u16string product;
    bool sent;
  } const cases[] = {
      {"simulated bus", false, u"", true},
      {"real keyboard", true, u"TX PANEL 6.0 Keyboard", false},
      {"real keyboard without a product string", true, u"", false},
      {"name that only begins like the emulated keyboard's", true, u"FlashUpgrade simulated keyboard 2", false},
      {"emulated keyboard behind the system's stack", true, kSimulatedKeyboardProduct, true},
  };
  host_.model = 10;
  std::string debug;
  // The sink holds a reference to the local string, so it is removed at the end of the test,
  // before the string goes away.
  SetDebugSink([&](std::string_view text) { debug.append(text); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comes before Connect, which opens the device. Nothing switches it back, so the case on the
    // plain simulated bus has to be the first.
    if (c.system) recording_.PresentAsSystemDevices(c.product);
    Connect({});
    debug.clear();
    EXPECT_EQ(Run(), c.sent);
    EXPECT_EQ(recording_.Commands(CMD_TRANSFER_BEGIN).size(), c.sent ? 1u : 0u);
    EXPECT_EQ(recording_.CommandCount(), c.sent ? 257u : 0u) << "header and 256 blocks, or nothing";
    EXPECT_EQ(debug.find(kStandInRefusal) != std::string::npos, !c.sent) << debug.substr(0, 200);
    // Each case connects a keyboard of its own, so the old one is closed and taken off the bus
    // first.
    CloseHidDevice(&link_);
    bus_.RemoveKeyboard(keyboard_);
  }
  SetDebugSink(nullptr);
}

TEST_F(Transfer, TaggedImageIsAStandInWhateverTheBuild) {
  host_.model = 10;
  const auto image = ExpectedImage(SelectImageProfile(10, host_.previous, 0), 0xA0);
  EXPECT_TRUE(ImageIsStandIn(*image));
  FirmwareImage untagged;
  // Filled with one plain value, so it carries no tag. The verdict comes from the image's bytes.
  untagged.fill(0x5A);
  EXPECT_FALSE(ImageIsStandIn(untagged));
}

// A stand-in for the companion tray application's window, in this process.
struct TrayWindow {
  // Static because a window procedure is a plain function without an object. Entry i of
  // commandsSentBefore belongs to entry i of messages.
  static inline std::vector<UINT> messages;
  static inline std::vector<std::size_t> commandsSentBefore;
  static inline RecordingBackend* wire = nullptr;

  static LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= WM_USER && message < WM_USER + 0x100) {
      messages.push_back(message);
      commandsSentBefore.push_back(wire ? wire->CommandCount() : 0);
      return 0;
    }
    // Everything else needs the default handling, the creation messages above all: answering
    // WM_NCCREATE with 0 would make CreateWindowExW fail.
    return DefWindowProcW(window, message, wParam, lParam);
  }
};

TEST_F(Transfer, TrayHearsOfEveryTransferBeforeAnyCommand) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &TrayWindow::Proc;
  wc.lpszClassName = u"FlashUpgradeTrayClass";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND tray = CreateWindowExW(0, u"FlashUpgradeTrayClass", u"FlashUpgradeTrayHwnd", 0, 0, 0, 0, 0, nullptr,
                              nullptr, nullptr, nullptr);
  ASSERT_NE(tray, nullptr);
  TrayWindow::wire = &recording_;

  // The tray is told even though this run finds no image and sends nothing.
  host_.model = 3;  // resource 3031 is not in the package
  Connect({});
  EXPECT_FALSE(Run());
  EXPECT_EQ(recording_.CommandCount(), 0u);
  // The transfer takes the model from the host each time, so the second run finds an image on the
  // same link.
  host_.model = 10;
  EXPECT_TRUE(Run());

  // The pointer is static and would otherwise outlive the fixture's recorder.
  TrayWindow::wire = nullptr;
  DestroyWindow(tray);
  UnregisterClassW(u"FlashUpgradeTrayClass", nullptr);
  EXPECT_EQ(TrayWindow::messages, (std::vector<UINT>{WM_USER + 14, WM_USER + 14}));  // message 1038
  // Both are 0: the first run sent no command, and the second message came before the header.
  EXPECT_EQ(TrayWindow::commandsSentBefore, (std::vector<std::size_t>{0, 0}));
}

}  // namespace
}  // namespace fu
