/*
 * Plays the device side of a firmware update over feature reports: the host writes a command
 * frame, reads an acknowledgement, and for some commands reads a response and acknowledges it.
 * WithHost applies changes due by the clock, runs the request under mutex_, then reports attaches
 * and detaches to the host. An update takes command 19 to unlock, command 8 for the header and
 * command 9 for the blocks in order. Blocks gather in incoming_; once the last acknowledgement of
 * a sound image is read, a delay starts, after which the keyboard takes the image, leaves and
 * comes back.
 */
#include "sim/sim_keyboard.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/clock.h"
#include "platform/hid_backend.h"
#include "platform/resources.h"

#ifndef FU_UNLOCK_CODE
#error "FU_UNLOCK_CODE must be defined by the build"
#endif

namespace fu {
namespace {

// One report number byte, 0, plus 64 data bytes. Byte 2 is the command, byte 3 the sequence
// number, bytes 4 to 62 the payload, bytes 63 and 64 the check value.
constexpr std::size_t kReport = 65;
constexpr std::size_t kMemory = 0x10000;
constexpr std::uint8_t kAck = 20;
constexpr std::uint8_t kResponse = 21;
// The payload has 59 bytes and a block number takes two of them, which leaves 57 for data.
constexpr std::uint32_t kMaxBlockSize = 57;
constexpr std::uint32_t kDefaultComebackMs = 3000;

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Call it last, after the other bytes are set. With 20 in byte 2, 1 in byte 3 and zeros elsewhere
// the sum is 0x0015, reversed 0xA800, so byte 63 becomes 0x00 and byte 64 0xA8.
void Seal(std::uint8_t* report) {
  const std::uint16_t check = SimKeyboard::CheckValue(report + 1, 62);
  report[63] = static_cast<std::uint8_t>(check & 0xFF);
  report[64] = static_cast<std::uint8_t>(check >> 8);
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the data records of an Intel HEX text into memory (the keyboard's
// factory contents). Lines that do not read cleanly are skipped.
void LoadIntelHex(const char* text, std::size_t size, std::vector<std::uint8_t>& memory) {
  std::size_t pos = 0;
  while (pos < size) {
    std::size_t end = pos;
    while (end < size && text[end] != '\n') ++end;
    std::size_t len = end - pos;
    if (len > 0 && text[pos + len - 1] == '\r') --len;
    const char* line = text + pos;
    pos = end + 1;
    // The shortest record is a colon and ten digits: count, two address bytes, type and checksum.
    if (len < 11 || line[0] != ':') continue;
    std::vector<int> bytes;
    // An even number of digits also keeps line[i + 1] inside the line.
    bool ok = (len - 1) % 2 == 0;
    for (std::size_t i = 1; ok && i < len; i += 2) {
      const int hi = Hex(line[i]);
      const int lo = Hex(line[i + 1]);
      if (hi < 0 || lo < 0) ok = false;
      else bytes.push_back(hi * 16 + lo);
    }
    if (!ok || bytes.size() < 5) continue;
    const std::size_t count = static_cast<std::size_t>(bytes[0]);
    if (bytes.size() != count + 5) continue;
    int sum = 0;
    for (int b : bytes) sum += b;
    // The checksum byte brings the sum of the whole record to 0 modulo 256. For :0100000055AA it
    // is 0x01 + 0x55 + 0xAA = 0x100, which passes.
    if ((sum & 0xFF) != 0) continue;
    const int type = bytes[3];
    if (type == 1) break;
    // Extended address records are skipped as well, so data lands within the first 64 KB.
    if (type != 0) continue;
    std::uint16_t address = static_cast<std::uint16_t>((bytes[1] << 8) | bytes[2]);
    for (std::size_t i = 0; i < count; ++i) {
      memory[address] = static_cast<std::uint8_t>(bytes[4 + i]);
      // Wraps from 0xFFFF to 0, which keeps the index inside the 64 KB that the constructor has
      // allocated.
      address = static_cast<std::uint16_t>(address + 1);
    }
  }
}

}  // namespace

std::uint32_t SimImageSizeForModel(std::uint8_t modelCode) {
  if (modelCode >= 10 && modelCode <= 15) return 0x2000;
  if (modelCode >= 16 && modelCode <= 18) return 0x10000;
  return 0x8000;
}

// The number of bytes at the image's end that the trailer's check value leaves out. For model
// codes 0, 2 and 3 each version part is compared by itself: 7.3.165 gives 56, while 7.4.17 gives 6
// because 17 is below 165.
std::uint32_t SimImageTailForModel(std::uint8_t modelCode, const std::uint8_t firmware[3]) {
  if (modelCode >= 16 && modelCode <= 18) return 6;
  if (modelCode == 0 || modelCode == 2 || modelCode == 3) {
    return firmware[0] >= 7 && firmware[1] >= 3 && firmware[2] >= 165 ? 56 : 6;
  }
  return 56;
}

// Adds the bytes modulo 65536, then mirrors the 16 bits, so a sum of 0x0003 gives 0xC000. Used for
// frames and for whole images alike.
std::uint16_t SimKeyboard::CheckValue(const std::uint8_t* bytes, std::size_t length) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum = static_cast<std::uint16_t>(sum + bytes[i]);
  std::uint16_t reversed = 0;
  for (int bit = 0; bit < 16; ++bit) {
    if (sum & (1u << bit)) reversed = static_cast<std::uint16_t>(reversed | (1u << (15 - bit)));
  }
  return reversed;
}

SimKeyboard::SimKeyboard(SimKeyboardConfig config) : config_(std::move(config)) {
  if (config_.unlockCode.empty()) config_.unlockCode = FU_UNLOCK_CODE;
  identity_ = config_.identity;
  std::memcpy(firmware_, config_.firmware, sizeof firmware_);
  flash_ = config_.flash;
  if (flash_.size() > kMemory) flash_.resize(kMemory);
  // Has to be decided before the resize below, after which flash_ is no longer empty. Given flash
  // contents win over the factory image.
  const bool fromResource = flash_.empty() && config_.factoryImage != 0;
  // Bytes that neither the given contents nor the factory image fill read 0xFF, as in erased
  // flash. A missing resource leaves the whole memory that way.
  flash_.resize(kMemory, 0xFF);
  if (fromResource) {
    const std::u16string name = u"#" + [&] {
      std::u16string digits;
      for (char c : std::to_string(config_.factoryImage)) digits.push_back(static_cast<char16_t>(c));
      return digits;
    }();
    HRSRC resource = FindResourceW(nullptr, name.c_str(), u"HEX");
    if (resource != nullptr) {
      const DWORD size = SizeofResource(nullptr, resource);
      const void* text = LockResource(LoadResource(nullptr, resource));
      if (text != nullptr) LoadIntelHex(static_cast<const char*>(text), size, flash_);
    }
  }
  path_ = PathFor(identity_);
}

std::string SimKeyboard::PathFor(const SimIdentity& identity) const {
  // The override belongs to the configured identity; under any other one the path is built from
  // the ids.
  if (!config_.pathOverride.empty() && identity == config_.identity) return config_.pathOverride;
  return MakeHidInterfacePath(identity.vendorId, identity.productId, identity.interfaceNumber, config_.instance);
}

std::uint32_t SimKeyboard::ImageSizeLocked() const {
  std::uint32_t size = config_.imageSize != 0 ? config_.imageSize : SimImageSizeForModel(config_.modelCode);
  // The cap keeps offsets computed from the image size inside flash_ and incoming_, which are both
  // 64 KB during a transfer.
  return std::min<std::uint32_t>(size, kMemory);
}

std::uint32_t SimKeyboard::ImageTailLocked() const { return SimImageTailForModel(config_.modelCode, firmware_); }

// The last 16 bytes of an image: nine equal stamp bytes (0xA0..0xA3), the
// image size (16 bits), the check value of the image without its last T
// bytes, and the new version.
bool SimKeyboard::TrailerSoundLocked() const {
  const std::uint32_t size = ImageSizeLocked();
  const std::uint32_t tail = ImageTailLocked();
  if (size < 16 || tail > size) return false;
  // Reads incoming_, so it may be called only after an accepted header has filled it.
  const std::uint8_t* trailer = incoming_.data() + size - 16;
  if (trailer[0] < 0xA0 || trailer[0] > 0xA3) return false;
  for (int i = 1; i < 9; ++i) {
    if (trailer[i] != trailer[0]) return false;
  }
  // Only 16 bits are stored, so a 64 KB image carries 0 here.
  if (Le16(trailer + 9) != (size & 0xFFFF)) return false;
  return Le16(trailer + 11) == CheckValue(incoming_.data(), size - tail);
}

// Lock order is hostMutex_, then mutex_. hostMutex_ stays held through the host calls, so that
// notices go out in the order of the changes; mutex_ is released first, so that a subscriber can
// still use the getters. f must not call a method that locks either one.
template <typename F>
DWORD SimKeyboard::WithHost(F&& f) {
  std::vector<HostAction> actions;
  DWORD result;
  std::lock_guard<std::mutex> hostGuard(hostMutex_);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ApplyDueLocked(GetClock().NowMs(), actions);
    result = f(actions);
  }
  RunHostActions(actions);
  return result;
}

void SimKeyboard::RunHostActions(const std::vector<HostAction>& actions) {
  if (actions.empty()) return;
  SimKeyboardHost* host;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    host = host_;
  }
  if (host == nullptr) return;
  for (const HostAction& a : actions) {
    if (a.attach) host->Attach(*this, a.identity, a.path);
    else host->Detach(*this, a.path);
  }
}

void SimKeyboard::SetHost(SimKeyboardHost* host) {
  // Waits for host calls in progress. Once this returns, the former host is not called again and
  // may be destroyed.
  std::lock_guard<std::mutex> hostGuard(hostMutex_);
  std::lock_guard<std::mutex> guard(mutex_);
  host_ = host;
}

void SimKeyboard::Plug() {
  WithHost([&](std::vector<HostAction>& actions) {
    // Plugging by hand cancels a pending restart and the remaining comeback steps. A keyboard that
    // is attached already is left as it is, without a power-on or a notice.
    away_ = false;
    leavePending_ = false;
    if (!attached_) AttachLocked(identity_, actions);
    return DWORD{0};
  });
}

void SimKeyboard::Unplug() {
  WithHost([&](std::vector<HostAction>& actions) {
    // Cancels the same plans, so the keyboard stays away until Plug.
    away_ = false;
    leavePending_ = false;
    DetachLocked(actions);
    return DWORD{0};
  });
}

void SimKeyboard::Update() {
  WithHost([](std::vector<HostAction>&) { return DWORD{0}; });
}

// identity_ and path_ must be set before the action is queued, because it copies them. The copies
// keep each notice right when one call queues several changes.
void SimKeyboard::AttachLocked(const SimIdentity& identity, std::vector<HostAction>& actions) {
  identity_ = identity;
  path_ = PathFor(identity);
  attached_ = true;
  ++stats_.attaches;
  PowerOnLocked();
  actions.push_back({true, identity_, path_});
}

void SimKeyboard::DetachLocked(std::vector<HostAction>& actions) {
  if (!attached_) return;
  attached_ = false;
  // Invalidates the handles opened so far; those compare their stored number with this one.
  ++generation_;
  ++stats_.detaches;
  actions.push_back({false, identity_, path_});
}

// Resets the exchange and drops an unfinished transfer. Flash, firmware version, statistics and
// the reprogrammed_ flag survive, as does the schedule of comebacks.
void SimKeyboard::PowerOnLocked() {
  unlocked_ = false;
  exchangeOrdinal_ = 0;
  haveSeenFrame_ = false;
  haveExecuted_ = false;
  lastStatus_ = 0;
  sequenceKnown_ = false;
  lastReceivedCommand_ = -1;
  currentCommand_ = 0;
  replyState_ = ReplyState::Idle;
  hasResponse_ = false;
  transferOpen_ = false;
  reprogramOnAck_ = false;
}

void SimKeyboard::ApplyDueLocked(std::uint64_t now, std::vector<HostAction>& actions) {
  if (leavePending_ && now >= leaveAtMs_) {
    leavePending_ = false;
    // Reprogram: the new image takes effect when it starts again.
    ++stats_.reprograms;
    reprogrammed_ = true;
    if (!config_.comesBackWithOldVersion) {
      const std::uint32_t size = ImageSizeLocked();
      flash_ = incoming_;
      // The last three bytes of the image are its version.
      firmware_[0] = flash_[size - 3];
      firmware_[1] = flash_[size - 2];
      firmware_[2] = flash_[size - 1];
    }
    DetachLocked(actions);
    away_ = !config_.neverComesBack;
    // Counts from the time the restart was due, not from when a call noticed it. With a leave due
    // at 1000 and the default 3000 ms, a first call at 5000 both detaches and attaches.
    leftAtMs_ = leaveAtMs_;
    nextStep_ = 0;
  }
  while (away_) {
    const std::vector<SimComebackStep> defaultSteps = {{kDefaultComebackMs, config_.identity}};
    const std::vector<SimComebackStep>& steps = config_.comeback.empty() ? defaultSteps : config_.comeback;
    if (nextStep_ >= steps.size()) {
      away_ = false;
      break;
    }
    // Each afterMs counts from the leave, not from the previous step, so steps belong in ascending
    // order.
    if (now < leftAtMs_ + steps[nextStep_].afterMs) break;
    // Does nothing at the first step; later ones must first leave the identity taken before.
    DetachLocked(actions);
    AttachLocked(steps[nextStep_].identity, actions);
    ++nextStep_;
    if (nextStep_ >= steps.size()) away_ = false;
  }
}

// Returns the first fault that fits and uses up one of its times, so call it only where the fault
// then takes effect. A negative times never runs out; an exchange of 0 or less and a negative
// block match any.
SimFault* SimKeyboard::MatchFault(SimFaultKind kind, int command, SimPhase phase) {
  for (SimFault& f : config_.faults) {
    if (f.kind != kind || f.times == 0) continue;
    if (f.command != kSimAnyCommand && f.command != command) continue;
    if (f.exchange > 0 && f.exchange != exchangeOrdinal_) continue;
    if (f.phase != SimPhase::Any && phase != SimPhase::Any && f.phase != phase) continue;
    if (f.block >= 0 && f.block != currentBlock_) continue;
    if (f.times > 0) --f.times;
    return &f;
  }
  return nullptr;
}

DWORD SimKeyboard::OnSetFeature(const std::uint8_t* data, std::size_t length) {
  std::uint32_t latency = 0;
  const DWORD result = WithHost([&](std::vector<HostAction>& actions) {
    latency = config_.latencyMs;
    return SetFeatureLocked(data, length, actions);
  });
  // Sleeps after the locks are released, so that the delay does not hold up other callers.
  if (latency > 0) Sleep(latency);
  return result;
}

DWORD SimKeyboard::OnSetFeature(const std::uint8_t* data, std::size_t length, std::uint64_t generation) {
  std::uint32_t latency = 0;
  const DWORD result = WithHost([&](std::vector<HostAction>& actions) {
    latency = config_.latencyMs;
    // Checked after WithHost has applied due changes, so a restart that falls due during this very
    // call already fails the old handle.
    if (generation != generation_) return ERROR_DEVICE_NOT_CONNECTED;
    return SetFeatureLocked(data, length, actions);
  });
  if (latency > 0) Sleep(latency);
  return result;
}

DWORD SimKeyboard::OnGetFeature(std::uint8_t* data, std::size_t length) {
  std::uint32_t latency = 0;
  // Taken before waiting for the locks; if this read delivers the last acknowledgement, the leave
  // delay counts from here.
  const std::uint64_t now = GetClock().NowMs();
  const DWORD result = WithHost([&](std::vector<HostAction>&) {
    latency = config_.latencyMs;
    return GetFeatureLocked(data, length, now);
  });
  if (latency > 0) Sleep(latency);
  return result;
}

DWORD SimKeyboard::OnGetFeature(std::uint8_t* data, std::size_t length, std::uint64_t generation) {
  std::uint32_t latency = 0;
  const std::uint64_t now = GetClock().NowMs();
  const DWORD result = WithHost([&](std::vector<HostAction>&) {
    latency = config_.latencyMs;
    if (generation != generation_) return ERROR_DEVICE_NOT_CONNECTED;
    return GetFeatureLocked(data, length, now);
  });
  if (latency > 0) Sleep(latency);
  return result;
}

DWORD SimKeyboard::SetFeatureLocked(const std::uint8_t* data, std::size_t length, std::vector<HostAction>& actions) {
  if (!attached_) return ERROR_DEVICE_NOT_CONNECTED;
  if (data == nullptr || length != kReport || data[0] != 0) return ERROR_INVALID_PARAMETER;
  const int command = data[2];

  // A frame written again unchanged belongs to the same exchange.
  const bool repeat = haveSeenFrame_ && std::memcmp(lastSeenFrame_, data, kReport) == 0;
  std::memcpy(lastSeenFrame_, data, kReport);
  haveSeenFrame_ = true;
  if (command != kAck && !repeat) ++exchangeOrdinal_;
  if (command != kAck) currentBlock_ = command == 9 ? Le16(data + 4) : -1;

  if (SimFault* f = MatchFault(SimFaultKind::WriteFailure, command, SimPhase::Any)) return f->error;

  if (command == kAck) {  // the host's final acknowledgement
    const bool sound = CheckValue(data + 1, 62) == Le16(data + 63);
    // The acknowledgement must carry the response's sequence number: a command numbered 5 gets
    // response 6, and 6 is expected here. Others are counted but the write still succeeds.
    if (sound && replyState_ == ReplyState::Response && data[3] == responseReport_[3]) {
      ++stats_.finalAcks;
      replyState_ = ReplyState::Idle;
    } else {
      ++stats_.unexpectedFinalAcks;
    }
    return ERROR_SUCCESS;
  }

  ++stats_.framesReceived;
  ++stats_.commands[command];
  const std::uint8_t sequence = data[3];

  if (command == 9 && config_.vanishAtBlock >= 0 && Le16(data + 4) == config_.vanishAtBlock) {
    // The frame is neither executed nor acknowledged, and the raised generation fails further
    // reports on the open handle.
    DetachLocked(actions);
    return ERROR_DEVICE_NOT_CONNECTED;
  }

  // The keyboard numbers exchanges as the host does: each new frame carries
  // the previous number plus 1 modulo 255, a repeat the same number, and the
  // unlock restarts the numbering at 1.
  const bool sameAsLast = lastReceivedCommand_ == command && lastReceivedSequence_ == sequence;
  // Counted for inspection, not refused. After 254 the expected number is 0, as 255 modulo 255.
  if (sequenceKnown_ && !sameAsLast && sequence != expectedSequence_) ++stats_.outOfOrderSequences;
  sequenceKnown_ = true;
  lastReceivedCommand_ = command;
  lastReceivedSequence_ = sequence;
  expectedSequence_ = command == 19 ? 1 : static_cast<std::uint8_t>((sequence + 1) % 255);

  currentCommand_ = command;
  std::int16_t status;
  // Covers a host that missed the acknowledgement. Executing the block again would refuse it, as
  // nextBlock_ has moved on. The prepared response stays available; a refused frame is executed
  // anew.
  const bool replay = haveExecuted_ && lastStatus_ == kSimStatusOk &&
                      std::memcmp(lastExecutedFrame_, data, kReport) == 0;
  if (replay) {
    status = kSimStatusOk;  // acknowledged again, not executed twice
  } else {
    hasResponse_ = false;
    if (SimFault* f = MatchFault(SimFaultKind::Refuse, command, SimPhase::Any)) {
      status = f->status;
    } else {
      status = ExecuteLocked(data);
    }
    if (status == kSimStatusOk) ++stats_.acceptedCommands;
    std::memcpy(lastExecutedFrame_, data, kReport);
    haveExecuted_ = true;
    lastStatus_ = status;
    if (status != kSimStatusOk) hasResponse_ = false;
  }

  std::memset(ackReport_, 0, kReport);
  ackReport_[2] = kAck;
  ackReport_[3] = sequence;
  // Low byte first; converting to unsigned first keeps the sign pattern, so a status of -2 would
  // become FE FF.
  ackReport_[4] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(status) & 0xFF);
  ackReport_[5] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(status) >> 8);
  Seal(ackReport_);
  replyState_ = ReplyState::Ack;
  return ERROR_SUCCESS;
}

std::int16_t SimKeyboard::ExecuteLocked(const std::uint8_t* frame) {
  if (CheckValue(frame + 1, 62) != Le16(frame + 63)) return kSimStatusBadFrame;
  const int command = frame[2];
  const std::uint8_t* payload = frame + 4;

  if (command == 19) {
    const std::string& code = config_.unlockCode;
    // At most 58 characters leave room for the closing zero in the 59-byte payload. A wrong code
    // also locks a keyboard that was unlocked.
    const bool match = code.size() <= 58 && std::memcmp(payload, code.data(), code.size()) == 0 &&
                       payload[code.size()] == 0;
    unlocked_ = match;
    return match ? kSimStatusOk : kSimStatusBadUnlockCode;
  }
  if (!unlocked_) return kSimStatusLocked;

  switch (command) {
    case 8:
      return HeaderLocked(payload);
    case 9:
      return BlockLocked(payload);
    case 30:
      if (reprogrammed_ && config_.serialUnreadableAfterReprogram) return kSimStatusUnknownCommand;
      [[fallthrough]];
    case 17: {
      std::memset(responseReport_, 0, kReport);
      responseReport_[2] = kResponse;
      // The response has the next number after its command, with 0 following 254.
      responseReport_[3] = static_cast<std::uint8_t>((frame[3] + 1) % 255);
      if (command == 17) {
        responseReport_[4] = firmware_[0];
        responseReport_[5] = firmware_[1];
        responseReport_[6] = firmware_[2];
        responseReport_[7] = config_.modelCode;
      } else {
        const std::string& serial =
            reprogrammed_ && config_.serialAfterReprogram ? *config_.serialAfterReprogram : config_.serial;
        const std::size_t n = std::min<std::size_t>(serial.size(), 32);
        std::memcpy(responseReport_ + 4, serial.data(), n);
      }
      Seal(responseReport_);
      // Only prepared here: the host has to read the acknowledgement before GetFeatureLocked moves
      // on to the response.
      hasResponse_ = true;
      return kSimStatusOk;
    }
    default:
      return kSimStatusUnknownCommand;
  }
}

std::int16_t SimKeyboard::HeaderLocked(const std::uint8_t* p) {
  const std::uint32_t size = ImageSizeLocked();
  std::uint32_t count = Le16(p + 1);
  // A count of 0 stands for 64 KB, which does not fit in 16 bits; with a smaller image the size
  // test below then refuses it.
  if (count == 0) count = 0x10000;
  const std::uint32_t blocks = Le32(p + 3);
  const std::uint32_t blockSize = p[7];
  if (p[0] != 0x01 || blockSize == 0 || blockSize > kMaxBlockSize || count > size ||
      blocks != (count + blockSize - 1) / blockSize) {
    transferOpen_ = false;
    return kSimStatusBadHeader;
  }
  transferOpen_ = true;
  transferBytes_ = count;
  transferBlocks_ = blocks;
  blockSize_ = blockSize;
  imageCheck_ = Le16(p + 8);
  nextBlock_ = 0;
  // Starts from the current contents, so bytes that a shorter transfer does not send are kept.
  // flash_ itself stays unchanged until the restart.
  incoming_ = flash_;
  reprogramOnAck_ = false;
  ++stats_.headersAccepted;
  return kSimStatusOk;
}

std::int16_t SimKeyboard::BlockLocked(const std::uint8_t* p) {
  if (!transferOpen_) return kSimStatusNoTransfer;
  const std::uint32_t k = Le16(p);
  if (k != nextBlock_) return kSimStatusBadBlock;
  const bool last = k + 1 == transferBlocks_;
  const std::uint32_t n = last ? transferBytes_ - k * blockSize_ : blockSize_;
  // The rest of the payload must be zero; with 50 data bytes that is p[52] to p[58].
  for (std::size_t i = 2 + n; i < 59; ++i) {
    if (p[i] != 0) return kSimStatusBadBlock;
  }
  const std::uint32_t size = ImageSizeLocked();
  // A transfer fills the end of the image: with 0x7000 of 0x8000 bytes, block 0 goes to 0x1000.
  const std::uint32_t offset = (size - transferBytes_) + k * blockSize_;
  std::memcpy(incoming_.data() + offset, p + 2, n);
  ++nextBlock_;
  ++stats_.blocksAccepted;
  if (last) {
    transferOpen_ = false;
    // The header's check value covers the whole image, kept bytes included. A damaged image still
    // gets an OK status; it shows in lastTransfer and in the restart that does not come.
    const bool sound = CheckValue(incoming_.data(), size) == imageCheck_ && TrailerSoundLocked();
    stats_.lastTransfer = sound ? SimTransferOutcome::Sound : SimTransferOutcome::Damaged;
    reprogramOnAck_ = sound;
  }
  return kSimStatusOk;
}

DWORD SimKeyboard::GetFeatureLocked(std::uint8_t* data, std::size_t length, std::uint64_t now) {
  if (!attached_) return ERROR_DEVICE_NOT_CONNECTED;
  if (data == nullptr || length != kReport) return ERROR_INVALID_PARAMETER;
  const SimPhase phase = replyState_ == ReplyState::Response ? SimPhase::Response : SimPhase::Ack;
  // Returns before the reply state moves, so a retry reads the same reply.
  if (SimFault* f = MatchFault(SimFaultKind::ReadFailure, currentCommand_, phase)) return f->error;
  ++stats_.reportsRead;

  std::uint8_t report[kReport] = {};
  // Saved because the switch may advance the state; an idle, all-zero report gets none of the
  // faults below.
  const ReplyState delivered = replyState_;
  switch (replyState_) {
    case ReplyState::Idle:
      break;
    case ReplyState::Ack:
      std::memcpy(report, ackReport_, kReport);
      if (Le16(ackReport_ + 4) == 0) {
        // Without a response the state stays Ack, and further reads give the same acknowledgement.
        if (hasResponse_) replyState_ = ReplyState::Response;
        if (reprogramOnAck_) {
          // Cleared so that reading the acknowledgement again does not push the restart back.
          reprogramOnAck_ = false;
          leavePending_ = true;
          leaveAtMs_ = now + config_.leaveDelayMs;
        }
      }
      break;
    case ReplyState::Response:
      std::memcpy(report, responseReport_, kReport);
      // Repeated on each read until the host's final acknowledgement or a new command.
      break;
  }

  if (delivered != ReplyState::Idle) {
    if (SimFault* f = MatchFault(SimFaultKind::WrongReportType, currentCommand_, phase)) report[2] = f->reportType;
    if (MatchFault(SimFaultKind::WrongSequence, currentCommand_, phase)) {
      report[3] = static_cast<std::uint8_t>((report[3] + 7) % 255);
      // Sealed again, so that the sequence number alone is wrong. The faults alter the copy, and a
      // later read can deliver the intact report.
      Seal(report);
    }
    if (MatchFault(SimFaultKind::BadCheckValue, currentCommand_, phase)) report[63] ^= 0x5A;
  }
  std::memcpy(data, report, kReport);
  return ERROR_SUCCESS;
}

// --- Inspection -------------------------------------------------------------------

bool SimKeyboard::IsAttached() const {
  // The getters do not apply due changes; call Update first to see the state at the current time.
  std::lock_guard<std::mutex> guard(mutex_);
  return attached_;
}

std::uint64_t SimKeyboard::Generation() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return generation_;
}

SimIdentity SimKeyboard::Identity() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return identity_;
}

std::string SimKeyboard::Path() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return path_;
}

std::uint16_t SimKeyboard::VendorId() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return identity_.vendorId;
}

std::uint16_t SimKeyboard::ProductId() const {
  std::lock_guard<std::mutex> guard(mutex_);
  // Lets the reported product id differ from the one in the path, but only under the configured
  // identity.
  if (config_.attributesProductId && identity_ == config_.identity) return *config_.attributesProductId;
  return identity_.productId;
}

std::uint16_t SimKeyboard::VersionNumber() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return config_.versionNumber;
}

std::string SimKeyboard::Product() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return config_.product;
}

std::string SimKeyboard::Serial() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return config_.serial;
}

std::string SimKeyboard::Instance() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return config_.instance;
}

std::vector<std::uint8_t> SimKeyboard::ReportDescriptor() const {
  // The 64-byte feature report has no report id, hence the leading 0 that the 65-byte buffers
  // carry.
  return {
      0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
      0x09, 0x01,        // Usage (1)
      0xA1, 0x01,        // Collection (Application)
      0x09, 0x02,        //   Usage (2)
      0x15, 0x00,        //   Logical Minimum (0)
      0x26, 0xFF, 0x00,  //   Logical Maximum (255)
      0x75, 0x08,        //   Report Size (8)
      0x95, 0x40,        //   Report Count (64)
      0xB1, 0x02,        //   Feature (Data, Variable, Absolute)
      0x09, 0x03,        //   Usage (3)
      0x95, 0x08,        //   Report Count (8)
      0x81, 0x02,        //   Input (Data, Variable, Absolute)
      0xC0,              // End Collection
  };
}

SimKeyboardStats SimKeyboard::Stats() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return stats_;
}

void SimKeyboard::ResetStats() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Fault matching is unaffected: the exchange count is kept outside the statistics.
  stats_ = SimKeyboardStats{};
}

void SimKeyboard::SetFaults(std::vector<SimFault> faults) {
  std::lock_guard<std::mutex> guard(mutex_);
  config_.faults = std::move(faults);
}

void SimKeyboard::SetLatencyMs(std::uint32_t ms) {
  std::lock_guard<std::mutex> guard(mutex_);
  config_.latencyMs = ms;
}

bool SimKeyboard::IsUnlocked() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return unlocked_;
}

void SimKeyboard::Firmware(std::uint8_t version[3]) const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::memcpy(version, firmware_, 3);
}

std::uint8_t SimKeyboard::ModelCode() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return config_.modelCode;
}

std::uint32_t SimKeyboard::ImageSize() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return ImageSizeLocked();
}

std::vector<std::uint8_t> SimKeyboard::Flash() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return flash_;
}

}  // namespace fu
