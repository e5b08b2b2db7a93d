// The simulated keyboard: the device's side of the feature-report protocol.
//
// It answers commands the way the keyboard does: an acknowledgement repeats
// the command's sequence and carries a status word; response-class commands
// (CMD_GET_INFO 17, CMD_READ_SERIAL 30) are then answered with a response
// carrying the sequence plus 1 modulo 255, after which it expects the host's
// final acknowledgement. Every command except the unlock is refused until
// command 19 carried the configured unlock code. The transfer (header 8,
// blocks 9) is checked: header fields, block numbers in order, block sizes,
// and after the last block, with its own code, the whole-image check value
// and the image's trailer (stamp, size, check value of the image, version).
// A sound image makes it reprogram itself: it leaves its bus, comes back later under a sequence
// of identities and reports the version found in the image's trailer.
//
// Time-driven changes (leaving, coming back, changing identity) are applied
// lazily by Update(), which the bus calls on every Enumerate and Open and the
// keyboard calls on every report, so virtual time (FakeClock) drives them
// deterministically.
//
// Thread-safe: all entry points may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32types.h"

namespace fu {

struct SimIdentity {
  std::uint16_t vendorId = 0x3c51;
  std::uint16_t productId = 0x2020;
  int interfaceNumber = 2;
  bool operator==(const SimIdentity&) const = default;
};

// Status words the keyboard puts into an acknowledgement.
constexpr std::int16_t kSimStatusOk = 0;
constexpr std::int16_t kSimStatusLocked = 1;          // unlock first
constexpr std::int16_t kSimStatusBadFrame = 2;        // command check value wrong
constexpr std::int16_t kSimStatusUnknownCommand = 3;  // not a command it knows
constexpr std::int16_t kSimStatusBadUnlockCode = 4;
constexpr std::int16_t kSimStatusBadHeader = 5;
constexpr std::int16_t kSimStatusBadBlock = 6;        // wrong number, size or padding
constexpr std::int16_t kSimStatusNoTransfer = 7;      // block without a header

constexpr int kSimAnyCommand = -1;
constexpr int kSimForever = -1;

enum class SimFaultKind {
  Refuse,           // the command is not executed; its acknowledgement carries `status`
  WrongReportType,  // a reply report carries `reportType` as its type
  WrongSequence,    // a reply report carries the wrong sequence number
  BadCheckValue,    // a reply report carries a wrong check value
  ReadFailure,      // reading a report fails with `error`
  WriteFailure,     // writing a report fails with `error` (command 20: final acks)
};

enum class SimPhase { Any, Ack, Response };

struct SimFault {
  SimFaultKind kind = SimFaultKind::Refuse;
  // The command whose exchange it hits (the number in the frame; the final
  // acknowledgement is 20), or kSimAnyCommand.
  int command = kSimAnyCommand;
  // When > 0: only during the exchange with this ordinal number (1 = the
  // first command frame the keyboard received since it came on the bus;
  // a frame written again with the same contents is the same exchange).
  int exchange = 0;
  // For reply faults and read failures: which reply report it hits.
  SimPhase phase = SimPhase::Any;
  // How many reports (Refuse: command frames) it hits, or kSimForever.
  int times = kSimForever;
  std::int16_t status = 1;                 // Refuse
  std::uint8_t reportType = 0;             // WrongReportType
  DWORD error = 31;                        // Read/WriteFailure (ERROR_GEN_FAILURE)
  // When >= 0: only exchanges of CMD_TRANSFER_BLOCK frames carrying this
  // block number.
  int block = -1;
};

// One step of the return after reprogramming: afterMs after it left the bus
// it is (again) on the bus under identity.
struct SimComebackStep {
  std::uint32_t afterMs = 0;
  SimIdentity identity;
};

struct SimKeyboardConfig {
  SimIdentity identity;
  // ProductID in the attributes; none: the identity's product id.
  std::optional<std::uint16_t> attributesProductId;
  std::uint16_t versionNumber = 0x0100;  // attributes VersionNumber
  std::string instance = "8&2f1c3a7b&0&0002";  // instance part of the path
  // Path on the bus; empty: built from identity and instance.
  std::string pathOverride;

  std::string product = "FlashUpgrade simulated keyboard";  // its product string (UTF-8)
  std::uint8_t firmware[3] = {7, 4, 17};  // major, minor, build
  std::uint8_t modelCode = 5;
  std::string serial = "BK20-7F3A91C2-0042-5D8E6B10FA37";  // up to 32 characters
  // From its first reprogramming on: the serial it answers command 30 with
  // (none: serial), or, when serialUnreadableAfterReprogram, a refusal of
  // command 30 (kSimStatusUnknownCommand, as a firmware without it).
  std::optional<std::string> serialAfterReprogram;
  bool serialUnreadableAfterReprogram = false;
  std::string unlockCode;                 // empty: the FU_UNLOCK_CODE build setting
  std::uint32_t latencyMs = 0;            // pause per report read or written

  // Image size S; 0: by model code (0x2000 for 10..15, 0x10000 for 16..18,
  // 0x8000 otherwise). Block data of a transfer of C bytes lands at offset
  // (S - C) + k * B; bytes below S - C are not sent, and the whole-image
  // check covers what the keyboard already holds there.
  std::uint32_t imageSize = 0;
  // Initial memory of the keyboard (its current firmware); shorter than
  // 64 KB: the rest is 0xFF. When empty and factoryImage names a "HEX"
  // resource, the memory is read from that Intel HEX text instead (the
  // bytes below a transfer's start offset are then those of the package).
  std::vector<std::uint8_t> flash;
  std::uint16_t factoryImage = 0;

  // Reprogramming: leaves leaveDelayMs after the last block's
  // acknowledgement was read, then follows comeback (empty: its own
  // identity 3000 ms after leaving).
  std::uint32_t leaveDelayMs = 0;
  std::vector<SimComebackStep> comeback;

  // Faults on request.
  std::vector<SimFault> faults;
  int vanishAtBlock = -1;          // leaves the bus when block k is written
  bool neverComesBack = false;     // after reprogramming
  bool comesBackWithOldVersion = false;
  // Opens for reading or writing fail with ERROR_ACCESS_DENIED, as those of
  // a hidraw node no udev rule has given this user do; a query-only open
  // still succeeds (linux reads the attributes from sysfs). Kept by the bus
  // it is added to (SimHidBus::AddKeyboard), across reprogramming.
  bool accessDenied = false;
};

enum class SimTransferOutcome { None, Sound, Damaged };

// What the keyboard received and did, for tests.
struct SimKeyboardStats {
  int framesReceived = 0;               // command frames written (retries included)
  int exchanges = 0;                    // distinct command frames
  std::map<int, int> commands;          // frames by command number
  int acceptedCommands = 0;             // executed with status 0
  int reportsRead = 0;
  int finalAcks = 0;                    // final acknowledgements accepted
  int unexpectedFinalAcks = 0;          // final acks with no response pending / wrong sequence
  int outOfOrderSequences = 0;          // frames whose number was neither next nor a repeat
  int headersAccepted = 0;
  int blocksAccepted = 0;
  SimTransferOutcome lastTransfer = SimTransferOutcome::None;
  int reprograms = 0;
  int detaches = 0;
  int attaches = 0;
};

class SimKeyboard;

// Where the keyboard lives: the sim bus, or the umockdev harness. The
// keyboard calls these (never while holding its own lock) when it leaves or
// joins: Detach with the path it had, Attach with its new identity and path.
class SimKeyboardHost {
 public:
  virtual ~SimKeyboardHost() = default;
  virtual void Attach(SimKeyboard& keyboard, const SimIdentity& identity, const std::string& path) = 0;
  virtual void Detach(SimKeyboard& keyboard, const std::string& path) = 0;
};

class SimKeyboard {
 public:
  explicit SimKeyboard(SimKeyboardConfig config = {});
  SimKeyboard(const SimKeyboard&) = delete;
  SimKeyboard& operator=(const SimKeyboard&) = delete;

  // --- The host side (bus / harness) ----------------------------------------
  // Sets the host. Does not attach.
  void SetHost(SimKeyboardHost* host);
  // Plugs the keyboard in (attach under its current identity) / pulls it out.
  void Plug();
  void Unplug();
  // Applies the time-driven changes due at GetClock().NowMs().
  void Update();

  bool IsAttached() const;
  // Increases whenever the keyboard leaves the bus: a handle opened under an
  // older generation no longer reaches it.
  std::uint64_t Generation() const;
  SimIdentity Identity() const;
  std::string Path() const;
  std::uint16_t VendorId() const;
  std::uint16_t ProductId() const;  // as in the attributes
  std::uint16_t VersionNumber() const;
  std::string Product() const;
  std::string Serial() const;    // as configured (also its USB serial number)
  std::string Instance() const;  // the instance part of its paths

  // A vendor-defined collection with one 64-byte feature report and an
  // 8-byte input report, no report ids.
  std::vector<std::uint8_t> ReportDescriptor() const;

  // The host wrote a 65-byte feature report (byte 0 = report id 0).
  // Returns 0 or a system error code (ERROR_DEVICE_NOT_CONNECTED when the
  // keyboard is not on its bus).
  DWORD OnSetFeature(const std::uint8_t* data, std::size_t length);
  // The host reads a 65-byte feature report.
  DWORD OnGetFeature(std::uint8_t* data, std::size_t length);
  // The same through a handle opened under generation: a handle from before
  // the keyboard last left its bus gets ERROR_DEVICE_NOT_CONNECTED.
  DWORD OnSetFeature(const std::uint8_t* data, std::size_t length, std::uint64_t generation);
  DWORD OnGetFeature(std::uint8_t* data, std::size_t length, std::uint64_t generation);

  // --- Inspection and control for tests -------------------------------------
  SimKeyboardStats Stats() const;
  void ResetStats();
  void SetFaults(std::vector<SimFault> faults);
  void SetLatencyMs(std::uint32_t ms);
  bool IsUnlocked() const;
  void Firmware(std::uint8_t version[3]) const;
  std::uint8_t ModelCode() const;
  std::uint32_t ImageSize() const;
  // The keyboard's memory (64 KB).
  std::vector<std::uint8_t> Flash() const;

  // The check value the keyboard computes (same algorithm as the host's).
  static std::uint16_t CheckValue(const std::uint8_t* bytes, std::size_t length);

 private:
  struct HostAction {
    bool attach;
    SimIdentity identity;
    std::string path;
  };
  enum class ReplyState { Idle, Ack, Response };

  std::string PathFor(const SimIdentity& identity) const;
  void ApplyDueLocked(std::uint64_t now, std::vector<HostAction>& actions);
  void AttachLocked(const SimIdentity& identity, std::vector<HostAction>& actions);
  void DetachLocked(std::vector<HostAction>& actions);
  void PowerOnLocked();
  void RunHostActions(const std::vector<HostAction>& actions);
  SimFault* MatchFault(SimFaultKind kind, int command, SimPhase phase);
  DWORD SetFeatureLocked(const std::uint8_t* data, std::size_t length, std::vector<HostAction>& actions);
  DWORD GetFeatureLocked(std::uint8_t* data, std::size_t length, std::uint64_t now);
  std::int16_t ExecuteLocked(const std::uint8_t* frame);
  std::int16_t HeaderLocked(const std::uint8_t* payload);
  std::int16_t BlockLocked(const std::uint8_t* payload);
  bool TrailerSoundLocked() const;
  std::uint32_t ImageSizeLocked() const;
  std::uint32_t ImageTailLocked() const;
  template <typename F>
  DWORD WithHost(F&& f);

  // Serialises host notifications; always taken before mutex_.
  std::mutex hostMutex_;
  mutable std::mutex mutex_;
  SimKeyboardConfig config_;
  SimKeyboardHost* host_ = nullptr;

  bool attached_ = false;
  std::uint64_t generation_ = 0;
  SimIdentity identity_;
  std::string path_;
  std::uint8_t firmware_[3] = {};
  std::vector<std::uint8_t> flash_;
  std::vector<std::uint8_t> incoming_;

  // Protocol state (reset whenever the keyboard comes on the bus).
  bool unlocked_ = false;
  int exchangeOrdinal_ = 0;
  std::uint8_t lastSeenFrame_[65] = {};
  bool haveSeenFrame_ = false;
  std::uint8_t lastExecutedFrame_[65] = {};
  bool haveExecuted_ = false;
  std::int16_t lastStatus_ = 0;
  bool sequenceKnown_ = false;
  std::uint8_t expectedSequence_ = 0;
  std::uint8_t lastReceivedSequence_ = 0;
  int lastReceivedCommand_ = -1;
  int currentCommand_ = 0;
  int currentBlock_ = -1;  // block number of the current exchange's frame (-1: not a block)
  ReplyState replyState_ = ReplyState::Idle;
  std::uint8_t ackReport_[65] = {};
  std::uint8_t responseReport_[65] = {};
  bool hasResponse_ = false;

  // Transfer state.
  bool transferOpen_ = false;
  std::uint32_t transferBytes_ = 0;
  std::uint32_t transferBlocks_ = 0;
  std::uint32_t blockSize_ = 0;
  std::uint16_t imageCheck_ = 0;
  std::uint32_t nextBlock_ = 0;
  bool reprogramOnAck_ = false;  // the last block's ack, once read, starts it
  bool reprogrammed_ = false;    // since it was made

  // Reprogramming schedule.
  bool leavePending_ = false;
  std::uint64_t leaveAtMs_ = 0;
  bool away_ = false;  // left for reprogramming, coming back
  std::uint64_t leftAtMs_ = 0;
  std::size_t nextStep_ = 0;

  SimKeyboardStats stats_;
};

// The image size a keyboard of this model holds.
std::uint32_t SimImageSizeForModel(std::uint8_t modelCode);
// How many final image bytes its check value at S-5 leaves out, for a
// keyboard of this model running this firmware.
std::uint32_t SimImageTailForModel(std::uint8_t modelCode, const std::uint8_t firmware[3]);

}  // namespace fu
